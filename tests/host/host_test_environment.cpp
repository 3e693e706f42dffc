#include "host_test_environment.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

#if defined(_WIN32)
std::string ProcessId() { return std::to_string(GetCurrentProcessId()); }
#else
std::string ProcessId() { return std::to_string(getpid()); }
#endif

std::string ScratchDirectory() {
    static const std::string directory = [] {
        auto path = std::filesystem::temp_directory_path() / ("analyzer host tests " + ProcessId());
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return directory;
}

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
            ++backslashes;
            continue;
        }
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

int Spawn(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath,
          const RunConditions& = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    std::string commandLine = QuoteArgument(HostExecutable());
    for (const std::string& argument : arguments) commandLine += " " + QuoteArgument(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    BOOL started =
        CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}
#else
int Spawn(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath,
          const RunConditions& conditions = {}) {
    std::string executable = HostExecutable();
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
    char path[MAX_PATH * 4] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return std::filesystem::path(path).parent_path().string();
#else
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
#endif
}

#if defined(_WIN32)
std::string PluginPath(const std::string& name) {
    return (std::filesystem::path(BinDirectory()) / (name + ".dll")).string();
}
std::string HostExecutable() { return (std::filesystem::path(BinDirectory()) / "analyzer-host.exe").string(); }
#else
std::string PluginPath(const std::string& name) { return BinDirectory() + "/lib" + name + ".so"; }
std::string HostExecutable() { return BinDirectory() + "/analyzer-host"; }
#endif
std::string UnioPlugin() { return PluginPath("unio_analyzer"); }
std::string JtagPlugin() { return PluginPath("jtag_analyzer"); }

std::string ScratchPath(const std::string& fileName) {
    return (std::filesystem::path(ScratchDirectory()) / fileName).string();
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    std::string text = buffer.str(), result;
    for (char c : text)
        if (c != '\r') result.push_back(c);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

HostRun RunHost(const std::vector<std::string>& arguments) { return RunHostUnder(arguments, {}); }

HostRun RunHostUnder(const std::vector<std::string>& arguments, const RunConditions& conditions) {
    HostRun run;
    std::string outPath = conditions.standardOutput.empty() ? NextOutputName("out") : conditions.standardOutput;
    std::string errPath = NextOutputName("err");
    run.exitCode = Spawn(arguments, outPath, errPath, conditions);
    if (conditions.standardOutput.empty()) run.out = ReadTextFile(outPath);
    run.err = ReadTextFile(errPath);
    return run;
}

}  // namespace host_test
