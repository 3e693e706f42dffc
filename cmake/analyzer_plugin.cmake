# add_analyzer_plugin(NAME TITLE title [FIXTURE] [CORE_OPTIONS option...])
# Called by a plug-in folder named NAME (say jtag_analyzer for the protocol jtag) that holds
# the fixed role files: jtag_analyzer.cpp, jtag_analyzer_results.cpp,
# jtag_analyzer_settings.cpp, jtag_simulator.cpp and exports.cpp, each with its header
# where it has one, and optionally contract_facts.cpp, the host's facts of its frames and
# settings blob (compiled into the host, never into the plug-in). TITLE is the name
# GetAnalyzerName gives. Makes NAME_core, a static library of everything but the entry
# points (what the tests, fuzzers and benchmarks link), and NAME, the shared library that
# exports GetAnalyzerName, CreateAnalyzer and DestroyAnalyzer and nothing else. CORE_OPTIONS
# are compile options of the core alone. A FIXTURE plug-in is built and tested like the
# others but never released.
#
# The call also enters the plug-in in the one plug-in list (analyzer_plugins below) that
# the release, the packages, the tests, the fuzz targets and the host's contract facts
# iterate.
function(add_analyzer_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 plugin "FIXTURE" "TITLE" "CORE_OPTIONS")
  if(NOT plugin_TITLE)
    message(FATAL_ERROR "plug-in ${name}: give its TITLE, the name GetAnalyzerName returns")
  endif()
  string(REGEX REPLACE "_analyzer$" "" protocol "${name}")
  foreach(role ${name} ${name}_results ${name}_settings ${protocol}_simulator exports)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${role}.cpp)
      message(FATAL_ERROR "plug-in ${name}: the role file ${role}.cpp is missing from ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(exports|contract_facts)\\.cpp$")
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

  set_property(GLOBAL APPEND PROPERTY ANALYZER_PLUGINS ${name})
  set_property(GLOBAL PROPERTY ANALYZER_PLUGIN_${name}_TITLE "${plugin_TITLE}")
  set_property(GLOBAL PROPERTY ANALYZER_PLUGIN_${name}_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY ANALYZER_PLUGIN_${name}_FIXTURE ${plugin_FIXTURE})
endfunction()

# analyzer_plugins(OUT [RELEASED]): the names in the plug-in list, in the order of their
# calls; RELEASED leaves the fixtures out.
function(analyzer_plugins out)
  cmake_parse_arguments(PARSE_ARGV 1 list "RELEASED" "" "")
  get_property(all GLOBAL PROPERTY ANALYZER_PLUGINS)
  set(chosen "")
  foreach(name ${all})
    get_property(fixture GLOBAL PROPERTY ANALYZER_PLUGIN_${name}_FIXTURE)
    if(NOT (list_RELEASED AND fixture))
      list(APPEND chosen ${name})
    endif()
  endforeach()
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# analyzer_plugin_fact(OUT NAME TITLE|DIR|FIXTURE): what the plug-in's call said.
function(analyzer_plugin_fact out name fact)
  get_property(value GLOBAL PROPERTY ANALYZER_PLUGIN_${name}_${fact})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
