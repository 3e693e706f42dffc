// A layer added as the README's "Adding a layer" says, in this one file: "resets" counts
// the Test-Logic-Reset frames of a JTAG decode (TRST pulses and TMS resets alike) and
// gives one record at the end, from the first of them to the last. Registered, it is in
// every list the layers are read from; its registration gone, it is in none.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/layer_output.h"
#include "host_test_environment.h"
#include "layer_harness.h"
#include "layers/layer_registry.h"
#include "layers/meaning_layer.h"
#include "support/jtag_waveform.h"

namespace {

class ResetsLayer : public layers::MeaningLayer {
public:
    static constexpr const char* Name = "resets";
    static const std::vector<layers::FieldName>& FieldNames() {
        static const std::vector<layers::FieldName> names = {{"count", layers::FieldKind::Number}};
        return names;
    }
    static const layers::LayerEntry Entry;

    explicit ResetsLayer(layers::RecordSink records) : records_(std::move(records)) {}

    uint64_t Feed(const contract::FrameView& frame) override {
        constexpr uint8_t TestLogicReset = 0;
        if (frame.kind != TestLogicReset) return 0;
        if (count_++ == 0) first_ = static_cast<uint64_t>(frame.firstSample);
        last_ = static_cast<uint64_t>(frame.lastSample);
        return 0;
    }
    void Finish() override {
        if (count_ == 0) return;
        records_(layers::LayerRecord{Name,
                                     "RESETS",
                                     first_,
                                     last_,
                                     std::to_string(count_) + " resets",
                                     "",
                                     false,
                                     {{"count", std::to_string(count_)}}});
        count_ = 0;
    }
    // Its one record starts at the first reset, and comes only at the end.
    uint64_t Horizon() const override { return count_ ? first_ : UINT64_MAX; }

private:
    layers::RecordSink records_;
    uint64_t count_ = 0, first_ = 0, last_ = 0;
};

const layers::LayerEntry ResetsLayer::Entry = {
    .name = Name,
    .analyzer = "JTAG",
    .feed = layers::LayerFeed::Frames,
    .summary = "Test-Logic-Reset frames counted",
    .fields = FieldNames,
    .make = layers::MakeWithRecords<ResetsLayer>,
};

constexpr uint32_t Rate = 1000000;

// A TMS reset, an IDCODE read, two TRST pulses and a BYPASS scan.
host_test::LayerDecode DecodeResets(const std::vector<std::string>& names) {
    TestCapture capture(Rate);
    JtagChannels channels;
    channels.trst = 4;
    JtagWaveform wave(capture, channels);
    JtagScans scans(wave);
    wave.Clocks("0");
    scans.Reset();
    scans.DrScan(std::string(32, '0'), LsbFirst(0x4BA00477, 32));
    wave.TrstPulse(30);
    wave.Clocks("0");
    wave.TrstPulse(30);
    wave.Clocks("0");
    scans.IrScan("1111", "0001");
    scans.DrScan("1", "0");
    wave.Finish();
    auto borrowed = host_test::BorrowedCapture(capture, Rate);
    return host_test::DecodeLayers(host_test::JtagPlugin(), *borrowed, {"TMS=0", "TCK=1", "TDI=2", "TDO=3", "TRST=4"},
                                   host_test::Layers(names));
}

TEST(LayerRegistration, OneLineAddsTheLayerToEveryList) {
    const layers::LayerRegistration registration(ResetsLayer::Entry);

    std::vector<std::string> names;
    EXPECT_EQ(commands::ParseLayerList("scans,resets", names), "");
    EXPECT_EQ(names, (std::vector<std::string>{"scans", "resets"}));
    EXPECT_EQ(commands::DefaultLayers("JTAG"),
              (std::vector<std::string>{"scans", "arm-dp", "embeddedice", "ejtag", "resets"}));
    EXPECT_EQ(commands::DefaultLayers("UNI/O"), (std::vector<std::string>{"eeprom"}));
    EXPECT_EQ(commands::CheckLayers("UNI/O", host_test::Layers({"resets"})),
              "the resets layer reads JTAG frames, not those of UNI/O");
    const std::string help = commands::LayerHelp();
    EXPECT_NE(help.find(", resets (Test-Logic-Reset frames counted), several"), std::string::npos) << help;
    EXPECT_NE(help.find("scans,arm-dp,embeddedice,ejtag,resets for JTAG"), std::string::npos) << help;
    const std::vector<layers::FieldName> columns = commands::LayerColumns({"resets"});
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_STREQ(columns[0].name, "count");
}

// The run feeds it, finishes it and waits for its horizon: its record, given at the end,
// is listed at its first sample, before the scans that came after the first reset.
TEST(LayerRegistration, TheRunFeedsTheLayerAndListsItsRecordInTimeOrder) {
    const layers::LayerRegistration registration(ResetsLayer::Entry);
    host_test::LayerDecode decode = DecodeResets({"scans", "resets"});
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("resets"), (std::vector<std::string>{"3 resets"}));
    std::vector<std::string> order;
    for (const layers::LayerRecord& record : decode.records)
        order.push_back(record.layer + " " + record.row + " " + std::to_string(record.firstSample));
    EXPECT_EQ(order,
              (std::vector<std::string>{"scans chain 76", "scans scans 76", "resets RESETS 76", "scans scans 176",
                                        "scans TAP 0 176", "scans scans 886", "scans scans 936", "scans scans 1036",
                                        "scans TAP 0 1036", "scans scans 1216"}))
        << ::testing::PrintToString(order);
    // Not chosen, it does not run.
    EXPECT_TRUE(DecodeResets({"scans"}).Rows("resets").empty());
}

TEST(LayerRegistration, GoneWithItsRegistration) {
    { const layers::LayerRegistration registration(ResetsLayer::Entry); }
    EXPECT_EQ(layers::FindLayer("resets"), nullptr);
    std::vector<std::string> names;
    EXPECT_EQ(commands::ParseLayerList("resets", names),
              "--layer takes eeprom, scans, arm-dp, embeddedice, ejtag (or several, comma-separated) or none, not "
              "'resets'");
    EXPECT_EQ(commands::DefaultLayers("JTAG"), (std::vector<std::string>{"scans", "arm-dp", "embeddedice", "ejtag"}));
}

}  // namespace
