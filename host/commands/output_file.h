// Output files written so that nothing is lost: each output goes to a private temporary
// file in its target's folder (a new name, created exclusively, never through a link),
// every write is checked, and only complete files are renamed into place, all of a run's
// outputs together at its end. On a failure, or when the run is interrupted (Ctrl-C)
// before that end, every old file stays as it was and no partial file is left; an
// interrupt during the renames names the files already replaced. "-" names standard
// output.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace commands {

struct OutputTarget {
    std::string option;  // "--export", for messages
    std::string path;
};

// Checks every output before any work starts: a target must be "-" or a path whose folder
// exists, that is no folder, no device and no other file that is not a regular one, not
// read-only, not a file this run reads (the same file, under any name), and not the
// target of another output (compared by absolute, normal path, and by file identity where
// both exist). Empty when all is well, else one line.
std::string CheckOutputTargets(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // An output never committed is removed.
    ~OutputFile();

    // Creates the temporary file beside the target (a symbolic link's own target is the
    // file replaced). Empty on success, else one line.
    std::string Open(const std::string& target);
    // Creates a private file (owner only) in the system's temporary folder, for a writer
    // that needs a path although the output goes elsewhere (a plug-in's export to standard
    // output). It is never renamed: Discard, or the destructor, removes it.
    std::string OpenTemporary(const std::string& label);
    const std::string& Target() const { return target_; }
    const std::string& TemporaryPath() const { return temporary_; }
    // The open temporary file; check it with Commit.
    std::ofstream& Stream() { return stream_; }
    // Closes the stream so that another writer (a plug-in's export) can fill the file.
    void CloseStream() { stream_.close(); }

    // Flushes and closes the stream (when open) and checks that every write went through.
    // Empty on success; else one line, and the temporary file is gone.
    std::string Close();
    // Close, then the rename onto the target, as CommitTogether does for one file.
    std::string Commit();
    void Discard();

private:
    friend std::string CommitTogether(const std::vector<OutputFile*>& files);

    // Outputs written and closed, waiting for the run's CommitTogether.
    using PendingFiles = std::vector<std::unique_ptr<OutputFile>>;
    std::string Create(const std::filesystem::path& folder, const std::string& prefix, bool ownerOnly);
    std::string Rename();

    std::string target_;
    std::string shownName_;  // the target as given, for messages
    std::string temporary_;
    int slot_ = -1;  // in the interrupt clean-up table
    std::ofstream stream_;
};

// Closes every file (a write that failed replaces nothing), then renames them onto their
// targets in order. An interrupt during the renames stops them after the current one and
// ends the run with the names of the files replaced; a rename that fails stops them too,
// and its line names the files already replaced. Empty on success, else one line.
std::string CommitTogether(const std::vector<OutputFile*>& files);

// Outputs written and closed, waiting for the run's CommitTogether.
using PendingFiles = std::vector<std::unique_ptr<OutputFile>>;

// Ctrl-C (and the other signals that end a process) removes every temporary file still
// open, says which outputs were already replaced (none, before the run's outputs are
// committed) and ends the process with 130. Installed once by the command line.
void InstallInterruptCleanup();

// The system's reason for the last failed call, in words ("No space left on device").
std::string LastSystemError();

}  // namespace commands
