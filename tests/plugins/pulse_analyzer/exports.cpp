// The plug-in's three entry points.
#include <new>

#include <analyzer_framework/plugin_export.h>

#include "pulse_analyzer.h"

ANALYZER_EXPORT const char* ANALYZER_CDECL GetAnalyzerName() { return PulseAnalyzer::Name(); }

ANALYZER_EXPORT Analyzer* ANALYZER_CDECL CreateAnalyzer() {
    PulseAnalyzer* analyzer = new (std::nothrow) PulseAnalyzer();
    if (analyzer && !analyzer->IsUsable()) {
        analyzer->DeletingDestructor(1);
        analyzer = nullptr;
    }
    return analyzer;
}

ANALYZER_EXPORT void ANALYZER_CDECL DestroyAnalyzer(Analyzer* analyzer) {
    if (analyzer) analyzer->DeletingDestructor(1);
}
