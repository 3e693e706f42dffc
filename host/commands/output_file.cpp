#include "commands/output_file.h"

#include "native/native_path.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace commands {
namespace fs = std::filesystem;

namespace {

// Temporary files to remove when a signal ends the process: filled before `used` is set,
// read by the handler with nothing but async-signal-safe calls.
struct CleanupSlot {
    volatile std::sig_atomic_t used;
    char path[4096];
};
CleanupSlot cleanupSlots[16];

int RegisterCleanup(const std::string& path) {
    if (path.size() >= sizeof cleanupSlots[0].path) return -1;
    for (int i = 0; i < 16; ++i) {
        if (cleanupSlots[i].used) continue;
        std::memcpy(cleanupSlots[i].path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        cleanupSlots[i].used = 1;
        return i;
    }
    return -1;
}

void UnregisterCleanup(int& slot) {
    if (slot >= 0) cleanupSlots[slot].used = 0;
    slot = -1;
}

void RemoveRegisteredFiles() {
    for (CleanupSlot& slot : cleanupSlots) {
        if (!slot.used) continue;
        native::RemoveFile(slot.path);
    }
}

constexpr char InterruptedText[] = "\nanalyzer-host: interrupted; no output file was changed\n";

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD) {
    RemoveRegisteredFiles();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), InterruptedText, sizeof InterruptedText - 1, &written, nullptr);
    _exit(130);
}
#else
void OnSignal(int) {
    RemoveRegisteredFiles();
    ssize_t ignored = write(2, InterruptedText, sizeof InterruptedText - 1);
    (void)ignored;
    _exit(130);
}
#endif

bool ReadOnly(const fs::file_status& status) {
    using fs::perms;
    return (status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
}

std::string Described(const OutputTarget& output) { return output.option + " " + output.path; }

// The name two outputs compare by: the file itself where it exists, else the path made
// absolute with its folder's links resolved.
fs::path Identity(const std::string& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(native::PathOf(path), error);
    return error ? fs::absolute(native::PathOf(path), error) : canonical;
}

int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Creates the file only when nothing stands at the path yet.
bool CreateExclusive(const std::string& path) {
#if defined(_WIN32)
    int fd = _wopen(native::Wide(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    _close(fd);
#else
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
#endif
    return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExW(native::Wide(from).c_str(), native::Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

std::string LastSystemError() {
#if defined(_WIN32)
    DWORD code = GetLastError();
    if (errno == 0 && code != 0) {
        char text[256] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                       nullptr);
        std::string message(text);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
            message.pop_back();
        return message;
    }
#endif
    return errno ? std::strerror(errno) : "unknown error";
}

std::string CheckOutputTargets(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs) {
    const OutputTarget* standardOutput = nullptr;
    std::vector<std::pair<fs::path, const OutputTarget*>> seen;
    for (const OutputTarget& output : outputs) {
        if (output.path.empty()) continue;
        if (output.path == "-") {
            if (standardOutput)
                return Described(*standardOutput) + " and " + output.option + " both write to standard output";
            standardOutput = &output;
            continue;
        }
        std::error_code error;
        const fs::path path = native::PathOf(output.path);
        const fs::file_status status = fs::status(path, error);
        if (fs::exists(status)) {
            if (fs::is_directory(status)) return Described(output) + " is a folder, not a file";
            if (!fs::is_regular_file(status)) return Described(output) + " is not a regular file";
            if (ReadOnly(status)) return Described(output) + " is read-only";
            for (const std::string& input : inputs) {
                std::error_code same;
                if (!input.empty() && fs::equivalent(path, native::PathOf(input), same) && !same)
                    return Described(output) + " is " + input + ", which this run reads";
            }
        } else {
            fs::path folder = path.parent_path();
            if (folder.empty()) folder = ".";
            if (!fs::is_directory(folder, error))
                return Described(output) + ": there is no folder " + native::TextOf(folder);
        }
        const fs::path identity = Identity(output.path);
        for (const auto& [other, owner] : seen) {
            std::error_code same;
            if (other == identity || (fs::equivalent(other, identity, same) && !same))
                return Described(*owner) + " and " + Described(output) + " name the same file";
        }
        seen.emplace_back(identity, &output);
    }
    return {};
}

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Open(const std::string& target) {
    Discard();
    std::error_code error;
    target_ = target;
    if (fs::is_symlink(fs::symlink_status(native::PathOf(target), error))) {
        target_ = native::TextOf(fs::canonical(native::PathOf(target), error));
        if (error) return "cannot follow the link " + target + ": " + error.message();
    }
    fs::path folder = native::PathOf(target_).parent_path();
    const std::string base = native::TextOf(native::PathOf(target_).filename());
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            "." + base + "." + std::to_string(ProcessId()) + "-" + std::to_string(++counter) + ".partial";
        const std::string candidate = folder.empty() ? name : native::TextOf(folder / native::PathOf(name));
        // Registered for removal before it exists: a signal between the two steps would
        // otherwise leave the file behind.
        slot_ = RegisterCleanup(candidate);
        errno = 0;
        if (CreateExclusive(candidate)) {
            temporary_ = candidate;
            stream_.open(native::PathOf(temporary_), std::ios::binary | std::ios::trunc);
            if (!stream_) {
                std::string reason = LastSystemError();
                Discard();
                return "cannot write " + target + ": " + reason;
            }
            return {};
        }
        const int failure = errno;
        UnregisterCleanup(slot_);
        errno = failure;
        if (errno != EEXIST) return "cannot write " + target + ": " + LastSystemError();
    }
    return "cannot write " + target + ": no free temporary name in its folder";
}

std::string OutputFile::Commit() {
    if (temporary_.empty()) return "cannot write " + target_ + ": it was not opened";
    errno = 0;
    if (stream_.is_open()) {
        stream_.flush();
        const bool written = static_cast<bool>(stream_);
        stream_.close();
        if (!written || !stream_) {
            std::string reason = LastSystemError();
            Discard();
            return "cannot write " + target_ + ": " + reason;
        }
    }
#if !defined(_WIN32)
    // A replaced file keeps its permissions.
    struct stat existing;
    if (stat(target_.c_str(), &existing) == 0) chmod(temporary_.c_str(), existing.st_mode & 07777);
#endif
    if (!RenameOver(temporary_, target_)) {
        std::string reason = LastSystemError();
        Discard();
        return "cannot write " + target_ + ": " + reason;
    }
    temporary_.clear();
    UnregisterCleanup(slot_);
    return {};
}

void OutputFile::Discard() {
    if (stream_.is_open()) stream_.close();
    if (!temporary_.empty()) native::RemoveFile(temporary_.c_str());
    temporary_.clear();
    UnregisterCleanup(slot_);
}

void InstallInterruptCleanup() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

}  // namespace commands
