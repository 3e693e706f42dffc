# add_analyzer_plugin(NAME [CORE_OPTIONS option...])
# Called by a plug-in folder named NAME (say jtag_analyzer for the protocol jtag) that holds
# the fixed role files: jtag_analyzer.cpp, jtag_analyzer_results.cpp,
# jtag_analyzer_settings.cpp, jtag_simulator.cpp and exports.cpp, each with its header
# where it has one. Makes NAME_core, a static library of everything but the entry points
# (what the tests, fuzzers and benchmarks link), and NAME, the shared library that exports
# GetAnalyzerName, CreateAnalyzer and DestroyAnalyzer and nothing else. CORE_OPTIONS are
# compile options of the core alone.
function(add_analyzer_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 plugin "" "" "CORE_OPTIONS")
  string(REGEX REPLACE "_analyzer$" "" protocol "${name}")
  foreach(role ${name} ${name}_results ${name}_settings ${protocol}_simulator exports)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${role}.cpp)
      message(FATAL_ERROR "plug-in ${name}: the role file ${role}.cpp is missing from ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/exports\\.cpp$")
  add_library(${name}_core STATIC ${sources})
  target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name}_core PRIVATE ${plugin_CORE_OPTIONS})
  target_link_libraries(${name}_core PUBLIC analyzer_framework)
  if(NOT WIN32)
    target_link_libraries(${name}_core PUBLIC pthread)
  endif()

  add_library(${name} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/exports.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
  else()
    set(exports_map ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
    target_link_options(${name} PRIVATE -Wl,--version-script=${exports_map} -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${exports_map})
  endif()
endfunction()
