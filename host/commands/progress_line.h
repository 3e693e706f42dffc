// The progress line of a long import or decode, drawn over itself on standard error
// while that is a terminal (and not at all otherwise): percent done, frames so far and
// the rate, at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace commands {

// True when err is the process's standard error and that is a terminal.
bool StandardErrorIsTerminal(const std::ostream& err);

class ProgressLine {
public:
    ProgressLine(std::ostream& err, bool enabled);
    ~ProgressLine() { Finish(); }
    bool Enabled() const { return enabled_; }
    void Import(uint64_t bytesDone, uint64_t bytesTotal);
    void Decode(uint64_t sample, uint64_t endSample, uint64_t frames);
    // Clears the line.
    void Finish();
    // Whether standard error takes the escape sequence that clears to the end of the line;
    // without it the line is cleared with spaces.
    static void SetEscapesWork(bool work);

private:
    bool Due();
    void Draw(const std::string& text);

    std::ostream& err_;
    bool enabled_;
    bool drawn_ = false;
    size_t drawnLength_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace commands
