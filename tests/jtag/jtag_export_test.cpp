// The semicolon-separated export: bytes written, empty results, cancel, unopenable paths.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/failing_file.h"
#include "support/scratch_folder.h"
#include "support/test_capture.h"

#include "jtag_results_fixture.h"
#include "jtag_run.h"
#include "tap_state.h"

namespace {

#if defined(_WIN32)
constexpr char LineEnd[] = "\r\n";
#else
// Both variants exist so that expected text can be compared with the file byte for byte, line ends
// included.
constexpr char LineEnd[] = "\n";
#endif

// Every line gets a line end, the last one too, so an export that drops the final line feed fails
// the comparison.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + LineEnd;
    return text;
}

class JtagExport : public JtagResultsFixture {
protected:
    // The rate of 1000 makes one sample one millisecond. With time zero at sample 5, a frame
    // starting at sample 15 prints as (15 - 5) / 1000 = 0.01s and one starting at sample 0 as
    // -0.005s.
    JtagExport() : capture(1000) {
        capture.Channel(0).ExtendSamples(1000);
        // Positions count hundredths of a sample, so 500 means sample 5.
        capture.SetReferencePosition(500);  // time zero at sample 5
        analyzer.HostBlock()->captureInfo = &capture.Info();
        // The running test's name goes into the path so that tests of this fixture do not
        // overwrite each other's file.
        path = ProcessTempPath(std::string("jtag_export_") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
    }
    ~JtagExport() override { std::remove(path.c_str()); }

    // Six frames cover the cases of the export: shift frames with and without a record, and a
    // record under a frame that is no shift frame. A record belongs to the frame whose first
    // sample equals its key, here 15, 45 and 55.
    void AddScan() {
        AddFrame(0, 14, RunTestIdle);
        AddFrame(15, 24, ShiftDr);
        AddRecord(15, "1010", "0110");
        AddFrame(25, 34, Exit1Dr);
        AddFrame(35, 44, ShiftIr);  // no record stored
        AddFrame(45, 54, RunTestIdle);
        AddRecord(45, "1111", "1111");  // not a shift frame: never exported
        AddFrame(55, 64, ShiftIr);
        // Seventy bits with only the first set give 2^69, too wide for one 64-bit number. TDO is
        // empty here and exports as the number zero, unlike a frame without a record, whose fields
        // stay blank.
        AddRecord(55, "1" + std::string(69, '0'), "");
    }

    TestCapture capture;
    std::string path;
};

TEST_F(JtagExport, WritesOneLinePerFrameWithShiftValuesInTheBase) {
    AddScan();
    results.ExportToFile(path.c_str(), NumberBase::Hex, 0);
    EXPECT_EQ(ReadWholeFile(path), Lines({"Time [s];TAP state;TDI;TDO", "-0.005s;Run-Test/Idle;;",
                                          "0.01s;Shift-DR;0x0A;0x06", "0.02s;Exit1-DR;;", "0.03s;Shift-IR;;",
                                          "0.04s;Run-Test/Idle;;", "0.05s;Shift-IR;0x200000000000000000;0x00"}));
    // At the end the progress equals the frame count. During the walk it holds the zero-based
    // index of the frame just written, as the cancel and write failure tests show.
    EXPECT_EQ(results.HostBlock()->exportDone, 6u);
    EXPECT_EQ(results.HostBlock()->exportTotal, 6u);

    // The second export goes to the same path and must replace the first, since the expected text
    // holds one header only.
    results.ExportToFile(path.c_str(), NumberBase::Decimal, 0);
    EXPECT_EQ(ReadWholeFile(path),
              Lines({"Time [s];TAP state;TDI;TDO", "-0.005s;Run-Test/Idle;;", "0.01s;Shift-DR;10;6", "0.02s;Exit1-DR;;",
                     "0.03s;Shift-IR;;", "0.04s;Run-Test/Idle;;", "0.05s;Shift-IR;590295810358705651712;0"}));
}

// An Ascii text of a semicolon or a double quote would add a column: such a field is
// quoted as CSV quotes it, its double quotes doubled. A comma is no separator here.
TEST_F(JtagExport, AsciiFieldsHoldingTheSeparatorOrAQuoteAreQuoted) {
    AddFrame(0, 9, ShiftDr);
    AddRecord(0, "00111011", "00100010");  // ';' and '"'
    AddFrame(10, 19, ShiftIr);
    AddRecord(10, "01000001", "00101100");  // 'A' and ','
    AddFrame(20, 29, ShiftDr);
    AddRecord(20, std::string(64, '0') + "00111011", std::string(64, '0') + "01000001");  // 72 bits
    results.ExportToFile(path.c_str(), NumberBase::Ascii, 0);
    EXPECT_EQ(ReadWholeFile(path), Lines({"Time [s];TAP state;TDI;TDO", R"(-0.005s;Shift-DR;"';'";"'""'")",
                                          R"(0.005s;Shift-IR;'A';',')", R"(0.015s;Shift-DR;"';'";'A')"}));
}

TEST_F(JtagExport, WithoutFramesOnlyTheHeaderAndProgressZeroOfZero) {
    // Starting from 77 shows that the export itself writes the zeros.
    results.HostBlock()->exportDone = 77;
    results.HostBlock()->exportTotal = 77;
    results.ExportToFile(path.c_str(), NumberBase::Hex, 0);
    EXPECT_EQ(ReadWholeFile(path), Lines({"Time [s];TAP state;TDI;TDO"}));
    EXPECT_EQ(results.HostBlock()->exportDone, 0u);
    EXPECT_EQ(results.HostBlock()->exportTotal, 0u);
}

TEST_F(JtagExport, CancelStopsAfterTheLineInProgress) {
    AddScan();
    // The flag is set before the export starts, yet the header and the first frame's line still go
    // out, because it takes effect only after a line. Progress then stays at 0, the index of that
    // first frame, while the total is already 6.
    results.HostBlock()->cancelExport = 1;
    results.ExportToFile(path.c_str(), NumberBase::Hex, 0);
    EXPECT_EQ(ReadWholeFile(path), Lines({"Time [s];TAP state;TDI;TDO", "-0.005s;Run-Test/Idle;;"}));
    EXPECT_EQ(results.HostBlock()->exportDone, 0u);
    EXPECT_EQ(results.HostBlock()->exportTotal, 6u);
}

TEST_F(JtagExport, UnopenablePathWritesNothingButStillWalksTheFrames) {
    AddScan();
    // The missing directories keep the file from being created, but progress must still reach the
    // full count.
    results.ExportToFile((::testing::TempDir() + "no-such-dir/sub/x.csv").c_str(), NumberBase::Hex, 0);
    EXPECT_EQ(results.HostBlock()->exportDone, 6u);
    EXPECT_EQ(results.HostBlock()->exportTotal, 6u);
}

#if !defined(_WIN32)
// Where writing fails the export stops at that line: nothing after it goes out, no progress
// is reported for it or any later frame, and the export is never reported complete. The
// cuts lie inside the header, inside a line, right at the end of a line, and nowhere.
TEST_F(JtagExport, StopsAtTheFirstWriteThatFails) {
    AddScan();
    results.ExportToFile(path.c_str(), NumberBase::Hex, 0);
    const std::string whole = ReadWholeFile(path);
    std::vector<size_t> lineEnds;  // one past each line feed
    for (size_t i = 0; i < whole.size(); ++i)
        if (whole[i] == '\n') lineEnds.push_back(i + 1);
    ASSERT_EQ(lineEnds.size(), 7u);

    // A value the export of six frames never reports, so finding it afterwards means that no
    // progress was written.
    constexpr uint32_t Untouched = 77;
    auto exportWithin = [&](uint64_t limit) {
        results.HostBlock()->exportDone = Untouched;
        results.HostBlock()->exportTotal = Untouched;
        // The file is removed first so that the bytes read back come from this run alone.
        std::remove(path.c_str());
        // The limit lasts until the lambda returns, so the comparison that follows runs without
        // it.
        FileSizeLimit cap(limit);
        results.ExportToFile(path.c_str(), NumberBase::Hex, 0);
    };
    // Complete lines at these limits are 0, 1, 2, 4 and 7, the header included.
    for (size_t limit : {size_t{10}, lineEnds[0], lineEnds[1] + 7, lineEnds[3], whole.size()}) {
        SCOPED_TRACE(limit);
        exportWithin(limit);
        EXPECT_EQ(ReadWholeFile(path), whole.substr(0, limit));
        size_t complete = 0;  // lines that fit, the header first
        while (complete < lineEnds.size() && lineEnds[complete] <= limit) ++complete;
        if (complete == lineEnds.size()) {
            EXPECT_EQ(results.HostBlock()->exportDone, 6u);
        } else if (complete <= 1) {
            EXPECT_EQ(results.HostBlock()->exportDone, Untouched);  // no frame's line got out
        } else {
            // One is taken off for the header and one because progress is an index: with the
            // header and three frames written, complete is 4 and exportDone is 2.
            EXPECT_EQ(results.HostBlock()->exportDone, complete - 2);  // the last frame written
            EXPECT_EQ(results.HostBlock()->exportTotal, 6u);
        }
    }

    results.HostBlock()->exportDone = Untouched;
    // Not even the header can be written here, so progress must stay untouched.
    results.ExportToFile(FullDevicePath, NumberBase::Hex, 0);
    EXPECT_EQ(results.HostBlock()->exportDone, Untouched);
}
#endif

// A state starts one sample after the rising edge that enters it, so the edge at sample 15 gives
// 0.000016s at a rate of 1000000. Shift-DR is entered at the edge at 55 and takes bits at 75, 95,
// 115 and 135, the last being the edge that leaves it. TDI reads 0101 there and TDO 0110, hence 5
// and 6.
TEST(JtagDecodedExport, DecodedScanExportsItsShiftValues) {
    JtagRun run;
    // RTI -> SelDR -> CapDR -> ShDR (4 bits) -> Ex1DR -> UpdDR -> RTI.
    run.wave.Clocks("100000110", "000010100", "000011000");  // rising edges at 15 + 20 k
    run.Decode();
    const std::string path = ProcessTempPath("jtag_decoded_export.csv");
    run.Results().ExportToFile(path.c_str(), NumberBase::Binary, 0);
    EXPECT_EQ(ReadWholeFile(path),
              Lines({"Time [s];TAP state;TDI;TDO", "0.0s;Run-Test/Idle;;", "0.000016s;Select-DR-Scan;;",
                     "0.000036s;Capture-DR;;", "0.000056s;Shift-DR;0b00000101;0b00000110", "0.000136s;Exit1-DR;;",
                     "0.000156s;Update-DR;;", "0.000176s;Run-Test/Idle;;"}));
    std::remove(path.c_str());
}

}  // namespace
