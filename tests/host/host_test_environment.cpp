#include "host_test_environment.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "native/native_path.h"
#include "support/scratch_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace host_test {
namespace {

std::string ScratchDirectory() { return ScratchFolder(); }

// The counter goes up with each name, so the two streams of one run normally get different
// numbers, such as run0.out and run1.err.
std::string NextOutputName(const char* stream) {
    static std::atomic<int> counter{0};
    return ScratchPath("run" + std::to_string(counter++) + "." + stream);
}

#if defined(_WIN32)
// Quotes one argument for the C run-time's command-line parser.
std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            // Backslashes are held back, because how they must be written depends on the character
            // that follows the run.
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote itself, so \"
        // becomes \\\". Before other characters backslashes are literal and stay as they are.
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Caps the address space of a process not yet started: everything free is reserved
// except `budget` bytes, as RLIMIT_AS does elsewhere. Reserved pages cost no memory.
void CapAddressSpace(HANDLE process, uint64_t budget) {
    constexpr SIZE_T SmallHole = 1 << 20;
    std::vector<std::pair<void*, SIZE_T>> reserved;
    for (SIZE_T size = SIZE_T{1} << 30; size >= 64 * 1024; size /= 2) {
        while (void* block = VirtualAllocEx(process, nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
            reserved.emplace_back(block, size);
    }
    // Handed back: first the small holes between what is mapped already (the loader and
    // the system's own start-up find their room there), then large pieces for the rest,
    // so that the heaps have room in few pieces, much as under RLIMIT_AS.
    std::stable_sort(reserved.begin(), reserved.end(), [](const auto& a, const auto& b) {
        const bool smallA = a.second <= SmallHole, smallB = b.second <= SmallHole;
        return smallA != smallB ? smallA : smallA ? a.second < b.second : a.second > b.second;
    });
    uint64_t returned = 0;
    for (auto piece = reserved.begin(); piece != reserved.end() && returned < budget; ++piece) {
        if (piece->second <= SmallHole && returned >= budget / 4) continue;
        VirtualFreeEx(process, piece->first, 0, MEM_RELEASE);
        // A piece larger than what is left of the budget is handed back in part.
        const SIZE_T kept = static_cast<SIZE_T>(std::min<uint64_t>(piece->second, budget - returned));
        const SIZE_T granule = 64 * 1024;
        const SIZE_T handed = (kept + granule - 1) / granule * granule;
        if (handed < piece->second)
            VirtualAllocEx(process, static_cast<char*>(piece->first) + handed, piece->second - handed, MEM_RESERVE,
                           PAGE_NOACCESS);
        returned += handed;
    }
}

// A run that takes longer than this has hung (a crash dialog, a lost thread): it is ended
// so that the test fails instead of waiting for ever.
constexpr DWORD RunTimeLimitMilliseconds = 300 * 1000;

int Spawn(const std::string& executable, const std::vector<std::string>& arguments, const std::string& outPath,
          const std::string& errPath, const RunConditions& conditions = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out =
        CreateFileW(native::Wide(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err =
        CreateFileW(native::Wide(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    // Wide, so that the arguments reach the program as they are, whatever the code page.
    std::wstring commandLine = native::Wide(QuoteArgument(executable));
    for (const std::string& argument : arguments) commandLine += L" " + native::Wide(QuoteArgument(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    const DWORD flags = conditions.memoryLimit ? CREATE_SUSPENDED : 0;
    BOOL started = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                  &startup, &process);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) return -1;
    if (conditions.memoryLimit) {
        CapAddressSpace(process.hProcess, conditions.memoryLimit);
        ResumeThread(process.hThread);
    }
    if (WaitForSingleObject(process.hProcess, RunTimeLimitMilliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}
#else
int Spawn(std::string executable, const std::vector<std::string>& arguments, const std::string& outPath,
          const std::string& errPath, const RunConditions& conditions = {}) {
    std::vector<char*> argv;
    argv.push_back(executable.data());
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (conditions.fileSizeLimit) {
            // Writes past the limit then fail with EFBIG, as on a full disk.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(conditions.fileSizeLimit), static_cast<rlim_t>(conditions.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (conditions.memoryLimit) {
            rlimit limit{static_cast<rlim_t>(conditions.memoryLimit), static_cast<rlim_t>(conditions.memoryLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(executable.c_str(), argv.data());
        _exit(127);
    }
    if (child < 0) return -1;
    int status = 0;
    if (conditions.interruptWhen) {
        bool sent = false;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (!sent && conditions.interruptWhen()) {
                kill(child, SIGINT);
                sent = true;
            }
            usleep(2000);
        }
    } else {
        waitpid(child, &status, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace

std::string BinDirectory() {
#if defined(_WIN32)
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    return native::TextOf(std::filesystem::path(path).parent_path());
#else
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
#endif
}

#if defined(_WIN32)
std::string PluginPath(const std::string& name) { return BinDirectory() + "\\" + name + ".dll"; }
std::string HostExecutable() { return BinDirectory() + "\\analyzer-host.exe"; }
#else
std::string PluginPath(const std::string& name) { return BinDirectory() + "/lib" + name + ".so"; }
std::string HostExecutable() { return BinDirectory() + "/analyzer-host"; }
#endif
std::string UnioPlugin() { return PluginPath("unio_analyzer"); }
std::string JtagPlugin() { return PluginPath("jtag_analyzer"); }
std::string SwdPlugin() { return PluginPath("swd_analyzer"); }

std::string ScratchPath(const std::string& fileName) {
    return native::TextOf(native::PathOf(ScratchDirectory()) / native::PathOf(fileName));
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream file(native::PathOf(path), std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream file(native::PathOf(path), std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    std::string text = buffer.str(), result;
    for (char c : text)
        if (c != '\r') result.push_back(c);
    return result;
}

// Empty lines inside the text are kept, but a final newline adds none: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

HostRun RunHost(const std::vector<std::string>& arguments) { return RunHostUnder(arguments, {}); }

HostRun RunProgram(const std::string& executable, const std::vector<std::string>& arguments) {
    HostRun run;
    std::string outPath = NextOutputName("out"), errPath = NextOutputName("err");
    run.exitCode = Spawn(executable, arguments, outPath, errPath);
    run.out = ReadTextFile(outPath);
    run.err = ReadTextFile(errPath);
    return run;
}

std::string TestExecutable() {
#if defined(_WIN32)
    char path[MAX_PATH * 4] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
#else
    return std::filesystem::canonical("/proc/self/exe").string();
#endif
}

HostRun RunHostUnder(const std::vector<std::string>& arguments, const RunConditions& conditions) {
    HostRun run;
    std::string outPath = conditions.standardOutput.empty() ? NextOutputName("out") : conditions.standardOutput;
    std::string errPath = NextOutputName("err");
    run.exitCode = Spawn(HostExecutable(), arguments, outPath, errPath, conditions);
    if (conditions.standardOutput.empty()) run.out = ReadTextFile(outPath);
    run.err = ReadTextFile(errPath);
    return run;
}

}  // namespace host_test
