# One warning set for every target of the project.
add_library(vsl_warnings INTERFACE)
target_compile_options(vsl_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wold-style-cast -Woverloaded-virtual
  $<$<BOOL:${VSL_WERROR}>:-Werror>)
