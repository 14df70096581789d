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

# zlib: the library unpacks the profile files the backup service writes, and
# the emulated service packs them. A cross build takes Debian's multiarch
# package for its target (zlib1g-dev:armhf); zlib's headers are the same for
# every architecture and are linked into the private include folder.
if(CMAKE_CROSSCOMPILING)
  find_library(VSL_ZLIB_LIBRARY z PATHS /usr/lib/${VSL_ARM_TRIPLE} NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT VSL_ZLIB_LIBRARY OR NOT EXISTS /usr/include/zlib.h)
    message(FATAL_ERROR "zlib for ${VSL_ARM_TRIPLE} not found: run scripts/install-deps.sh")
  endif()
  foreach(_vsl_header zlib.h zconf.h)
    file(CREATE_LINK /usr/include/${_vsl_header} ${VSL_THIRD_PARTY_INCLUDE}/${_vsl_header} SYMBOLIC)
  endforeach()
  add_library(vsl_zlib INTERFACE)
  target_include_directories(vsl_zlib SYSTEM INTERFACE $<BUILD_INTERFACE:${VSL_THIRD_PARTY_INCLUDE}>)
  target_link_libraries(vsl_zlib INTERFACE ${VSL_ZLIB_LIBRARY})
else()
  find_package(ZLIB REQUIRED)
  add_library(vsl_zlib INTERFACE)
  target_link_libraries(vsl_zlib INTERFACE ZLIB::ZLIB)
endif()
