// A JTAG results object with frames and shift records placed by hand, bound to an analyzer
// whose settings name TMS 0, TCK 1, TDI 2 and TDO 3: the fixture of the text and export tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jtag_run.h"
#include "support/result_texts.h"

class JtagResultsFixture : public ::testing::Test {
protected:
    JtagResultsFixture() : results(analyzer.settings, analyzer) {
        analyzer.settings.tmsChannel = ChannelId(0, 0);
        analyzer.settings.tckChannel = ChannelId(0, 1);
        analyzer.settings.tdiChannel = ChannelId(0, 2);
        analyzer.settings.tdoChannel = ChannelId(0, 3);
    }

    void AddFrame(int64_t first, int64_t last, int kind) {
        ResultFrame frame{};
        frame.firstSample = first;
        frame.lastSample = last;
        frame.kind = static_cast<uint8_t>(kind);
        results.AppendFrame(frame);
    }
    void AddRecord(uint64_t frameStart, const std::string& tdi, const std::string& tdo) {
        BitList in = MakeBits(tdi);
        BitList out = MakeBits(tdo);
        ASSERT_TRUE(results.InsertShiftRecord(frameStart, in, out));
    }
    std::vector<std::string> Texts() const { return ResultTexts(*results.HostBlock()); }

    JtagAnalyzer analyzer;
    JtagAnalyzerResults results;
};
