// The SWD plug-in through the host: the shared captures of OpenOCD connecting over SWD,
// decoded with no options, against packets walked here over the raw samples; and the
// debug-port layer over SWD traffic drawn by the protocol's rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture_files.h"
#include "host_test_environment.h"
#include "layer_harness.h"
#include "session_samples.h"
#include "support/swd_waveform.h"

namespace {

struct WirePacket {
    int64_t first = 0;
    bool ap = false, read = false;
    uint32_t a = 0, ack = 0, data = 0;
    bool operator==(const WirePacket&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WirePacket& p) {
    return out << p.first << (p.ap ? " AP" : " DP") << (p.read ? " R " : " W ") << p.a << " ack " << p.ack << " data 0x"
               << std::hex << p.data << std::dec;
}

// The packets after the first line reset, by the rules: the host's bits at SWCLK's rising
// edge, the target's just before it (it changes SWDIO on the rising edge); request at
// clocks 0-7, ACK at 9-11, a read's data at 12-43, a write's at 13-44. A request follows a
// packet or a low clock (idle, the end of a sequence); eight clocks high or more are a line
// reset or the run before a sequence.
std::vector<WirePacket> WalkPackets(const host_test::SessionSamples& s) {
    const int clock = s.ProbeBit("swclk"), dio = s.ProbeBit("swdio");
    std::vector<uint64_t> rises;
    for (uint64_t n = 1; n < s.SampleCount(); ++n)
        if (s.Bit(n - 1, clock) == 0 && s.Bit(n, clock) == 1) rises.push_back(n);
    auto host = [&](size_t k) { return static_cast<uint32_t>(s.Bit(rises[k], dio)); };
    auto target = [&](size_t k) { return static_cast<uint32_t>(s.Bit(rises[k] - 1, dio)); };
    size_t i = 0;
    for (size_t ones = 0; i < rises.size() && ones < 50; ++i) ones = host(i) ? ones + 1 : 0;
    std::vector<WirePacket> packets;
    bool afterPacket = false;
    while (i + 46 <= rises.size()) {
        size_t high = 0;
        while (i + high < rises.size() && host(i + high)) ++high;
        if (high >= 8 || (!afterPacket && i > 0 && host(i - 1))) {
            i += high != 0 ? high : 1;
            afterPacket = false;
            continue;
        }
        uint32_t request = 0;
        for (uint32_t b = 0; b < 8; ++b) request |= host(i + b) << b;
        const uint32_t parity = __builtin_popcount(request & 0x1E) & 1;
        if ((request & 0xC1) != 0x81 || ((request >> 5) & 1) != parity) {
            ++i;
            afterPacket = false;
            continue;
        }
        WirePacket p{static_cast<int64_t>(rises[i]), (request & 2) != 0, (request & 4) != 0, (request >> 1) & 0xC};
        p.ack = target(i + 9) | target(i + 10) << 1 | target(i + 11) << 2;
        if (p.ack == 1) {
            for (uint32_t b = 0; b < 32; ++b) p.data |= (p.read ? target(i + 12 + b) : host(i + 13 + b)) << b;
        }
        packets.push_back(p);
        i += p.ack == 1 ? 46 : 13;
        afterPacket = true;
    }
    return packets;
}

std::vector<WirePacket> DecodedPackets(const std::string& path, std::string& err, int64_t after) {
    host_test::HostRun run = host_test::RunHost({"decode", host_test::SwdPlugin(), path, "--format", "json"});
    err = run.err;
    std::vector<WirePacket> packets;
    for (const std::string& line : host_test::Lines(run.out)) {
        nlohmann::json frame = nlohmann::json::parse(line);
        if (frame.value("type", "") != "frame" || frame["kind"] != 0 || frame["first_sample"] < after) continue;
        const uint64_t v = frame["value1"];
        WirePacket p{frame["first_sample"], (v & 2) != 0, (v & 4) != 0, static_cast<uint32_t>((v >> 1) & 0xC),
                     static_cast<uint32_t>((v >> 8) & 7)};
        if (v & (1u << 11)) p.data = static_cast<uint32_t>(frame["value2"].get<uint64_t>());
        packets.push_back(p);
    }
    return packets;
}

TEST(SwdSharedCaptures, DefaultDecodesEqualTheRawWalk) {
    for (const char* name : {"ftdi_openocd_init.sr", "stlink_openocd_init.sr"}) {
        const std::string path = host_test::FixturePath(name);
        host_test::SessionSamples session;
        ASSERT_EQ(host_test::ReadSessionSamples(path, session), "") << name;
        const std::vector<WirePacket> expected = WalkPackets(session);
        ASSERT_GT(expected.size(), 20u) << name;
        std::string err;
        const std::vector<WirePacket> decoded = DecodedPackets(path, err, expected.front().first);
        EXPECT_EQ(decoded, expected) << name << "\n" << err;
        // Normal traffic: every packet OK, and the first one reads the DP's IDCODE.
        for (const WirePacket& p : expected) EXPECT_EQ(p.ack, 1u) << name << " " << p;
        EXPECT_EQ(expected.front(), (WirePacket{expected.front().first, false, true, 0x0, 1, 0x0BB11477})) << name;
    }
}

// With no options the debug-port layer shows what OpenOCD read: the AP's IDR through a
// posted AP read, CPUID through RDBUFF, and the stlink capture's switch to SWD.
TEST(SwdSharedCaptures, DebugPortLayerReadsIdcodeIdrAndCpuid) {
    const std::string path = host_test::FixturePath("stlink_openocd_init.sr");
    host_test::HostRun run = host_test::RunHost({"decode", host_test::SwdPlugin(), path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"JTAG-to-SWD select sequence\""), std::string::npos);
    EXPECT_NE(run.out.find("DP read DPIDR = 0x0BB11477"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read IDR = 0x04770021"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read 0xE000ED00 = 0x410CC200"), std::string::npos) << run.out;
}

// mww of three words as a debugger makes it over SWD: SELECT, CSW, TAR, DRW writes (one
// answered WAIT and repeated); then the words read back, posted: each AP read brings the
// one before, RDBUFF the last.
TEST(SwdMemoryLayer, MwwOfAFewWordsGivesWriteRecords) {
    constexpr uint32_t Rate = 1000000;
    TestCapture capture(Rate);
    SwdWaveform wire(capture);
    wire.Ones(50);
    wire.Idle(2);
    wire.Packet({false, true, 0x0, 1, 0x0BB11477});
    wire.Packet({false, false, 0x8, 1, 0x00000000});  // SELECT: AP 0, bank 0
    wire.Packet({true, false, 0x0, 1, 0x23000012});   // CSW: 32-bit, single increment
    wire.Packet({true, false, 0x4, 1, 0x20000000});   // TAR
    wire.Packet({true, false, 0xC, 1, 0x11111111});
    wire.Packet({true, false, 0xC, 2, 0, false});  // WAIT
    wire.Packet({true, false, 0xC, 1, 0x22222222});
    wire.Packet({true, false, 0xC, 1, 0x33333333});
    wire.Packet({true, false, 0x4, 1, 0x20000000});
    wire.Packet({true, true, 0xC, 1, 0xDEADBEEF});  // the data of no earlier read
    wire.Packet({true, true, 0xC, 1, 0x11111111});
    wire.Packet({false, true, 0xC, 1, 0x22222222});  // RDBUFF
    wire.Idle(8);
    wire.Finish();
    auto borrowed = host_test::BorrowedCapture(capture, Rate);
    host_test::LayerDecode decode = host_test::DecodeLayers(host_test::SwdPlugin(), *borrowed, {"SWCLK=0", "SWDIO=1"},
                                                            host_test::Layers({"arm-dp"}));
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(
        decode.Texts("arm-dp", "MEM"),
        (std::vector<std::string>{"write 0x20000000 = 0x11111111 (32-bit)", "write 0x20000004 = 0x22222222 (32-bit)",
                                  "write 0x20000008 = 0x33333333 (32-bit)", "read 0x20000000 = 0x11111111 (32-bit)",
                                  "read 0x20000004 = 0x22222222 (32-bit)"}));
    const std::vector<std::string> dp = decode.Texts("arm-dp", "DP");
    ASSERT_EQ(dp.size(), 11u);  // the WAIT is part of the write it delayed
    EXPECT_EQ(dp[0], "DP read DPIDR = 0x0BB11477");
    EXPECT_EQ(dp[5], "AP 0 write DRW = 0x22222222 (after 1 WAIT)");
}

}  // namespace

namespace {

// SWCLK and SWDIO are taken from signals of their names in any case, and SWCLK from SWDCLK.
TEST(SwdSignalNames, InputsFoundByName) {
    for (const char* clock : {"swclk", "SWCLK", "SWDCLK"}) {
        const std::string path = host_test::ScratchPath(std::string("swd_names_") + clock + ".vcd");
        host_test::WriteTextFile(path, std::string("$timescale 1us $end\n$scope module top $end\n") +
                                           "$var wire 1 ! SWDIO $end\n$var wire 1 \" " + clock +
                                           " $end\n$upscope $end\n$enddefinitions $end\n#0\n1!\n0\"\n#5\n1\"\n#10\n");
        host_test::HostRun run = host_test::RunHost({"decode", host_test::SwdPlugin(), path});
        EXPECT_EQ(run.exitCode, 0) << clock << "\n" << run.err;
        const std::string all = run.out + run.err;
        EXPECT_NE(all.find("assigned SWCLK=1 by signal name"), std::string::npos) << clock << "\n" << all;
        EXPECT_NE(all.find("assigned SWDIO=0 by signal name"), std::string::npos) << clock << "\n" << all;
    }
}

}  // namespace
