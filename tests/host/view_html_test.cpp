// The --html viewer file, read back without a browser: its embedded run data gives back the
// edges the capture was written with, its frames and markers are those of the decode, its
// bins agree with the levels, and whatever the names hold the file stays one valid,
// self-contained page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <regex>

#include "host_test_environment.h"
#include "test_vcd.h"
#include "view/packed_bytes.h"
#include "view/view_text.h"

namespace {

struct Unpacker {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    uint64_t Unsigned() {
        uint64_t value = 0;
        for (int shift = 0; at < bytes.size(); shift += 7) {
            uint8_t byte = bytes[at++];
            value |= uint64_t{byte & 0x7Fu} << shift;
            if (!(byte & 0x80)) break;
        }
        return value;
    }
    int64_t Signed() {
        uint64_t value = Unsigned();
        return value & 1 ? -static_cast<int64_t>(value >> 1) - 1 : static_cast<int64_t>(value >> 1);
    }
    uint8_t Byte() { return at < bytes.size() ? bytes[at++] : 0; }
    std::string Text() {
        size_t length = Unsigned();
        std::string text(bytes.begin() + at, bytes.begin() + at + length);
        at += length;
        return text;
    }
};

struct ViewerFile {
    std::string html;
    nlohmann::json header;
    std::map<std::string, std::string> blocks;

    Unpacker Block(const std::string& id) const { return {view::InflatedBase64(blocks.at(id)), 0}; }
};

// Found by hand: std::regex recurses per character and overflows the stack on long texts.
ViewerFile ReadViewer(const std::string& path) {
    ViewerFile file;
    file.html = host_test::ReadTextFile(path);
    const std::string open = "<script type=\"application/x-capture-view\" id=\"";
    for (size_t at = file.html.find(open); at != std::string::npos; at = file.html.find(open, at)) {
        at += open.size();
        size_t idEnd = file.html.find("\">", at), textEnd = file.html.find("</script>", idEnd);
        file.blocks[file.html.substr(at, idEnd - at)] = file.html.substr(idEnd + 2, textEnd - idEnd - 2);
        at = textEnd;
    }
    size_t start = file.html.find("<script type=\"application/json\" id=\"view-header\">");
    EXPECT_NE(start, std::string::npos);
    start = file.html.find('>', start) + 1;
    file.header = nlohmann::json::parse(file.html.substr(start, file.html.find("</script>", start) - start));
    return file;
}

struct Edge {
    uint64_t sample;
    int level;
};

// Two lines drawn by hand: SCIO as a UNI/O transaction, and a second line with a burst of
// 100000 edges two samples apart, more than one chunk holds.
std::string TwoLineVcd(std::vector<Edge>& burst, uint64_t& end) {
    host_test::TestVcd vcd("1us");
    size_t scio = vcd.AddSignal("SCIO");
    size_t other = vcd.AddSignal("OTHER");
    host_test::UnioLine line(vcd, scio, 12);
    line.Level(1);
    vcd.Set(0, other, 0);
    line.StandbyAndHeader();
    line.Byte(0xA0);
    line.Bit(1);
    line.Bit(1);
    line.Byte(0x03);
    line.Bit(0);
    line.Bit(1);
    uint64_t t = line.Now() + 10;
    int level = 0;
    for (int i = 0; i < 100000; ++i, t += 2) {
        level ^= 1;
        vcd.Set(t, other, level);
        burst.push_back({t, level});
    }
    end = t + 50;
    return vcd.Text(end);
}

TEST(HtmlViewer, RunDataFramesAndMarkersComeBackAsWritten) {
    std::vector<Edge> burst;
    uint64_t end = 0;
    std::string capture = host_test::ScratchPath("two lines.vcd");
    host_test::WriteTextFile(capture, TwoLineVcd(burst, end));
    std::string path = host_test::ScratchPath("two lines.html");
    host_test::HostRun run =
        host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--html", path, "--channels", "all"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ViewerFile file = ReadViewer(path);
    const nlohmann::json& header = file.header;
    EXPECT_EQ(header["rate"], 1000000);
    EXPECT_EQ(header["first"], 0);
    EXPECT_EQ(header["end"], end);
    ASSERT_EQ(header["channels"].size(), 2u);

    // The burst line: every edge at its sample, over several chunks, each chunk with the
    // level before it.
    const nlohmann::json& other = header["channels"][1];
    EXPECT_EQ(other["edges"], burst.size());
    EXPECT_GT(other["chunks"].size(), 2u);
    std::vector<Edge> read;
    for (const nlohmann::json& chunk : other["chunks"]) {
        Unpacker unpacker = file.Block(chunk[0]);
        uint64_t count = unpacker.Unsigned(), scale = unpacker.Unsigned(), position = 0;
        EXPECT_EQ(count, chunk[1].get<uint64_t>());
        int level = chunk[4].get<int>();
        for (uint64_t i = 0; i < count; ++i) {
            position += unpacker.Unsigned() * scale;
            level ^= 1;
            read.push_back({position / 100, level});
            EXPECT_EQ(position % 100, 0u);
        }
    }
    ASSERT_EQ(read.size(), burst.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].sample, burst[i].sample) << i;
        EXPECT_EQ(read[i].level, burst[i].level) << i;
        if (testing::Test::HasFailure()) break;
    }

    // Bins, one sample each in a capture this short: SCIO idles high for its first 700
    // samples while the other line is low; through the burst each bin holds the level
    // after the last edge at or before it.
    ASSERT_EQ(header["binSize"], 1);
    Unpacker scioBins = file.Block(header["channels"][0]["bins"]);
    Unpacker otherBins = file.Block(header["channels"][1]["bins"]);
    ASSERT_EQ(scioBins.bytes.size(), header["bins"].get<size_t>());
    for (uint64_t bin = 0; bin < 700; ++bin) {
        EXPECT_EQ(scioBins.bytes[bin] & 3, 2) << bin;
        EXPECT_EQ(otherBins.bytes[bin] & 3, 1) << bin;
    }
    for (size_t i = 0; i + 1 < burst.size(); ++i)
        for (uint64_t bin = burst[i].sample; bin < burst[i + 1].sample; ++bin)
            ASSERT_EQ(otherBins.bytes[bin] & 3, burst[i].level ? 2 : 1) << bin;

    // Frames: the three of the transaction, at the samples the frame list gives, with texts.
    std::vector<std::string> lines = host_test::Lines(run.out);
    std::regex listed("frame ([0-9]+): samples ([0-9]+)-([0-9]+), .*SCIO \"([^\"]*)\"");
    std::vector<std::smatch> expected;
    for (const std::string& text : lines) {
        std::smatch match;
        if (std::regex_search(text, match, listed)) expected.push_back(match);
    }
    ASSERT_EQ(expected.size(), 3u) << run.out;
    EXPECT_EQ(header["frames"]["count"], 3);
    Unpacker frames = file.Block(header["frames"]["blocks"][0][0]);
    std::vector<std::string> texts(frames.Unsigned());
    for (std::string& text : texts) text = frames.Text();
    ASSERT_EQ(frames.Unsigned(), 3u);
    uint64_t index = UINT64_MAX;
    int64_t first = 0;
    for (int i = 0; i < 3; ++i) {
        index += 1 + frames.Unsigned();
        first += frames.Signed();
        int64_t last = first + static_cast<int64_t>(frames.Unsigned());
        frames.Byte();                // flags
        frames.Byte();                // kind
        EXPECT_EQ(frames.Byte(), 0);  // not discarded
        frames.Unsigned();            // packet
        ASSERT_EQ(frames.Byte(), 1);  // one bubble, on SCIO (channel 0)
        EXPECT_EQ(frames.Byte(), 0);
        std::vector<std::string> bubble(frames.Unsigned());
        for (std::string& text : bubble) text = texts.at(frames.Unsigned());
        EXPECT_EQ(frames.Byte(), 0);  // no sources beyond its own span
        EXPECT_EQ(index, std::stoull(expected[i][1]));
        EXPECT_EQ(first, std::stoll(expected[i][2]));
        EXPECT_EQ(last, std::stoll(expected[i][3]));
        EXPECT_NE(std::find(bubble.begin(), bubble.end(), expected[i][4].str()), bubble.end()) << expected[i][4];
    }

    // Markers: as many as the decode reports, each inside the capture.
    std::smatch count;
    ASSERT_TRUE(std::regex_search(run.out, count, std::regex("markers: SCIO ([0-9]+)")));
    EXPECT_EQ(header["channels"][0]["markers"], std::stoull(count[1]));
    uint64_t markers = 0;
    for (const nlohmann::json& meta : header["channels"][0]["markerBlocks"]) {
        Unpacker block = file.Block(meta[0]);
        uint64_t n = block.Unsigned();
        int64_t sample = 0;
        for (uint64_t i = 0; i < n; ++i) {
            sample += block.Signed();
            EXPECT_GE(sample, 700);
            EXPECT_LT(sample, static_cast<int64_t>(burst.front().sample));
        }
        markers += n;
    }
    EXPECT_EQ(markers, std::stoull(count[1]));
}

// A window (--from/--to) inside a capture whose lines go on around it: the bins hold only
// the levels inside it, though every edge of the capture is in the file.
TEST(HtmlViewer, BinsOfAWindowHoldOnlyItsLevels) {
    std::vector<Edge> burst;
    uint64_t end = 0;
    std::string capture = host_test::ScratchPath("window lines.vcd");
    host_test::WriteTextFile(capture, TwoLineVcd(burst, end));
    std::string path = host_test::ScratchPath("window.html");
    host_test::HostRun run = host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--html", path,
                                                 "--channels", "all", "--from", "100", "--to", "649"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ViewerFile file = ReadViewer(path);
    EXPECT_EQ(file.header["first"], 100);
    EXPECT_EQ(file.header["end"], 650);
    EXPECT_EQ(file.header["channels"][1]["edges"], burst.size());
    // Inside the window SCIO idles high and the other line is low; the burst comes later.
    Unpacker scio = file.Block(file.header["channels"][0]["bins"]);
    Unpacker other = file.Block(file.header["channels"][1]["bins"]);
    ASSERT_EQ(other.bytes.size(), 550u);
    for (size_t bin = 0; bin < other.bytes.size(); ++bin) {
        EXPECT_EQ(scio.bytes[bin] & 3, 2) << bin;
        EXPECT_EQ(other.bytes[bin] & 3, 1) << bin;
    }
}

// The pictures' titles name the capture file alone, not the folders it lies in.
TEST(HtmlViewer, TitlesHoldTheFileNameOnly) {
    host_test::TestVcd vcd("1us");
    host_test::UnioLine line(vcd, vcd.AddSignal("SCIO"), 12);
    line.Level(1);
    line.Hold(400);
    std::string capture = host_test::ScratchPath("bench capture.vcd");
    host_test::WriteTextFile(capture, vcd.Text(line.Now()));
    std::string html = host_test::ScratchPath("titled.html"), svg = host_test::ScratchPath("titled.svg");
    host_test::HostRun run =
        host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--html", html, "--svg", svg});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ViewerFile file = ReadViewer(html);
    EXPECT_EQ(file.header["title"], "UNI/O: bench capture.vcd");
    EXPECT_NE(file.html.find("<title>UNI/O: bench capture.vcd</title>"), std::string::npos);
    std::string picture = host_test::ReadTextFile(svg);
    EXPECT_NE(picture.find(">UNI/O: bench capture.vcd</text>"), std::string::npos);
    std::string folder = capture.substr(0, capture.size() - std::string("bench capture.vcd").size());
    EXPECT_EQ(file.html.find(folder), std::string::npos);
    EXPECT_EQ(picture.find(folder), std::string::npos);
}

// A signal name that closes a script element, a file name with markup and bytes that are
// not UTF-8: the page still parses into the same elements and every text is valid.
TEST(HtmlViewer, NamesCannotBreakThePage) {
    host_test::TestVcd vcd("1us");
    host_test::UnioLine line(vcd, vcd.AddSignal("SCIO"), 12);
    size_t hostile = vcd.AddSignal("x</script><b>\xFE");
    line.Level(1);
    line.Hold(400);
    vcd.Set(line.Now(), hostile, 1);
    line.Hold(500);
#if defined(_WIN32)
    // Windows file names hold no < or >, and narrow names pass through the code page.
    const std::string name = "a&b.vcd", inTitle = "a&amp;b.vcd</title>", inHeader = "a&b.vcd";
#else
    const std::string name = "a<b>&\xFF.vcd", inTitle = "a&lt;b&gt;&amp;\\xFF.vcd</title>", inHeader = "a<b>&\\xFF.vcd";
#endif
    std::string capture = host_test::ScratchPath(name);
    host_test::WriteTextFile(capture, vcd.Text(line.Now()));
    std::string path = host_test::ScratchPath("hostile.html");
    host_test::HostRun run =
        host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--html", path, "--channels", "all"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ViewerFile file = ReadViewer(path);
    EXPECT_EQ(file.html.find("</script><b>"), std::string::npos);
    EXPECT_EQ(file.html.find("<b>&"), std::string::npos);
    EXPECT_NE(file.html.find("<title>UNI/O: "), std::string::npos);
    EXPECT_NE(file.html.find(inTitle), std::string::npos);
    EXPECT_NE(file.header["title"].get<std::string>().find(inHeader), std::string::npos);
    ASSERT_EQ(file.header["channels"].size(), 2u);
    EXPECT_NE(file.header["channels"][1]["label"].get<std::string>().find("x</script><b>\\xFE"), std::string::npos);
    std::string text = file.html;
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    EXPECT_EQ(view::ValidText(text), text);
    // Self-contained: nothing is fetched from anywhere.
    for (const char* outside : {"<script src", "<link", "http://", "https://", "url(", "@import", "fetch("})
        EXPECT_EQ(file.html.find(outside), std::string::npos) << outside;
    EXPECT_EQ(std::count(file.html.begin(), file.html.end(), '\0'), 0);
}

}  // namespace
