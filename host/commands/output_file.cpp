#include "commands/output_file.h"

#include "native/native_path.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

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

// Temporary files to remove when a signal ends the process, and the targets already
// replaced, for its message: filled before `state` is set, read by the handler with
// nothing but async-signal-safe calls.
enum SlotState : int { SlotFree = 0, SlotTemporary = 1, SlotReplaced = 2 };
struct CleanupSlot {
    volatile std::sig_atomic_t state;
    char temporary[4096];
    char target[4096];  // as the user gave it; empty for a file never renamed
};
constexpr int SlotCount = 16;
CleanupSlot cleanupSlots[SlotCount];

// The renames and an interrupt exclude each other: an interrupt while they run only asks
// them to stop, and the one that claims the process ends it.
enum CommitPhase : int { PhaseOpen = 0, PhaseRenaming = 1, PhaseEnding = 2 };
std::atomic<int> commitPhase{PhaseOpen};
std::atomic<int> interruptAsked{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler needs lock-free atomics");

int RegisterCleanup(const std::string& temporary, const std::string& target) {
    if (temporary.size() >= sizeof cleanupSlots[0].temporary || target.size() >= sizeof cleanupSlots[0].target)
        return -1;
    for (int i = 0; i < SlotCount; ++i) {
        if (cleanupSlots[i].state != SlotFree) continue;
        std::memcpy(cleanupSlots[i].temporary, temporary.c_str(), temporary.size() + 1);
        std::memcpy(cleanupSlots[i].target, target.c_str(), target.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        cleanupSlots[i].state = SlotTemporary;
        return i;
    }
    return -1;
}

void UnregisterCleanup(int& slot) {
    if (slot >= 0) cleanupSlots[slot].state = SlotFree;
    slot = -1;
}

void WriteError(const char* text, size_t length) {
#if defined(_WIN32)
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
#else
    ssize_t ignored = write(2, text, length);
    (void)ignored;
#endif
}

void WriteError(const char* text) { WriteError(text, std::strlen(text)); }

// Removes every temporary file, says what was replaced and ends the process; called by the
// one that claimed the end (PhaseEnding).
[[noreturn]] void EndInterrupted() {
    bool anyReplaced = false;
    for (CleanupSlot& slot : cleanupSlots) {
        if (slot.state == SlotTemporary) {
            native::RemoveFile(slot.temporary);
        } else if (slot.state == SlotReplaced) {
            WriteError(anyReplaced ? ", " : "\nanalyzer-host: interrupted; these outputs were already replaced: ");
            WriteError(slot.target);
            anyReplaced = true;
        }
    }
    WriteError(anyReplaced ? "; no other output file was changed\n"
                           : "\nanalyzer-host: interrupted; no output file was changed\n");
    _exit(130);
}

// A waiting thread while another one ends the process.
[[noreturn]] void WaitForTheEnd() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// True when the interrupt was left to the renames running (they stop and end the run).
bool HandleInterrupt() {
    int expected = PhaseOpen;
    if (commitPhase.compare_exchange_strong(expected, PhaseEnding)) EndInterrupted();
    if (expected == PhaseRenaming) interruptAsked.store(1);
    return true;
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD) { return HandleInterrupt() ? TRUE : FALSE; }
#else
void OnSignal(int) { HandleInterrupt(); }
#endif

// True only when nobody has a write bit: 0444 counts as read-only, 0644 does not, whoever owns the
// file.
bool ReadOnly(const fs::file_status& status) {
    using fs::perms;
    return (status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
}

std::string Described(const OutputTarget& output) { return output.option + " " + output.path; }

// The name two outputs compare by: the path made absolute, the links of its existing part
// resolved, and made normal ("sub/../out.x" is "out.x"). Windows names compare without case.
fs::path Identity(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(native::PathOf(path), error);
    if (error) absolute = native::PathOf(path);
    fs::path canonical = fs::weakly_canonical(absolute, error);
    fs::path normal = (error ? absolute : canonical).lexically_normal();
#if defined(_WIN32)
    std::wstring name = normal.wstring();
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    normal = fs::path(name);
#endif
    return normal;
}

int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Creates the file only when nothing stands at the path yet, not even a link; a private
// one for its owner alone.
bool CreateExclusive(const std::string& path, bool ownerOnly) {
#if defined(_WIN32)
    (void)ownerOnly;
    int fd = _wopen(native::Wide(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    _close(fd);
#else
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, ownerOnly ? 0600 : 0666);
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

// Part of a temporary name that another process cannot foresee.
std::string UnforeseenPart() {
    static std::mt19937 generator = [] {
        std::seed_seq seed{static_cast<unsigned>(ProcessId()),
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                           static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()), [] {
                               try {
                                   return std::random_device{}();
                               } catch (const std::exception&) {
                                   return 0u;
                               }
                           }()};
        return std::mt19937(seed);
    }();
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
    return text;
}

}  // namespace

std::string LastSystemError() {
#if defined(_WIN32)
    DWORD code = GetLastError();
    // errno has priority; the Windows code counts only while errno is 0, which is why Open and
    // Commit clear errno before the calls they report on.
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
        } else if (fs::is_symlink(fs::symlink_status(path, error))) {
            // Where such a link leads is not this run's to choose.
            return Described(output) + " is a link to a file that does not exist";
        } else {
            fs::path folder = path.parent_path();
            if (folder.empty()) folder = ".";
            if (!fs::is_directory(folder, error))
                return Described(output) + ": there is no folder " + native::TextOf(folder);
        }
        const fs::path identity = Identity(output.path);
        for (const auto& [other, owner] : seen) {
            std::error_code same, sameFolder;
            // A file not there yet: the same name in the same folder, reached by two paths.
            const bool inOneFolder = other.filename() == identity.filename() &&
                                     fs::equivalent(other.parent_path(), identity.parent_path(), sameFolder) &&
                                     !sameFolder;
            if (other == identity || (fs::equivalent(other, identity, same) && !same) || inOneFolder)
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
    shownName_ = target;
    if (fs::is_symlink(fs::symlink_status(native::PathOf(target), error))) {
        target_ = native::TextOf(fs::canonical(native::PathOf(target), error));
        if (error) return "cannot follow the link " + target + ": " + error.message();
    }
    return Create(native::PathOf(target_).parent_path(), "." + native::TextOf(native::PathOf(target_).filename()),
                  false);
}

std::string OutputFile::OpenTemporary(const std::string& label) {
    Discard();
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (error) return "cannot write " + label + ": there is no temporary folder (" + error.message() + ")";
    target_.clear();
    shownName_ = label;
    return Create(folder, ".analyzer-host", true);
}

std::string OutputFile::Create(const fs::path& folder, const std::string& prefix, bool ownerOnly) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + "." + std::to_string(ProcessId()) + "-" + std::to_string(++counter) + "-" +
                                 UnforeseenPart() + ".partial";
        const std::string candidate = folder.empty() ? name : native::TextOf(folder / native::PathOf(name));
        // Registered for removal before it exists: a signal between the two steps would
        // otherwise leave the file behind.
        slot_ = RegisterCleanup(candidate, shownName_);
        errno = 0;
        if (CreateExclusive(candidate, ownerOnly)) {
            temporary_ = candidate;
            stream_.open(native::PathOf(temporary_), std::ios::binary | std::ios::trunc);
            if (!stream_) {
                std::string reason = LastSystemError();
                Discard();
                return "cannot write " + shownName_ + ": " + reason;
            }
            return {};
        }
        const int failure = errno;
        UnregisterCleanup(slot_);
        errno = failure;
        if (errno != EEXIST) return "cannot write " + shownName_ + ": " + LastSystemError();
    }
    return "cannot write " + shownName_ + ": no free temporary name in its folder";
}

std::string OutputFile::Close() {
    if (temporary_.empty()) return "cannot write " + shownName_ + ": it was not opened";
    errno = 0;
    if (stream_.is_open()) {
        stream_.flush();
        const bool written = static_cast<bool>(stream_);
        stream_.close();
        if (!written || !stream_) {
            std::string reason = LastSystemError();
            Discard();
            return "cannot write " + shownName_ + ": " + reason;
        }
    }
    return {};
}

std::string OutputFile::Rename() {
    if (temporary_.empty() || target_.empty()) return "cannot write " + shownName_ + ": it was not opened";
#if !defined(_WIN32)
    // A replaced file keeps its permissions.
    struct stat existing;
    if (stat(target_.c_str(), &existing) == 0) chmod(temporary_.c_str(), existing.st_mode & 07777);
#endif
    errno = 0;
    if (!RenameOver(temporary_, target_)) {
        std::string reason = LastSystemError();
        Discard();
        return "cannot write " + shownName_ + ": " + reason;
    }
    temporary_.clear();
    // The slot now names a replaced file, for an interrupt's message.
    if (slot_ >= 0) cleanupSlots[slot_].state = SlotReplaced;
    slot_ = -1;
    return {};
}

std::string OutputFile::Commit() { return CommitTogether({this}); }

void OutputFile::Discard() {
    if (stream_.is_open()) stream_.close();
    if (!temporary_.empty()) native::RemoveFile(temporary_.c_str());
    temporary_.clear();
    UnregisterCleanup(slot_);
}

std::string CommitTogether(const std::vector<OutputFile*>& files) {
    auto discardAll = [&files] {
        for (OutputFile* file : files) file->Discard();
    };
    for (OutputFile* file : files) {
        std::string error = file->Close();
        if (!error.empty()) return discardAll(), error;
    }
    int expected = PhaseOpen;
    if (!commitPhase.compare_exchange_strong(expected, PhaseRenaming)) WaitForTheEnd();
    std::string error, replaced;
    for (OutputFile* file : files) {
        if (interruptAsked.load()) break;
        const std::string name = file->shownName_;
        error = file->Rename();
        if (!error.empty()) break;
        replaced += (replaced.empty() ? "" : ", ") + name;
    }
    commitPhase.store(PhaseOpen);
    if (interruptAsked.load()) {
        expected = PhaseOpen;
        if (commitPhase.compare_exchange_strong(expected, PhaseEnding)) EndInterrupted();
        WaitForTheEnd();
    }
    discardAll();
    if (!error.empty() && !replaced.empty()) error += "; already replaced: " + replaced;
    return error;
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
