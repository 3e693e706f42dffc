# cmake "-DSCRIPTS=viewer_inflate.js" "-DSCOPED=viewer_data.js|viewer_page.js|..." -DSTYLE=viewer.css
#       -DOUTPUT=viewer_assets.cpp -P embed_viewer.cmake
# The viewer's scripts (in order, as one) and style as C++ raw strings, so that
# analyzer-host writes one self-contained HTML file. SCRIPTS come as they are; the SCOPED
# ones after them, inside one function scope whose declarations they share.
set(script "")
string(REPLACE "|" ";" parts "${SCRIPTS}")
foreach(part ${parts})
  file(READ "${part}" text)
  string(APPEND script "${text}\n")
endforeach()
string(APPEND script "(function () {\n  'use strict';\n\n")
string(REPLACE "|" ";" parts "${SCOPED}")
foreach(part ${parts})
  file(READ "${part}" text)
  string(APPEND script "${text}\n")
endforeach()
string(APPEND script "})();\n")
file(READ "${STYLE}" style)
foreach(text script style)
  string(FIND "${${text}}" ")viewer\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text} holds the raw-string delimiter )viewer\"")
  endif()
  string(TOLOWER "${${text}}" lower)
  string(FIND "${lower}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${text} holds </script, which would end its element early")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "// Generated from host/view/viewer*.js and viewer.css by cmake/embed_viewer.cmake.\n"
  "#include \"view/html_viewer.h\"\n\nnamespace view {\n\n"
  "const char* const ViewerScript = R\"viewer(${script})viewer\";\n\n"
  "const char* const ViewerStyle = R\"viewer(${style})viewer\";\n\n}  // namespace view\n")
