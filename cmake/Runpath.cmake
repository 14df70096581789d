# Run-time search paths: relative, so that a tree works wherever it is
# installed or moved. The build tree has the installed tree's layout (programs
# in the bin folder, libraries in the lib folder), so the same RUNPATH serves
# both and install copies the files unchanged. Libraries find their siblings
# beside themselves ($ORIGIN): RUNPATH is not inherited, so a program that
# finds libVslSdkCommon.so still needs libVslSdkCommon.so to find
# libVslHost.so. The host's driver modules are found beside libVslHost.so by
# the host itself, not through RUNPATH.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH OFF)
file(RELATIVE_PATH VSL_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})

# Every target the project defines, in `dir` and below.
function(vsl_project_targets dir out)
  get_property(_all DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    vsl_project_targets(${_d} _below)
    list(APPEND _all ${_below})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Programs look in the lib folder next to their own. Called once every target
# exists, so a new program needs no line of its own.
function(vsl_set_program_runpaths)
  vsl_project_targets(${PROJECT_SOURCE_DIR} _targets)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      set_target_properties(${_t} PROPERTIES INSTALL_RPATH "$ORIGIN/${VSL_BIN_TO_LIB}")
    endif()
  endforeach()
endfunction()
