// analyzer-host decode with the meaning layers: their records as text lines, JSON objects
// and CSV rows after (or instead of) the frames, and the options' errors as one line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "fixture_files.h"
#include "host_test_environment.h"

namespace {

using host_test::Lines;
using host_test::RunHost;

// RFC 4180 fields of one line.
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
        else if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

std::vector<std::string> IrScanDecode(const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"decode", host_test::JtagPlugin(),
                                          host_test::FixturePath("olimex_stm32-h103_irscan_drscan.sr")};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// One JSON object per record on standard output, with the layer, its row, the samples and
// the record's own fields; the frames and notes elsewhere.
TEST(LayerCommand, JsonRecordsCarryTheirFields) {
    host_test::HostRun run = RunHost(IrScanDecode({"--format", "json", "--layers-only"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    bool sawIdcode = false;
    for (const std::string& line : lines) {
        nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_EQ(record["type"], "record");
        EXPECT_EQ(record["layer"], "scans");
        EXPECT_TRUE(record.contains("row") && record.contains("first_sample") && record.contains("text"));
        if (record.contains("idcode")) {
            sawIdcode = true;
            EXPECT_EQ(record["idcode"], 0x3BA00477u);
            EXPECT_EQ(record["maker"], "ARM Ltd");
            EXPECT_EQ(record["part"], 0xBA00u);
            EXPECT_EQ(record["jep106_bank"], 5);
            EXPECT_EQ(record["row"], "TAP 0");
            EXPECT_DOUBLE_EQ(record["start_time"].get<double>(), record["first_sample"].get<double>() / 4e6);
        }
    }
    EXPECT_TRUE(sawIdcode);
    // Every TAP state visit is a frame, the one in force at the end of the data included.
    EXPECT_NE(run.err.find("16 frames"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("layer records: scans 6"), std::string::npos) << run.err;
}

// CSV is one table per stream: the frames' on standard output, the records' in the
// --records file (or alone with --layers-only), each row as wide as its header; frames
// and records are never mixed under two headers.
TEST(LayerCommand, CsvKeepsOneTablePerStream) {
    const std::string recordsPath = host_test::ScratchPath("records table.csv");
    host_test::HostRun both =
        RunHost(IrScanDecode({"--format", "csv", "--layer", "scans", "--chain", "4,5", "--records", recordsPath}));
    ASSERT_EQ(both.exitCode, 0) << both.err;
    std::vector<std::string> frames = Lines(both.out);
    ASSERT_EQ(frames.size(), 1u + 16) << both.out;
    EXPECT_EQ(frames[0].rfind("index,", 0), 0u);
    host_test::HostRun only =
        RunHost(IrScanDecode({"--format", "csv", "--layer", "scans", "--chain", "4,5", "--layers-only"}));
    ASSERT_EQ(only.exitCode, 0) << only.err;
    for (const std::vector<std::string>& table : {Lines(host_test::ReadTextFile(recordsPath)), Lines(only.out)}) {
        ASSERT_EQ(table.size(), 1u + 6);
        const std::string& header = table[0];
        EXPECT_EQ(header.rfind("layer,row,first_sample,last_sample,start_time,end_time,flagged,text,short_text,", 0),
                  0u);
        std::vector<std::string> columns = CsvFields(header);
        for (size_t i = 1; i < table.size(); ++i) {
            std::vector<std::string> row = CsvFields(table[i]);
            ASSERT_EQ(row.size(), columns.size()) << table[i];
            EXPECT_EQ(row[0], "scans");
        }
        std::vector<std::string> chain = CsvFields(table[1]);
        EXPECT_EQ(chain[1], "chain");
        EXPECT_EQ(chain[7], "chain from TDO, IR 4,5: 2 TAPs as --chain gives them");
        std::vector<std::string> idcode = CsvFields(table[6]);
        auto column = std::find(columns.begin(), columns.end(), "idcode");
        ASSERT_NE(column, columns.end());
        EXPECT_EQ(idcode[column - columns.begin()], "0x3BA00477");
    }
    // Without --records the CSV frame table stays alone, and a note says how to get the records.
    host_test::HostRun frameTable = RunHost(IrScanDecode({"--format", "csv", "--layer", "scans"}));
    ASSERT_EQ(frameTable.exitCode, 0) << frameTable.err;
    EXPECT_EQ(Lines(frameTable.out).size(), 1u + 16);
    EXPECT_NE(frameTable.err.find("give --records FILE"), std::string::npos) << frameTable.err;
}

// Text and JSON lines put frames and records in one stream by first sample, a record
// before the frames that start where it does.
TEST(LayerCommand, FramesAndRecordsInTimeOrder) {
    for (const char* format : {"text", "json"}) {
        host_test::HostRun run = RunHost({"decode", host_test::JtagPlugin(),
                                          host_test::FixturePath("olimex_stm32-h103_idle.sr"), "--format", format});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        uint64_t previous = 0, records = 0, frames = 0;
        bool previousWasFrame = false;
        for (const std::string& line : Lines(run.out)) {
            uint64_t first = 0;
            bool frame = false;
            if (std::string(format) == "json") {
                nlohmann::json object = nlohmann::json::parse(line);
                if (object["type"] == "marker") continue;
                first = object["first_sample"].get<uint64_t>();
                frame = object["type"] == "frame";
            } else {
                size_t at = line.find(": samples ");
                if (at == std::string::npos) continue;
                first = std::stoull(line.substr(at + 10));
                frame = line.rfind("frame ", 0) == 0;
            }
            EXPECT_GE(first, previous) << format << ": " << line;
            if (!frame && previousWasFrame) {
                EXPECT_GT(first, previous) << format << ": " << line;
            }
            previous = first;
            previousWasFrame = frame;
            ++(frame ? frames : records);
        }
        EXPECT_EQ(frames, 1219u) << format;
        EXPECT_GT(records, 100u) << format;
    }
}

// The whole capture goes through the layers (the debug port's state depends on all that
// came before); only the records that overlap the window are shown. The window holds the
// second of OpenOCD's polls, 100 ms after the first: the run of DHCSR reads and the
// repeats of the poll's four requests overlap it, the first poll's requests do not.
TEST(LayerCommand, AWindowShowsTheRecordsThatOverlapIt) {
    host_test::HostRun run =
        RunHost({"decode", host_test::JtagPlugin(), host_test::FixturePath("olimex_stm32-h103_idle.sr"), "--from",
                 "150ms", "--to", "250ms", "--layer", "arm-dp", "--layers-only", "--format", "json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> rows;
    for (const std::string& line : Lines(run.out)) {
        nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_GE(record["last_sample"].get<uint64_t>(), 600000u);
        EXPECT_LE(record["first_sample"].get<uint64_t>(), 1000000u);
        rows.push_back(record["row"].get<std::string>() + ": " + record["text"].get<std::string>());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "MEM: read 0xE000EDF0 = 0x00030003 (32-bit) DHCSR: C_DEBUGEN C_HALT S_REGRDY S_HALT; TAR "
                        "assumed, set before the capture (a debugger's DHCSR poll); 29 times in a row",
                        "DP: the 4 records before, 27 more times",
                    }));
}

// In JSON every field keeps one type in all records of a kind (layer and row): counts and
// words are numbers, texts and bit patterns strings, an unknown value null.
TEST(LayerCommand, JsonFieldsKeepOneTypePerRecordKind) {
    std::map<std::string, std::set<std::string>> types;
    for (const char* file : {"olimex_stm32-h103_irscan_drscan.sr", "olimex_stm32-h103_idle.sr", "keil_mcb2140_idle.sr",
                             "jtag.sr", "unio.sr", "unio_sigrok.vcd"}) {
        const bool unio = std::string(file).rfind("unio", 0) == 0;
        std::vector<std::string> arguments = {"decode",
                                              unio ? host_test::UnioPlugin() : host_test::JtagPlugin(),
                                              host_test::FixturePath(file),
                                              "--format",
                                              "json",
                                              "--layers-only"};
        if (std::string(file) == "unio_sigrok.vcd") arguments.insert(arguments.end(), {"--set", "SCIO=0"});
        host_test::HostRun run = RunHost(arguments);
        ASSERT_EQ(run.exitCode, 0) << file << ": " << run.err;
        for (const std::string& line : Lines(run.out)) {
            nlohmann::json record = nlohmann::json::parse(line);
            ASSERT_EQ(record["type"], "record") << line;
            const std::string kind = record["layer"].get<std::string>() + " " + record["row"].get<std::string>();
            for (const auto& [key, value] : record.items())
                if (!value.is_null()) types[kind + " " + key].insert(value.type_name());
        }
    }
    ASSERT_FALSE(types.empty());
    for (const auto& [field, seen] : types) EXPECT_EQ(seen.size(), 1u) << field;
    for (const char* field : {"scans scans bits", "scans TAP 0 tap", "scans TAP 0 idcode", "arm-dp MEM address",
                              "arm-dp MEM value", "arm-dp MEM size", "arm-dp DP waits", "eeprom EEPROM bytes"})
        EXPECT_EQ(types[field], (std::set<std::string>{"number"})) << field;
    EXPECT_EQ(types["scans scans tdi"], (std::set<std::string>{"string"}));
}

TEST(LayerCommand, OptionErrorsAreOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {IrScanDecode({"--layer", "memory"}),
         "--layer takes eeprom, scans, arm-dp, embeddedice, ejtag (or several, comma-separated) or none, not 'memory'"},
        {IrScanDecode({"--chain", "4,1"}),
         "--chain needs the IR lengths of the TAPs from TDO, 2 to 64 bits each, as 4,5; not '4,1'"},
        {IrScanDecode({"--layer", "eeprom"}), "the eeprom layer reads UNI/O frames, not those of JTAG"},
        {IrScanDecode({"--layer", "none", "--layers-only"}), "--layers-only needs a layer to show"},
        {{"decode", host_test::UnioPlugin(), host_test::FixturePath("unio.sr"), "--chain", "4"},
         "--chain describes a JTAG chain"},
    };
    for (const Case& c : cases) {
        host_test::HostRun run = RunHost(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.error;  // the command line is wrong
        EXPECT_EQ(run.err, "analyzer-host: " + c.error + "\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
