// The thread that runs an analyzer's RunAnalysis slot. The slot never returns: the worker
// parks in a sleep loop. Once the host has written stopFlag itself, the flag no longer
// tells whether the worker has parked, so the thread's own CPU time does: a parked worker
// sleeps 100 ms per turn and uses next to none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace contract {

class WorkerThread {
public:
    // Starts RunAnalysis of the analyzer object on a thread of its own, with a stack of
    // stackBytes (0: 1 MiB). False when no thread could be made.
    bool Start(void* analyzer, size_t stackBytes = 0);
    bool Started() const { return started_; }
    // CPU time the thread has used, in microseconds; false where the system cannot tell.
    bool CpuMicroseconds(uint64_t& used) const;

private:
    bool started_ = false;
    uintptr_t handle_ = 0;  // pthread_t or a Windows thread handle
};

}  // namespace contract
