// What every decode fuzzer checks once the worker has parked: the lists hold no more
// than the edges can account for, and every text and export slot reads them safely.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/analyzer_results.h>

// Aborts when the worker did not park or the results outgrow the input.
void CheckParkedDecode(const Analyzer& analyzer, AnalyzerResults* results, uint64_t edges);

// Bubble and table texts of the first and last frames in every base (and one past the
// end), then an export to the null device in every base.
void ReadBackResults(AnalyzerResults& results, std::initializer_list<ChannelId> channels);
