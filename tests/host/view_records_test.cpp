// Both pictures fed through their streaming shape alone (window and channels, then frames,
// markers and layer records one at a time), as a streaming decode feeds them: layer rows
// drawn above the channels with the text that fits, flagged records like error frames,
// rows past the limit sharing the last one with a note, and the HTML holding every record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "capture/run_store_writer.h"
#include "fixture_files.h"
#include "host_test_environment.h"
#include "view/html_viewer.h"
#include "view/packed_bytes.h"
#include "view/svg_picture.h"

namespace {

// A clock on one channel: 2000 samples, a level change every 10.
struct Clock {
    capture::RunStoreWriter writer;
    Clock() {
        for (uint64_t sample = 10; sample <= 2000; sample += 10) writer.ToggleAt(sample * 100);
    }
    view::ViewChannel Channel() const {
        view::ViewChannel channel;
        channel.channel = 3;
        channel.label = "TCK";
        channel.store = contract::SnapshotOf(writer.Header());
        return channel;
    }
};

layers::LayerRecord Record(const std::string& row, uint64_t first, uint64_t last, const std::string& text,
                           const std::string& shortText, bool flagged = false) {
    layers::LayerRecord record;
    record.layer = "scans";
    record.row = row;
    record.firstSample = first;
    record.lastSample = last;
    record.text = text;
    record.shortText = shortText;
    record.flagged = flagged;
    return record;
}

contract::ListedFrame Frame(uint64_t index, int64_t first, int64_t last, const std::string& text) {
    contract::ListedFrame frame;
    frame.index = index;
    frame.frame.firstSample = first;
    frame.frame.lastSample = last;
    frame.bubbles.push_back({3, "TCK", text, {text}});
    return frame;
}

void Feed(view::ViewWriter& writer, const Clock& clock, const std::vector<layers::LayerRecord>& records) {
    view::ViewWindow window{"records", 1000000, 0, 2000};
    ASSERT_EQ(writer.Begin(window, {clock.Channel()}), "");
    writer.AddFrame(Frame(0, 0, 999, "first half"));
    writer.AddFrame(Frame(1, 1000, 1999, "second half"));
    for (uint64_t sample = 10; sample <= 2000; sample += 20) writer.AddMarker(3, {sample, 4});
    for (const layers::LayerRecord& record : records) writer.AddRecord(record);
    ASSERT_EQ(writer.Finish(), "");
}

// The text of the script element with this id (std::regex recurses per character and
// overflows the stack on texts this long).
std::string ScriptText(const std::string& html, const std::string& id) {
    size_t start = html.find("id=\"" + id + "\">");
    if (start == std::string::npos) return {};
    start = html.find('>', start) + 1;
    return html.substr(start, html.find("</script>", start) - start);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(ViewRecords, SvgDrawsLayerRowsAboveTheChannels) {
    Clock clock;
    // 2000 samples over 1400 px: 0.7 px a sample.
    std::vector<layers::LayerRecord> records = {
        Record("TAP 0", 100, 899, "IDCODE 0x3BA00477 (ARM Cortex-M3 debug port)", "IDCODE"),    // 560 px: all of it
        Record("TAP 0", 1000, 1099, "IDCODE 0x3BA00477 (ARM Cortex-M3 debug port)", "IDCODE"),  // 70 px: the short form
        Record("TAP 0", 1200, 1259, "BYPASS instruction", ""),                                  // 42 px: cut to fit
        Record("DP", 1300, 1999, "WAIT response, retried", "WAIT", true),
        Record("DP", 1500, 1500, "too narrow", "n"),  // under a pixel: a busy mark
    };
    std::ostringstream out;
    view::SvgPicture picture(out);
    Feed(picture, clock, records);
    std::string svg = out.str();
    EXPECT_EQ(Occurrences(svg, "<g class=\"layer\""), 2u);
    size_t tap = svg.find(">TAP 0</text>"), dp = svg.find(">DP</text>"), channel = svg.find(">TCK</text>");
    ASSERT_NE(tap, std::string::npos);
    ASSERT_NE(dp, std::string::npos);
    EXPECT_LT(tap, dp);
    EXPECT_LT(dp, channel);  // layer rows come first, above the channels
    EXPECT_NE(svg.find(">IDCODE 0x3BA00477 (ARM Cortex-M3 debug port)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">IDCODE</text>"), std::string::npos);
    EXPECT_NE(svg.find(">BYPA\xE2\x80\xA6</text>"), std::string::npos);
    EXPECT_NE(svg.find("class=\"bubble error\""), std::string::npos);
    EXPECT_NE(svg.find(">WAIT response, retried</text>"), std::string::npos);
    EXPECT_NE(svg.find("records: 4 drawn, 1 merged into busy marks"), std::string::npos);
    EXPECT_NE(svg.find(">first half</text>"), std::string::npos);
    EXPECT_NE(svg.find("markers: 100 drawn as glyphs"), std::string::npos);

    // Rows past the limit share the last one, and the notes say how many records did.
    std::vector<layers::LayerRecord> many;
    for (size_t row = 0; row < view::SvgRecordRowLimit + 3; ++row)
        many.push_back(Record("row " + std::to_string(row), row * 100, row * 100 + 50, "r", ""));
    std::ostringstream crowded;
    view::SvgPicture full(crowded);
    Feed(full, clock, many);
    EXPECT_EQ(Occurrences(crowded.str(), "<g class=\"layer\""), view::SvgRecordRowLimit);
    EXPECT_NE(crowded.str().find("records: 3 of rows past the 16th drawn in the last row"), std::string::npos);
}

// A memory read in bubbles ever narrower: its whole text, its short form, the value alone,
// the value in the small font, and only then its text cut to the room left.
TEST(ViewRecords, SvgFallsBackToTheBriefTextBeforeCutting) {
    struct Case {
        uint64_t samples;  // at 0.7 px a sample
        const char* shown;
        const char* css;
    };
    const Case cases[] = {
        {400, "read 0x20000000 = 0x02255100 (32-bit)", "btext"},
        {260, "R 0x20000000=0x02255100", "btext"},
        {100, "02255100", "btext"},
        {75, "02255100", "btext small"},
        {58, "rea\xE2\x80\xA6", "btext"},
    };
    Clock clock;
    for (const Case& c : cases) {
        layers::LayerRecord record =
            Record("MEM", 100, 100 + c.samples - 1, "read 0x20000000 = 0x02255100 (32-bit)", "R 0x20000000=0x02255100");
        record.briefText = "02255100";
        std::ostringstream out;
        view::SvgPicture picture(out);
        Feed(picture, clock, {record});
        std::string svg = out.str();
        size_t at = svg.find(">" + std::string(c.shown) + "</text>");
        ASSERT_NE(at, std::string::npos) << c.samples << " samples";
        size_t element = svg.rfind("<text class=\"", at);
        EXPECT_EQ(svg.substr(element + 13, svg.find('"', element + 13) - element - 13), c.css) << c.samples;
    }
}

// The 33-bit DR scan of a real capture that returns the Cortex-M3 debug port's IDCODE, at
// bit zoom in the SVG: every TDO bit written out with its index, first shifted as bit 0,
// and the values those of 0x3BA00477 and the bypassed TAP's 0.
TEST(ViewRecords, SvgWritesTheBitsOutAtBitZoom) {
    std::string svg = host_test::ScratchPath("idcode bits.svg");
    host_test::HostRun run = host_test::RunHost({"decode", host_test::JtagPlugin(),
                                                 host_test::FixturePath("olimex_stm32-h103_irscan_drscan.sr"), "--svg",
                                                 svg, "--from", "4554600", "--to", "4554750"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string picture = host_test::ReadTextFile(svg);
    size_t tdo = picture.find("id=\"channel4\""), end = picture.find("<g class=\"channel\"", tdo);
    ASSERT_NE(tdo, std::string::npos);
    std::string row = picture.substr(tdo, end - tdo);
    std::string values, indexes;
    for (size_t at = row.find("<text class=\"bit "); at != std::string::npos;
         at = row.find("<text class=\"bit ", at + 1))
        values += row[row.find('>', at) + 1];
    for (size_t at = row.find("<text class=\"bidx\""); at != std::string::npos;
         at = row.find("<text class=\"bidx\"", at + 1))
        indexes += row.substr(row.find('>', at) + 1, row.find('<', at + 1) - row.find('>', at) - 1) + ",";
    std::string expected, expectedIndexes;
    for (int bit = 0; bit < 33; ++bit) {
        expected += bit < 32 && (0x3BA00477u >> bit) & 1 ? '1' : '0';
        expectedIndexes += std::to_string(bit) + ",";
    }
    EXPECT_EQ(values, expected);
    EXPECT_EQ(indexes, expectedIndexes);
}

TEST(ViewRecords, HtmlHoldsEveryRecordInItsRow) {
    Clock clock;
    std::vector<layers::LayerRecord> records;
    for (uint64_t i = 0; i < 5000; ++i)  // more than one block
        records.push_back(Record(i % 2 ? "DP" : "TAP 0", i * 2000 / 5000, i * 2000 / 5000,
                                 "record " + std::to_string(i), "r" + std::to_string(i), i == 4321));
    std::ostringstream out;
    view::HtmlViewer viewer(out);
    Feed(viewer, clock, records);
    std::string html = out.str();
    nlohmann::json header = nlohmann::json::parse(ScriptText(html, "view-header"));
    EXPECT_EQ(header["records"]["count"], 5000);
    EXPECT_EQ(header["records"]["errors"], 1);
    EXPECT_EQ(header["records"]["rowLabels"], nlohmann::json::array({"TAP 0", "DP"}));
    EXPECT_EQ(header["records"]["rows"].size(), 2u);
    EXPECT_EQ(header["frames"]["count"], 2);
    uint64_t seen = 0;
    for (const nlohmann::json& block : header["records"]["blocks"]) {
        std::vector<uint8_t> bytes = view::InflatedBase64(ScriptText(html, block[0]));
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(block[1].get<uint64_t>(), seen);  // blocks follow each other by index
        seen += block[2].get<uint64_t>();
    }
    EXPECT_EQ(seen, 5000u);
    EXPECT_GT(header["records"]["blocks"].size(), 1u);
}

// A record of a long scan with a hex dump of 5000 characters: the viewer keeps 1024 of them
// for its table and search, its wide copy 256 for the overview's bubble, each cut with an
// ellipsis; the whole text is nowhere in the file.
TEST(ViewRecords, LongTextsAreCutWhereTheViewerShowsThem) {
    Clock clock;
    std::string dump(5000, 'A');
    for (size_t i = 0; i < dump.size(); i += 7) dump[i] = "0123456789ABCDEF"[i % 16];
    std::ostringstream out;
    view::HtmlViewer viewer(out);
    Feed(viewer, clock, {Record("scans", 0, 1999, "DR scan: TDO " + dump, "DR")});
    std::string html = out.str();
    nlohmann::json header = nlohmann::json::parse(ScriptText(html, "view-header"));
    auto textOf = [&](const nlohmann::json& block) {
        std::vector<uint8_t> bytes = view::InflatedBase64(ScriptText(html, block[0]));
        return std::string(bytes.begin(), bytes.end());
    };
    std::string base = textOf(header["records"]["blocks"][0]);
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_NE(base.find(("DR scan: TDO " + dump).substr(0, 1023) + ellipsis), std::string::npos);
    EXPECT_EQ(base.find(dump), std::string::npos);
    ASSERT_FALSE(header["records"]["levels"].empty());
    std::string wide = textOf(header["records"]["levels"].back()["blocks"][0]);
    EXPECT_NE(wide.find(("DR scan: TDO " + dump).substr(0, 255) + ellipsis), std::string::npos);
    EXPECT_EQ(wide.find(("DR scan: TDO " + dump).substr(0, 256)), std::string::npos);
}

}  // namespace
