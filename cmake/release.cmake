# What a release holds: version resources in the Windows files, install rules and the
# packages CPack makes of them (a zip of the Windows deliverables, a tarball of the Linux
# build).

# A VERSIONINFO resource with the project version, for a Windows executable or DLL.
function(add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    set(RESOURCE_FILE_TYPE "VFT_APP")
    set(RESOURCE_FILE_NAME "${target}.exe")
  else()
    set(RESOURCE_FILE_TYPE "VFT_DLL")
    set(RESOURCE_FILE_NAME "${target}.dll")
  endif()
  set(RESOURCE_DESCRIPTION "${description}")
  set(RESOURCE_NAME "${target}")
  set(resource ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
endfunction()

# Every plug-in of the list but the test fixtures.
analyzer_plugins(released_plugins RELEASED)
foreach(plugin ${released_plugins})
  analyzer_plugin_fact(title ${plugin} TITLE)
  add_version_resource(${plugin} "${title} protocol analyzer plug-in")
endforeach()
add_version_resource(analyzer-host "Test host for the analyzer plug-ins")

# Windows: everything side by side in the zip's folder. Linux: the host in bin/, the
# plug-ins in plugins/ (the host takes a plug-in's path, so any folder serves).
if(WIN32)
  install(TARGETS ${released_plugins} analyzer-host RUNTIME DESTINATION . LIBRARY DESTINATION .)
  install(FILES README.md LICENSE THIRD-PARTY-NOTICES DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(package_system windows-x86)
else()
  install(TARGETS analyzer-host RUNTIME DESTINATION bin)
  install(TARGETS ${released_plugins} LIBRARY DESTINATION plugins)
  install(FILES README.md LICENSE THIRD-PARTY-NOTICES DESTINATION share/doc/analyzer-plugins)
  set(CPACK_GENERATOR TGZ)
  set(package_system linux-x86)
endif()
set(CPACK_PACKAGE_NAME analyzer-plugins)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME analyzer-plugins-${PROJECT_VERSION}-${package_system})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Debug information stays in the build tree, not in what users install.
set(CPACK_STRIP_FILES ON)
include(CPack)
