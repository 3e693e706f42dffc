// Output files written so that nothing is lost: each output goes to a temporary file in
// its target's folder, every write is checked, and only a complete file is renamed into
// place. On a failure, or when the run is interrupted (Ctrl-C), the old file stays as it
// was and no partial file is left. "-" names standard output.
#pragma once

#include <fstream>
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
// target of another output. Empty when all is well, else one line.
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
    const std::string& Target() const { return target_; }
    const std::string& TemporaryPath() const { return temporary_; }
    // The open temporary file; check it with Commit.
    std::ofstream& Stream() { return stream_; }
    // Closes the stream so that another writer (a plug-in's export) can fill the file.
    void CloseStream() { stream_.close(); }

    // Flushes and closes the stream (when open), checks that every write went through,
    // and renames the temporary file onto the target. Empty on success; else one line, and
    // the temporary file is gone.
    std::string Commit();
    void Discard();

private:
    std::string target_;
    std::string temporary_;
    int slot_ = -1;  // in the interrupt clean-up table
    std::ofstream stream_;
};

// Ctrl-C (and the other signals that end a process) removes every temporary file still
// open and ends the process with 130. Installed once by the command line.
void InstallInterruptCleanup();

// The system's reason for the last failed call, in words ("No space left on device").
std::string LastSystemError();

}  // namespace commands
