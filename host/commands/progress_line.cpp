/*
 * Draws a status text repeatedly over one terminal line. Import and Decode first ask Due whether
 * enough time has passed, then format their numbers and hand the text to Draw, which remembers its
 * length so that the next Draw or Finish can wipe what is left over. Whether wiping uses an escape
 * sequence or spaces is one setting shared by all ProgressLine objects.
 */
#include "commands/progress_line.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace commands {
namespace {
bool escapesWork = true;
}

void ProgressLine::SetEscapesWork(bool work) { escapesWork = work; }

bool StandardErrorIsTerminal(const std::ostream& err) {
    // Compares addresses, so any other stream, such as a string stream, gets no progress line even
    // when the process has a terminal.
    if (&err != &std::cerr) return false;
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled)
    : err_(err), enabled_(enabled), start_(std::chrono::steady_clock::now()), last_(start_) {}

bool ProgressLine::Due() {
    if (!enabled_) return false;
    auto now = std::chrono::steady_clock::now();
    // last_ begins as the construction time, so work shorter than 100 ms draws nothing. A refused
    // call leaves last_ alone.
    if (now - last_ < std::chrono::milliseconds(100)) return false;
    last_ = now;
    return true;
}

void ProgressLine::Draw(const std::string& text) {
    // Without the escape, spaces cover the tail of a longer earlier text: 60 characters followed
    // by 55 need 5 spaces.
    if (escapesWork) err_ << "\r" << text << "\x1b[K" << std::flush;
    else
        err_ << "\r" << text << std::string(drawnLength_ > text.size() ? drawnLength_ - text.size() : 0, ' ')
             << std::flush;
    drawnLength_ = text.size();
    drawn_ = true;
}

namespace {
std::string Rate(double amount, double seconds, const char* unit) {
    char text[64];
    // No elapsed time gives a rate of 0 instead of a division by zero. The prefixes are decimal:
    // 2,500,000 bytes in one second become "2.5 MB/s".
    double rate = seconds > 0 ? amount / seconds : 0;
    const char* prefix = "";
    if (rate >= 1e9) rate /= 1e9, prefix = "G";
    else if (rate >= 1e6) rate /= 1e6, prefix = "M";
    else if (rate >= 1e3) rate /= 1e3, prefix = "k";
    std::snprintf(text, sizeof text, "%.1f %s%s/s", rate, prefix, unit);
    return text;
}
double Percent(uint64_t done, uint64_t total) { return total ? 100.0 * static_cast<double>(done) / total : 0.0; }
}  // namespace

void ProgressLine::Import(uint64_t bytesDone, uint64_t bytesTotal) {
    if (!Due()) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char text[160];
    std::snprintf(text, sizeof text, "importing: %5.1f %% of the file, %s", Percent(bytesDone, bytesTotal),
                  Rate(static_cast<double>(bytesDone), seconds, "B").c_str());
    Draw(text);
}

// Takes sample as the count done since the start: 2,500,000 of 10,000,000 after 0.5 s shows 25.0 %
// and 5.0 Msamples/s.
void ProgressLine::Decode(uint64_t sample, uint64_t endSample, uint64_t frames) {
    if (!Due()) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char text[160];
    std::snprintf(text, sizeof text, "decoding: %5.1f %% of the capture, %llu frames, %s", Percent(sample, endSample),
                  static_cast<unsigned long long>(frames),
                  Rate(static_cast<double>(sample), seconds, "samples").c_str());
    Draw(text);
}

void ProgressLine::Finish() {
    // Makes the destructor's call harmless after an explicit Finish, and prints nothing when no
    // line was ever drawn.
    if (!drawn_) return;
    if (escapesWork) err_ << "\r\x1b[K" << std::flush;
    else err_ << "\r" << std::string(drawnLength_, ' ') << "\r" << std::flush;
    drawn_ = false;
    drawnLength_ = 0;
}

}  // namespace commands
