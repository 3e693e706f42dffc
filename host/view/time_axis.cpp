/*
 * Chooses the tick positions and labels for a window of samples. It looks for the smallest round
 * step whose labels fit, first with absolute times and, if those give too few labels, with offsets
 * from the first tick. Ticks are then placed at multiples of that step, and labels that would
 * collide are left off. Without a sample rate the axis counts samples.
 */
#include "view/time_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "view/view_text.h"

namespace view {
namespace {

constexpr size_t LongestAbsoluteLabel = 10;  // columns; longer absolute labels switch to offsets
constexpr long EnoughLabels = 4;             // absolute labels win when they give this many

struct Unit {
    double scale;
    const char* name;
};
constexpr Unit Units[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "\xC2\xB5s"}, {1e-9, "ns"}, {1e-12, "ps"}};

const Unit& UnitFor(double magnitude) {
    // Ordered from large to small, so the first match is the largest unit that fits. The factor
    // lets a value rounded just below a unit still use it; anything smaller than the last unit
    // stays in it.
    for (const Unit& unit : Units)
        if (magnitude >= unit.scale * 0.999999) return unit;
    return Units[4];
}

// Decimals that show multiples of step in the unit.
int DecimalsFor(double step, const Unit& unit) {
    double inUnit = step / unit.scale;
    int decimals = 0;
    // Adds decimals until the scaled step is whole within a relative tolerance: 0.25 ms needs 2.
    // Twelve is the limit.
    while (decimals < 12 &&
           std::fabs(inUnit * std::pow(10.0, decimals) - std::round(inUnit * std::pow(10.0, decimals))) >
               1e-6 * inUnit * std::pow(10.0, decimals))
        ++decimals;
    return decimals;
}

std::string Fixed(double value, int decimals, const char* unit, bool sign) {
    char text[64];
    std::snprintf(text, sizeof text, sign ? "%+.*f %s" : "%.*f %s", decimals, value, unit);
    return text;
}

std::string SampleLabel(double sample) {
    char text[48];
    std::snprintf(text, sizeof text, "%.0f", sample);
    return text;
}

}  // namespace

std::string TimeLabel(double seconds, double step) {
    // Taking the step into account gives zero a sensible unit: 0 with a step of 1e-6 is shown in
    // microseconds.
    const Unit& unit = UnitFor(std::max(std::fabs(seconds), step));
    return Fixed(seconds / unit.scale, DecimalsFor(step, unit), unit.name, false);
}

TimeAxis MakeTimeAxis(double firstSample, double endSample, uint32_t sampleRate, double plotWidth, double leftMargin,
                      double rightMargin, double charWidth) {
    double rate = sampleRate ? sampleRate : 1.0;  // no rate: the axis counts samples
    // Kept above zero because it is a divisor below.
    double spanSamples = std::max(endSample - firstSample, 1e-9);
    double start = firstSample / rate, span = spanSamples / rate, last = start + span;
    // One unit for the whole axis, so that absolute labels can be compared directly.
    const Unit& absoluteUnit = UnitFor(std::max(std::fabs(start), std::fabs(last)));
    auto absolute = [&](double t, double step) {
        if (!sampleRate) return SampleLabel(t);
        return Fixed(t / absoluteUnit.scale, DecimalsFor(step, absoluteUnit), absoluteUnit.name, false);
    };
    auto offset = [&](double d, double step) {
        const Unit& unit = UnitFor(step);
        return Fixed(d / unit.scale, DecimalsFor(step, unit), unit.name, true);
    };
    // From a step of a few pixels upwards, the first whose widest label fits between ticks.
    auto fit = [&](bool offsets) {
        double base = std::pow(10.0, std::floor(std::log10(span / plotWidth * 4)));
        if (!sampleRate) base = std::max(base, 1.0);
        static const double multiples[] = {1, 2, 5};
        for (int attempt = 0; attempt < 90; ++attempt) {
            // Steps run 1, 2, 5, 10, 20, 50 times the base. For 1 s over 1400 pixels at 6.6 per
            // character the base is 1 ms and 50 ms wins: its ticks are 70 pixels apart, and "1.00
            // s" needs 53.6.
            double candidate = base * multiples[attempt % 3] * std::pow(10.0, attempt / 3);
            std::string widest = offsets ? offset(span, candidate) : absolute(last, candidate);
            if (!offsets && sampleRate && TextColumns(widest) > LongestAbsoluteLabel) continue;
            if (candidate * plotWidth / span >= TextColumns(widest) * charWidth + 14) return candidate;
        }
        return 0.0;
    };
    auto labels = [&](double step) {
        return step > 0 ? static_cast<long>(std::floor(last / step + 1e-9) - std::ceil(start / step - 1e-9)) + 1 : 0;
    };
    double step = fit(false);
    bool offsets = false;
    if (sampleRate && labels(step) < EnoughLabels) {
        double offsetStep = fit(true);
        // Offsets must give more labels to be chosen, not just as many.
        if (labels(offsetStep) > labels(step)) {
            step = offsetStep;
            offsets = true;
        }
    }
    TimeAxis axis;
    if (step <= 0) return axis;
    // Ticks at whole multiples of the step, placed in samples so that a window far from zero
    // keeps its precision.
    double stepSamples = step * rate;
    // Index of the first multiple inside the window: from sample 950 with steps of 200 it is 5, so
    // sample 1000.
    double k0 = std::ceil(firstSample / stepSamples - 1e-9);
    if (offsets) axis.origin = "t = " + TimeLabel(k0 * step, step) + " + offsets";
    double previousEnd = -1e300;
    for (long n = 0; n <= 10000; ++n) {
        double sample = (k0 + n) * stepSamples;
        if (sample > endSample + spanSamples * 1e-9) break;
        AxisTick tick;
        tick.x = std::max(0.0, (sample - firstSample) / spanSamples * plotWidth);  // rounding far from zero
        std::string label = offsets ? (n == 0 ? "0" : offset(n * step, step)) : absolute((k0 + n) * step, step);
        double width = TextColumns(label) * charWidth;
        double left = tick.x - width / 2, right = tick.x + width / 2;
        // A label too wide for the right margin is set to end at its tick.
        if (right > plotWidth + rightMargin) {
            tick.alignEnd = true;
            left = tick.x - width;
            right = tick.x;
        }
        // A label needs 4 pixels of distance from the previous one and must stay within the
        // margins; otherwise the tick remains without text.
        if (left >= previousEnd + 4 && left >= -leftMargin && right <= plotWidth + rightMargin) {
            tick.label = label;
            previousEnd = right;
        }
        axis.ticks.push_back(tick);
    }
    return axis;
}

}  // namespace view
