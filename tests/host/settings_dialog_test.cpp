// The settings dialogs as the host reads them from the blocks, choices written into the
// controls, refusals, and stored settings round-tripped through files by analyzer-host.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commands/settings_choices.h"
#include "contract/analyzer_object.h"
#include "contract/plugin_library.h"
#include "contract/settings_object.h"
#include "host_test_environment.h"

namespace {

// What a control should show. The kind decides which fields count: for kind 1, a channel,
// noChannelAllowed is compared, and for kind 2, a list, choiceNames and selected are. The fields
// that do not apply are filled with placeholders in the tables below and never looked at.
struct ExpectedControl {
    int32_t kind;
    std::string title;
    std::string tooltip;
    bool noChannelAllowed;
    std::vector<std::string> choiceNames;
    double selected;
};

// A loaded plugin with one analyzer and its settings, for the length of a test. The member order
// matters: members are destroyed in reverse, so library goes last, after the two wrappers that
// refer to objects made by the plugin.
struct Dialog {
    contract::PluginLibrary library;
    std::unique_ptr<contract::AnalyzerObject> analyzer;
    std::unique_ptr<contract::SettingsObject> settings;

    explicit Dialog(const std::string& path) {
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor. A failed load is therefore reported, but the lines below still
        // run.
        EXPECT_EQ(library.Load(path), "");
        analyzer = std::make_unique<contract::AnalyzerObject>(library.CreateAnalyzer());
        settings = std::make_unique<contract::SettingsObject>(analyzer->SettingsObject());
    }
    // The body of a destructor runs before any member is destroyed, so the library is still loaded
    // and the analyzer wrapper can still give its object when the plugin is asked to destroy it.
    ~Dialog() { library.DestroyAnalyzer(analyzer->Object()); }
};

// The position of a name is the value its choice must have, so the order is part of the
// expectation: Run-Test/Idle is 1, the initial selection, and Shift-IR is 11, the number the later
// tests look for.
std::vector<std::string> TapNames() {
    return {"Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",     "Shift-DR",   "Exit1-DR",
            "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
            "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR"};
}

// Compares a dialog with its table control by control, in order. It expects an untouched dialog:
// each channel control must still be at no channel.
void ExpectControls(const std::vector<contract::ControlView>& controls, const std::vector<ExpectedControl>& expected) {
    // Guards the indexing below. A fatal failure leaves only this helper, and the calling test
    // goes on with its own checks.
    ASSERT_EQ(controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(controls[i].kind, expected[i].kind);
        EXPECT_EQ(controls[i].title, expected[i].title);
        EXPECT_EQ(controls[i].tooltip, expected[i].tooltip);
        if (expected[i].kind == 1) {
            EXPECT_EQ(controls[i].noChannelAllowed, expected[i].noChannelAllowed);
            EXPECT_TRUE(contract::IsNoChannel(controls[i].channel));
        }
        if (expected[i].kind == 2) {
            std::vector<std::string> names;
            for (size_t c = 0; c < controls[i].choices.size(); ++c) {
                names.push_back(controls[i].choices[c].name);
                // Choice values must run 0, 1, 2 in list order, which is what lets the expected
                // selection be written as an index into the names.
                EXPECT_EQ(controls[i].choices[c].value, static_cast<double>(c));
            }
            EXPECT_EQ(names, expected[i].choiceNames);
            EXPECT_EQ(controls[i].selectedValue, expected[i].selected);
        }
    }
}

TEST(SettingsDialog, UnioDialogFromTheBlocks) {
    Dialog dialog(host_test::UnioPlugin());
    ExpectControls(dialog.settings->Controls(), {{1, "SCIO", "SCIO", false, {}, 0}});
    auto channels = dialog.settings->ReportedChannels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].label, "SCIO");
    // Nothing has been chosen or applied yet, so the channel is reported by its label but not as
    // used.
    EXPECT_FALSE(channels[0].used);
    auto choices = dialog.settings->ExportChoices();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].id, 0u);
    EXPECT_EQ(choices[0].text, "Export as text/csv file");
    auto types = dialog.settings->ExportFileTypes();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].name + "/" + types[0].extension, "text/txt");
    EXPECT_EQ(types[1].name + "/" + types[1].extension, "csv/csv");
}

TEST(SettingsDialog, JtagDialogFromTheBlocks) {
    Dialog dialog(host_test::JtagPlugin());
    std::vector<std::string> orders = {"Most significant bit first", "Least significant bit first"};
    // TMS and TCK are the two channels that may not be left at none, and the tests of refused
    // choices below rely on that. The lists start at Run-Test/Idle and at most significant bit
    // first.
    ExpectControls(dialog.settings->Controls(),
                   {{1, "TMS", "JTAG Test mode select", false, {}, 0},
                    {1, "TCK", "JTAG Test clock", false, {}, 0},
                    {1, "TDI", "JTAG Test data input", true, {}, 0},
                    {1, "TDO", "JTAG Test data output", true, {}, 0},
                    {1, "TRST", "JTAG Test reset", true, {}, 0},
                    {2, "TAP initial state", "JTAG TAP controller initial state", false, TapNames(), 1.0},
                    {2, "Shift-IR bit order", "Instruction register shift bit order", false, orders, 0.0},
                    {2, "Shift-DR bit order", "Data register shift bit order", false, orders, 0.0}});
    std::vector<std::string> labels;
    for (const auto& channel : dialog.settings->ReportedChannels()) {
        labels.push_back(channel.label);
        EXPECT_FALSE(channel.used);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"TMS", "TCK", "TDI", "TDO", "TRST"}));
    auto types = dialog.settings->ExportFileTypes();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].name + "/" + types[0].extension, "csv/csv");
    EXPECT_EQ(types[1].name + "/" + types[1].extension, "text/txt");
}

// Choices by title land in the controls' blocks; ApplyInterfaces then takes them.
TEST(SettingsDialog, ChoicesWrittenIntoTheBlocksAreTaken) {
    Dialog dialog(host_test::JtagPlugin());
    // The spellings vary on purpose of coverage: a title in lower case, a choice by name in lower
    // case, a choice by its number, and a channel set to none must each be accepted.
    for (const char* assignment :
         {"TMS=4", "tck=5", "TDI=none", "TDO=9", "TAP initial state=shift-ir", "Shift-DR bit order=1"})
        ASSERT_EQ(commands::ApplyChoice(*dialog.settings, assignment), "") << assignment;
    // Read afresh, so the values come back out of the blocks. The indexes follow the dialog's
    // order: 0 to 4 are TMS, TCK, TDI, TDO and TRST, 5 is the TAP state, and 7 is the Shift-DR bit
    // order.
    auto controls = dialog.settings->Controls();
    EXPECT_EQ(controls[0].channel.channelIndex, 4u);
    EXPECT_EQ(controls[1].channel.channelIndex, 5u);
    EXPECT_TRUE(contract::IsNoChannel(controls[2].channel));
    // "shift-ir" is the twelfth name of the list, hence the value 11.
    EXPECT_EQ(controls[5].selectedValue, 11.0);
    EXPECT_EQ(controls[7].selectedValue, 1.0);
    ASSERT_TRUE(dialog.settings->ApplyInterfaces()) << dialog.settings->ErrorText();
    auto channels = dialog.settings->ReportedChannels();
    ASSERT_EQ(channels.size(), 5u);
    EXPECT_EQ(channels[0].channel.channelIndex, 4u);
    EXPECT_TRUE(channels[0].used);
    EXPECT_FALSE(channels[2].used);  // TDI left at none
    EXPECT_EQ(channels[3].channel.channelIndex, 9u);
    EXPECT_TRUE(channels[3].used);
}

// An assignment that must be refused and a part of the message it must give. The message is
// searched for, not compared whole, so a case may quote just the telling piece.
struct BadChoice {
    const char* assignment;
    const char* message;
};

TEST(SettingsDialog, ImpossibleChoicesSayWhatIsPossible) {
    Dialog dialog(host_test::JtagPlugin());
    // 16 is one past the end for both channels and TAP states, which run from 0 to 15. "TMS=none"
    // is refused because that channel is required, while the message for TDI offers none as a way
    // out.
    const BadChoice cases[] = {
        {"TMX=1", "no setting \"TMX\"; settings: \"TMS\", \"TCK\", \"TDI\", \"TDO\", \"TRST\", \"TAP initial state\""},
        {"TMS=16", "'16' is not a channel for \"TMS\": give 0 to 15"},
        {"TMS=none", "setting \"TMS\" needs a channel: give 0 to 15"},
        {"TDI=x", "give 0 to 15 or none"},
        {"TAP initial state=Shift-XR", "choices: Test-Logic-Reset (0), Run-Test/Idle (1),"},
        {"TAP initial state=16", "'16' is not a choice"},
        {"TMS", "--set needs TITLE=VALUE"},
    };
    for (const BadChoice& bad : cases) {
        std::string error = commands::ApplyChoice(*dialog.settings, bad.assignment);
        EXPECT_NE(error.find(bad.message), std::string::npos) << bad.assignment << " gave: " << error;
    }
    // The cases share one dialog, so this shows that no refused assignment left a channel behind
    // in the blocks.
    for (const auto& control : dialog.settings->Controls()) {
        if (control.kind == 1) {
            EXPECT_TRUE(contract::IsNoChannel(control.channel)) << control.title;
        }
    }
}

// Refusals reach the user as the settings' own error text and a non-zero exit.
TEST(SettingsCommandLine, RefusalPrintsTheSettingsErrorText) {
    struct Refusal {
        std::vector<std::string> sets;
        const char* message;
    };
    // Each assignment here is acceptable by itself and the combination is what gets refused: first
    // TCK is missing, then TCK and TDO are both on channel 1.
    const Refusal cases[] = {
        {{"TMS=0"}, "Please select inputs for TMS and TCK channels."},
        {{"TMS=0", "TCK=1", "TDO=1"}, "Please select different channels for each input."},
    };
    for (const Refusal& refusal : cases) {
        std::vector<std::string> arguments = {"info", host_test::JtagPlugin()};
        for (const std::string& set : refusal.sets) arguments.insert(arguments.end(), {"--set", set});
        host_test::HostRun run = host_test::RunHost(arguments);
        EXPECT_EQ(run.exitCode, 1);
        // The whole of stderr is compared, so any further line of output would fail the test too.
        EXPECT_EQ(run.err, std::string("analyzer-host: the settings were refused: ") + refusal.message + "\n");
    }
}

// Uses EXPECT because a function that returns a value cannot contain a fatal assertion. After a
// failed read the caller's comparison still runs on whatever bytes came back.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(commands::ReadFileBytes(path, bytes, 4096)) << path;
    return bytes;
}

// Appends the word lowest byte first, whatever the byte order of the machine: 11 becomes 0B 00 00
// 00.
void PutWord(std::vector<uint8_t>& bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

TEST(SettingsCommandLine, JtagSettingsRoundTripThroughFiles) {
    std::string first = host_test::ScratchPath("jtag settings.bin");
    std::string second = host_test::ScratchPath("jtag settings again.bin");
    host_test::HostRun save =
        host_test::RunHost({"info", host_test::JtagPlugin(), "--set", "TMS=3", "--set", "TCK=5", "--set", "TDI=7",
                            "--set", "TAP initial state=Shift-IR", "--set",
                            "Shift-DR bit order=Least significant bit first", "--save-settings", first});
    ASSERT_EQ(save.exitCode, 0) << save.err;

    std::vector<uint8_t> expected;
    // Two words for each channel in dialog order: 3, 5 and 7 are each followed by 0, and TDO and
    // TRST, which were never set, are all ones. Then come the three lists: 11 for Shift-IR, 0 for
    // the untouched Shift-IR order, and 1 for least significant bit first. Thirteen words make the
    // 52 bytes that the file error test expects.
    for (uint32_t word : {3u, 0u, 5u, 0u, 7u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 11u, 0u, 1u})
        PutWord(expected, word);
    EXPECT_EQ(FileBytes(first), expected);

    // No --set is given here, so the values printed and saved again can only have come from the
    // first file.
    host_test::HostRun restore = host_test::RunHost(
        {"info", host_test::JtagPlugin(), "--settings", first, "--save-settings", second, "--verbose"});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_NE(restore.out.find("\"TMS\", tooltip \"JTAG Test mode select\"\n     channel: channel 3"),
              std::string::npos);
    EXPECT_NE(restore.out.find("* 11 \"Shift-IR\""), std::string::npos) << restore.out;
    EXPECT_NE(restore.out.find("\"TDI\": channel 7, used: yes"), std::string::npos) << restore.out;
    // Loading and saving must reproduce the blob byte for byte, including the words of the
    // channels left unset.
    EXPECT_EQ(FileBytes(second), expected);
}

TEST(SettingsCommandLine, UnioSettingsRoundTripThroughFiles) {
    std::string path = host_test::ScratchPath("unio settings.bin");
    host_test::HostRun save =
        host_test::RunHost({"info", host_test::UnioPlugin(), "--set", "SCIO=2", "--save-settings", path});
    ASSERT_EQ(save.exitCode, 0) << save.err;
    // This blob starts with a zero-terminated text of 19 bytes, followed by two words for the one
    // channel. That makes 27 bytes, the size named in the file error test.
    std::vector<uint8_t> expected = {'V', 'o', 'r', 'l', 'i', 'x', 'U', 'n', 'i', 'o',
                                     'A', 'n', 'a', 'l', 'y', 'z', 'e', 'r', 0};
    PutWord(expected, 2);
    PutWord(expected, 0);
    EXPECT_EQ(FileBytes(path), expected);

    host_test::HostRun restore = host_test::RunHost({"info", host_test::UnioPlugin(), "--settings", path, "--verbose"});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_NE(restore.out.find("\"SCIO\": channel 2, used: yes"), std::string::npos) << restore.out;
}

TEST(SettingsCommandLine, SettingsFileErrors) {
    std::string big = host_test::ScratchPath("too big.bin");
    // One byte more than the 1024 a blob may have, the smallest file that is too big.
    host_test::WriteTextFile(big, std::string(1025, 'x'));
    std::string notes = host_test::ScratchPath("notes.txt");
    host_test::WriteTextFile(notes, "TMS on 2, TCK on 3; ask about TRST\n");
    std::string jtagBlob = host_test::ScratchPath("jtag blob.bin");
    // Saved with no --set at all: a well-formed file, but of the other analyzer, so its 52 bytes
    // must be refused where 27 are expected.
    ASSERT_EQ(host_test::RunHost({"info", host_test::JtagPlugin(), "--save-settings", jtagBlob}).exitCode, 0);
    struct Case {
        const char* plugin;
        std::string file;
        std::string message;
    };
    // The message for the notes file gives its exact size, 35 bytes with the newline, so editing
    // that text means changing the number here.
    std::vector<Case> cases = {
        {"unio", big, "holds more than the 1024 bytes a settings blob can have"},
        {"unio", host_test::ScratchPath("absent.bin"), "cannot read settings file"},
        {"unio", host_test::ScratchPath(""), "it is a folder"},
        {"jtag", notes, notes + " is not a settings file of the JTAG analyzer (52 bytes expected, not 35)"},
        {"unio", jtagBlob, " is not a settings file of the UNI/O analyzer (27 bytes expected, not 52)"},
    };
#if !defined(_WIN32)
    // An endless device is read no further than a blob can be.
    cases.push_back({"unio", "/dev/zero", "holds more than the 1024 bytes a settings blob can have"});
#endif
    // The plugin field is a tag: "unio" picks one plugin and anything else the other.
    for (const Case& c : cases) {
        host_test::HostRun run = host_test::RunHost(
            {"info", std::string(c.plugin) == "unio" ? host_test::UnioPlugin() : host_test::JtagPlugin(), "--settings",
             c.file});
        EXPECT_EQ(run.exitCode, 1) << c.file;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A single line on stderr: the file error must not be followed by further complaints.
        EXPECT_EQ(host_test::Lines(run.err).size(), 1u) << run.err;
    }
}

}  // namespace
