# The one_copy test: no program or library of the project defines a symbol
# that a project library it links also defines. A program that holds a
# library's objects (VslSdkCommonObjects, VslEmulatorObjects) therefore must
# not link that library at all, and an end-to-end program must not compile a
# library source in. Called once every target exists.
function(vsl_add_one_copy_test)
  set(_libraries
    VslHost VslHost
    VslEmulator VslEmulatorObjects
    VslSdkCommon VslSdkCommonObjects)
  if(TARGET VslToolCommands)
    list(APPEND _libraries VslToolCommands VslToolCommands)
  endif()
  set(_libs "")
  while(_libraries)
    list(POP_FRONT _libraries _library _objects)
    list(APPEND _libs "$<TARGET_SONAME_FILE_NAME:${_library}>=$<JOIN:$<TARGET_OBJECTS:${_objects}>,:>")
  endwhile()
  list(JOIN _libs " " _libs)
  vsl_project_targets(${PROJECT_SOURCE_DIR} _targets)
  set(_files "")
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND _files "$<TARGET_FILE:${_t}>")
    endif()
  endforeach()
  add_test(NAME one_copy
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/check_one_copy.sh ${CMAKE_NM} ${CMAKE_READELF} "${_libs}" ${_files})
endfunction()
