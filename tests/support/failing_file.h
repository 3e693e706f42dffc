// Ways to make an export's writes fail, for the tests that check where it stops.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>

// The device that refuses every write with "no space left".
inline constexpr char FullDevicePath[] = "/dev/full";

// While it lives, no file of this process may grow beyond `bytes`: the write that would
// cross the limit writes what fits and fails. The signal such a write raises is ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = nullptr;
};
#endif
