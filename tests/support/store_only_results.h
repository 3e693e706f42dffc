// The smallest concrete results class: the framework's store with no texts of its own.
#pragma once

#include <analyzer_framework/analyzer_results.h>

class StoreOnly final : public AnalyzerResults {
public:
    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(StoreOnly)
    void BuildBubbleText(uint64_t, const ChannelId&, NumberBase) override {}
    void ExportToFile(const char*, NumberBase, uint32_t) override {}
    void BuildFrameTableText(uint64_t, NumberBase) override {}
    void BuildPacketTableText(uint64_t, NumberBase) override {}
    void BuildTransactionTableText(uint64_t, NumberBase) override {}
};
