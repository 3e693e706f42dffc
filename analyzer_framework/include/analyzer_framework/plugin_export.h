// How a plug-in shows its three entry points: plain undecorated cdecl names, nothing else.
#pragma once

#if defined(_WIN32)
#define ANALYZER_EXPORT extern "C" __declspec(dllexport)
#define ANALYZER_CDECL __cdecl
#else
#define ANALYZER_EXPORT extern "C" __attribute__((visibility("default")))
#define ANALYZER_CDECL
#endif

// A plug-in's exports.cpp: the three entry points for its analyzer class, whose Name()
// gives the name. CreateAnalyzer gives null when memory runs out or the analyzer is not
// usable (IsUsable), and lets nothing cross the boundary.
#define ANALYZER_PLUGIN_ENTRY_POINTS(AnalyzerClass)                                                \
    ANALYZER_EXPORT const char* ANALYZER_CDECL GetAnalyzerName() { return AnalyzerClass::Name(); } \
    ANALYZER_EXPORT Analyzer* ANALYZER_CDECL CreateAnalyzer() {                                    \
        AnalyzerClass* analyzer = nullptr;                                                         \
        try {                                                                                      \
            analyzer = new (std::nothrow) AnalyzerClass();                                         \
        } catch (...) {                                                                            \
            return nullptr;                                                                        \
        }                                                                                          \
        if (analyzer != nullptr && !analyzer->IsUsable()) {                                        \
            analyzer->DeletingDestructor(1);                                                       \
            analyzer = nullptr;                                                                    \
        }                                                                                          \
        return analyzer;                                                                           \
    }                                                                                              \
    ANALYZER_EXPORT void ANALYZER_CDECL DestroyAnalyzer(Analyzer* analyzer) {                      \
        if (analyzer != nullptr) analyzer->DeletingDestructor(1);                                  \
    }
