#include "commands/standard_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace commands {

StandardOutputBuffer::StandardOutputBuffer() {
#if !defined(_WIN32)
    // A closed pipe shows as EPIPE on the write instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    setp(buffer_, buffer_ + Capacity);
}

// The result of this last Drain is lost, so flush the stream before asking Failed.
StandardOutputBuffer::~StandardOutputBuffer() { Drain(); }

bool StandardOutputBuffer::Drain() {
    const char* next = pbase();
    const char* end = pptr();
    setp(buffer_, buffer_ + Capacity);
    if (failed_ || readerGone_) return !failed_;
#if defined(_WIN32)
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    // Text lines end in CR LF, as the C run-time's text mode writes them.
    std::string block;
    block.reserve(static_cast<size_t>(end - next) + 1024);
    for (const char* c = next; c < end; ++c) {
        if (*c == '\n' && !keepLineEnds_) block += '\r';
        block += *c;
    }
    const char* data = block.data();
    size_t left = block.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(left), &written, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) {
                readerGone_ = true;
                return true;
            }
            failed_ = true;
            char text[256] = {};
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
            error_ = text;
            while (!error_.empty() && (error_.back() == '\n' || error_.back() == '\r' || error_.back() == '.'))
                error_.pop_back();
            return false;
        }
        data += written;
        left -= written;
    }
#else
    while (next < end) {
        ssize_t written = write(1, next, static_cast<size_t>(end - next));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EPIPE) {
            readerGone_ = true;
            return true;
        }
        if (written <= 0) {
            failed_ = true;
            error_ = written < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        next += written;
    }
#endif
    return true;
}

// Called with a character when the buffer is full, or with eof to flush only. After Drain there is
// room for the character, and not_eof keeps the eof case from looking like a failure.
StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// Fills the buffer piece by piece: with 10 bytes free, 25 bytes go in as 10, a Drain, then 15. A
// short count tells the stream that Drain failed.
std::streamsize StandardOutputBuffer::xsputn(const char* text, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        std::streamsize room = epptr() - pptr();
        if (room == 0) {
            if (!Drain()) return done;
            continue;
        }
        std::streamsize step = count - done < room ? count - done : room;
        std::memcpy(pptr(), text + done, static_cast<size_t>(step));
        pbump(static_cast<int>(step));
        done += step;
    }
    return done;
}

int StandardOutputBuffer::sync() { return Drain() ? 0 : -1; }

void KeepLineEnds(std::ostream& out) {
    out.flush();
    if (auto* buffer = dynamic_cast<StandardOutputBuffer*>(out.rdbuf())) buffer->KeepLineEnds();
}

bool PrepareConsole() {
#if defined(_WIN32)
    SetConsoleOutputCP(CP_UTF8);
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Fails when standard error is not a console, such as a file or a pipe, so no escape sequences
    // are promised there.
    if (!GetConsoleMode(handle, &mode)) return false;
    constexpr DWORD VirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    if (mode & VirtualTerminal) return true;
    return SetConsoleMode(handle, mode | VirtualTerminal) != 0;
#else
    return true;
#endif
}

}  // namespace commands
