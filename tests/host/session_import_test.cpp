// Session files (.sr) in the shapes sigrok writes and reads, built here: probes counted
// beyond the unit size, disabled probes, analog channels, more than 16 logic probes, odd
// rate texts; and VCDs that carry sigrok's acquisition rate in their comment. Levels are
// checked against the sample bytes themselves.
#include <gtest/gtest.h>

#include <sstream>

#include "capture/capture_file.h"
#include "capture/vcd_import.h"
#include "fixture_files.h"
#include "host_test_environment.h"
#include "import_levels.h"
#include "vector_forms.h"

namespace {

using host_test::LevelsOfBit;
using host_test::StoredLevels;

// Samples whose every bit changes now and then, each bit at its own pace.
std::string Samples(uint32_t unitSize, uint32_t count) {
    // Bytes are laid out sample by sample, lowest byte of a unit first, so a unit size of 3 and
    // 1200 samples give 3600 bytes, and byte b of sample i sits at i * unitSize + b.
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t b = 0; b < unitSize; ++b) {
            uint32_t value = 0;
            // Probe p (b * 8 + bit) holds each level for p + 3 samples: probe 0 flips at samples
            // 3, 6 and 9, probe 19 at 22 and 44. No two probes share a pace, so a channel filled
            // from the wrong bit cannot match its expected levels.
            for (uint32_t bit = 0; bit < 8; ++bit) value |= ((i / (3 + b * 8 + bit)) & 1u) << bit;
            bytes.push_back(static_cast<char>(value));
        }
    return bytes;
}

// The keys go last so that they land in the [device 1] section, and each must bring its own line
// end. capturefile=logic-1 is the stem of the members logic-1-1 and logic-1-2 that the tests store
// beside this text.
std::string Metadata(uint32_t unitSize, const std::string& keys, const std::string& rate = "1 MHz") {
    return "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\nsamplerate=" + rate +
           "\nunitsize=" + std::to_string(unitSize) + "\n" + keys;
}

// One probe layout with what the import must make of it. The lists read and notes are complete,
// not samples: their sizes are compared with the imported channel names and notes, so a new shape
// has to list each channel and each note it causes.
struct Shape {
    const char* what;
    uint32_t unitSize;
    std::string keys;                                 // probes, totals, analog channels
    std::vector<std::string> maps;                    // SIGNAL=CHANNEL
    std::vector<std::pair<uint32_t, uint32_t>> read;  // channel, probe bit
    std::vector<const char*> notes;                   // each in one note line
};

TEST(SessionImport, ProbesAsSigrokReadsThem) {
    std::string eight;
    // Probe numbers start at 1 but names and bits at 0: probe1 is D0 and reads bit 0, probe8 is D7
    // and reads bit 7.
    for (int n = 1; n <= 8; ++n) eight += "probe" + std::to_string(n) + "=D" + std::to_string(n - 1) + "\n";
    std::string twenty;
    for (int n = 1; n <= 20; ++n) twenty += "probe" + std::to_string(n) + "=D" + std::to_string(n - 1) + "\n";
    // Without a map, enabled probes fill the channels from 0 upwards without gaps, while the bit
    // stays the probe number less one: probes 1, 3 and 8 land on channels 0, 1 and 2 but read bits
    // 0, 2 and 7. With maps, the named probes are placed first: with D18 on 0 and D3 on 5,
    // fourteen channels are left, which D0 to D14 without D3 fill in order, so D15, D16, D17 and
    // D19 find no room.
    const Shape shapes[] = {
        // The device has 16 probes, the 8 enabled ones fit the 1-byte samples.
        {"16 probes, 1 byte",
         1,
         "total probes=16\n" + eight,
         {},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}},
         {}},
        {"disabled probes", 1, "total probes=16\nprobe1=A\nprobe3=C\nprobe8=H\n", {}, {{0, 0}, {1, 2}, {2, 7}}, {}},
        {"an enabled probe past the byte",
         1,
         "total probes=16\nprobe1=A\nprobe9=I\nprobe12=L\n",
         {},
         {{0, 0}},
         {"probes I, L lie beyond the 8 bits of a sample and are left off"}},
        {"analog beside logic",
         1,
         "total probes=2\nprobe1=A\nprobe2=B\ntotal analog=2\nanalog3=CH1\nanalog4=CH2\n",
         {},
         {{0, 0}, {1, 1}},
         {"analog channels CH1, CH2 are not read"}},
        {"20 probes",
         3,
         "total probes=24\n" + twenty,
         {},
         {{0, 0},
          {1, 1},
          {2, 2},
          {3, 3},
          {4, 4},
          {5, 5},
          {6, 6},
          {7, 7},
          {8, 8},
          {9, 9},
          {10, 10},
          {11, 11},
          {12, 12},
          {13, 13},
          {14, 14},
          {15, 15}},
         {"has 20 logic probes; channels 0 to 15 take the first 16, not read: D16, D17, D18, D19"}},
        // The probes no --map names keep their order on the channels left.
        {"20 probes, two mapped",
         3,
         "total probes=24\n" + twenty,
         {"D18=0", "D3=5"},
         {{0, 18},
          {5, 3},
          {1, 0},
          {2, 1},
          {3, 2},
          {4, 4},
          {6, 5},
          {7, 6},
          {8, 7},
          {9, 8},
          {10, 9},
          {11, 10},
          {12, 11},
          {13, 12},
          {14, 13},
          {15, 14}},
         {"take the channels left, in order: D0 on 1, D1 on 2, D2 on 3, D4 on 4, D5 on 6, D6 on 7",
          "has 20 logic probes; not read: D15, D16, D17, D19 (choose others with --map)"}},
        {"8 probes, one mapped",
         1,
         "total probes=8\n" + eight,
         {"D5=0"},
         {{0, 5}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 6}, {7, 7}},
         {"take the channels left, in order: D0 on 1, D1 on 2, D2 on 3, D3 on 4, D4 on 5, D6 on 6, D7 on 7"}},
    };
    for (const Shape& shape : shapes) {
        std::string samples = Samples(shape.unitSize, 1200);
        std::string path = host_test::ScratchPath("shape.sr");
        // The data is cut after 1001 bytes, not at a sample border: with 3-byte units, 1001 = 333
        // * 3 + 2, so sample 333 has two bytes in the first member and its last in the second. An
        // import that handled each member by itself would shift or lose that sample.
        host_test::WriteTextFile(path, host_test::StoredZip({{"metadata", Metadata(shape.unitSize, shape.keys)},
                                                             {"logic-1-1", samples.substr(0, 1001)},
                                                             {"logic-1-2", samples.substr(1001)}}));
        capture::ImportOptions options;
        // Splits at the first equals sign: "D18=0" becomes signal D18 on channel 0. The part
        // behind it must be a number, or std::stoul throws.
        for (const std::string& map : shape.maps)
            options.mappings.push_back(
                {map.substr(0, map.find('=')), static_cast<uint32_t>(std::stoul(map.substr(map.find('=') + 1)))});
        capture::CaptureImport imported = capture::ImportCaptureFile(path, options);
        // These two checks end the whole test on failure, so later shapes do not run; what follows
        // reads the capture and relies on the import having worked.
        ASSERT_EQ(imported.error, "") << shape.what;
        ASSERT_EQ(imported.channelNames.size(), shape.read.size()) << shape.what;
        for (const auto& [channel, bit] : shape.read)
            EXPECT_TRUE(StoredLevels(*imported.capture, channel) == LevelsOfBit(samples, shape.unitSize, bit))
                << shape.what << ": channel " << channel;
        // A channel that read does not list must not exist in the capture at all, rather than
        // exist with a constant level. For the disabled probes that covers channels 3 to 15.
        // Channel 0 is exempt from this check.
        for (uint32_t channel = 0; channel < 16; ++channel) {
            bool mapped = false;
            for (const auto& read : shape.read) mapped = mapped || read.first == channel;
            if (!mapped && channel != 0) {
                EXPECT_FALSE(imported.capture->HasChannel(channel)) << shape.what << ": channel " << channel;
            }
        }
        // Notes are matched by position, so their order counts as well as their wording. The size
        // check has to come first, since the loop indexes imported.notes by the expected count.
        ASSERT_EQ(imported.notes.size(), shape.notes.size()) << shape.what;
        for (size_t i = 0; i < shape.notes.size(); ++i)
            EXPECT_NE(imported.notes[i].find(shape.notes[i]), std::string::npos)
                << shape.what << ": " << imported.notes[i];
    }
}

// One-byte samples in the shapes the block scan meets: sparse changes, a probe that
// changes on every sample (more run words than a chunk holds), probes at other paces,
// stretches without change, every probe at random; read whole, with a probe on two
// channels, and in a window that starts and ends inside blocks.
TEST(SessionImport, DenseStretchesMatchTheirBytes) {
    // A fixed seed and a generator of its own keep the samples the same on each run and platform:
    // unsigned arithmetic wraps at 32 bits, and the shift drops the weak low bits, leaving 0 to
    // 65535. Adding or removing one call changes the random choices after it.
    uint32_t seed = 12345;
    auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::string samples;
    uint8_t value = 0;
    for (uint32_t i = 0; i < 70000; ++i) {
        // Up to sample 5000 about one sample in 300 flips a single probe. From 45000 to 59999 no
        // branch applies, so value keeps its last byte and that stretch holds no change at all.
        if (i < 5000) {
            if (random() % 300 == 0) value ^= static_cast<uint8_t>(1u << (random() % 8));
        } else if (i < 45000) {
            // Bit 0 flips on every sample, bit 1 on every third, and bit 2 is set about three
            // times in ten; the mask 0xF8 keeps bits 3 to 7 as the sparse stretch left them. At i
            // = 5003, bit 0 is 1 and 5003 / 3 = 1667 is odd, so the low two bits are 3.
            value = static_cast<uint8_t>((value & 0xF8) | (i & 1) | ((i / 3) & 1) << 1 | (random() % 10 < 3) << 2);
        } else if (i >= 60000) {
            value = static_cast<uint8_t>(random());
        }
        samples.push_back(static_cast<char>(value));
    }
    std::string probes;
    for (int n = 1; n <= 8; ++n) probes += "probe" + std::to_string(n) + "=D" + std::to_string(n - 1) + "\n";
    const std::string path = host_test::ScratchPath("dense.sr");
    // With one byte a sample, the cut at 10001 falls inside the dense stretch, so changes have to
    // be followed across the border between the two members.
    host_test::WriteTextFile(path, host_test::StoredZip({{"metadata", Metadata(1, probes)},
                                                         {"logic-1-1", samples.substr(0, 10001)},
                                                         {"logic-1-2", samples.substr(10001)}}));
    struct Reading {
        const char* what;
        std::vector<capture::SignalMapping> maps;
        uint64_t from, to;                                // samples; to 0: the whole capture
        std::vector<std::pair<uint32_t, uint32_t>> read;  // channel, probe bit
    };
    // Here read picks some channels and need not name them all. With D0 on channels 0 and 5, D1 to
    // D7 take 1, 2, 3, 4, 6, 7 and 8 in order, which is why D5 is looked for on channel 6 and D7
    // on channel 8. The window starts in the dense stretch and ends in the random one.
    const Reading readings[] = {
        {"whole", {}, 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
        {"D0 on two channels", {{"D0", 0}, {"D0", 5}}, 0, 0, {{0, 0}, {5, 0}, {1, 1}, {2, 2}, {6, 5}, {8, 7}}},
        {"a window", {}, 12345, 61000, {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {7, 7}}},
    };
    // Both forms of the scan: the processor's widest vectors and the 128-bit ones.
    host_test::ForEachVectorForm([&] {
        for (const Reading& reading : readings) {
            capture::ImportOptions options;
            options.mappings = reading.maps;
            options.keepFirstSample = true;
            if (reading.to) {
                options.window.from = {true, true, reading.from, 0};
                options.window.to = {true, true, reading.to, 0};
            }
            capture::CaptureImport imported = capture::ImportCaptureFile(path, options);
            // A failure here returns from the lambda only: the readings left are skipped for this
            // vector form, but the test itself is not ended by it.
            ASSERT_EQ(imported.error, "") << reading.what;
            // The window's end is exclusive and its start does not renumber samples: for 12345 to
            // 61000 the bytes are cut to samples 0 to 60999 and endSample must be 61000, not the
            // window's length of 48655. The start goes to LevelsOfBit apart, so the expected
            // changes keep the file's sample numbers.
            const std::string bytes = reading.to ? samples.substr(0, reading.to) : samples;
            EXPECT_EQ(imported.endSample, bytes.size()) << reading.what;
            for (const auto& [channel, bit] : reading.read) {
                const host_test::ChannelLevels want = LevelsOfBit(bytes, 1, bit, reading.from);
                EXPECT_TRUE(StoredLevels(*imported.capture, channel) == want)
                    << reading.what << ": channel " << channel;
                // The edge count is reported separately from the stored levels, so it is checked
                // on its own: right levels would not show a miscounted edge.
                EXPECT_EQ(imported.edges[channel], want.changes.size()) << reading.what << ": channel " << channel;
            }
        }
    });
}

TEST(SessionImport, RefusalsSayWhy) {
    struct Refused {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;
        std::vector<capture::SignalMapping> maps;
        const char* error;
    };
    // The analog session writes its metadata out because Metadata() would add a capture file and
    // unit size for logic data. The last case turns on the mapping: probe 9 is bit 8, past bits 0
    // to 7 of a one-byte sample. Left unmapped, such a probe only earns a note, as in
    // ProbesAsSigrokReadsThem; asked for by name, it stops the import.
    const Refused cases[] = {
        {"analog only",
         {{"metadata",
           "[global]\nsigrok version=0.5.2\n\n[device 1]\nsamplerate=200 kHz\ntotal analog=2\n"
           "analog1=CH1\nanalog2=CH2\n"},
          {"analog-1-1-1", std::string(400, '\0')},
          {"analog-1-2-1", std::string(400, '\0')}},
         {},
         "this session holds only analog channels (CH1, CH2); analyzer-host reads logic channels"},
        {"no probe named",
         {{"metadata", Metadata(1, "total probes=8\n")}, {"logic-1-1", "ab"}},
         {},
         "no logic probe is named"},
        {"a probe past the byte mapped",
         {{"metadata", Metadata(1, "total probes=16\nprobe1=A\nprobe9=I\n")}, {"logic-1-1", "ab"}},
         {{"I", 0}},
         "probe 'I' lies beyond the 8 bits of a sample; it holds no data"},
    };
    for (const Refused& refused : cases) {
        std::string path = host_test::ScratchPath("refused.sr");
        host_test::WriteTextFile(path, host_test::StoredZip(refused.members));
        capture::ImportOptions options;
        options.mappings = refused.maps;
        capture::CaptureImport imported = capture::ImportCaptureFile(path, options);
        EXPECT_NE(imported.error.find(refused.error), std::string::npos) << refused.what << ": " << imported.error;
        // A refused import hands back no capture, so callers cannot go on with a half-read one.
        EXPECT_EQ(imported.capture, nullptr);
    }
}

// Rate texts: sigrok reads a lowercase m as mega, and passes over the letter behind a
// fraction written without a blank (sigrok-cli shows "1.5GHz" as 1 Hz).
TEST(SessionImport, RateTextsAsSigrokReadsThem) {
    struct Rate {
        const char* text;
        uint32_t hertz;
        bool note;
    };
    // A note is due when the text is read in a way its writer may not expect, even if the rate
    // looks right: "250 khz" gives 250000 with a note, "200 kHz" gives 200000 without. The largest
    // rate, 1500000000, still fits in 32 bits.
    const Rate rates[] = {{"4 MHz", 4000000, false},  {"200 kHz", 200000, false},     {"1000000", 1000000, false},
                          {"12.5 kHz", 12500, false}, {"1.5 GHz", 1500000000, false}, {"2 mHz", 2000000, true},
                          {"250 khz", 250000, true},  {"3M", 3000000, true},          {"1.5GHz", 1, true},
                          {"5 hz", 5, true}};
    for (const Rate& rate : rates) {
        std::string path = host_test::ScratchPath("rate.sr");
        host_test::WriteTextFile(path, host_test::StoredZip({{"metadata", Metadata(1, "probe1=A\n", rate.text)},
                                                             {"logic-1-1", "\x01\x00\x01"}}));
        capture::CaptureImport imported = capture::ImportCaptureFile(path, capture::ImportOptions{});
        ASSERT_EQ(imported.error, "") << rate.text;
        EXPECT_EQ(imported.sampleRate, rate.hertz) << rate.text;
        EXPECT_EQ(imported.notes.size(), rate.note ? 1u : 0u) << rate.text;
        if (rate.note) {
            EXPECT_NE(imported.notes[0].find("samplerate '" + std::string(rate.text) + "' read as"), std::string::npos)
                << imported.notes[0];
        }
    }
}

// sigrok-cli writes "Acquisition with 6/8 channels at 4 MHz" and a 10 ns timescale.
TEST(SessionImport, VcdCommentGivesTheAcquisitionRate) {
    // One tick is 10 ns, so the signal starts high, falls at 250 ns, rises at 750 ns and the
    // capture ends at 2500 ns. The level at tick 0 is the starting level and is not counted among
    // the changes.
    const std::string body =
        "$timescale 10 ns $end\n$scope module libsigrok $end\n$var wire 1 ! A $end\n"
        "$upscope $end\n$enddefinitions $end\n#0 1!\n#25 0!\n#75 1!\n#250\n";
    struct Case {
        std::string comment;
        uint32_t rateOption;
        uint32_t rate;
        std::vector<host_test::LevelChange> changes;
        bool note;
    };
    // At 4 MHz a sample lasts 250 ns, so the changes fall on samples 1 and 3. At 1 MHz a sample
    // lasts 1000 ns: the fall and the rise both lie in sample 0 and cancel out. Without a usable
    // comment the timescale sets the rate, 100 MHz, and ticks equal samples. The 100 MHz comment
    // agrees with the timescale, so it changes nothing and brings no note.
    const Case cases[] = {
        {"$comment\n  Acquisition with 6/8 channels at 4 MHz\n$end\n", 0, 4000000, {{1, false}, {3, true}}, true},
        {"$comment\n  Acquisition with 6/8 channels at 4 MHz\n$end\n",
         1000000,
         1000000,
         {},
         false},  // both changes inside sample 0
        {"$comment\n  Acquisition with 1/1 channels at 100 MHz\n$end\n",
         0,
         100000000,
         {{25, false}, {75, true}},
         false},
        {"$comment\n  Acquisition with lots of channels\n$end\n", 0, 100000000, {{25, false}, {75, true}}, false},
        {"", 0, 100000000, {{25, false}, {75, true}}, false},
    };
    for (const Case& c : cases) {
        std::istringstream input("$version libsigrok 0.5.2 $end\n" + c.comment + body);
        capture::ImportOptions options;
        // Zero stands for no rate asked for; any other value wins over the comment, as the second
        // case shows, and then no note is given.
        options.sampleRate = c.rateOption;
        capture::CaptureImport imported = capture::ImportVcd(input, "comment.vcd", options);
        ASSERT_EQ(imported.error, "") << c.comment;
        EXPECT_EQ(imported.sampleRate, c.rate) << c.comment;
        EXPECT_EQ(StoredLevels(*imported.capture, 0).changes, c.changes) << c.comment;
        EXPECT_EQ(imported.notes.size(), c.note ? 1u : 0u) << c.comment;
        if (c.note) {
            EXPECT_NE(imported.notes[0].find("acquisition rate 4 MHz"), std::string::npos) << imported.notes[0];
        }
    }
}

}  // namespace
