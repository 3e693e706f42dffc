// Standard output through a buffer of our own: whole blocks per system call (a console or
// another character device otherwise gets one call per byte), and a failed write kept, so
// that a run whose output was lost does not end as a success. A reader that went away
// (a closed pipe, as with `| head`) is no failure: the rest is dropped quietly.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace commands {

class StandardOutputBuffer : public std::streambuf {
public:
    StandardOutputBuffer();
    ~StandardOutputBuffer() override;
    // True when a write failed for another reason than a reader that went away.
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // Writes bytes as they are from now on: a file's contents (--svg -) keep their line
    // ends, where text lines otherwise end in CR LF on Windows.
    void KeepLineEnds() {
        Drain();
        keepLineEnds_ = true;
    }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    bool Drain();

    static constexpr size_t Capacity = 1 << 16;
    char buffer_[Capacity];
    bool failed_ = false;
    bool readerGone_ = false;
    bool keepLineEnds_ = false;
    std::string error_;
};

// KeepLineEnds on out's buffer when it is standard output's own (else nothing to do).
void KeepLineEnds(std::ostream& out);

// Windows consoles: UTF-8 output, and the escape sequences the progress line uses. True
// when standard error takes those sequences (always, elsewhere).
bool PrepareConsole();

}  // namespace commands
