// The signal list of a capture file read from its header alone (ReadCaptureSignals): the
// same channels, names, rate and refusals as a whole import, and no sample read.
#include <gtest/gtest.h>

#include "capture/capture_file.h"
#include "fixture_files.h"
#include "host_test_environment.h"

namespace {

capture::ImportOptions Options(uint32_t rate, std::vector<capture::SignalMapping> mappings) {
    capture::ImportOptions options;
    options.sampleRate = rate;
    options.mappings = std::move(mappings);
    return options;
}

// What both give before a sample is read must agree; the import's notes begin with the
// listing's (the import adds what only the samples show).
void ExpectAgreement(const std::string& path, const capture::ImportOptions& options, const std::string& what) {
    const capture::CaptureImport listed = capture::ReadCaptureSignals(path, options);
    const capture::CaptureImport imported = capture::ImportCaptureFile(path, options);
    EXPECT_EQ(listed.capture, nullptr) << what;
    EXPECT_EQ(listed.error, imported.error) << what;
    EXPECT_EQ(listed.format, imported.format) << what;
    EXPECT_EQ(listed.sampleRate, imported.sampleRate) << what;
    EXPECT_EQ(listed.rateNote, imported.rateNote) << what;
    EXPECT_EQ(listed.channelNames, imported.channelNames) << what;
    EXPECT_EQ(listed.signals, imported.signals) << what;
    ASSERT_LE(listed.notes.size(), imported.notes.size()) << what;
    for (size_t i = 0; i < listed.notes.size(); ++i) EXPECT_EQ(listed.notes[i], imported.notes[i]) << what;
}

TEST(CaptureSignals, AgreeWithTheImportOnEveryFixture) {
    // Each fixture with a signal to map: the others then keep file order on the rest.
    const std::pair<const char*, const char*> fixtures[] = {
        {"jtag.sr", "TDI"},
        {"jtag_sigrok.vcd", "TMS"},
        {"jtag_vector.vcd", "jtag[2]"},
        {"keil_mcb2140_idle.sr", "RTCK"},
        {"olimex_stm32-h103_idle.sr", "TMS"},
        {"olimex_stm32-h103_irscan_drscan.sr", "RST"},
        {"unio.sr", "SCIO"},
        {"unio_iverilog.vcd", "eeprom.scio"},
        {"unio_sigrok.vcd", "libsigrok.SCIO"},
    };
    for (const auto& [name, signal] : fixtures) {
        const std::string path = host_test::FixturePath(name);
        ASSERT_EQ(capture::ImportCaptureFile(path, {}).error, "") << name;
        ExpectAgreement(path, {}, name);
        ExpectAgreement(path, Options(2000000, {}), std::string(name) + " at 2 MHz");
        ExpectAgreement(path, Options(0, {{signal, 9}}), std::string(name) + " mapped");
        ExpectAgreement(path, Options(0, {{signal, 9}, {"no such signal", 0}}), std::string(name) + " unknown name");
        ExpectAgreement(path, Options(0, {{signal, 16}}), std::string(name) + " channel 16");
        capture::ImportOptions window;
        window.window.from = {true, true, 50, 0};
        window.window.to = {true, true, 10, 0};
        ExpectAgreement(path, window, std::string(name) + " window backwards");
    }
    // Past 16 signals, mapped or not: the same channels and the same notes on those not read.
    std::string twenty =
        "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\nsamplerate=1 MHz\nunitsize=3\n";
    std::string many = "$timescale 1 us $end\n";
    for (int n = 0; n < 20; ++n) {
        twenty += "probe" + std::to_string(n + 1) + "=D" + std::to_string(n) + "\n";
        many += "$var wire 1 s" + std::to_string(n) + " D" + std::to_string(n) + " $end\n";
    }
    many += "$enddefinitions $end\n#0 1s3\n#5 0s3\n#9\n";
    const std::string wideSession = host_test::ScratchPath("twenty.sr"), wideVcd = host_test::ScratchPath("twenty.vcd");
    host_test::WriteTextFile(wideSession,
                             host_test::StoredZip({{"metadata", twenty}, {"logic-1-1", std::string(300, '\x5a')}}));
    host_test::WriteTextFile(wideVcd, many);
    for (const std::string& path : {wideSession, wideVcd}) {
        ExpectAgreement(path, {}, path);
        ExpectAgreement(path, Options(0, {{"D18", 0}, {"D3", 5}}), path + " two mapped");
    }
    // Files refused before their samples: the same line from both.
    const std::string empty = host_test::ScratchPath("empty.vcd"), header = host_test::ScratchPath("bad header.vcd");
    const std::string analog = host_test::ScratchPath("analog.sr");
    host_test::WriteTextFile(empty, "");
    host_test::WriteTextFile(header, "$timescale 3 us $end\n$var wire 1 ! s $end\n$enddefinitions $end\n#0 1!\n");
    host_test::WriteTextFile(analog, host_test::StoredZip({{"metadata",
                                                            "[global]\nsigrok version=0.5.2\n\n[device 1]\n"
                                                            "samplerate=1 MHz\nanalog1=CH1\n"},
                                                           {"analog-1-1-1", std::string(64, '\0')}}));
    for (const std::string& path :
         {empty, header, analog, host_test::ScratchPath("missing.vcd"), host_test::ScratchPath("")}) {
        EXPECT_NE(capture::ReadCaptureSignals(path, {}).error, "") << path;
        ExpectAgreement(path, {}, path);
    }
}

// A large VCD whose body breaks only at its end, and a session whose samples fail their
// CRC: the listing names their signals all the same, so it read no sample.
TEST(CaptureSignals, ReadNoSample) {
    std::string vcd =
        "$timescale 1 ns $end\n$scope module top $end\n$var wire 1 ! tck $end\n$var wire 1 \" tms $end\n"
        "$upscope $end\n$enddefinitions $end\n";
    const size_t headerBytes = vcd.size();
    for (uint32_t t = 0; vcd.size() < (size_t{6} << 20); ++t)
        vcd += "#" + std::to_string(t) + " " + std::to_string(t & 1) + "!\n";
    vcd += "#99999999999 q!\n";
    const std::string vcdPath = host_test::ScratchPath("broken at the end.vcd");
    host_test::WriteTextFile(vcdPath, vcd);
    const capture::CaptureImport imported = capture::ImportCaptureFile(vcdPath, {});
    EXPECT_NE(imported.error.find("unknown value 'q!'"), std::string::npos) << imported.error;
    const capture::CaptureImport listed = capture::ReadCaptureSignals(vcdPath, {});
    EXPECT_EQ(listed.error, "");
    using Names = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(listed.channelNames, (Names{{0, "top.tck"}, {1, "top.tms"}}));
    EXPECT_EQ(listed.sampleRate, 1000000000u);
    // At most one buffered read behind the header.
    EXPECT_LE(listed.bytesRead, headerBytes + (size_t{1} << 20));

    std::string samples(4096, '\0');
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(i / 7);
    std::string session =
        host_test::StoredZip({{"metadata",
                               "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\nsamplerate=4 MHz\n"
                               "unitsize=1\nprobe1=TCK\nprobe2=TMS\nprobe4=TDO\n"},
                              {"logic-1-1", samples}});
    session[session.find(samples) + 1000] ^= 0x55;
    const std::string srPath = host_test::ScratchPath("bad crc.sr");
    host_test::WriteTextFile(srPath, session);
    const capture::CaptureImport refused = capture::ImportCaptureFile(srPath, {});
    EXPECT_NE(refused.error.find("member logic-1-1 fails its CRC check"), std::string::npos) << refused.error;
    const capture::CaptureImport probes = capture::ReadCaptureSignals(srPath, {{}, {{"TDO", 0}}});
    EXPECT_EQ(probes.error, "");
    EXPECT_EQ(probes.channelNames, (Names{{0, "TDO"}, {1, "TCK"}, {2, "TMS"}}));
    EXPECT_EQ(probes.sampleRate, 4000000u);
}

}  // namespace
