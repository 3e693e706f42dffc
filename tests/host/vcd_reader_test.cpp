// The VCD reader and import: token streams as real files write them, time to samples,
// x and z, and malformed files named by their line.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "capture/sample_clock.h"
#include "capture/vcd_import.h"
#include "contract/run_store_view.h"
#include "vector_forms.h"

namespace {

struct Change {
    uint64_t at;
    bool level;
    bool operator==(const Change& other) const { return at == other.at && level == other.level; }
};

std::vector<Change> Changes(capture::CaptureSet& capture, uint32_t channel) {
    std::vector<Change> changes;
    contract::RunStoreSnapshot store;
    const contract::CaptureInfo& info = capture.Info();
    store.chunkTable = info.chunkTables[channel];
    store.chunkCount = info.chunkCounts[channel];
    store.runCount = info.runCounts[channel];
    store.endPosition = info.endPositions[channel];
    contract::ForEachLevelChange(store, [&](uint64_t at, bool level) { changes.push_back({at / 100, level}); });
    return changes;
}

capture::VcdImport Import(const std::string& text, uint32_t rate = 0,
                          const std::vector<capture::SignalMapping>& mappings = {}) {
    std::istringstream input(text);
    return capture::ImportVcd(input, "test.vcd", rate, mappings);
}

// One line per section, values on the #0 line, no $dumpvars: as logic-analyzer software writes.
TEST(VcdImport, ValuesOnTheTimestampLineAndNestedScopes) {
    capture::VcdImport imported = Import(
        "$timescale 1us $end\n"
        "$scope module top $end $scope module bus $end\n"
        "$var wire 1 ! clk $end $var reg 1 \" data $end $var wire 8 # byte [7:0] $end\n"
        "$upscope $end $upscope $end $enddefinitions $end\n"
        "#0 1! 0\" b101 #\n"
        "#10 0!\n#25 1! 1\"\n#40\n");
    ASSERT_EQ(imported.error, "");
    EXPECT_EQ(imported.sampleRate, 1000000u);
    EXPECT_NE(imported.rateNote.find("one sample per timescale unit (1 us)"), std::string::npos);
    ASSERT_EQ(imported.channelNames.size(), 2u);
    EXPECT_EQ(imported.channelNames[0].second, "top.bus.clk");
    EXPECT_EQ(imported.channelNames[1].second, "top.bus.data");
    EXPECT_EQ(imported.endSample, 40u);
    EXPECT_EQ(Changes(*imported.capture, 0), (std::vector<Change>{{10, false}, {25, true}}));
    EXPECT_EQ(Changes(*imported.capture, 1), (std::vector<Change>{{25, true}}));
    EXPECT_EQ(imported.capture->Info().endPositions[0], 4000u);
    EXPECT_EQ(imported.capture->Info().endPositions[1], 4000u);
}

// Every timescale a VCD can have gives a whole rate: one sample per unit from 1 ns to 1 s;
// finer ones, above what a capture's rate can be, at 1 GHz; 10 s and 100 s, below 1 Hz,
// at 1 Hz with that many samples a unit. Times stay exact: a sample is time x unit x rate.
TEST(VcdImport, EveryTimescaleFromOneFemtosecondToAHundredSecondsGivesARate) {
    struct Row {
        const char* timescale;
        uint32_t rate;
        uint64_t samplesPerUnit, unitsPerSample;
        const char* note;  // a part of the one note, or empty for none
    };
    const Row rows[] = {
        {"1 fs", 1000000000, 1, 1000000, "is 1 PHz, above the 4294967295 Hz a capture can have; read at 1 GHz"},
        {"10 fs", 1000000000, 1, 100000, "is 100 THz, above"},
        {"100 fs", 1000000000, 1, 10000, "is 10 THz, above"},
        {"1 ps", 1000000000, 1, 1000, "is 1 THz, above"},
        {"10 ps", 1000000000, 1, 100, "is 100 GHz, above"},
        {"100 ps", 1000000000, 1, 10, "is 10 GHz, above"},
        {"1 ns", 1000000000, 1, 1, ""},
        {"10 ns", 100000000, 1, 1, ""},
        {"100 ns", 10000000, 1, 1, ""},
        {"1 us", 1000000, 1, 1, ""},
        {"10 us", 100000, 1, 1, ""},
        {"100 us", 10000, 1, 1, ""},
        {"1 ms", 1000, 1, 1, ""},
        {"10 ms", 100, 1, 1, ""},
        {"100 ms", 10, 1, 1, ""},
        {"1 s", 1, 1, 1, ""},
        {"10 s", 1, 10, 1, "is a rate below 1 Hz; read at 1 Hz, 10 samples per unit"},
        {"100 s", 1, 100, 1, "is a rate below 1 Hz; read at 1 Hz, 100 samples per unit"},
    };
    for (const Row& row : rows) {
        const std::string text = std::string("$timescale ") + row.timescale +
                                 " $end $var wire 1 ! a $end $enddefinitions $end\n#0 0!\n#7000000 1!\n"
                                 "#20000000 0!\n#30000000\n";
        capture::VcdImport imported = Import(text);
        ASSERT_EQ(imported.error, "") << row.timescale;
        EXPECT_EQ(imported.sampleRate, row.rate) << row.timescale;
        EXPECT_EQ(imported.capture->SampleRate(), row.rate) << row.timescale;
        EXPECT_NE(imported.rateNote.find("sample rate " + std::to_string(row.rate) + " Hz"), std::string::npos)
            << row.timescale << ": " << imported.rateNote;
        auto sample = [&](uint64_t time) { return time * row.samplesPerUnit / row.unitsPerSample; };
        EXPECT_EQ(Changes(*imported.capture, 0),
                  (std::vector<Change>{{sample(7000000), true}, {sample(20000000), false}}))
            << row.timescale;
        EXPECT_EQ(imported.endSample, sample(30000000)) << row.timescale;
        if (*row.note) {
            ASSERT_EQ(imported.notes.size(), 1u) << row.timescale;
            EXPECT_NE(imported.notes[0].find(std::string("timescale ") + row.timescale + " " + row.note),
                      std::string::npos)
                << imported.notes[0];
        } else {
            EXPECT_EQ(imported.notes, std::vector<std::string>{}) << row.timescale;
        }
    }
}

TEST(VcdImport, RateAndMappingsByNameOrPath) {
    const std::string text =
        "$timescale 10 ns $end $scope module a $end $var wire 1 ! x $end $var wire 1 % tck $end $upscope $end\n"
        "$scope module b $end $var wire 1 & x $end $upscope $end $enddefinitions $end\n"
        "$dumpvars 0! 0% 0& $end\n#150 1% 1&\n#1000\n";
    capture::VcdImport imported = Import(text, 2000000, {{"b.x", 5}, {"tck", 0}});
    ASSERT_EQ(imported.error, "");
    EXPECT_EQ(Changes(*imported.capture, 5), (std::vector<Change>{{3, true}}));  // 1.5 us at 2 MHz
    EXPECT_EQ(Changes(*imported.capture, 0), (std::vector<Change>{{3, true}}));
    // a.x, which no --map names, takes the first channel left.
    using Names = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(imported.channelNames, (Names{{0, "a.tck"}, {1, "a.x"}, {5, "b.x"}}));
    EXPECT_TRUE(imported.capture->HasChannel(1));
    EXPECT_FALSE(imported.capture->HasChannel(2));
    ASSERT_EQ(imported.notes.size(), 1u);
    EXPECT_NE(
        imported.notes[0].find("the one-bit signals no --map names take the channels left, in file order: a.x on 1"),
        std::string::npos)
        << imported.notes[0];
    EXPECT_EQ(imported.endSample, 20u);

    // Eighteen one-bit signals, s9 mapped or not: the others fill the channels left in file
    // order, and the two that find none are named. Signal n starts at level n % 3 == 0, so
    // each channel's level shows which signal it holds.
    std::string many = "$timescale 1 us $end\n";
    for (int i = 0; i < 18; ++i) many += "$var wire 1 s" + std::to_string(i) + " s" + std::to_string(i) + " $end\n";
    many += "$enddefinitions $end\n#0";
    for (int i = 0; i < 18; ++i) many += std::string(" ") + (i % 3 == 0 ? "1" : "0") + "s" + std::to_string(i);
    many += "\n#10\n";
    const std::vector<uint32_t> inFileOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::vector<uint32_t> withS9OnThree = {0, 1, 2, 9, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    for (const bool withMap : {false, true}) {
        capture::VcdImport wide = Import(
            many, 0, withMap ? std::vector<capture::SignalMapping>{{"s9", 3}} : std::vector<capture::SignalMapping>{});
        ASSERT_EQ(wide.error, "");
        const std::vector<uint32_t>& signalOf = withMap ? withS9OnThree : inFileOrder;
        Names expected;
        for (uint32_t channel = 0; channel < 16; ++channel) {
            expected.emplace_back(channel, "s" + std::to_string(signalOf[channel]));
            contract::RunStoreSnapshot store = contract::SnapshotOf(wide.capture->Writer(channel).Header());
            EXPECT_EQ(contract::InitialLevel(store), signalOf[channel] % 3 == 0) << "channel " << channel;
        }
        EXPECT_EQ(wide.channelNames, expected) << withMap;
        ASSERT_EQ(wide.notes.size(), withMap ? 2u : 1u);
        EXPECT_NE(wide.notes.back().find("the file has 18 one-bit signals; no channel is left for s16, s17 (choose "
                                         "others with --map)"),
                  std::string::npos)
            << wide.notes.back();
        if (withMap) {
            EXPECT_NE(wide.notes[0].find("in file order: s0 on 0, s1 on 1, s2 on 2, s3 on 4, s4 on 5"),
                      std::string::npos)
                << wide.notes[0];
        }
    }

    EXPECT_NE(Import(text, 0, {{"x", 1}}).error.find("'x' is ambiguous; use one of: a.x b.x"), std::string::npos);
    EXPECT_NE(Import(text, 0, {{"y", 1}}).error.find("no signal 'y'; one-bit signals: a.x, a.tck, b.x"),
              std::string::npos);
    EXPECT_NE(Import(text, 0, {{"a.x", 1}, {"b.x", 1}}).error.find("channel 1 is mapped twice"), std::string::npos);
}

// x keeps the level the line had (no invented edge); z is an undriven line at its pull-up.
TEST(VcdImport, UnknownAndFloatingValues) {
    capture::VcdImport imported = Import(
        "$timescale 1 us $end $var wire 1 ! s $end $enddefinitions $end\n"
        "#0 0!\n#5 x!\n#10 1!\n#15 X!\n#20 0!\n#30 z!\n#40 Z!\n#50\n");
    ASSERT_EQ(imported.error, "");
    EXPECT_EQ(imported.unknownValues, 2u);
    EXPECT_EQ(imported.floatingValues, 2u);
    EXPECT_EQ(Changes(*imported.capture, 0), (std::vector<Change>{{10, true}, {20, false}, {30, true}}));
}

TEST(VcdImport, MalformedFilesNameTheLine) {
    const std::string head = "$timescale 1 us $end\n$var wire 1 ! s $end\n$enddefinitions $end\n";
    struct Bad {
        std::string text;
        const char* error;
    };
    const Bad cases[] = {
        {"$timescale 3 us $end\n", "test.vcd:1: bad timescale '3us'"},
        {"$timescale 1 hz $end\n", "test.vcd:1: bad timescale '1hz'"},
        {"$var wire 1 ! s\n$enddefinitions $end\n", "test.vcd:1: $var without $end"},
        {"$var blob 1 ! s $end\n", "test.vcd:1: unknown $var type 'blob'"},
        {"$var wire 0 ! s $end\n", "test.vcd:1: bad $var width '0'"},
        {"\n$comment never closed\n", "test.vcd:2: $comment without $end"},
        {"$var wire 1 ! s $end\n#0 1!\n", "test.vcd:2: unexpected '#0' before $enddefinitions"},
        {"$var wire 1 ! s $end\n", "test.vcd:2: file ends before $enddefinitions"},
        {head + "#0 1!\n#10 q!\n", "test.vcd:5: unknown value 'q!'"},
        {head + "#0 1!\n#10\n#5 0!\n", "test.vcd:6: timestamp 5 goes back from 10"},
        {head + "#1x\n", "test.vcd:4: bad timestamp '#1x'"},
        {head + "#0 1?\n", "test.vcd:4: value for undeclared identifier '?'"},
        {head + "#0\nb1010\n", "test.vcd:5: value 'b1010' without an identifier"},
        // Its idle stretch alone would take some 93 million run words.
        {head + "#0 1!\n#2000000000000000\n",
         "test.vcd: timescale 1 us at 1000000 Hz gives more samples than a capture can hold; give a lower --rate"},
    };
    for (const Bad& bad : cases) {
        capture::VcdImport imported = Import(bad.text);
        EXPECT_EQ(imported.error.rfind(bad.error, 0), 0u) << "got: " << imported.error << "\nfor:\n" << bad.text;
        EXPECT_EQ(imported.capture, nullptr);
    }
    // Far into the body, past the first buffered read: the line is still counted right.
    std::string longBody = head;
    for (int n = 0; n < 300000; ++n) longBody += "#" + std::to_string(n) + (n % 2 ? "\n1!\n" : " 0!\n");
    longBody += "q!\n";
    EXPECT_EQ(Import(longBody).error.rfind("test.vcd:450004: unknown value 'q!'", 0), 0u) << Import(longBody).error;
    // Tokens past 4096 characters are refused wherever they stand: in the header, in the
    // body, and across a buffered read; one of 4096 is read.
    const std::string longToken(4097, '1');
    EXPECT_EQ(Import("$comment " + longToken + " $end\n" + head + "#0 1!\n").error,
              "test.vcd:1: token longer than 4096 characters");
    EXPECT_EQ(Import(head + "#0 1!\nb" + longToken + " !\n#9\n").error,
              "test.vcd:5: token longer than 4096 characters");
    EXPECT_EQ(Import("$comment " + longToken.substr(1) + " $end\n" + head + "#0 1!\n#9\n").error, "");
    std::string straddling = head;
    for (int n = 0; straddling.size() < (size_t{1} << 20) - 100; ++n) straddling += "#" + std::to_string(n) + " 0!\n";
    const size_t lines = static_cast<size_t>(std::count(straddling.begin(), straddling.end(), '\n'));
    EXPECT_EQ(Import(straddling + "b" + longToken + " !\n").error,
              "test.vcd:" + std::to_string(lines + 1) + ": token longer than 4096 characters");
    // A repeated timestamp is fine.
    EXPECT_EQ(Import(head + "#0 1!\n#10 0!\n#10 1!\n#12\n").error, "");
}

TEST(SampleClock, TimesBecomeSamplesExactly) {
    struct Case {
        uint32_t multiplier;
        int exponent;
        uint32_t rate;
        uint64_t time;
        uint64_t sample;
    };
    const Case cases[] = {
        {1, -9, 1000000, 1000, 1},                                          // 1 us of nanoseconds at 1 MHz
        {1, -9, 1000000, 999, 0},                                           // floors
        {10, -9, 12000000, 1000, 120},                                      // 10 us at 12 MHz
        {1, -15, 12000000, 83333334, 1},                                    // femtoseconds, rounded up by a writer
        {1, -15, 4000000000u, 18000000000000000000ull, 72000000000000ull},  // beyond 64-bit products
        {1, 0, 1000, 3, 3000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capture::SampleClock(c.multiplier, c.exponent, c.rate).SampleAt(c.time), c.sample)
            << c.time << " at " << c.rate;
}

}  // namespace

namespace {

// Identifier codes are any printable characters, '$' included.
TEST(VcdImport, IdentifierCodesThatBeginWithADollar) {
    capture::VcdImport imported = Import(
        "$timescale 1 us $end $var wire 1 $ a $end $var wire 1 $x b $end $enddefinitions $end\n"
        "#0 1$ 0$x\n#4 0$ 1$x\n#9\n");
    ASSERT_EQ(imported.error, "");
    EXPECT_EQ(Changes(*imported.capture, 0), (std::vector<Change>{{4, false}}));
    EXPECT_EQ(Changes(*imported.capture, 1), (std::vector<Change>{{4, true}}));
}

// Files whose last token has no blank behind it: the token still counts.
TEST(VcdImport, LastTokenWithoutANewline) {
    const std::string head =
        "$timescale 1 us $end $var wire 1 ! s $end $var wire 4 # v [3:0] $end $enddefinitions $end\n";
    const std::vector<capture::SignalMapping> mappings = {{"s", 0}, {"v[1]", 1}};
    struct Case {
        std::string body;
        uint64_t endSample;
        std::vector<Change> s, v1;
    };
    const Case cases[] = {
        {"#0 0! b0000 #\n#5 1!\n#12", 12, {{5, true}}, {}},
        {"#0 0! b0000 #\n#5 1!\n#12 0!", 12, {{5, true}, {12, false}}, {}},
        {"#0 0! b0000 #\n#5 1!\n#12 b0010 #", 12, {{5, true}}, {{12, true}}},
    };
    for (const Case& c : cases) {
        capture::VcdImport imported = Import(head + c.body, 0, mappings);
        ASSERT_EQ(imported.error, "") << c.body;
        EXPECT_EQ(imported.endSample, c.endSample) << c.body;
        EXPECT_EQ(Changes(*imported.capture, 0), c.s) << c.body;
        EXPECT_EQ(Changes(*imported.capture, 1), c.v1) << c.body;
    }
}

}  // namespace

namespace {

// Timestamps of up to nine digits take the reader's fast path, longer ones the general
// one: the same times written with 10 and 20 digits (leading zeros), and times just past
// 32 bits, give the same stores as the plain file.
TEST(VcdImport, TimestampsOfTenAndTwentyDigitsReadAsShortOnes) {
    const std::string head = "$timescale 1 ps $end $var wire 1 ! a $end $var wire 1 \" b $end $enddefinitions $end\n";
    const uint64_t times[] = {
        0,        5,        12,        123,           1234,          12345,         123456,         1234567,
        12345678, 87654321, 999999999, 4294967295ull, 4294967296ull, 4294967297ull, 99999999999ull, 100000000000ull};
    auto body = [&](int width) {
        std::string text;
        int level = 0;
        for (uint64_t time : times) {
            std::string digits = std::to_string(time);
            if (static_cast<int>(digits.size()) < width)
                digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
            text += "#" + digits + " " + std::to_string(level) + "! " + std::to_string(1 - level) + "\"\n";
            level ^= 1;
        }
        return text + "#100000000001\n";
    };
    // 1 ps at 1 kHz: a sample every 10^9 time units. The first three times fall in sample
    // 0 (levels only), the three around 2^32 in sample 4, the last two on 99 and 100.
    capture::VcdImport plain = Import(head + body(0), 1000);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(Changes(*plain.capture, 0),
              (std::vector<Change>{{4, true}, {4, false}, {4, true}, {99, false}, {100, true}}));
    // At 1 kHz, and at a sample per nanosecond where every time of one to nine digits
    // lands on a sample of its own.
    std::string nanoseconds = head;
    nanoseconds.replace(nanoseconds.find("1 ps"), 4, "1 ns");
    for (uint32_t rate : {1000u, 0u}) {
        const std::string& header = rate ? head : nanoseconds;
        const capture::VcdImport reference = Import(header + body(0), rate);
        ASSERT_EQ(reference.error, "") << rate;
        for (int width : {10, 20}) {
            capture::VcdImport padded = Import(header + body(width), rate);
            ASSERT_EQ(padded.error, "") << width;
            for (uint32_t channel : {0u, 1u})
                EXPECT_EQ(Changes(*padded.capture, channel), Changes(*reference.capture, channel))
                    << width << " digits at rate " << rate;
            EXPECT_EQ(padded.endSample, reference.endSample);
        }
    }
    // Twenty digits past 2^64 are refused, not wrapped.
    EXPECT_NE(Import(head + "#0 1!\n#18446744073709551616\n", 1000).error.find("bad timestamp '#18446744073709551616'"),
              std::string::npos);
}

}  // namespace

namespace {

// Long random streams through the import's batch paths, under each vector form: every
// channel's stored levels as the values give them (x and X keep the level, z is High, l
// and h are Low and High), the counts of x and z, and the same stores from both forms
// where times fall between samples or a channel changes twice at one time.
TEST(VcdImport, LongRandomStreamsKeepEveryChannelsLevels) {
    struct Case {
        uint32_t signals;
        const char* timescale;
        uint32_t rate;  // 0: one sample per unit, the levels compared with the stream's own
        bool repeats;   // some times change a channel twice
    };
    const Case cases[] = {
        {5, "100 ns", 0, false}, {16, "1 us", 0, false},      {1, "10 ns", 0, false},
        {16, "1 us", 0, true},   {3, "1 ns", 3000000, false}, {7, "1 ns", 3000000, true},
    };
    for (const Case& c : cases) {
        std::mt19937 random(c.signals * 7 + c.rate + c.repeats);
        std::string text = std::string("$timescale ") + c.timescale + " $end\n";
        for (uint32_t s = 0; s < c.signals; ++s)
            text += "$var wire 1 " + std::string(1, static_cast<char>('!' + s)) + " s" + std::to_string(s) + " $end\n";
        text += "$enddefinitions $end\n#0\n";
        std::vector<bool> level(c.signals);
        std::vector<std::vector<Change>> expected(c.signals);
        uint64_t unknown = 0, floating = 0;
        for (uint32_t s = 0; s < c.signals; ++s) text += "0" + std::string(1, static_cast<char>('!' + s)) + "\n";
        static constexpr char Values[] = "0101010101xzXlh";
        uint64_t time = 0;
        for (int step = 0; step < 30000; ++step) {
            // Mostly short steps, now and then a long pause (past a batch's 32-bit span once).
            time += step == 15000 ? 50000000 : random() % 16 == 0 ? 1000 + random() % 100000 : 1 + random() % 3;
            text += "#" + std::to_string(time) + "\n";
            const uint32_t changes = 1 + random() % std::min<uint32_t>(c.signals, 4);
            for (uint32_t k = 0; k < changes; ++k) {
                const uint32_t s = c.repeats ? random() % c.signals : (step + k) % c.signals;
                const char value = Values[random() % (sizeof Values - 1)];
                text += std::string(1, value) + static_cast<char>('!' + s) + "\n";
                unknown += value == 'x' || value == 'X';
                floating += value == 'z';
                if (value == 'x' || value == 'X') continue;
                const bool high = value == '1' || value == 'z' || value == 'h';
                if (high != level[s]) expected[s].push_back({time, high});
                level[s] = high;
            }
        }
        text += "#" + std::to_string(time + 10) + "\n";

        std::vector<std::vector<std::vector<uint64_t>>> stores;  // by form, by channel: positions
        host_test::ForEachVectorForm([&] {
            capture::VcdImport imported = Import(text, c.rate);
            ASSERT_EQ(imported.error, "") << c.signals << " signals";
            EXPECT_EQ(imported.unknownValues, unknown);
            EXPECT_EQ(imported.floatingValues, floating);
            std::vector<std::vector<uint64_t>> positions(c.signals);
            for (uint32_t s = 0; s < c.signals; ++s) {
                contract::RunStoreSnapshot store;
                const contract::CaptureInfo& info = imported.capture->Info();
                store.chunkTable = info.chunkTables[s];
                store.chunkCount = info.chunkCounts[s];
                store.runCount = info.runCounts[s];
                store.endPosition = info.endPositions[s];
                contract::ForEachLevelChange(store, [&](uint64_t at, bool) { positions[s].push_back(at); });
                if (c.rate == 0 && !c.repeats) {
                    EXPECT_EQ(Changes(*imported.capture, s), expected[s]) << c.signals << " signals, channel " << s;
                }
            }
            stores.push_back(std::move(positions));
        });
        for (size_t form = 1; form < stores.size(); ++form)
            EXPECT_EQ(stores[form], stores[0]) << c.signals << " signals at " << c.timescale;
    }
}

}  // namespace
