// Wall-clock timing for the benchmark cases, and the spread of repeated runs.
#pragma once

#include <chrono>
#include <vector>

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_;
};

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

// Median (mean of the middle two for an even count), least and greatest; zeros when empty.
Spread SpreadOf(std::vector<double> values);
