// Every plug-in of the plug-in list by its three entry points, compiled into the contract
// tests under names of their own (the build writes the table), so that one process creates
// them all and shares the framework's test hooks with them.
#pragma once

#include <cstddef>
#include <ostream>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/plugin_export.h>

struct PluginEntries {
    const char* name;
    const char* title;
    const char*(ANALYZER_CDECL* getAnalyzerName)();
    Analyzer*(ANALYZER_CDECL* createAnalyzer)();
    void(ANALYZER_CDECL* destroyAnalyzer)(Analyzer*);
};

extern const PluginEntries RegisteredEntries[];
extern const size_t RegisteredEntryCount;

// Test names show the plug-in's name rather than the table entry's bytes.
inline void PrintTo(const PluginEntries& plugin, std::ostream* out) { *out << plugin.name; }
