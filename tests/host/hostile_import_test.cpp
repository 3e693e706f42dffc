// Hostile capture files, each a row: a small crafted input (or the code that makes a large
// one), what analyzer-host import must answer (exit and message) or read. The readers stay
// within their memory and never wrap their arithmetic.
#include <gtest/gtest.h>

#include <zlib.h>

#include <sstream>

#include "capture/capture_file.h"
#include "capture/vcd_import.h"
#include "fixture_files.h"
#include "host_test_environment.h"

namespace {

using namespace std::string_literals;
using host_test::Put16;
using host_test::Put32;
// Low half first, because zip's 64-bit fields are little-endian: 44 goes out as the word 44 and
// then the word 0.
void Put64(std::string& out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}

std::string Deflated(const std::string& bytes) {
    // Value-initialising leaves zalloc, zfree and opaque null, which zlib must find set before the
    // init call; null picks its own allocators.
    z_stream stream{};
    // Negative window bits give a raw deflate stream with no zlib header or trailer, the form a
    // zip member holds.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case for this stream's settings, so the single Z_FINISH call below
    // has room to finish; the string is then cut to the bytes really written.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A one-member zip whose member is deflated but claims `declared` bytes (CRC of those).
std::string DeflatedZip(const std::string& metadata, const std::string& samples, uint32_t declared) {
    // Only the stored member's bytes and directory entry are kept from this zip; its end record is
    // left behind and a new one for two members is written at the end.
    std::string zip = host_test::StoredZip({{"metadata", metadata}});
    // Rebuild with a second, deflated member: local header, data, then the directory.
    std::string packed = Deflated(samples);
    // The checksum covers at most `declared` bytes: the first 1000 of the 8 MiB member, or all 500
    // of the short one. A reader that stopped at the declared size would find the CRC right, so
    // the length itself has to give the member away.
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(samples.data()),
                                               static_cast<uInt>(std::min<size_t>(samples.size(), declared))));
    // Counted back from the end: a 22-byte end record without a comment, then one entry of 46
    // fixed bytes plus the 8 letters of "metadata". A longer name, an extra field or a second
    // stored member would shift this cut.
    size_t directoryAt = zip.size() - 22 - (46 + 8);  // the stored member's directory entry
    std::string head = zip.substr(0, directoryAt), directory = zip.substr(directoryAt, 46 + 8);
    // Taken before anything is added to head, since the directory entry must point at the start of
    // the new local header.
    uint32_t offset = static_cast<uint32_t>(head.size());
    const std::string name = "logic-1-1";
    Put32(head, 0x04034b50);
    // Version 2.0, no flags, method 8 (deflate), then time and date left zero.
    Put16(head, 20), Put16(head, 0), Put16(head, 8), Put16(head, 0), Put16(head, 0);
    // The packed size is the true one, so the data can be located; only the unpacked size is a
    // claim. The directory entry below repeats the same three values, so the two headers agree
    // with each other.
    Put32(head, crc), Put32(head, static_cast<uint32_t>(packed.size())), Put32(head, declared);
    Put16(head, static_cast<uint32_t>(name.size())), Put16(head, 0);
    head += name + packed;
    Put32(directory, 0x02014b50);
    Put16(directory, 20), Put16(directory, 20), Put16(directory, 0), Put16(directory, 8), Put16(directory, 0),
        Put16(directory, 0);
    Put32(directory, crc), Put32(directory, static_cast<uint32_t>(packed.size())), Put32(directory, declared);
    Put16(directory, static_cast<uint32_t>(name.size())), Put16(directory, 0), Put16(directory, 0), Put16(directory, 0);
    Put16(directory, 0), Put32(directory, 0), Put32(directory, offset);
    directory += name;
    std::string out = head + directory;
    Put32(out, 0x06054b50);
    // One disk, and two entries both on this disk and in total: the metadata and the deflated
    // member.
    Put16(out, 0), Put16(out, 0), Put16(out, 2), Put16(out, 2);
    Put32(out, static_cast<uint32_t>(directory.size())), Put32(out, static_cast<uint32_t>(head.size()));
    Put16(out, 0);
    return out;
}

// A zip whose zip64 end record puts a 2 GiB directory just below 2^64, so that offset and
// size wrap to a small sum.
std::string WrappingZip64() {
    std::string zip = host_test::StoredZip({{"metadata", "[device 1]\ncapturefile=logic-1\nprobe1=A\n"}});
    zip.resize(zip.size() - 22);  // the plain end record goes
    // The locator further down needs this position to lead a reader to the zip64 end record.
    uint64_t end64 = zip.size();
    Put32(zip, 0x06064b50);
    // The record's size field leaves out the signature and itself: 56 bytes less 12 is 44.
    Put64(zip, 44);
    Put16(zip, 45), Put16(zip, 45), Put32(zip, 0), Put32(zip, 0);
    Put64(zip, 1), Put64(zip, 1);
    // The offset below is 0xFFFFFFFF800000FF; adding this size gives 2^64 + 255, which wraps to
    // 255. A check of offset + size against the file length would therefore pass, as the file has
    // at least 544 bytes.
    Put64(zip, 0x80000000ull);                          // directory size
    Put64(zip, 0xFFFFFFFFFFFFFFFFull - 0x7FFFFF00ull);  // directory offset
    Put32(zip, 0x07064b50), Put32(zip, 0), Put64(zip, end64), Put32(zip, 1);
    Put32(zip, 0x06054b50);
    // All-ones counts, size and offset say that the real values are in the zip64 record; without
    // them a reader could take the plain fields as they stand.
    Put16(zip, 0), Put16(zip, 0), Put16(zip, 0xFFFF), Put16(zip, 0xFFFF);
    Put32(zip, 0xFFFFFFFFu), Put32(zip, 0xFFFFFFFFu);
    Put16(zip, 0);
    // The condition keeps the unsigned subtraction from wrapping when the zip already has 544
    // bytes or more.
    zip.append(544 > zip.size() ? 544 - zip.size() : 0, '\0');  // padding into the comment's place is not read
    return zip;
}

// With unitsize=1 each byte is one sample, and capturefile=logic-1 is why the sample members are
// called logic-1-1 and the like. Being a namespace-scope constant, it can be used in the rows'
// lambdas without a capture.
const std::string SessionMetadata = "[device 1]\ncapturefile=logic-1\nunitsize=1\nsamplerate=1 MHz\nprobe1=A\n";

// Every variable sits at the bottom of all the scopes. At 200,000 scopes one full path is about
// 1.5 million characters, so spelling it out for each of 20,000 variables would take some 30 GB.
// At least two variables are needed, as the value changes name v0 and v1.
std::string NestedScopes(int depth, int variables) {
    std::string text = "$timescale 1 us $end\n";
    text.reserve(static_cast<size_t>(depth) * 24 + static_cast<size_t>(variables) * 32);
    for (int n = 0; n < depth; ++n) text += "$scope module s" + std::to_string(n) + " $end\n";
    for (int n = 0; n < variables; ++n)
        text += "$var wire 1 v" + std::to_string(n) + " v" + std::to_string(n) + " $end\n";
    for (int n = 0; n < depth; ++n) text += "$upscope $end\n";
    return text + "$enddefinitions $end\n#0 0v0 1v1\n#5 1v0\n#10\n";
}

// The identifier code is the bare number and the name has an "a" before it, so signal 7 is listed
// as m.a7. No values change: the row that uses this is refused over the name given to --map.
std::string ManySignals(int count) {
    std::string text = "$timescale 1 us $end\n$scope module m $end\n";
    for (int n = 0; n < count; ++n) text += "$var wire 1 " + std::to_string(n) + " a" + std::to_string(n) + " $end\n";
    return text + "$upscope $end\n$enddefinitions $end\n#0\n";
}

struct Hostile {
    const char* what;
    std::string (*make)();
    const char* file;  // its name in the scratch folder
    std::vector<std::string> extra;
    int exit;             // 0: read; else refused with `message`
    const char* message;  // in the one error line, or in standard output when read
    bool decode = false;  // decoded with the JTAG plug-in instead of imported
};

// Names in a capture may hold any bytes; a terminal must get none that drives it: no
// control character but the line end (C0, DEL, C1) and no byte that UTF-8 never uses.
std::string RawControls(const std::string& text) {
    std::string found;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1 || byte == 0xC0 || byte == 0xC1 || byte >= 0xF5)
            found += "byte " + std::to_string(byte) + " at " + std::to_string(i) + "; ";
    }
    return found;
}

// A session whose probes are named with escape sequences: a window title, a colour, a
// C1 control sequence introducer and a NUL, beside a name in valid UTF-8.
std::string SessionWithNames(const std::string& probes) {
    return host_test::StoredZip(
        {{"metadata", "[device 1]\ncapturefile=logic-1\nunitsize=1\nsamplerate=1 MHz\n" + probes},
         {"logic-1-1", std::string("\x00\x03\x01\x02\x00", 5)}});
}

TEST(HostileImport, EveryRowIsRefusedOrReadWithinBounds) {
    const Hostile rows[] = {
        {"zip64 offset and size that wrap",
         [] { return WrappingZip64(); },
         "wrap.sr",
         {},
         1,
         "zip directory lies outside the file"},
        {"a member that inflates past its declared size",
         [] { return DeflatedZip(SessionMetadata, std::string(8 << 20, '\x01'), 1000); },
         "bomb.sr",
         {},
         1,
         "member logic-1-1 gives more bytes than its directory says (1000)"},
        {"a member that inflates to less than declared",
         [] { return DeflatedZip(SessionMetadata, std::string(500, '\x01'), 1000); },
         "short.sr",
         {},
         1,
         "member logic-1-1 gives 500 bytes, its directory says 1000"},
        {"logic-1-1 twice",
         [] {
             return host_test::StoredZip({{"metadata", SessionMetadata}, {"logic-1-1", "ab"}, {"logic-1-1", "ab"}});
         },
         "twice.sr",
         {},
         1,
         "member logic-1-1 appears twice in the zip directory"},
        {"logic-1-01 beside logic-1-1",
         [] {
             return host_test::StoredZip({{"metadata", SessionMetadata}, {"logic-1-1", "ab"}, {"logic-1-01", "ab"}});
         },
         "zero.sr",
         {},
         1,
         "member logic-1-01 is not a chunk name (a number with a leading zero)"},
        {"logic-1 beside logic-1-1",
         [] {
             return host_test::StoredZip({{"metadata", SessionMetadata}, {"logic-1", "ab"}, {"logic-1-1", "ab"}});
         },
         "both.sr",
         {},
         1,
         "both logic-1 and logic-1-1 hold samples"},
        {"a metadata member of 2 MB",
         [] {
             return host_test::StoredZip(
                 {{"metadata", SessionMetadata + std::string(2 << 20, '#')}, {"logic-1-1", "a"}});
         },
         "metadata.sr",
         {},
         1,
         "bytes, more than expected"},
        {"200,000 nested scopes with 20,000 variables",
         [] { return NestedScopes(200000, 20000); },
         "scopes.vcd",
         {},
         0,
         "s199998.s199999.v0 (wire 1)\n"},
        {"a vector range 2^64 - 1 bits long",
         [] {
             return std::string(
                 "$var wire 8 ! v [9223372036854775807:-9223372036854775807] $end\n$enddefinitions $end\n");
         },
         "range.vcd",
         {},
         1,
         ":1: $var v[9223372036854775807:-9223372036854775807] has width 8 but a range of "
         "18446744073709551615 bits"},
        {"a byte-order mark before the header",
         [] {
             return std::string(
                 "\xEF\xBB\xBF$timescale 1 us $end $var wire 1 ! a $end $enddefinitions $end\n#0 1!\n#4 0!\n#9\n");
         },
         "mark.vcd",
         {},
         0,
         "channel 0: a, 1 edges"},
        {"a million signals and a name that is none of them",
         [] { return ManySignals(1000000); },
         "million.vcd",
         {"--map", "nosuch=0"},
         1,
         "no signal 'nosuch'; one-bit signals: m.a0, m.a1, m.a2, m.a3, m.a4, m.a5, m.a6, m.a7, "
         "m.a8, m.a9 and 999,990 more"},
        {"times that no rate can fit",
         [] {
             return std::string(
                 "$timescale 1 s $end $var wire 1 ! a $end $enddefinitions $end\n#0 1!\n#20000000000000 "
                 "0!\n#20000000000001\n");
         },
         "ages.vcd",
         {},
         1,
         "longer than a capture can span at any rate (10^13 samples); import a window with --to"},
        {"probe names holding a window title, colours, a C1 control and a NUL",
         [] {
             return SessionWithNames(
                 "probe1=\x1B]0;owned\x07\nprobe2=\x1B[31mred\x1B[0m\xC2\x9B"
                 "6n\nprobe3=J\xC3\xBCrgen\x00x\n"s);
         },
         "names.sr",
         {},
         0,
         "channel 0: \\x1B]0;owned\\x07, 1 edges\nchannel 1: \\x1B[31mred\\x1B[0m\\xC2\\x9B6n, 3 edges\n"
         "channel 2: J\xC3\xBCrgen\\x00x, 0 edges\n"},
        {"signal names with DEL, a C1 control and bytes that are no UTF-8",
         [] {
             return std::string(
                 "$timescale 1 us $end $scope module r\x7F $end $var wire 1 ! \xC2\x9B"
                 "6n $end $var wire 1 \" b\xFF\xFE "
                 "$end $upscope $end $enddefinitions $end\n#0 1! 0\"\n#4 0! 1\"\n#9\n");
         },
         "names.vcd",
         {},
         0,
         "  r\\x7F.\\xC2\\x9B6n (wire 1)\n  r\\x7F.b\\xFF\\xFE (wire 1)\nchannel 0: r\\x7F.\\xC2\\x9B6n, 1 edges\n"},
        {"a --map name holding an escape sequence",
         [] { return std::string("$var wire 1 ! a $end $enddefinitions $end\n#0 1!\n#4\n"); },
         "map.vcd",
         {"--map", "\x1B[2J=0"},
         1,
         "no signal '\\x1B[2J'; one-bit signals: a"},
        {"probe names with escape sequences in a decode's notes",
         [] { return SessionWithNames("probe1=\x1B]0;TCK\x07\nprobe2=\x1B[8mTMS\n"); },
         "decoded.sr",
         {"--set", "TCK=0", "--set", "TMS=1"},
         0,
         "channel 0: \\x1B]0;TCK\\x07\nchannel 1: \\x1B[8mTMS\n",
         true},
        {"times that a lower rate fits",
         [] {
             return std::string(
                 "$timescale 1 ns $end $var wire 1 ! a $end $enddefinitions $end\n#0 1!\n#20000000000000000 "
                 "0!\n#20000000000000001\n");
         },
         "late.vcd",
         {},
         1,
         "gives more samples than a capture can hold; give a lower --rate (499999 Hz or less)"},
    };
    for (const Hostile& row : rows) {
        std::string path = host_test::ScratchPath(row.file);
        host_test::WriteTextFile(path, row.make());
        std::vector<std::string> arguments = {"import", path};
        if (row.decode) arguments = {"decode", host_test::JtagPlugin(), path};
        arguments.insert(arguments.end(), row.extra.begin(), row.extra.end());
        host_test::HostRun run = host_test::RunHost(arguments);
        EXPECT_EQ(run.exitCode, row.exit) << row.what << ":\n" << run.err;
        EXPECT_EQ(RawControls(run.out), "") << row.what;
        EXPECT_EQ(RawControls(run.err), "") << row.what;
        if (row.exit == 0) {
            EXPECT_NE(run.out.find(row.message), std::string::npos) << row.what << ":\n" << run.out.substr(0, 2000);
            continue;
        }
        std::vector<std::string> lines = host_test::Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << row.what << ":\n" << run.err.substr(0, 2000);
        EXPECT_EQ(lines[0].rfind("analyzer-host: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.message), std::string::npos) << row.what << ": " << lines[0].substr(0, 2000);
        EXPECT_LT(lines[0].size(), 1000u) << row.what;
    }
}

// A capture that changes level on every sample outgrows the run words a 32-bit process can
// hold: refused with the figure once the limit is passed, not when memory runs out. Here
// with a limit of 100,000 words on 400,000 samples.
TEST(HostileImport, RunWordsBeyondTheLimitAreRefusedWithTheFigure) {
    std::string toggles;
    // Bit 0, the channel probe1, flips with every byte, so no two neighbouring samples form a
    // longer run.
    for (int i = 0; i < 400000; ++i) toggles.push_back(static_cast<char>(i & 1));
    std::string path = host_test::ScratchPath("toggles.sr");
    host_test::WriteTextFile(path, host_test::StoredZip({{"metadata", SessionMetadata}, {"logic-1-1", toggles}}));
    std::string vcd = "$timescale 1 us $end $var wire 1 ! a $end $enddefinitions $end\n";
    // The same waveform as VCD text, one change per microsecond, so both readers face the same
    // number of runs.
    for (int i = 0; i < 400000; ++i) vcd += "#" + std::to_string(i) + " " + std::to_string(i & 1) + "!\n";
    capture::ImportOptions options;
    options.runWordLimit = 100000;
    capture::CaptureImport session = capture::ImportCaptureFile(path, options);
    std::istringstream input(vcd);
    // A stream does not tell its length up front, so the total is passed in beside it.
    options.fileBytes = vcd.size();
    capture::CaptureImport fromVcd = capture::ImportVcd(input, "toggles.vcd", options);
    // Both readers must refuse alike, with no capture handed back and the same figure: 1.6 MB,
    // shown as about 2 MB.
    for (const capture::CaptureImport* imported : {&session, &fromVcd}) {
        EXPECT_EQ(imported->capture, nullptr);
        // 400,000 words of 4 bytes in all, estimated from the part read.
        EXPECT_NE(imported->error.find("needs about 2 MB of run words, more than a 32-bit process can hold; import a "
                                       "window with --to"),
                  std::string::npos)
            << imported->error;
    }
    // The same file under the default limit imports without error, which shows that the lowered
    // limit caused the refusal and not the file's contents.
    options.runWordLimit = capture::DefaultRunWordLimit;
    EXPECT_EQ(capture::ImportCaptureFile(path, options).error, "");
}

}  // namespace
