// The --svg picture: which bubble text fits, texts that stay valid, a time axis readable
// at any window, what the picture carries, that its size stays bounded by its width on a
// long capture with every merge noted, and (where Chromium is installed) that a browser
// renders it to a picture that is not blank.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "fixture_files.h"
#include "host_test_environment.h"
#include "test_vcd.h"
#include "view/svg_picture.h"
#include "view/time_axis.h"
#include "view/view_text.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

TEST(ViewText, TheLongestTextThatFitsIsShown) {
    const std::vector<std::string> texts = {"Address: 0xA0; MAK; SAK", "Address: 0xA0", "0xA0", "A"};
    struct Case {
        double width;
        const char* shown;
    };
    // 7.2 px a character and 6 px of margin: "0xA0" needs 34.8 px.
    const Case cases[] = {{1000, "Address: 0xA0; MAK; SAK"},
                          {120, "Address: 0xA0"},
                          {40, "0xA0"},
                          {34.8, "0xA0"},
                          {34.7, "A"},
                          {20, "A"},
                          {5, ""}};
    for (const Case& c : cases) EXPECT_EQ(view::FittingText(texts, c.width, 7.2), c.shown) << c.width;
    // Order does not matter: the longest that fits wins; width counts characters, not bytes.
    EXPECT_EQ(view::FittingText({"A", "Address: 0xA0", "0xA0"}, 120, 7.2), "Address: 0xA0");
    EXPECT_EQ(view::FittingText({"\xC2\xB5\xC2\xB5\xC2\xB5", "ab"}, 3 * 7.2 + 6, 7.2), "\xC2\xB5\xC2\xB5\xC2\xB5");
}

TEST(ViewText, BytesThatAreNotUtf8OrXmlBecomeVisibleEscapes) {
    struct Case {
        std::string raw, valid;
    };
    const Case cases[] = {
        {"TDI 0x3BA00477", "TDI 0x3BA00477"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C"},  // 2, 3, 4 bytes
        {"a\xFF"
         "b",
         "a\\xFFb"},                                   // never a lead byte
        {"\xC3", "\\xC3"},                             // cut short at the end
        {"\xC3(", "\\xC3("},                           // lead without its continuation
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong '/'
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xEF\xBF\xBE", "\\xEF\\xBF\\xBE"},           // U+FFFE, not an XML character
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\x1B[K\x7F", "tab\\x09here\\x1B[K\\x7F"},
    };
    for (const Case& c : cases) EXPECT_EQ(view::ValidText(c.raw), c.valid) << c.valid;
    EXPECT_EQ(view::XmlText("<a href=\"x\">&amp;</a>\xFF"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;\\xFF");
}

// Every label of an axis: inside the picture, apart from its neighbours, ticks evenly spaced.
void ExpectReadable(const view::TimeAxis& axis, double plot, const std::string& window) {
    ASSERT_GE(axis.ticks.size(), 2u) << window;
    double previousRight = -1e300, step = axis.ticks[1].x - axis.ticks[0].x;
    size_t labelled = 0;
    std::set<std::string> seen;
    for (size_t i = 0; i < axis.ticks.size(); ++i) {
        const view::AxisTick& tick = axis.ticks[i];
        if (i) {
            EXPECT_NEAR(tick.x - axis.ticks[i - 1].x, step, 0.1) << window;
        }
        EXPECT_GE(tick.x, -1e-6) << window;
        EXPECT_LE(tick.x, plot + 1e-6) << window;
        if (tick.label.empty()) continue;
        ++labelled;
        EXPECT_TRUE(seen.insert(tick.label).second) << window << ": " << tick.label << " twice";
        double width = view::TextColumns(tick.label) * 6.6;
        double left = tick.alignEnd ? tick.x - width : tick.x - width / 2, right = left + width;
        EXPECT_GE(left, previousRight + 4) << window << ": " << tick.label << " overlaps the label before";
        EXPECT_GE(left, -view::SvgLabelWidth) << window;
        EXPECT_LE(right, plot + view::SvgRightMargin) << window << ": " << tick.label << " is cut off";
        EXPECT_EQ(tick.label.find('e'), std::string::npos) << window << ": " << tick.label;
        previousRight = right;
    }
    EXPECT_GE(labelled, 3u) << window;
}

TEST(TimeAxis, LabelsAreReadableAtAnyWindow) {
    const double plot = 1400;
    // A whole 5 s capture at 4 MHz: a second apart, absolute.
    view::TimeAxis whole = view::MakeTimeAxis(0, 20000000, 4000000, plot, 120, 20, 6.6);
    ExpectReadable(whole, plot, "whole");
    EXPECT_TRUE(whole.origin.empty());
    // "5.0 s" needs 47 px; a second is 280 px, so 0.2 s.
    EXPECT_EQ(whole.ticks[0].label, "0.0 s");
    EXPECT_EQ(whole.ticks[1].label, "0.2 s");

    // 200 us at 1.1385 s: "1.13852 s" needs 73 px; 10 us would give 70, so 20 us steps.
    view::TimeAxis packet = view::MakeTimeAxis(4554000, 4554800, 4000000, plot, 120, 20, 6.6);
    ExpectReadable(packet, plot, "packet");
    EXPECT_TRUE(packet.origin.empty());
    EXPECT_EQ(packet.ticks[0].label, "1.13850 s");
    EXPECT_EQ(packet.ticks[1].label, "1.13852 s");
    EXPECT_EQ(packet.ticks.back().label, "1.13870 s");  // at the plot's end, drawn ending there
    EXPECT_TRUE(packet.ticks.back().alignEnd);

    // Five samples (1.25 us) at 1.13868500 s: absolute labels would need 12 digits, so an
    // origin and offsets from it.
    view::TimeAxis bits = view::MakeTimeAxis(4554740, 4554745, 4000000, plot, 120, 20, 6.6);
    ExpectReadable(bits, plot, "bits");
    EXPECT_EQ(bits.origin, "t = 1.1386850 s + offsets");
    EXPECT_EQ(bits.ticks[0].label, "0");
    EXPECT_EQ(bits.ticks[1].label, "+100 ns");

    // Far from zero and long, narrow plots, no sample rate (sample numbers).
    const struct {
        double first, end;
        uint32_t rate;
        double plot;
    } windows[] = {{1e12, 1e12 + 3, 100000000, 1400},
                   {0, 1e13, 4294967295u, 1400},
                   {12345, 12390, 1000000, 300},
                   {0, 40004632, 10000000, 1400},
                   {999999000, 1000001000, 0, 1400}};
    for (const auto& w : windows)
        ExpectReadable(view::MakeTimeAxis(w.first, w.end, w.rate, w.plot, 120, 20, 6.6), w.plot,
                       std::to_string(w.first) + "-" + std::to_string(w.end));
}

std::string Draw(bool jtag, const std::string& name, const std::vector<std::string>& more = {}) {
    std::string svg = host_test::ScratchPath(name);
    std::vector<std::string> arguments = {"decode", jtag ? host_test::JtagPlugin() : host_test::UnioPlugin(),
                                          host_test::FixturePath(jtag ? "jtag.sr" : "unio.sr"), "--svg", svg};
    arguments.insert(arguments.end(), more.begin(), more.end());
    host_test::HostRun run = host_test::RunHost(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return host_test::ReadTextFile(svg);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(SvgPicture, ChannelsBubblesMarkersAxisAndLegend) {
    std::string unio = Draw(false, "unio picture.svg");
    for (const char* part :
         {"<svg", ">SCIO</text>", ">Header; Bit-rate: 41.7 KHz</text>", ">Address: 0xA0; MAK; SAK</text>",
          ">Data: 0x03; NoMAK; SAK</text>", "class=\"m10\"", "class=\"m11\"", "class=\"wave\"", " ms</text>",
          ">bit 1 / line high</text>", ">bit 0 / line low</text>", ">error frame</text>", "</svg>"})
        EXPECT_NE(unio.find(part), std::string::npos) << part;
    // The legend names only the marker kinds drawn.
    EXPECT_EQ(unio.find(">clock rising edge</text>"), std::string::npos);

    std::string jtag = Draw(true, "jtag picture.svg");
    // The 8-bit DR scan: its state with the bit count, where the bubble has room for it.
    for (const char* part :
         {">TCK</text>", ">TMS</text>", ">TDI</text>", ">TDO</text>", ">Shift-DR (8 bits)</text>", ">0xA5</text>",
          "class=\"m4\"", "class=\"m0\"", ">clock rising edge</text>", ">state change</text>"})
        EXPECT_NE(jtag.find(part), std::string::npos) << part;

    // A window: the transaction's frames lie before it and are not drawn, but counted.
    std::string window = Draw(false, "unio window.svg", {"--from", "1450us", "--to", "1600us"});
    EXPECT_NE(window.find(">SCIO</text>"), std::string::npos);
    EXPECT_EQ(window.find("Address: 0xA0"), std::string::npos);
    EXPECT_EQ(window.find("Header; Bit-rate: 41.7 KHz"), std::string::npos);
}

// UNI/O at 24 us a bit: a failed attempt (NoSAK after the address: its frames are discarded),
// a transaction whose data byte has a bit without its mid-bit edge, then a long idle line
// so that at the whole capture's zoom those frames are far narrower than a pixel.
std::string UnioFaultsVcd() {
    host_test::TestVcd vcd("1us");
    host_test::UnioLine line(vcd, vcd.AddSignal("SCIO"), 12);
    line.Level(1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        line.StandbyAndHeader();
        line.Byte(0xA0);
        line.Bit(1);
        if (attempt == 0) {
            line.IdleSlot();  // NoSAK
            continue;
        }
        line.Bit(1);
        line.Bit(0);
        line.Bit(1);
        line.Level(1);
        line.Hold(24);  // a bit slot with no edge at all
        line.Hold(200);
    }
    line.Level(1);
    line.Hold(2000000);
    return vcd.Text(line.Now());
}

TEST(SvgPicture, ErrorAndDiscardedFramesStandOutAtAnyZoom) {
    std::string capture = host_test::ScratchPath("unio faults.vcd");
    host_test::WriteTextFile(capture, UnioFaultsVcd());
    std::string whole = host_test::ScratchPath("unio faults.svg"), near = host_test::ScratchPath("unio near.svg");
    // Frames alone: the EEPROM layer's rows would add bubbles of their own.
    host_test::HostRun run =
        host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--svg", whole, "--layer", "none"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_NE(run.out.find("Error: Invalid UNIO bit"), std::string::npos) << run.out;
    std::string overview = host_test::ReadTextFile(whole);
    // 2 s over 1400 px: every frame is under a pixel, merged; the error still shows in red
    // with a tick above it, the discarded frames in grey.
    EXPECT_EQ(overview.find("class=\"bubble"), std::string::npos);
    EXPECT_NE(overview.find("class=\"busy error\""), std::string::npos);
    EXPECT_NE(overview.find("class=\"etick\""), std::string::npos);
    EXPECT_NE(overview.find("1 of them errors (red), 2 discarded (grey)"), std::string::npos) << overview;

    // The first 2.5 ms on a wide picture: the error frame (24 samples) has room for its text.
    run = host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--svg", near, "--to", "2500us", "--width",
                              "20000", "--layer", "none"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string close = host_test::ReadTextFile(near);
    EXPECT_EQ(Occurrences(close, "class=\"bubble error\""), 1u);
    EXPECT_NE(close.find(">Error: Invalid UNIO bit</text>"), std::string::npos);
    EXPECT_EQ(Occurrences(close, "class=\"bubble discarded\""), 2u);
    EXPECT_NE(close.find("Address: 0xA0; MAK; NoSAK (discarded)</title>"), std::string::npos);
}

// A long JTAG simulation: its picture stays within the width's bound whatever the length,
// and the notes account for every bubble that is not drawn.
TEST(SvgPicture, LongCaptureStaysWithinItsBoundAndNotesWhatItMerged) {
    size_t sizes[2];
    const char* untils[2] = {"400000", "4000000"};
    for (int i = 0; i < 2; ++i) {
        std::string svg = host_test::ScratchPath("long jtag " + std::to_string(i) + ".svg");
        host_test::HostRun run = host_test::RunHost({"decode", host_test::JtagPlugin(), "--simulate", "--until",
                                                     untils[i], "--svg", svg, "--width", "1000", "--layer", "none"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string picture = host_test::ReadTextFile(svg);
        sizes[i] = picture.size();
        const double plot = 1000 - view::SvgLabelWidth - view::SvgRightMargin;
        const size_t rows = 5;  // TMS, TCK, TDI, TDO, TRST
        EXPECT_LE(picture.size(), view::SvgFixedBytes + view::SvgBytesPerColumnAndRow * plot * rows);
        // Bubbles in the frame list (one per text shown) = drawn + merged.
        size_t listed =
            Occurrences(run.out, ", TMS \"") + Occurrences(run.out, ", TDI \"") + Occurrences(run.out, ", TDO \"");
        std::smatch note;
        ASSERT_TRUE(std::regex_search(picture, note, std::regex("bubbles: ([0-9,]+) drawn; ([0-9,]+) too narrow")))
            << picture.substr(picture.size() - 1500);
        auto number = [](std::string text) {
            text.erase(std::remove(text.begin(), text.end(), ','), text.end());
            return std::stoull(text);
        };
        size_t drawn = number(note[1]), merged = number(note[2]);
        EXPECT_EQ(drawn, Occurrences(picture, "<rect class=\"bubble"));
        EXPECT_EQ(drawn + merged, listed);
        EXPECT_GT(merged, 0u);
        EXPECT_NE(picture.find("merged into strips"), std::string::npos);
        EXPECT_NE(picture.find("drawn as bands"), std::string::npos);
        EXPECT_NE(picture.find("class=\"band\""), std::string::npos);
    }
    // Ten times the capture, not ten times the picture.
    EXPECT_LT(sizes[1], sizes[0] * 2);
}

// Every imported channel with --channels all, including those the analyzer does not read;
// a file name and a signal name that are not UTF-8 end up as visible escapes.
TEST(SvgPicture, ChannelsAllAndNamesThatAreNotUtf8) {
    host_test::TestVcd vcd("1us");
    size_t scio = vcd.AddSignal("SCIO");
    size_t reset = vcd.AddSignal("RST\xFF");
    host_test::UnioLine line(vcd, scio, 12);
    line.Level(1);
    vcd.Set(0, reset, 1);
    line.StandbyAndHeader();
    vcd.Set(line.Now(), reset, 0);
    line.Hold(300);
#if defined(_WIN32)
    const std::string name = "reset.vcd", shownName = "reset.vcd";  // narrow names pass the code page
#else
    const std::string name = "reset \xFE.vcd", shownName = "reset \\xFE.vcd";
#endif
    std::string capture = host_test::ScratchPath(name);
    host_test::WriteTextFile(capture, vcd.Text(line.Now()));
    std::string used = host_test::ScratchPath("used.svg"), all = host_test::ScratchPath("all.svg");
    ASSERT_EQ(host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--svg", used}).exitCode, 0);
    host_test::HostRun run =
        host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--svg", all, "--channels", "all"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string usedPicture = host_test::ReadTextFile(used), allPicture = host_test::ReadTextFile(all);
    EXPECT_EQ(Occurrences(usedPicture, "<g class=\"channel\""), 1u);
    EXPECT_EQ(Occurrences(allPicture, "<g class=\"channel\""), 2u);
    EXPECT_NE(allPicture.find("RST\\xFF</text>"), std::string::npos);
    EXPECT_NE(allPicture.find(shownName), std::string::npos);
    std::string lines = allPicture;
    lines.erase(std::remove(lines.begin(), lines.end(), '\n'), lines.end());
    EXPECT_EQ(view::ValidText(lines), lines) << "not valid UTF-8, or control bytes";

    // A list by number or label, and a name that is no channel.
    std::string listed = host_test::ScratchPath("listed.svg");
    ASSERT_EQ(
        host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--svg", listed, "--channels", "1"}).exitCode,
        0);
    EXPECT_EQ(Occurrences(host_test::ReadTextFile(listed), "<g class=\"channel\""), 1u);
    run = host_test::RunHost({"decode", host_test::UnioPlugin(), capture, "--svg", listed, "--channels", "SCIO,NOPE"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("analyzer-host: --channels: no imported channel is called 'NOPE'"), std::string::npos)
        << run.err;
}

#if !defined(_WIN32)
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return folder + "/" + program;
    return {};
}

uint32_t Be32(const std::string& bytes, size_t at) {
    return uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 | static_cast<unsigned char>(bytes[at + 3]);
}

// The distinct colours of an 8-bit RGB or RGBA PNG (filters undone).
std::set<uint32_t> PngColours(const std::string& png) {
    std::set<uint32_t> colours;
    if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) return colours;
    uint32_t width = Be32(png, 16), height = Be32(png, 20);
    int depth = static_cast<unsigned char>(png[24]), type = static_cast<unsigned char>(png[25]);
    if (depth != 8 || (type != 2 && type != 6)) return colours;
    size_t channels = type == 6 ? 4 : 3;
    std::string compressed;
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = Be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) compressed += png.substr(at + 8, length);
        at += 12 + length;
    }
    size_t stride = width * channels;
    std::string raw((stride + 1) * height, '\0');
    uLongf rawLength = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLength, reinterpret_cast<const Bytef*>(compressed.data()),
                   static_cast<uLong>(compressed.size())) != Z_OK)
        return colours;
    std::vector<uint8_t> previous(stride, 0), line(stride, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(raw.data()) + y * (stride + 1);
        uint8_t filter = row[0];
        for (size_t x = 0; x < stride; ++x) {
            int a = x >= channels ? line[x - channels] : 0, b = previous[x],
                c = x >= channels ? previous[x - channels] : 0;
            int value = row[x + 1];
            switch (filter) {
                case 1: value += a; break;
                case 2: value += b; break;
                case 3: value += (a + b) / 2; break;
                case 4: {
                    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    value += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default: break;
            }
            line[x] = static_cast<uint8_t>(value);
        }
        for (size_t x = 0; x + 2 < stride; x += channels)
            colours.insert(uint32_t{line[x]} << 16 | uint32_t{line[x + 1]} << 8 | line[x + 2]);
        previous = line;
    }
    return colours;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs only where Chromium is installed (Debian's chromium).
TEST(SvgPicture, RendersInHeadlessChromium) {
    std::string chromium = FindOnPath("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH";
    std::string svg = host_test::ScratchPath("rendered picture.svg");
    Draw(false, "rendered picture.svg");
    std::string profile = host_test::ScratchPath("chromium profile");
    std::filesystem::create_directories(profile);
    std::string png = host_test::ScratchPath("rendered picture.png"), dom = host_test::ScratchPath("dom.html");
    std::string flags = " --headless --disable-gpu" + std::string(geteuid() == 0 ? " --no-sandbox" : "") +
                        " --disable-quic --no-first-run --disable-background-networking --disable-component-update"
                        " --disable-sync --user-data-dir=" +
                        Quote(profile);
    std::string url = Quote("file://" + svg);
    ASSERT_EQ(std::system((chromium + flags + " --screenshot=" + Quote(png) + " --window-size=1540,300 " + url +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((chromium + flags + " --dump-dom " + url + " >" + Quote(dom) + " 2>/dev/null").c_str()), 0);
    std::ifstream pngFile(png, std::ios::binary);
    std::string pngBytes((std::istreambuf_iterator<char>(pngFile)), std::istreambuf_iterator<char>());
    std::set<uint32_t> colours = PngColours(pngBytes);
    EXPECT_GT(colours.size(), 3u) << "the screenshot is blank";
    EXPECT_TRUE(colours.count(0xFFFFFF)) << "the background";
    std::string page = host_test::ReadTextFile(dom);
    EXPECT_NE(page.find("Address: 0xA0; MAK; SAK"), std::string::npos) << page.substr(0, 400);
    EXPECT_NE(page.find("SCIO"), std::string::npos);
}
#endif

}  // namespace
