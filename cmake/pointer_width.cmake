# Stops a configure whose compiler does not target 32-bit pointers.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR
    "The analyzer plug-ins are 32-bit x86 only, but this compiler targets "
    "${CMAKE_SIZEOF_VOID_P}-byte pointers. Configure with a preset: "
    "'cmake --preset linux-x86' or 'cmake --preset windows-x86'.")
endif()
