/*
 * Builds an SVG document as one string, row by row: the waveform first, then the frame bubbles,
 * then the marker glyphs, because later SVG elements paint over earlier ones. The time axis goes
 * below the last row. Waves, bubbles, markers and axis ticks all get their x from the same canvas
 * mapping, which clamps to the window, so they line up. Run store positions count hundredths of a
 * sample, while frames, markers and the window count whole samples.
 */
#include "commands/capture_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <sstream>

namespace commands {
namespace {

// Within a row of 56 the wave spans 8 to 38 below the row's top, bubbles 14 to 32, and markers
// centre on 46. A change to one of these needs a look at the offsets in the drawing code.
constexpr double PlotWidth = 1400, LabelWidth = 120, RowHeight = 56, WaveHeight = 30, TopMargin = 40;
constexpr double CharWidth = 7.2;   // 12 px monospace
// Counted over the whole picture, not per row, to bound the document's size. Rows are drawn top
// down, so the lower ones lose their bubbles first.
constexpr size_t BubbleLimit = 20000;

std::string Escape(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '&': escaped += "&amp;"; break;
            case '"': escaped += "&quot;"; break;
            default:
                // Drops control characters, most of which XML does not allow. The cast keeps bytes
                // from 0x80 up, which are negative where char is signed, so UTF-8 labels survive.
                if (static_cast<unsigned char>(c) >= 0x20) escaped += c;
        }
    }
    return escaped;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Appends pieces in place (long chains of + on temporaries also cost a copy each).
void Append(std::string& text, std::initializer_list<std::string> pieces) {
    for (const std::string& piece : pieces) text += piece;
}

// A time in the unit that suits the axis step.
std::string AxisTime(double seconds, double step) {
    struct Unit {
        double scale;
        const char* name;
    };
    // Goes from large to small and takes the first unit no bigger than the step, so one axis shows
    // one unit. A step of 0.0002 s picks us, and a tick at 0.0012 s reads "1200 us". Steps below 1
    // ns stay in ns.
    static const Unit units[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}};
    const Unit* unit = &units[3];
    for (const Unit& u : units)
        if (step >= u.scale) {
            unit = &u;
            break;
        }
    char text[48];
    std::snprintf(text, sizeof text, "%g %s", seconds / unit->scale, unit->name);
    return text;
}

// Maps samples to x and rows to y. It keeps a reference to the request, which must outlive it.
class Canvas {
public:
    Canvas(const PictureRequest& request) : request_(request) {
        // An empty or reversed window counts as one sample wide, so X never divides by zero.
        span_ = request.endSample > request.firstSample ? static_cast<double>(request.endSample - request.firstSample) : 1;
    }
    // For a window of 1000 to 2000, sample 1250 is a quarter of the way: 0.25 * 1400 + 120 = 470.
    // Samples outside the window land on its nearer edge, which is how frames that cross an edge
    // are cut.
    double X(double sample) const {
        double x = (sample - static_cast<double>(request_.firstSample)) / span_ * PlotWidth;
        return LabelWidth + std::clamp(x, 0.0, PlotWidth);
    }
    double RowTop(size_t row) const { return TopMargin + row * RowHeight; }

private:
    const PictureRequest& request_;
    double span_;
};

void DrawWave(std::ostringstream& svg, const Canvas& canvas, const PictureRequest& request,
              const PictureChannel& channel, size_t row) {
    double high = canvas.RowTop(row) + 8, low = high + WaveHeight;
    // Window bounds turned into store positions; a change at position 12345 lies at sample 123.45.
    uint64_t from = request.firstSample * 100, to = request.endSample * 100;
    bool level = contract::InitialLevel(channel.store);
    std::string path;
    double lastX = -1;
    bool busy = false;   // several changes inside one pixel: drawn as a bar
    std::string bars;
    contract::ForEachLevelChange(channel.store, [&](uint64_t at, bool next) {
        // Changes up to the window's start draw nothing but carry the level forward, so the line
        // begins at the right height. This relies on changes arriving in order of position.
        if (at <= from) {
            level = next;
            return;
        }
        if (at >= to) return;
        double x = canvas.X(at / 100.0);
        // The path starts only at the first visible change, when the level at the left edge is
        // known.
        if (path.empty()) Append(path, {"M", Number(LabelWidth), " ", Number(level ? high : low)});
        // A change less than a pixel after the last one starts a bar; further close ones add no
        // bar until a gap of a pixel or more ends the run. The path still takes each change. The
        // lastX test keeps the first change from counting as close.
        if (x - lastX < 1.0 && lastX >= 0) {
            if (!busy)
                Append(bars, {"<rect x=\"", Number(x), "\" y=\"", Number(high), "\" width=\"1\" height=\"",
                              Number(WaveHeight), "\" class=\"busy\"/>"});
            busy = true;
        } else {
            busy = false;
        }
        // Runs across at the old level, then steps to the new one at the same x.
        Append(path, {" H", Number(x), " V", Number(next ? high : low)});
        level = next;
        lastX = x;
    });
    // No change fell inside the window: a flat line at the level carried in.
    if (path.empty()) Append(path, {"M", Number(LabelWidth), " ", Number(level ? high : low)});
    // The line stops where the recording does, if that comes before the window's end.
    uint64_t storeEnd = std::min<uint64_t>(channel.store.endPosition, to);
    Append(path, {" H", Number(canvas.X(storeEnd / 100.0))});
    svg << "<path class=\"wave\" d=\"" << path << "\"/>" << bars << "\n";
}

// Glyphs are centred on x and y. Their class names must match the style rules that DrawPicture
// writes.
void DrawMarker(std::ostringstream& svg, double x, double y, uint32_t kind) {
    std::string cx = Number(x), cy = Number(y);
    switch (kind) {
        case 4:   // clock rising edge: an arrow up
            svg << "<path class=\"m4\" d=\"M" << cx << " " << Number(y - 5) << " l-3 5 h6 z\"/>";
            break;
        case 7:   // skipped glitch: a cross
            svg << "<path class=\"m7\" d=\"M" << Number(x - 3) << " " << Number(y - 3) << " l6 6 m0 -6 l-6 6\"/>";
            break;
        case 10:   // a one or a high line
            svg << "<circle class=\"m10\" cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"2.5\"/>";
            break;
        case 11:   // a zero or a low line
            svg << "<rect class=\"m11\" x=\"" << Number(x - 2.5) << "\" y=\"" << Number(y - 2.5)
                << "\" width=\"5\" height=\"5\"/>";
            break;
        default:   // state change and any other kind: a diamond
            svg << "<path class=\"m0\" d=\"M" << cx << " " << Number(y - 4) << " l4 4 l-4 4 l-4 -4 z\"/>";
    }
}

void DrawAxis(std::ostringstream& svg, const Canvas& canvas, const PictureRequest& request, double top) {
    // Without a rate the axis counts one sample as one second.
    double rate = request.sampleRate ? request.sampleRate : 1;
    double start = request.firstSample / rate, span = (request.endSample - request.firstSample) / rate;
    if (span <= 0) span = 1 / rate;
    // The step is the power of ten at or below an eighth of the span, so 8 to just under 80 steps
    // fit; the factor of 5 or 2 brings that to 16 at most. A span of 1 ms gives 0.1 ms and ten
    // steps, then 0.2 ms and five.
    double step = std::pow(10.0, std::floor(std::log10(span / 8)));
    if (span / step > 16) step *= 5;
    else if (span / step > 8) step *= 2;
    svg << "<line class=\"axis\" x1=\"" << Number(LabelWidth) << "\" y1=\"" << Number(top) << "\" x2=\""
        << Number(LabelWidth + PlotWidth) << "\" y2=\"" << Number(top) << "\"/>\n";
    // Ticks sit on multiples of the step, not on the window's start. The small allowance keeps a
    // tick at the very end that rounding would push past it.
    for (double t = std::ceil(start / step) * step; t <= start + span + step * 1e-9; t += step) {
        double x = canvas.X(t * rate);
        svg << "<line class=\"axis\" x1=\"" << Number(x) << "\" y1=\"" << Number(top) << "\" x2=\"" << Number(x)
            << "\" y2=\"" << Number(top + 6) << "\"/><text class=\"tick\" x=\"" << Number(x) << "\" y=\""
            << Number(top + 20) << "\">" << Escape(AxisTime(t, step)) << "</text>\n";
    }
}

}  // namespace

// Width is reckoned as 7.2 pixels a byte plus 6 of padding: in 50 pixels six characters fit (49.2)
// and seven do not (56.4). Of equally long texts the first wins.
std::string FittingText(const std::vector<std::string>& texts, double width) {
    std::string best;
    for (const std::string& text : texts)
        if (text.size() > best.size() && text.size() * CharWidth + 6 <= width) best = text;
    return best;
}

std::string DrawPicture(const PictureRequest& request) {
    Canvas canvas(request);
    size_t rows = request.channels.size();
    // Two rows put the axis at 40 + 2 * 56 + 4 = 156 and make the picture 196 high.
    double axisTop = TopMargin + rows * RowHeight + 4;
    double height = axisTop + 40, width = LabelWidth + PlotWidth + 20;
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Number(width) << "\" height=\"" << Number(height)
        << "\" viewBox=\"0 0 " << Number(width) << " " << Number(height) << "\">\n"
        << "<style>text{font-family:monospace;font-size:12px}.label{font-weight:bold;fill:#222}"
           ".wave{fill:none;stroke:#0a6e2a;stroke-width:1.5}.busy{fill:#0a6e2a}"
           ".bubble{fill:#d9e8ff;stroke:#3567b5;stroke-width:1}.bubble.error{fill:#ffd9d9;stroke:#b53535}"
           ".btext{fill:#102a55;text-anchor:middle}.axis{stroke:#555}.tick{fill:#555;text-anchor:middle;font-size:11px}"
           ".m0{fill:#7a3fb5}.m4{fill:#333}.m7{stroke:#c00;stroke-width:1.5;fill:none}.m10{fill:#0a8f3c}"
           ".m11{fill:#c05a00}.title{font-size:14px;font-weight:bold}</style>\n"
        << "<rect x=\"0\" y=\"0\" width=\"" << Number(width) << "\" height=\"" << Number(height)
        << "\" fill=\"#ffffff\"/>\n"
        << "<text class=\"title\" x=\"10\" y=\"22\">" << Escape(request.title) << "</text>\n";

    size_t bubbles = 0;
    for (size_t row = 0; row < rows; ++row) {
        const PictureChannel& channel = request.channels[row];
        double top = canvas.RowTop(row);
        svg << "<g class=\"channel\" id=\"channel" << channel.channel << "\">\n"
            << "<text class=\"label\" x=\"8\" y=\"" << Number(top + 27) << "\">" << Escape(channel.label) << "</text>\n";
        DrawWave(svg, canvas, request, channel, row);
        for (const ListedFrame& listed : request.frames) {
            const contract::FrameView& frame = listed.frame;
            // Compared as signed numbers because frame samples are signed. A frame's last sample
            // belongs to it while the window's end does not, so a frame that only touches the
            // window's first sample is still drawn.
            if (frame.lastSample < static_cast<int64_t>(request.firstSample) ||
                frame.firstSample >= static_cast<int64_t>(request.endSample))
                continue;
            for (const ListedBubble& bubble : listed.bubbles) {
                if (bubble.channel != channel.channel || bubbles >= BubbleLimit) continue;
                ++bubbles;
                double x1 = canvas.X(static_cast<double>(frame.firstSample));
                // The last sample is included, so the bubble runs to the start of the next one; a
                // one-sample frame is one sample wide, and at least a pixel.
                double x2 = canvas.X(static_cast<double>(frame.lastSample) + 1);
                double w = std::max(1.0, x2 - x1);
                bool error = (frame.flags & 0x80) != 0;
                svg << "<rect class=\"bubble" << (error ? " error" : "") << "\" x=\"" << Number(x1) << "\" y=\""
                    << Number(top + 14) << "\" width=\"" << Number(w) << "\" height=\"18\" rx=\"" << (w > 8 ? 6 : 0)
                    << "\"/>";
                std::string text = FittingText(bubble.texts, w);
                if (!text.empty())
                    svg << "<text class=\"btext\" x=\"" << Number(x1 + w / 2) << "\" y=\"" << Number(top + 27)
                        << "\">" << Escape(text) << "</text>";
                svg << "\n";
            }
        }
        // Start values that no marker comes near, so the first one in the window is drawn.
        double lastX = -10;
        uint32_t lastKind = UINT32_MAX;
        for (const contract::MarkerView& marker : channel.markers) {
            if (marker.sample < request.firstSample || marker.sample >= request.endSample) continue;
            double x = canvas.X(static_cast<double>(marker.sample));
            // lastX moves only when a glyph is drawn, so a dense run is thinned, not reduced to
            // one: of the same kind at 200, 201 and 202.5, the first and third appear. A different
            // kind in between is drawn too.
            if (x - lastX < 2 && marker.kind == lastKind) continue;   // glyphs closer than a pixel or two merge
            DrawMarker(svg, x, top + 46, marker.kind);
            lastX = x;
            lastKind = marker.kind;
        }
        svg << "</g>\n";
    }
    DrawAxis(svg, canvas, request, axisTop);
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace commands
