#include "contract/worker_thread.h"

#include "contract/contract_layout.h"
#include "contract/slot_call.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

namespace contract {
namespace {

constexpr size_t StackBytes = 1u << 20;

#if defined(_WIN32)
DWORD WINAPI RunAnalysisThread(void* analyzer) {
    CallSlot<void>(analyzer, analyzer_slot::RunAnalysis);
    return 0;
}
#else
void* RunAnalysisThread(void* analyzer) {
    CallSlot<void>(analyzer, analyzer_slot::RunAnalysis);
    return nullptr;
}
#endif

}  // namespace

bool WorkerThread::Start(void* analyzer, size_t stackBytes) {
    if (started_) return false;
    if (stackBytes == 0) stackBytes = StackBytes;
#if defined(_WIN32)
    HANDLE thread =
        CreateThread(nullptr, stackBytes, RunAnalysisThread, analyzer, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    handle_ = reinterpret_cast<uintptr_t>(thread);
#else
    // The decoders need little stack; a small one leaves the address space to the results.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, RunAnalysisThread, analyzer);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return false;
    // Never joined: the thread parks for good and ends with the process.
    pthread_detach(thread);
    handle_ = static_cast<uintptr_t>(thread);
#endif
    started_ = true;
    return true;
}

bool WorkerThread::CpuMicroseconds(uint64_t& used) const {
    if (!started_) return false;
#if defined(_WIN32)
    FILETIME creation, exit, kernel, user;
    if (!GetThreadTimes(reinterpret_cast<HANDLE>(handle_), &creation, &exit, &kernel, &user)) return false;
    auto ticks = [](const FILETIME& time) {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // Kernel and user time both count: 25,000 ticks in total give 2,500 microseconds.
    used = (ticks(kernel) + ticks(user)) / 10;  // 100 ns units
    return true;
#else
    clockid_t clock;
    timespec time;
    if (pthread_getcpuclockid(static_cast<pthread_t>(handle_), &clock) != 0 || clock_gettime(clock, &time) != 0)
        return false;
    // Truncates to whole microseconds: 2 s and 5,000,999 ns give 2,005,000.
    used = static_cast<uint64_t>(time.tv_sec) * 1000000u + static_cast<uint64_t>(time.tv_nsec) / 1000u;
    return true;
#endif
}

}  // namespace contract
