# Header-only libraries from Debian's packages. Their folders are linked into a
# private include folder so a cross build sees them without the build
# machine's whole /usr/include (whose C library headers are for another target).
set(VSL_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${VSL_THIRD_PARTY_INCLUDE})

function(vsl_header_library target folder probe)
  find_path(_vsl_dir_${target} ${folder}/${probe} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT _vsl_dir_${target})
    message(FATAL_ERROR "${folder}/${probe} not found: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK ${_vsl_dir_${target}}/${folder} ${VSL_THIRD_PARTY_INCLUDE}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE $<BUILD_INTERFACE:${VSL_THIRD_PARTY_INCLUDE}>)
endfunction()

vsl_header_library(vsl_tomlpp toml++ toml.h)
target_compile_definitions(vsl_tomlpp INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=1)
vsl_header_library(vsl_cli11 CLI CLI.hpp)
