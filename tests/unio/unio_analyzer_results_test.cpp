// UNI/O bubble texts and the comma-separated export file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/failing_file.h"
#include "support/result_texts.h"
#include "support/scratch_folder.h"
#include "support/test_capture.h"
#include "unio_decode_run.h"

namespace {

using K = UnioFrameKind;

#if defined(_WIN32)
constexpr const char* LineEnd = "\r\n";  // the text-mode stream turns each line feed into CR LF
#else
constexpr const char* LineEnd = "\n";
#endif

// An analyzer with a results object, at a sample rate, and a capture so that time zero
// is the capture's reference position.
class UnioResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture.Channel(0).ExtendSamples(100000);
        analyzer->Settings()->channel = ChannelId{0, 0};
        analyzer->HostBlock()->captureInfo = &capture.Info();
        analyzer->PrepareResults();
        results = analyzer->Results();
    }

    void Add(K kind, int64_t first, int64_t last, uint64_t value, uint8_t flags = 0) {
        ResultFrame f{};
        f.firstSample = first;
        f.lastSample = last;
        f.value1 = value;
        f.kind = uint8_t(kind);
        f.flags = flags;
        results->AppendFrame(f);
    }

    std::vector<std::string> Texts() { return ResultTexts(*results->HostBlock()); }

    std::vector<std::string> Bubble(uint64_t frame, NumberBase base) {
        results->BuildBubbleText(frame, ChannelId{0, 0}, base);
        return Texts();
    }

    std::string Path(const char* name) {
        return ProcessTempPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + name);
    }

    std::string Export(NumberBase base) {
        const std::string path = Path(".csv");
        std::remove(path.c_str());
        results->ExportToFile(path.c_str(), base, 0);
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.good()) << path;
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static std::string Lines(std::initializer_list<const char*> lines) {
        std::string text;
        for (const char* line : lines) text += std::string(line) + LineEnd;
        return text;
    }

    TestCapture capture{1000000};
    UnioAnalyzerPtr analyzer{new UnioAnalyzer()};
    UnioAnalyzerResults* results = nullptr;
};

TEST_F(UnioResultsTest, BubbleTextsOfEveryKind) {
    Add(K::Header, 0, 9, 200);
    Add(K::Address8, 10, 19, 0xA0, 0x03);
    Add(K::Address12, 20, 29, 0x008, 0x03);
    Add(K::Data, 30, 39, 2, 0x01);
    Add(K::Data, 40, 49, 0x41, 0x02);
    Add(K::InvalidBit, 50, 59, 0, FlagError);
    Add(K::MakRequired, 60, 69, 0, FlagError);
    Add(K::NoSakRequired, 70, 79, 0, FlagError);
    Add(UnioFrameKind(9), 80, 89, 0);
    using V = std::vector<std::string>;
    EXPECT_EQ(Bubble(0, NumberBase::Hex),
              (V{"H", "Header", "Header; 40.0 KHz", "Header; 40.0 KHz", "Header; Bit-rate: 40.0 KHz"}));
    EXPECT_EQ(Bubble(1, NumberBase::Hex), (V{"A", "A: 0xA0", "Address: 0xA0", "Address: 0xA0; MAK; SAK"}));
    // A 12-bit address shows at least three hex digits, rounded up to an even count.
    EXPECT_EQ(Bubble(2, NumberBase::Hex), (V{"A", "A: 0x0008", "Address: 0x0008", "Address: 0x0008; MAK; SAK"}));
    EXPECT_EQ(Bubble(3, NumberBase::Decimal), (V{"D", "2", "Data: 2", "Data: 2; NoMAK; SAK"}));
    EXPECT_EQ(Bubble(4, NumberBase::Ascii), (V{"D", "'A'", "Data: 'A'", "Data: 'A'; MAK; NoSAK"}));
    EXPECT_EQ(Bubble(5, NumberBase::Hex), (V{"!", "Error", "Error: Invalid UNIO bit"}));
    EXPECT_EQ(Bubble(6, NumberBase::Hex), (V{"!", "Error", "Error: MAK is required"}));
    EXPECT_EQ(Bubble(7, NumberBase::Hex), (V{"!", "Error", "Error: NoSAK is required"}));
    EXPECT_EQ(Bubble(8, NumberBase::Hex), V{});
}

// The bit rate comes from the header's eight measured periods at the capture's rate.
TEST_F(UnioResultsTest, HeaderBitRateRoundsToOneDecimal) {
    Add(K::Header, 0, 9, 192);
    EXPECT_EQ(Bubble(0, NumberBase::Hex).back(), "Header; Bit-rate: 41.7 KHz");
}

TEST_F(UnioResultsTest, TableTextSlots) {
    Add(K::Data, 0, 9, 1, 0x03);
    Bubble(0, NumberBase::Hex);
    // Slot 3 leaves the texts as they were; slots 4 and 5 offer none.
    results->BuildFrameTableText(0, NumberBase::Hex);
    EXPECT_EQ(Texts().size(), 4u);
    results->BuildPacketTableText(0, NumberBase::Hex);
    EXPECT_EQ(Texts(), std::vector<std::string>{"not supported"});
    results->ClearResultText();
    results->BuildTransactionTableText(3, NumberBase::Hex);
    EXPECT_EQ(Texts(), std::vector<std::string>{"not supported"});
}

// One transaction, times against a reference of 50 samples; the 12-bit address of the
// second transaction is written with 8-bit minimum width.
TEST_F(UnioResultsTest, ExportFileOfTransactionsByteForByte) {
    capture.SetReferencePosition(50 * 100);
    Add(K::Header, 0, 249, 192);
    Add(K::Address8, 250, 489, 0xA0, 0x03);
    Add(K::Data, 490, 729, 0x03, 0x03);
    Add(K::Data, 730, 969, 0x02, 0x01);
    results->ClosePacket();
    Add(K::Header, 1000, 1249, 192);
    Add(K::Address12, 1250, 1729, 0x008, 0x03);
    Add(K::Data, 1730, 1969, 0x7F, 0x01);
    results->ClosePacket();
    EXPECT_EQ(Export(NumberBase::Hex), Lines({"Time [s],Packet ID,Address,Data,MAK,SAK", "0.00044s,0,0xA0,0x03,MAK,SAK",
                                              "0.00068s,0,0xA0,0x02,NoMAK,SAK", "0.00168s,1,0x08,0x7F,NoMAK,SAK"}));
    EXPECT_EQ(results->HostBlock()->exportDone, 7u);
    EXPECT_EQ(results->HostBlock()->exportTotal, 7u);
    EXPECT_EQ(Export(NumberBase::Decimal), Lines({"Time [s],Packet ID,Address,Data,MAK,SAK", "0.00044s,0,160,3,MAK,SAK",
                                                  "0.00068s,0,160,2,NoMAK,SAK", "0.00168s,1,8,127,NoMAK,SAK"}));
}

// An Ascii text of a comma or a double quote would add a column: such a field is quoted
// as CSV quotes it, its double quotes doubled. Every other field and line is as before.
TEST_F(UnioResultsTest, AsciiFieldsHoldingTheSeparatorOrAQuoteAreQuoted) {
    Add(K::Header, 0, 249, 192);
    Add(K::Address8, 250, 489, ',', 0x03);
    Add(K::Data, 490, 729, ',', 0x03);
    Add(K::Data, 730, 969, '"', 0x03);
    Add(K::Data, 970, 1209, ';', 0x01);
    Add(K::Data, 1210, 1449, '\n', 0x01);
    EXPECT_EQ(Export(NumberBase::Ascii),
              Lines({"Time [s],Packet ID,Address,Data,MAK,SAK", R"(0.00049s,0,"','","','",MAK,SAK)",
                     R"(0.00073s,0,"','","'""'",MAK,SAK)", R"(0.00097s,0,"','",';',NoMAK,SAK)",
                     R"(0.00121s,0,"','",'10',NoMAK,SAK)"}));
    EXPECT_EQ(Export(NumberBase::Hex), Lines({"Time [s],Packet ID,Address,Data,MAK,SAK", "0.00049s,0,0x2C,0x2C,MAK,SAK",
                                              "0.00073s,0,0x2C,0x22,MAK,SAK", "0.00097s,0,0x2C,0x3B,NoMAK,SAK",
                                              "0.00121s,0,0x2C,0x0A,NoMAK,SAK"}));
}

// Only address frames before the first other frame: the header line waits for it; a data
// row before any address has an empty address field.
TEST_F(UnioResultsTest, ExportWithoutAddressAndWithOnlyAddresses) {
    Add(K::Data, 100, 200, 0x03, 0x03);
    EXPECT_EQ(Export(NumberBase::Hex), Lines({"Time [s],Packet ID,Address,Data,MAK,SAK", "0.0001s,0,,0x03,MAK,SAK"}));

    UnioAnalyzerPtr other(new UnioAnalyzer());
    other->HostBlock()->captureInfo = &capture.Info();
    other->PrepareResults();
    ResultFrame f{};
    f.firstSample = 0;
    f.lastSample = 10;
    f.value1 = 0xA0;
    f.kind = uint8_t(K::Address8);
    other->Results()->AppendFrame(f);
    results = other->Results();
    EXPECT_EQ(Export(NumberBase::Hex), "");
    results = analyzer->Results();
}

TEST_F(UnioResultsTest, ExportOfNoFramesIsAnEmptyFileAndProgressZeroOfZero) {
    results->HostBlock()->exportDone = 99;
    results->HostBlock()->exportTotal = 99;
    EXPECT_EQ(Export(NumberBase::Hex), "");
    EXPECT_EQ(results->HostBlock()->exportDone, 0u);
    EXPECT_EQ(results->HostBlock()->exportTotal, 0u);
}

// A cancel stops at the first progress report: the header line went out with the first
// frame, nothing after it, and no final report is made.
TEST_F(UnioResultsTest, CancelStopsTheExportAtOnce) {
    Add(K::Header, 0, 249, 192);
    Add(K::Address8, 250, 489, 0xA0, 0x03);
    Add(K::Data, 490, 729, 0x02, 0x01);
    results->HostBlock()->cancelExport = 1;
    EXPECT_EQ(Export(NumberBase::Hex), Lines({"Time [s],Packet ID,Address,Data,MAK,SAK"}));
    EXPECT_EQ(results->HostBlock()->exportDone, 0u);
    EXPECT_EQ(results->HostBlock()->exportTotal, 3u);
}

TEST_F(UnioResultsTest, PathThatCannotBeOpenedWritesNothingButStillReportsProgress) {
    Add(K::Header, 0, 249, 192);
    Add(K::Address8, 250, 489, 0xA0, 0x03);
    Add(K::Data, 490, 729, 0x02, 0x01);
    const std::string path = Path("-missing-dir/out.csv");
    results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(results->HostBlock()->exportDone, 3u);
    EXPECT_EQ(results->HostBlock()->exportTotal, 3u);
}

#if !defined(_WIN32)
// Where writing fails the export stops: nothing after it goes out, no progress is
// reported for that frame or a later one, and the export is never reported complete.
TEST_F(UnioResultsTest, StopsAtTheFirstWriteThatFails) {
    Add(K::Header, 0, 249, 192);
    Add(K::Address8, 250, 489, 0xA0, 0x03);
    Add(K::Data, 490, 729, 0x03, 0x03);
    Add(K::Data, 730, 969, 0x02, 0x01);
    const std::string whole = Export(NumberBase::Hex);
    const size_t header = whole.find('\n') + 1;
    const size_t firstRow = whole.find('\n', header) + 1;
    ASSERT_LT(firstRow, whole.size());

    constexpr uint32_t Untouched = 77;
    struct Cut {
        size_t limit;
        uint32_t done;  // the last progress report, Untouched for none
    };
    // The header goes out with the Header frame (0), the rows with the Data frames (2, 3).
    for (const Cut& cut :
         {Cut{header - 3, Untouched}, Cut{header, 1}, Cut{firstRow - 1, 1}, Cut{firstRow, 2}, Cut{whole.size(), 4}}) {
        SCOPED_TRACE(cut.limit);
        results->HostBlock()->exportDone = Untouched;
        const std::string path = Path(".csv");
        std::remove(path.c_str());
        {
            FileSizeLimit cap(cut.limit);
            results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
        }
        EXPECT_EQ(ReadWholeFile(path), whole.substr(0, cut.limit));
        EXPECT_EQ(results->HostBlock()->exportDone, cut.done);
    }

    results->HostBlock()->exportDone = Untouched;
    results->ExportToFile(FullDevicePath, NumberBase::Hex, 0);
    EXPECT_EQ(results->HostBlock()->exportDone, Untouched);
}
#endif

// Frames of a failed attempt hidden by DiscardPacket: with hideDiscarded 0 they are
// exported too, every row with its own frame's packet id; with 1 they are left out.
TEST_F(UnioResultsTest, ExportFollowsTheHostsChoiceOfHiddenFrames) {
    Add(K::Header, 0, 249, 192);
    Add(K::Address8, 250, 489, 0x50, 0x03);
    Add(K::Data, 490, 729, 0x11, 0x03);
    results->DiscardPacket();
    Add(K::Header, 1000, 1249, 192);
    Add(K::Address8, 1250, 1489, 0xA0, 0x03);
    Add(K::Data, 1490, 1729, 0x03, 0x03);
    Add(K::Data, 1730, 1969, 0x02, 0x01);
    results->ClosePacket();
    Add(K::Header, 2000, 2249, 192);
    Add(K::Address8, 2250, 2489, 0xB0, 0x03);
    Add(K::Data, 2490, 2729, 0x07, 0x01);
    results->ClosePacket();

    results->HostBlock()->hideDiscarded = 0;
    EXPECT_EQ(Export(NumberBase::Hex), Lines({"Time [s],Packet ID,Address,Data,MAK,SAK", "0.00049s,0,0x50,0x11,MAK,SAK",
                                              "0.00149s,0,0xA0,0x03,MAK,SAK", "0.00173s,0,0xA0,0x02,NoMAK,SAK",
                                              "0.00249s,1,0xB0,0x07,NoMAK,SAK"}));
    EXPECT_EQ(results->HostBlock()->exportDone, 10u);
    EXPECT_EQ(results->HostBlock()->exportTotal, 10u);

    results->HostBlock()->hideDiscarded = 1;
    EXPECT_EQ(Export(NumberBase::Hex), Lines({"Time [s],Packet ID,Address,Data,MAK,SAK", "0.00149s,0,0xA0,0x03,MAK,SAK",
                                              "0.00173s,0,0xA0,0x02,NoMAK,SAK", "0.00249s,1,0xB0,0x07,NoMAK,SAK"}));
    EXPECT_EQ(results->HostBlock()->exportTotal, 7u);
}

}  // namespace
