// The texts a results object left in its text area, as the host reads them.
#pragma once

#include <string>
#include <vector>

#include <analyzer_framework/analyzer_results.h>

inline std::vector<std::string> ResultTexts(const ResultsHostBlock& block) {
    std::vector<std::string> texts;
    const char* text = block.textArea;
    for (uint32_t i = 0; i < block.textCount; ++i) {
        texts.emplace_back(text);
        text += texts.back().size() + 1;
    }
    return texts;
}
