// The plug-in's three entry points.
#include <new>

#include <analyzer_framework/plugin_export.h>

#include "jtag_analyzer.h"

ANALYZER_PLUGIN_ENTRY_POINTS(JtagAnalyzer)
