// The --svg picture: which bubble text fits, what the picture carries, and (where
// Chromium is installed) that a browser renders it to a picture that is not blank.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "commands/capture_picture.h"
#include "fixture_files.h"
#include "host_test_environment.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// The widths step down through the list: 120 has room for the 13 characters of the second text but
// not for the 23 of the first, and 5 has no room even for one letter, which gives an empty string.
TEST(CapturePicture, TheLongestTextThatFitsIsShown) {
    const std::vector<std::string> texts = {"Address: 0xA0; MAK; SAK", "Address: 0xA0", "0xA0", "A"};
    struct Case {
        double width;
        const char* shown;
    };
    const Case cases[] = {{1000, "Address: 0xA0; MAK; SAK"}, {120, "Address: 0xA0"}, {40, "0xA0"},
                          {20, "A"}, {5, ""}};
    for (const Case& c : cases) EXPECT_EQ(commands::FittingText(texts, c.width), c.shown) << c.width;
    // Order does not matter: the longest that fits wins.
    EXPECT_EQ(commands::FittingText({"A", "Address: 0xA0", "0xA0"}, 120), "Address: 0xA0");
}

// Decodes the session fixture of the chosen protocol with --svg and returns the picture's text. A
// failed run is reported without stopping, because the fatal gtest checks cannot be used in a
// function that returns a value.
std::string Draw(bool jtag, const std::string& name, const std::vector<std::string>& more = {}) {
    std::string svg = host_test::ScratchPath(name);
    std::vector<std::string> arguments = {"decode", jtag ? host_test::JtagPlugin() : host_test::UnioPlugin(),
                                          host_test::FixturePath(jtag ? "jtag.sr" : "unio.sr"), "--svg", svg};
    arguments.insert(arguments.end(), more.begin(), more.end());
    host_test::HostRun run = host_test::RunHost(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return host_test::ReadTextFile(svg);
}

TEST(CapturePicture, ChannelsBubblesMarkersAndAxis) {
    // Searching for the text together with > and </text> makes it the end of a drawn text element,
    // so a title or attribute with the same words would not do.
    std::string unio = Draw(false, "unio picture.svg");
    for (const char* part : {"<svg", ">SCIO</text>", ">Header; Bit-rate: 41.7 KHz</text>",
                             ">Address: 0xA0; MAK; SAK</text>", ">Data: 0x03; NoMAK; SAK</text>", "class=\"m10\"",
                             "class=\"m11\"", "class=\"wave\"", " us</text>", "</svg>"})
        EXPECT_NE(unio.find(part), std::string::npos) << part;

    std::string jtag = Draw(true, "jtag picture.svg");
    for (const char* part : {">TCK</text>", ">TMS</text>", ">TDI</text>", ">TDO</text>", ">Shift-DR</text>",
                             ">0xA5</text>", "class=\"m4\"", "class=\"m0\""})
        EXPECT_NE(jtag.find(part), std::string::npos) << part;

    // A window: the transaction's frames lie before it and are not drawn.
    std::string window = Draw(false, "unio window.svg", {"--from", "1450us", "--to", "1600us"});
    // The channel name shows that a picture was drawn at all; without it, the two absences below
    // would hold for an empty file too.
    EXPECT_NE(window.find(">SCIO</text>"), std::string::npos);
    EXPECT_EQ(window.find("Address: 0xA0"), std::string::npos);
    EXPECT_EQ(window.find("Header; Bit-rate: 41.7 KHz"), std::string::npos);
}

#if !defined(_WIN32)
// Returns the first executable match in PATH order, or an empty string. A missing PATH is treated
// as an empty one, and empty entries are skipped.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return folder + "/" + program;
    return {};
}

// Reads four bytes, highest first; the caller must make sure that at + 3 is inside the string. The
// casts through unsigned char keep bytes from 0x80 up from turning negative. Bytes 00 00 06 04
// give 1540.
uint32_t Be32(const std::string& bytes, size_t at) {
    return uint32_t{static_cast<unsigned char>(bytes[at])} << 24 | uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 | static_cast<unsigned char>(bytes[at + 3]);
}

// The distinct colours of an 8-bit RGB or RGBA PNG (filters undone).
std::set<uint32_t> PngColours(const std::string& png) {
    std::set<uint32_t> colours;
    // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk, so the fixed offsets 16 to
    // 25 read below are in range.
    if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) return colours;
    uint32_t width = Be32(png, 16), height = Be32(png, 20);
    int depth = static_cast<unsigned char>(png[24]), type = static_cast<unsigned char>(png[25]);
    if (depth != 8 || (type != 2 && type != 6)) return colours;
    size_t channels = type == 6 ? 4 : 3;
    std::string compressed;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the step of
    // 12 + length. The IDAT pieces form one zlib stream and must be joined before they are
    // unpacked.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = Be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) compressed += png.substr(at + 8, length);
        at += 12 + length;
    }
    size_t stride = width * channels;
    // Each row has one filter byte in front of its pixels. An RGB picture of 1540 by 200 has a
    // stride of 4620 and needs 4621 * 200 = 924200 bytes.
    std::string raw((stride + 1) * height, '\0');
    uLongf rawLength = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLength,
                   reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size())) != Z_OK)
        return colours;
    // The row above the first one counts as zeros, which the filters rely on.
    std::vector<uint8_t> previous(stride, 0), line(stride, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(raw.data()) + y * (stride + 1);
        uint8_t filter = row[0];
        for (size_t x = 0; x < stride; ++x) {
            // a is the byte to the left, b the one above and c the one above left, each of the
            // same colour channel. They come from rows already unfiltered, so x has to run
            // upwards.
            int a = x >= channels ? line[x - channels] : 0, b = previous[x], c = x >= channels ? previous[x - channels] : 0;
            int value = row[x + 1];
            switch (filter) {
                case 1: value += a; break;
                case 2: value += b; break;
                case 3: value += (a + b) / 2; break;
                case 4: {
                    // The Paeth filter adds the neighbour closest to a + b - c, with ties going to
                    // a, then b. For a = 10, b = 20, c = 12 the target is 18, the distances are 8,
                    // 2 and 6, and b is taken.
                    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    value += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default: break;
            }
            // Filter sums wrap at 256, so 250 + 10 is stored as 4.
            line[x] = static_cast<uint8_t>(value);
        }
        // Alpha is left out, so pixels that differ only in transparency count as one colour.
        for (size_t x = 0; x + 2 < stride; x += channels)
            colours.insert(uint32_t{line[x]} << 16 | uint32_t{line[x + 1]} << 8 | line[x + 2]);
        previous = line;
    }
    return colours;
}

// Keeps a path with spaces together as one shell word. The text must not hold a single quote
// itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs only where Chromium is installed (Debian's chromium).
TEST(CapturePicture, RendersInHeadlessChromium) {
    std::string chromium = FindOnPath("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH";
    std::string svg = host_test::ScratchPath("rendered picture.svg");
    // Only the file is wanted here, so the returned text is dropped. The name must be the same as
    // in the ScratchPath call above, as the browser opens that path.
    Draw(false, "rendered picture.svg");
    std::string profile = host_test::ScratchPath("chromium profile");
    std::filesystem::create_directories(profile);
    std::string png = host_test::ScratchPath("rendered picture.png"), dom = host_test::ScratchPath("dom.html");
    // Chromium does not start as root with its sandbox on, so the sandbox is turned off only for
    // that user. The separate profile folder keeps the run away from the user's own browser data.
    std::string flags = " --headless --disable-gpu" + std::string(geteuid() == 0 ? " --no-sandbox" : "") +
                        " --disable-quic --no-first-run --disable-background-networking --disable-component-update"
                        " --disable-sync --user-data-dir=" + Quote(profile);
    std::string url = Quote("file://" + svg);
    ASSERT_EQ(std::system((chromium + flags + " --screenshot=" + Quote(png) + " --window-size=1540,200 " + url +
                           " >/dev/null 2>&1").c_str()),
              0);
    // A second run writes the loaded document as text, because the screenshot can show colours but
    // not which words were drawn.
    ASSERT_EQ(std::system((chromium + flags + " --dump-dom " + url + " >" + Quote(dom) + " 2>/dev/null").c_str()), 0);
    std::ifstream pngFile(png, std::ios::binary);
    std::string pngBytes((std::istreambuf_iterator<char>(pngFile)), std::istreambuf_iterator<char>());
    std::set<uint32_t> colours = PngColours(pngBytes);
    // A blank page has a single colour, and a screenshot that is missing or cannot be decoded
    // gives none, so both fail here.
    EXPECT_GT(colours.size(), 3u) << "the screenshot is blank";
    EXPECT_TRUE(colours.count(0xFFFFFF)) << "the background";
    std::string page = host_test::ReadTextFile(dom);
    EXPECT_NE(page.find("Address: 0xA0; MAK; SAK"), std::string::npos) << page.substr(0, 400);
    EXPECT_NE(page.find("SCIO"), std::string::npos);
}
#endif

}  // namespace
