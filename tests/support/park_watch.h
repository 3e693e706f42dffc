// Counts the worker's parks while it lives, for tests that stop a worker from outside and
// must know it has parked; the parked worker then sleeps on as usual.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"

class ParkWatch {
public:
    ParkWatch() : previous_(platform::CurrentParkHook()) {
        Parks() = 0;
        platform::SetParkHook(&CountPark);
    }
    ~ParkWatch() { platform::SetParkHook(previous_); }
    ParkWatch(const ParkWatch&) = delete;
    ParkWatch& operator=(const ParkWatch&) = delete;

    // True when exactly one worker parked within 20 seconds.
    bool WaitForPark() const {
        for (int i = 0; i < 20000 && Parks().load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Parks().load() == 1;
    }

private:
    static std::atomic<int>& Parks() {
        static std::atomic<int> parks{0};
        return parks;
    }
    static void CountPark() { Parks().fetch_add(1); }

    platform::ParkHook previous_;
};
