// The plug-in's three entry points.
#include <new>

#include <analyzer_framework/plugin_export.h>

#include "unio_analyzer.h"

ANALYZER_EXPORT const char* ANALYZER_CDECL GetAnalyzerName() { return UnioAnalyzerName; }

ANALYZER_EXPORT Analyzer* ANALYZER_CDECL CreateAnalyzer() {
    UnioAnalyzer* analyzer = nullptr;
    try {
        // The nothrow form covers only a failed allocation of the object itself; an exception
        // thrown during construction still needs the catch below.
        analyzer = new (std::nothrow) UnioAnalyzer();
    } catch (...) {
        return nullptr;
    }
    if (analyzer == nullptr) return nullptr;
    // Construction can finish without a settings object, so a half-built analyzer is destroyed
    // here.
    if (!analyzer->IsUsable()) {
        analyzer->DeletingDestructor(1);
        return nullptr;
    }
    return analyzer;
}

ANALYZER_EXPORT void ANALYZER_CDECL DestroyAnalyzer(Analyzer* analyzer) {
    if (analyzer != nullptr) analyzer->DeletingDestructor(1);
}
