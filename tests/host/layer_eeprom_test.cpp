// The eeprom layer over UNI/O traffic drawn edge by edge: one row per 11XX command and per
// finding, each a few transactions whose records follow from the command set (READ and
// WRITE carry a word address, most significant byte first; after READ, CRRD and RDSR the
// data comes from the slave; writes need WREN, which each write clears; pages are 16
// bytes; WIP is status bit 0).
#include <gtest/gtest.h>

#include <vector>

#include "host_test_environment.h"
#include "layer_harness.h"
#include "support/unio_waveform.h"

namespace {

// One sample is 1 us at this rate, so the counts below read as microseconds: a 20 us bit and a 700
// us standby. Above about 1.17 MHz the same 700 samples would no longer reach 600 us.
constexpr uint32_t Rate = 1000000;
constexpr uint32_t BitSamples = 20;  // 50 kHz
constexpr uint64_t Standby = 700;    // over the 600 us a transaction may start after

// Filled in by position: a second value sets noSakAt and a third badBitIn. Both count from the
// device address as byte 0, and -1 matches no byte.
struct Transaction {
    std::vector<uint8_t> bytes;  // the device address first
    int noSakAt = -1;            // this byte gets no SAK
    int badBitIn = -1;           // this byte has a slot with two edges
};

struct Drawn {
    uint64_t firstHeader = 0;
    uint64_t end = 0;  // the sample after the last slot
};

// Draws each transaction as standby, header and bytes. In every byte the master's acknowledge slot
// is One while more bytes follow and Zero after the last; the slave's slot is One, or Idle where
// the transaction withholds the SAK.
Drawn Draw(UnioWaveform& wave, const std::vector<Transaction>& transactions) {
    Drawn drawn;
    for (size_t t = 0; t < transactions.size(); ++t) {
        wave.High(Standby);
        uint64_t header = wave.Header();
        if (t == 0) drawn.firstHeader = header;
        const std::vector<uint8_t>& bytes = transactions[t].bytes;
        for (size_t i = 0; i < bytes.size(); ++i) {
            bool last = i + 1 == bytes.size();
            bool noSak = static_cast<int>(i) == transactions[t].noSakAt;
            bool bad = static_cast<int>(i) == transactions[t].badBitIn;
            wave.Byte(bytes[i], last ? UnioSlot::Zero : UnioSlot::One, noSak ? UnioSlot::Idle : UnioSlot::One,
                      bad ? 4 : -1, UnioSlot::Double);
            // Later bytes are not drawn once one fails. With noSakAt 6, the READ of AA BB CC ends
            // at byte 6, so two data bytes stay acknowledged and five bytes count past the device
            // address: 03 00 00 AA BB.
            if (noSak || bad) break;
        }
        // Overwritten by each transaction, so it ends up as the end of the last one; the trailing
        // standby below is not counted in it.
        drawn.end = wave.Now();
    }
    wave.High(Standby);
    return drawn;
}

// Takes transactions through the whole path: drawn on a test capture, decoded by the UNI/O
// plug-in, then read by the eeprom layer. drawn, if given, gets the sample positions for checks on
// record bounds.
host_test::LayerDecode DecodeTransactions(const std::vector<Transaction>& transactions, Drawn* drawn = nullptr) {
    TestCapture capture(Rate);
    UnioWaveform wave(capture.Channel(0), BitSamples);
    Drawn at = Draw(wave, transactions);
    if (drawn) *drawn = at;
    capture.PadAllTo(wave.Now());
    auto borrowed = host_test::BorrowedCapture(capture, Rate);
    // SCIO must name the channel the wave was drawn on, here 0. capture has to stay alive through
    // this call, as borrowed refers to its stores.
    return host_test::DecodeLayers(host_test::UnioPlugin(), *borrowed, {"SCIO=0"}, host_test::Layers({"eeprom"}));
}

// texts and flagged run in step, one entry per record expected, not per transaction: the six
// transactions of the collapsed-poll row give four records.
struct Row {
    const char* name;
    std::vector<Transaction> transactions;
    std::vector<std::string> texts;
    std::vector<bool> flagged;
};

const std::vector<Row>& Rows() {
    // Rows with a completed write command begin with WREN or WRDI, so the write-enable state is
    // known from the capture itself. In the page row, six bytes from 0x001C put 01 to 04 at 0x001C
    // to 0x001F, and 05 and 06 wrap to 0x0010 and 0x0011. Status 0x0C has bits 2 and 3 set, shown
    // as BP0 and BP1.
    static const std::vector<Row> rows = {
        {"READ six bytes from a word address",
         {{{0xA0, 0x03, 0x00, 0x10, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x21}}},
         {"0xA0 READ 0x0010: 6 bytes from the slave: 48 65 6C 6C 6F 21"},
         {false}},
        {"CRRD reads on from the current address",
         {{{0xA0, 0x06, 0x01, 0x02}}},
         {"0xA0 CRRD: 2 bytes from the slave: 01 02"},
         {false}},
        {"WREN, a WRITE within its page, WRDI",
         {{{0xA0, 0x96}}, {{0xA0, 0x6C, 0x00, 0x20, 0x11, 0x22, 0x33, 0x44}}, {{0xA0, 0x91}}},
         {"0xA0 WREN", "0xA0 WRITE 0x0020: 4 bytes from the master: 11 22 33 44", "0xA0 WRDI"},
         {false, false, false}},
        {"RDSR names the status bits", {{{0xA0, 0x05, 0x0C}}}, {"0xA0 RDSR: 0x0C BP0 BP1 from the slave"}, {false}},
        {"WRSR, ERAL and SETAL each after a WREN",
         {{{0xA0, 0x96}}, {{0xA0, 0x6E, 0x0C}}, {{0xA0, 0x96}}, {{0xA0, 0x6D}}, {{0xA0, 0x96}}, {{0xA0, 0x67}}},
         {"0xA0 WREN", "0xA0 WRSR: 1 byte from the master: 0C (BP0 BP1)", "0xA0 WREN", "0xA0 ERAL", "0xA0 WREN",
          "0xA0 SETAL"},
         {false, false, false, false, false, false}},
        {"a second WRITE with no WREN since the first",
         {{{0xA0, 0x96}}, {{0xA0, 0x6C, 0x00, 0x00, 0x01}}, {{0xA0, 0x6C, 0x00, 0x10, 0x02}}},
         {"0xA0 WREN", "0xA0 WRITE 0x0000: 1 byte from the master: 01",
          "0xA0 WRITE 0x0010: 1 byte from the master: 02; no WREN since the last write: the device ignores it"},
         {false, false, true}},
        {"ERAL after WRDI",
         {{{0xA0, 0x91}}, {{0xA0, 0x6D}}},
         {"0xA0 WRDI", "0xA0 ERAL; no WREN since the last write: the device ignores it"},
         {false, true}},
        {"a WRITE over the end of its 16-byte page",
         {{{0xA0, 0x96}}, {{0xA0, 0x6C, 0x00, 0x1C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}}},
         {"0xA0 WREN",
          "0xA0 WRITE 0x001C: 6 bytes from the master: 01 02 03 04 05 06; crosses its 16-byte page at "
          "0x001F: the bytes after it wrap to 0x0010"},
         {false, true}},
        {"a READ cut short by a NoSAK",
         {{{0xA0, 0x03, 0x00, 0x00, 0xAA, 0xBB, 0xCC}, 6}},
         {"0xA0 READ 0x0000: 2 bytes from the slave: AA BB; cut short after 5 bytes past the device address: the "
          "next byte got no SAK"},
         {true}},
        {"a WRITE cut short by an invalid bit",
         {{{0xA0, 0x6C, 0x00, 0x40}, -1, 2}},
         {"0xA0 WRITE; cut short after 1 byte past the device address by an error frame (Invalid UNIO bit)"},
         {true}},
        {"no device answers its address",
         {{{0xA0, 0x03}, 0}},
         {"0xA0: no SAK to the device address, no device answered"},
         {true}},
        {"status polls while a write is in progress, collapsed",
         {{{0xA0, 0x96}},
          {{0xA0, 0x6C, 0x00, 0x30, 0x55}},
          {{0xA0, 0x05, 0x03}},
          {{0xA0, 0x05, 0x03}},
          {{0xA0, 0x05, 0x03}},
          {{0xA0, 0x05, 0x00}}},
         {"0xA0 WREN", "0xA0 WRITE 0x0030: 1 byte from the master: 55",
          "0xA0 RDSR polls while a write is in progress: 3 reads with WIP set", "0xA0 RDSR: 0x00 from the slave"},
         {false, false, true, false}},
        {"continuous status reads in one RDSR until the write is done",
         {{{0xA0, 0x96}}, {{0xA0, 0x6C, 0x00, 0x30, 0x55}}, {{0xA0, 0x05, 0x03, 0x03, 0x03, 0x03, 0x00}}},
         {"0xA0 WREN", "0xA0 WRITE 0x0030: 1 byte from the master: 55",
          "0xA0 RDSR: 0x00 from the slave, after 4 reads with WIP set"},
         {false, false, true}},
        {"an opcode the 11XX family does not have",
         {{{0xA0, 0x42}}},
         {"0xA0 command 0x42; not an 11XX command"},
         {true}},
    };
    return rows;
}

TEST(LayerEeprom, OneRecordPerTransactionWithItsFindings) {
    for (const Row& row : Rows()) {
        host_test::LayerDecode decode = DecodeTransactions(row.transactions);
        // ASSERT_EQ leaves the test at the first row that fails to decode, while the EXPECT lines
        // let the remaining rows run.
        ASSERT_EQ(decode.error, "") << row.name;
        EXPECT_EQ(decode.Texts("eeprom"), row.texts) << row.name;
        std::vector<bool> flagged;
        for (const layers::LayerRecord& record : decode.Rows("eeprom")) flagged.push_back(record.flagged);
        EXPECT_EQ(flagged, row.flagged) << row.name;
    }
}

// A master firmware's session: read the status, read six bytes, enable writing, write a
// whole page, poll until the write is done. The records span their transactions: from
// the start header's falling edge to the end of the last SAK slot.
TEST(LayerEeprom, FirmwareSessionFromStatusToWriteDone) {
    // Seven transactions make six records, as the two reads of 0x03 (WIP set) collapse into one.
    // The 16 bytes from 0x0040 end at 0x004F, the last address of their page, so the WRITE carries
    // no wrap finding.
    std::vector<Transaction> session = {
        {{0xA0, 0x05, 0x00}},
        {{0xA0, 0x03, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
        {{0xA0, 0x96}},
        {{0xA0, 0x6C, 0x00, 0x40, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
          0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {{0xA0, 0x05, 0x03}},
        {{0xA0, 0x05, 0x03}},
        {{0xA0, 0x05, 0x00}},
    };
    Drawn drawn;
    host_test::LayerDecode decode = DecodeTransactions(session, &drawn);
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("eeprom"),
              (std::vector<std::string>{
                  "0xA0 RDSR: 0x00 from the slave",
                  "0xA0 READ 0x0000: 6 bytes from the slave: 10 20 30 40 50 60",
                  "0xA0 WREN",
                  "0xA0 WRITE 0x0040: 16 bytes from the master: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
                  "0xA0 RDSR polls while a write is in progress: 2 reads with WIP set",
                  "0xA0 RDSR: 0x00 from the slave",
              }));
    std::vector<layers::LayerRecord> records = decode.Rows("eeprom");
    // Stops here on a wrong count, because front(), back() and records[3] below need the records
    // to exist.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records.front().firstSample, drawn.firstHeader);
    // lastSample is inclusive while drawn.end is one past the last slot, hence the - 1.
    EXPECT_EQ(records.back().lastSample, drawn.end - 1);
    for (const layers::LayerRecord& record : records) EXPECT_EQ(record.row, "EEPROM");
    const auto& fields = records[3].fields;
    // Gives the first value stored under name, or (none), so that an absent field shows up as a
    // plain mismatch in the failure text.
    auto field = [&](const std::string& name) {
        for (const auto& [key, value] : fields)
            if (key == name) return value;
        return std::string("(none)");
    };
    EXPECT_EQ(field("command"), "WRITE");
    EXPECT_EQ(field("word_address"), "0x0040");
    EXPECT_EQ(field("bytes"), "16");
    EXPECT_EQ(field("driver"), "master");
    EXPECT_EQ(field("outcome"), "complete");
}

}  // namespace

// What the image keeps of each command: a READ's bytes at their word addresses, a CRRD's
// from where the last one left off, an accepted WRITE's wrapped within its 16-byte page;
// a WRITE with no WREN, one cut short and a READ of a byte written before leave the
// written bytes as they were (the last access wins, and a read that agrees keeps how the
// byte was learned).
TEST(LayerEeprom, ImageHoldsTheBytesWrittenAndRead) {
    std::vector<Transaction> session = {
        {{0xA0, 0x03, 0x00, 0x08, 0x10, 0x20, 0x30}},  // READ 0x0008: 3 bytes
        {{0xA0, 0x06, 0x40, 0x50}},                    // CRRD: 0x000B, 0x000C
        {{0xA0, 0x96}},
        {{0xA0, 0x6C, 0x00, 0x1E, 0xA1, 0xA2, 0xA3, 0xA4}},  // 0x1E, 0x1F, then 0x10, 0x11
        {{0xA0, 0x6C, 0x00, 0x30, 0xEE}},                    // no WREN: ignored
        {{0xA0, 0x96}},
        {{0xA0, 0x6C, 0x00, 0x40, 0xDD}, -1, 2},  // cut short: not written
        {{0xA0, 0x03, 0x00, 0x1F, 0xA2}},         // reads back what was written
        {{0xA0, 0x03, 0x00, 0x08, 0x11}},         // a second read sees 0x10 as 0x11
    };
    host_test::LayerDecode decode = DecodeTransactions(session);
    ASSERT_EQ(decode.error, "");
    ASSERT_EQ(decode.image.Spaces(), (std::vector<std::string>{"EEPROM 0xA0"}));
    std::vector<layers::MemoryImage::Run> runs = decode.image.Runs("EEPROM 0xA0");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].address, 0x0008u);
    EXPECT_EQ(runs[0].bytes, (std::vector<uint8_t>{0x11, 0x20, 0x30, 0x40, 0x50}));
    EXPECT_EQ(runs[1].address, 0x0010u);
    EXPECT_EQ(runs[1].bytes, (std::vector<uint8_t>{0xA3, 0xA4}));
    EXPECT_EQ(runs[2].address, 0x001Eu);
    EXPECT_EQ(runs[2].bytes, (std::vector<uint8_t>{0xA1, 0xA2}));
    std::vector<uint8_t> page;
    EXPECT_FALSE(decode.image.Read("EEPROM 0xA0", 0x12, 1, page));
    EXPECT_FALSE(decode.image.Read("EEPROM 0xA0", 0x30, 1, page));
    EXPECT_FALSE(decode.image.Read("EEPROM 0xA0", 0x40, 1, page));

    std::vector<std::string> ranges;
    for (const layers::MemoryImage::Range& range : decode.image.Ranges("EEPROM 0xA0"))
        ranges.push_back(std::to_string(range.first) + "-" + std::to_string(range.last) + " " +
                         layers::MemoryUseName(range.use));
    EXPECT_EQ(ranges, (std::vector<std::string>{"8-12 read", "16-17 written", "30-31 written"}));
    ASSERT_EQ(decode.image.Conflicts().size(), 1u);
    EXPECT_EQ(decode.image.Conflicts()[0].address, 0x0008u);
    EXPECT_EQ(decode.image.Conflicts()[0].before, (std::vector<uint8_t>{0x10}));
    EXPECT_EQ(decode.image.Conflicts()[0].after, (std::vector<uint8_t>{0x11}));
    EXPECT_LT(decode.image.Conflicts()[0].beforeSample, decode.image.Conflicts()[0].afterSample);
}
