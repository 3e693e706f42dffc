// The plug-in's three entry points.
#include <new>

#include <analyzer_framework/plugin_export.h>

#include "pulse_analyzer.h"

ANALYZER_PLUGIN_ENTRY_POINTS(PulseAnalyzer)
