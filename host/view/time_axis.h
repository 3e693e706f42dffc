// Tick marks and labels of a time axis for any window: steps of 1, 2 or 5 times a power
// of ten, far enough apart for their labels. Labels are absolute times with the digits the
// step needs ("1.13856 s"); where those would grow long (a short window far from zero)
// the axis gives an origin once and labels the ticks as offsets from it ("+20 µs").
// viewer_page.js draws its axis by the same rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace view {

struct AxisTick {
    double x = 0;           // pixels from the plot's left edge
    std::string label;      // empty: a tick whose label would leave the picture
    bool alignEnd = false;  // the label ends at the tick instead of centring on it
};

struct TimeAxis {
    std::vector<AxisTick> ticks;
    std::string origin;  // "t = 1.1386500 s" when the labels are offsets, else empty
};

// The window [firstSample, endSample) spread over plotWidth pixels; the picture extends
// leftMargin pixels before the plot and rightMargin past it. Labels are charWidth pixels
// per character.
TimeAxis MakeTimeAxis(double firstSample, double endSample, uint32_t sampleRate, double plotWidth, double leftMargin,
                      double rightMargin, double charWidth);

// A time in seconds with a fixed number of decimals in the unit that suits it.
std::string TimeLabel(double seconds, double step);

}  // namespace view
