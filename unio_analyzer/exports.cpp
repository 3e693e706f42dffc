// The plug-in's three entry points.
#include <new>

#include <analyzer_framework/plugin_export.h>

#include "unio_analyzer.h"

ANALYZER_PLUGIN_ENTRY_POINTS(UnioAnalyzer)
