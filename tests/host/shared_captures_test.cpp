// The real captures of OpenOCD sessions among the fixtures, decoded with no options, against
// a TAP controller walked here over the raw samples as IEEE 1149.1 has it: every state
// visit, and every scan's bit count and values with the first bit shifted as bit 0.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "fixture_files.h"
#include "host_test_environment.h"
#include "session_samples.h"

namespace {

constexpr int ShiftDr = 4, ShiftIr = 11;
// Successors on TMS low and high, by state number.
constexpr int Successor[16][2] = {{1, 0}, {1, 2},  {3, 9},   {4, 5},   {4, 5},   {6, 8},   {6, 7},   {4, 8},
                                  {1, 2}, {10, 0}, {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2}};

struct Visit {
    int state = 0;
    int64_t first = 0, last = 0;
    int64_t bits = -1;
    std::string tdi, tdo;  // hex without prefix or leading zeros
    bool operator==(const Visit&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Visit& v) {
    out << "state " << v.state << " " << v.first << "-" << v.last;
    if (v.bits >= 0) out << " " << v.bits << " bits TDI " << v.tdi << " TDO " << v.tdo;
    return out;
}

// Bit i of the value is the i-th bit shifted.
std::string Hex(const std::vector<int>& bits) {
    std::string digits;
    for (size_t nibble = 0; nibble * 4 < bits.size(); ++nibble) {
        int value = 0;
        for (size_t b = 0; b < 4 && nibble * 4 + b < bits.size(); ++b) value |= bits[nibble * 4 + b] << b;
        digits.insert(digits.begin(), "0123456789ABCDEF"[value]);
    }
    size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

std::string Normal(std::string text) {
    if (text.rfind("0x", 0) == 0) text = text.substr(2);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

// The TAP from Run-Test/Idle, TMS, TDI and TDO taken on every rising TCK edge. Sample 0
// of these captures is an artifact of the logic analyzer (every line 0, unlike sample 1):
// it is read with the levels of sample 1.
std::vector<Visit> WalkTap(const host_test::SessionSamples& s) {
    const int tck = s.ProbeBit("TCK"), tms = s.ProbeBit("TMS"), tdi = s.ProbeBit("TDI"), tdo = s.ProbeBit("TDO");
    const uint64_t count = s.SampleCount();
    std::vector<Visit> visits;
    Visit open;
    open.state = 1;
    std::vector<int> inBits, outBits;
    for (uint64_t n = 2; n < count; ++n) {
        if (!(s.Bit(n - 1, tck) == 0 && s.Bit(n, tck) == 1)) continue;
        if (open.state == ShiftDr || open.state == ShiftIr) {
            inBits.push_back(s.Bit(n, tdi));
            outBits.push_back(s.Bit(n, tdo));
        }
        const int next = Successor[open.state][s.Bit(n, tms)];
        if (next == open.state) continue;
        open.last = static_cast<int64_t>(n);
        if (open.state == ShiftDr || open.state == ShiftIr) {
            open.bits = static_cast<int64_t>(inBits.size());
            open.tdi = Hex(inBits);
            open.tdo = Hex(outBits);
        }
        visits.push_back(open);
        inBits.clear();
        outBits.clear();
        open = Visit{};
        open.state = next;
        open.first = static_cast<int64_t>(n) + 1;
    }
    // The visit open where the data ends ends there.
    open.last = static_cast<int64_t>(count);
    if (open.state == ShiftDr || open.state == ShiftIr) {
        open.bits = static_cast<int64_t>(inBits.size());
        open.tdi = Hex(inBits);
        open.tdo = Hex(outBits);
    }
    visits.push_back(open);
    return visits;
}

std::vector<Visit> Decoded(const std::string& path, std::string& err) {
    host_test::HostRun run = host_test::RunHost({"decode", host_test::JtagPlugin(), path, "--format", "json"});
    err = run.err;
    std::vector<Visit> visits;
    if (run.exitCode != 0) return visits;
    for (const std::string& line : host_test::Lines(run.out)) {
        nlohmann::json frame = nlohmann::json::parse(line);
        if (frame.value("type", "") != "frame") continue;  // layer records follow the frames
        Visit v;
        v.state = frame["kind"];
        v.first = frame["first_sample"];
        v.last = frame["last_sample"];
        if (frame.contains("bits")) {
            v.bits = frame["bits"];
            v.tdi = Normal(frame.value("tdi", "0"));
            v.tdo = Normal(frame.value("tdo", "0"));
        }
        visits.push_back(v);
    }
    return visits;
}

TEST(SharedCaptures, DefaultDecodesFollowTheRawEdges) {
    for (const char* name :
         {"olimex_stm32-h103_irscan_drscan.sr", "olimex_stm32-h103_idle.sr", "keil_mcb2140_idle.sr"}) {
        const std::string path = host_test::FixturePath(name);
        host_test::SessionSamples session;
        ASSERT_EQ(host_test::ReadSessionSamples(path, session), "") << name;
        ASSERT_EQ(session.sampleRate, 4000000u) << name;
        // TRST, once past the artifact, stays released: no reset is taken.
        const int trst = session.ProbeBit("TRST");
        ASSERT_GE(trst, 0);
        for (uint64_t n = 1; n < session.SampleCount(); n += 997) ASSERT_EQ(session.Bit(n, trst), 1) << name;
        std::vector<Visit> expected = WalkTap(session);
        std::string err;
        std::vector<Visit> decoded = Decoded(path, err);
        ASSERT_EQ(decoded.size(), expected.size()) << name << "\n" << err;
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(decoded[i], expected[i]) << name << " frame " << i;
        const auto scans = std::count_if(expected.begin(), expected.end(), [](const Visit& v) { return v.bits >= 0; });
        EXPECT_GT(scans, 1) << name;
    }
}

TEST(SharedCaptures, TheIdcodeScanReadsAsJtagToolsShowIt) {
    const std::string path = host_test::FixturePath("olimex_stm32-h103_irscan_drscan.sr");
    std::string err;
    std::vector<Visit> decoded = Decoded(path, err);
    std::vector<Visit> scans;
    for (const Visit& v : decoded)
        if (v.bits >= 0) scans.push_back(v);
    ASSERT_EQ(scans.size(), 2u) << err;
    // IR: 0xE (IDCODE) for the Cortex-M3 TAP nearest TDO, all ones (BYPASS) for the other.
    EXPECT_EQ(scans[0], (Visit{ShiftIr, scans[0].first, scans[0].last, 9, "1FE", scans[0].tdo}));
    // DR: the Cortex-M3 TAP's IDCODE, then the bypassed TAP's 0 bit.
    EXPECT_EQ(scans[1].state, ShiftDr);
    EXPECT_EQ(scans[1].bits, 33);
    EXPECT_EQ(scans[1].tdo, "3BA00477");
}

}  // namespace
