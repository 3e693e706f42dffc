/*
 * Summarises repeated runs by sorting its own copy, so the caller's order stays; 4, 1, 3, 2 has
 * median 2.5.
 */
#include "bench_timing.h"

#include <algorithm>

Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    spread.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.min = values.front();
    spread.max = values.back();
    return spread;
}
