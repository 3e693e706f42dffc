// The capture-start artifact: real captures that store every channel Low in their first
// sample only. The importers give sample 0 the levels of sample 1 and say so, unless told
// to keep it. Expectations come from the raw sample bytes, inflated here with zlib alone.
#include <gtest/gtest.h>

#include <zlib.h>

#include <sstream>

#include "capture/capture_file.h"
#include "capture/vcd_import.h"
#include "fixture_files.h"
#include "host_test_environment.h"
#include "import_levels.h"
#include "test_vcd.h"

namespace {

using host_test::ChannelLevels;
using host_test::FileBytes;
using host_test::LevelsOfBit;
using host_test::StoredLevels;

// The bytes of one member of a zip, walking the local headers from the start.
std::string RawMember(const std::string& zip, const std::string& wanted) {
    // Offset of the current local header. The central directory is never consulted, so each member
    // has to begin exactly where the one before it ended.
    size_t at = 0;
    auto le16 = [&](size_t p) {
        // Going through uint8_t stops bytes from 0x80 up being sign-extended into the upper bits.
        // The low byte comes first: 0x34 0x12 reads as 0x1234.
        return static_cast<uint32_t>(static_cast<uint8_t>(zip[p]) | static_cast<uint8_t>(zip[p + 1]) << 8);
    };
    auto le32 = [&](size_t p) { return le16(p) | le16(p + 2) << 16; };
    // 30 bytes is the fixed part of a local header, and the size test must come first so that le32
    // stays inside the string. Any other signature, such as that of the central directory, ends
    // the walk.
    while (at + 30 <= zip.size() && le32(at) == 0x04034b50) {
        uint32_t method = le16(at + 8), stored = le32(at + 18), nameLength = le16(at + 26), extra = le16(at + 28);
        std::string name = zip.substr(at + 30, nameLength);
        // Name and extra field vary in length, so the data offset is computed anew for each
        // member: at offset 0, with the name "logic-1" and no extra field, it is 37.
        size_t data = at + 30 + nameLength + extra;
        std::string bytes;
        size_t used = stored;
        if (method == 0) {
            bytes = zip.substr(data, stored);
        } else {
            z_stream stream{};
            // Negative window bits select raw deflate: zip members carry no zlib header or
            // checksum trailer.
            EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            // The whole rest of the archive is offered as input. Inflate stops by itself at the
            // end of the member's stream, so the compressed size in the header is not needed here.
            stream.avail_in = static_cast<uInt>(zip.size() - data);
            std::vector<char> piece(1 << 20);
            int status = Z_OK;
            // Each pass yields at most 1 MiB, appended before the status is tested, so the last
            // piece is kept. Corrupt data ends the loop with an error, and so does truncated data,
            // because inflate reports Z_BUF_ERROR once it can make no progress.
            while (status == Z_OK) {
                stream.next_out = reinterpret_cast<Bytef*>(piece.data());
                stream.avail_out = static_cast<uInt>(piece.size());
                status = inflate(&stream, Z_NO_FLUSH);
                bytes.append(piece.data(), piece.size() - stream.avail_out);
            }
            EXPECT_EQ(status, Z_STREAM_END) << name;
            // The input really consumed locates the next header. This is why members ahead of the
            // wanted one are inflated too.
            used = stream.total_in;
            inflateEnd(&stream);
        }
        if (name == wanted) return bytes;
        at = data + used;
    }
    // This failure does not stop the test by itself. The caller's size assertion does, before
    // samples 0 and 1 are indexed in an empty string.
    ADD_FAILURE() << "no member " << wanted;
    return {};
}

// Samples are taken as one byte each, so a capture listed here can have at most 8 probes.
struct RealCapture {
    const char* file;
    uint32_t probes;  // named probes, in bits 0 ...
    bool artifact;    // every probe Low in sample 0, not so in sample 1 (checked on the bytes)
};
// The first entry must stay one with the artifact: the command test below takes it by index and
// expects the note.
constexpr RealCapture RealCaptures[] = {
    {"olimex_stm32-h103_irscan_drscan.sr", 6, true},
    {"olimex_stm32-h103_idle.sr", 6, false},  // starts as it goes on
    {"keil_mcb2140_idle.sr", 7, true},
};

// The same levels as a VCD with one sample per microsecond, as a logic-analyzer writer
// gives them.
std::string VcdOf(const std::string& samples, uint32_t probes) {
    host_test::TestVcd vcd("1 us");
    // Signals are added in bit order so that channel n of the VCD import is bit n of the session,
    // and one loop can check both.
    for (uint32_t bit = 0; bit < probes; ++bit) vcd.AddSignal("p" + std::to_string(bit));
    for (uint32_t bit = 0; bit < probes; ++bit) vcd.Set(0, bit, (samples[0] >> bit) & 1);
    // A time step is written only where the byte differs from the one before, and then for all
    // probes: 0x00 0x3F 0x3F gives values at 0 and 1, none at 2.
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i] != samples[i - 1])
            for (uint32_t bit = 0; bit < probes; ++bit) vcd.Set(i, bit, (samples[i] >> bit) & 1);
    // The end is one past the last sample, which makes the VCD as long as the session; the test
    // compares both against the same endSample.
    return vcd.Text(samples.size());
}

bool HasArtifactNote(const capture::CaptureImport& imported) {
    // Exactly one note is required, so an unrelated second note fails the check as well. The text
    // must also name the option that turns the change off.
    return imported.notes.size() == 1 && imported.notes[0].find("capture-start artifact") != std::string::npos &&
           imported.notes[0].find("--keep-first-sample") != std::string::npos;
}

TEST(CaptureStartImport, RealCapturesTakeSampleOneAtSampleZeroWhereTheyStartSo) {
    for (const RealCapture& real : RealCaptures) {
        std::string path = host_test::FixturePath(real.file);
        std::string samples = RawMember(FileBytes(path), "logic-1");
        ASSERT_GT(samples.size(), 2u) << real.file;
        // Keeps only the named probes, since the bits above them may hold anything: 6 probes give
        // 0x3F, 7 give 0x7F.
        uint8_t mask = static_cast<uint8_t>((1u << real.probes) - 1);
        // What makes it an artifact: all Low in sample 0, not so in sample 1.
        ASSERT_EQ((samples[0] & mask) == 0 && (samples[1] & mask) != 0, real.artifact) << real.file;
        std::string vcd = VcdOf(samples, real.probes);

        for (bool keep : {false, true}) {
            capture::ImportOptions options;
            options.keepFirstSample = keep;
            capture::CaptureImport session = capture::ImportCaptureFile(path, options);
            ASSERT_EQ(session.error, "") << real.file;
            // Made anew in each pass, because an import reads the stream to its end.
            std::istringstream vcdInput(vcd);
            capture::CaptureImport fromVcd = capture::ImportVcd(vcdInput, "real.vcd", options);
            ASSERT_EQ(fromVcd.error, "") << real.file;
            for (capture::CaptureImport* imported : {&session, &fromVcd}) {
                // Both conditions are needed: a capture that starts as it goes on is left alone
                // even without the option, and the option leaves the artifact in place.
                bool taken = real.artifact && !keep;
                EXPECT_EQ(HasArtifactNote(*imported), taken) << real.file << " " << imported->format;
                if (!taken) {
                    // The message is evaluated only when the expectation fails, so notes[0] is
                    // read only if there is a note.
                    EXPECT_TRUE(imported->notes.empty()) << imported->notes[0];
                }
                EXPECT_EQ(imported->endSample, samples.size());
                for (uint32_t bit = 0; bit < real.probes; ++bit) {
                    // With the artifact taken out, the expected level at 0 is that of sample 1 and
                    // the change at 1 is gone; later changes keep their positions, as nothing is
                    // shifted.
                    ChannelLevels want = LevelsOfBit(samples, 1, bit, taken ? 1 : 0);
                    EXPECT_TRUE(StoredLevels(*imported->capture, bit) == want)
                        << real.file << " " << imported->format << " probe " << bit + 1 << (keep ? " kept" : "");
                    // The edge count has to follow the correction. A probe that is Low, then High
                    // to the end, counts one edge when kept and none when corrected.
                    EXPECT_EQ(imported->edges[bit], want.changes.size());
                }
            }
        }
    }
}

// Where sample 0 is no artifact, or sample 1 is not in what is read, nothing changes.
TEST(CaptureStartImport, OnlyTheArtifactIsChanged) {
    // At 1 us per step, #n is sample n. The identifiers a and b become channels 0 and 1.
    const std::string head = "$timescale 1 us $end $var wire 1 a A $end $var wire 1 b B $end $enddefinitions $end\n";
    struct Case {
        const char* what;
        std::string body;
        // Either empty, or two strings: the lower bound, then the upper, where "" leaves that side
        // open.
        std::vector<std::string> extra;  // --from / --to
        bool note;
        // Each is the starting level, then the changes as {sample, new level}.
        ChannelLevels a, b;
    };
    // Each row after the first breaks one condition. In the first, A rises at 1 and falls at 3, so
    // it is expected High from 0 with only the fall left; one rising line is enough, and B stays
    // Low until 3. The pulse row has A back at Low once sample 1 is settled, so both changes at
    // position 1 must survive. Where the data or the window ends at 1, the change sits on the end
    // itself and is kept, as no sample 1 is read.
    const Case cases[] = {
        {"the artifact", "#0 0a 0b\n#1 1a\n#3 0a 1b\n#6\n", {}, true, {true, {{3, false}}}, {false, {{3, true}}}},
        {"a line High at sample 0", "#0 0a 1b\n#1 1a\n#6\n", {}, false, {false, {{1, true}}}, {true, {}}},
        {"the first change at sample 2", "#0 0a 0b\n#2 1a\n#6\n", {}, false, {false, {{2, true}}}, {false, {}}},
        {"a pulse inside sample 1 only",
         "#0 0a 0b\n#1 1a\n#1 0a\n#6\n",
         {},
         false,
         {false, {{1, true}, {1, false}}},
         {false, {}}},
        {"sample 1 is the end of the data", "#0 0a 0b\n#1 1a\n", {}, false, {false, {{1, true}}}, {false, {}}},
        {"a window from sample 1", "#0 0a 0b\n#1 1a\n#3 0a\n#6\n", {"1", ""}, false, {true, {{3, false}}}, {false, {}}},
        {"a window to sample 1", "#0 0a 0b\n#1 1a\n#3 0a\n#6\n", {"", "1"}, false, {false, {{1, true}}}, {false, {}}},
    };
    for (const Case& c : cases) {
        capture::ImportOptions options;
        if (!c.extra.empty() && !c.extra[0].empty()) capture::ParseWindowBound(c.extra[0], options.window.from);
        if (!c.extra.empty() && !c.extra[1].empty()) capture::ParseWindowBound(c.extra[1], options.window.to);
        std::istringstream input(head + c.body);
        capture::CaptureImport imported = capture::ImportVcd(input, "small.vcd", options);
        ASSERT_EQ(imported.error, "") << c.what;
        EXPECT_EQ(HasArtifactNote(imported), c.note) << c.what;
        EXPECT_TRUE(StoredLevels(*imported.capture, 0) == c.a) << c.what << ": A";
        EXPECT_TRUE(StoredLevels(*imported.capture, 1) == c.b) << c.what << ": B";
    }
    // A session whose first two samples are Low, then the artifact's shape with a High line.
    for (const auto& [bytes, note] : {std::pair<std::string, bool>{std::string("\x00\x00\x01\x01", 4), false},
                                      {std::string("\x02\x01\x01\x00", 4), false},
                                      {std::string("\x00\x03\x01\x01", 4), true}}) {
        // Bytes 00 03 01 01 have both lines Low, then both High: A becomes High throughout and B
        // High until it falls at 2. In 02 01 01 00, B is High in sample 0, which rules the
        // artifact out. Each round overwrites the same scratch file.
        std::string path = host_test::ScratchPath("first sample.sr");
        host_test::WriteTextFile(path, host_test::StoredZip({{"metadata",
                                                              "[device 1]\ncapturefile=logic-1\nunitsize=1\n"
                                                              "total probes=2\nsamplerate=1 MHz\n"
                                                              "probe1=A\nprobe2=B\n"},
                                                             {"logic-1-1", bytes}}));
        capture::CaptureImport imported = capture::ImportCaptureFile(path, capture::ImportOptions{});
        ASSERT_EQ(imported.error, "");
        EXPECT_EQ(HasArtifactNote(imported), note);
        for (uint32_t bit = 0; bit < 2; ++bit)
            EXPECT_TRUE(StoredLevels(*imported.capture, bit) == LevelsOfBit(bytes, 1, bit, note ? 1 : 0)) << bit;
    }
}

// The command says it once on standard error, and --keep-first-sample keeps the recording.
TEST(CaptureStartImport, TheCommandSaysSoOnce) {
    std::string path = host_test::FixturePath(RealCaptures[0].file);
    for (const char* command : {"import", "decode"}) {
        std::vector<std::string> arguments = {command, path};
        // decode takes the plug-in ahead of the capture, so it goes in between the command and the
        // path.
        if (std::string(command) == "decode") arguments.insert(arguments.begin() + 1, host_test::JtagPlugin());
        host_test::HostRun run = host_test::RunHost(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        size_t notes = 0;
        // Lines are counted, not merely searched for, so a note printed twice fails.
        for (const std::string& line : host_test::Lines(run.err))
            if (line.rfind("analyzer-host: note: ", 0) == 0 && line.find("capture-start artifact") != std::string::npos)
                ++notes;
        EXPECT_EQ(notes, 1u) << run.err;
        arguments.push_back("--keep-first-sample");
        host_test::HostRun kept = host_test::RunHost(arguments);
        ASSERT_EQ(kept.exitCode, 0) << kept.err;
        // The whole of standard error is searched here, whatever prefix a line carries.
        EXPECT_EQ(kept.err.find("capture-start artifact"), std::string::npos) << kept.err;
    }
}

}  // namespace
