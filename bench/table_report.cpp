/*
 * Reads the logged figures and reports each one twice, as a table row on stdout and as an object
 * in a JSON file, while counting missed targets. The runs of a figure are reduced to median, min
 * and max, and only the median is judged against the target. The helpers before PrintReport turn
 * values and names into text and keep no state between calls.
 */
#include "table_report.h"

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "figure_log.h"

namespace {

// Ratio 1 or more means the target is met, whichever way the target points.
double TargetRatio(const Figure& figure, double median) {
    if (figure.comparison == ">=") return figure.target == 0 ? 0 : median / figure.target;
    // A "<=" limit is divided the other way round, so a median of 1.6 s under a limit of 2 s gives
    // 1.25, a pass.
    if (figure.comparison == "<=") return median == 0 ? 0 : figure.target / median;
    return 0;
}

std::string Number(double value) {
    char text[32];
    const double magnitude = value < 0 ? -value : value;
    // Zero is kept out of the exponent form and prints as 0.000, while 1234567 prints as 1.23e+06.
    if (magnitude != 0 && (magnitude >= 1e6 || magnitude < 1e-3)) {
        std::snprintf(text, sizeof text, "%.3g", value);
    } else if (magnitude >= 100) {
        std::snprintf(text, sizeof text, "%.1f", value);
    } else {
        std::snprintf(text, sizeof text, "%.3f", value);
    }
    return text;
}

std::string JsonText(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        // Control characters are dropped, not escaped. The cast matters where char is signed:
        // bytes of 0x80 and up would be negative and vanish too.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

int PrintReport(const std::string& logPath, const std::string& jsonPath) {
    const std::vector<Figure> figures = ReadFigures(logPath);
    std::FILE* json = std::fopen(jsonPath.c_str(), "w");
    if (!json) return -1;
    std::fprintf(json, "{\n  \"figures\": [\n");

    int missed = 0;
    std::printf("%-58s %10s %10s %10s  %-12s %-10s %7s  %s\n", "figure", "median", "min", "max", "unit", "target",
                "ratio", "met");
    for (size_t i = 0; i < figures.size(); ++i) {
        const Figure& figure = figures[i];
        const Spread spread = SpreadOf(figure.values);
        const bool hasTarget = !figure.comparison.empty();
        const double ratio = TargetRatio(figure, spread.median);
        // A figure without a comparison also gets ratio 0, so hasTarget is what keeps it from
        // counting as missed.
        const bool met = hasTarget && ratio >= 1.0;
        if (hasTarget && !met) ++missed;
        const std::string target = hasTarget ? figure.comparison + " " + Number(figure.target) : "-";
        std::printf("%-58s %10s %10s %10s  %-12s %-10s %7s  %s\n", figure.name.c_str(), Number(spread.median).c_str(),
                    Number(spread.min).c_str(), Number(spread.max).c_str(), figure.unit.c_str(), target.c_str(),
                    hasTarget ? Number(ratio).c_str() : "-", hasTarget ? (met ? "yes" : "NO") : "");

        std::fprintf(json, "    {\"figure\": %s, \"median\": %.6g, \"min\": %.6g, \"max\": %.6g, \"unit\": %s, ",
                     JsonText(figure.name).c_str(), spread.median, spread.min, spread.max,
                     JsonText(figure.unit).c_str());
        if (hasTarget) {
            std::fprintf(json, "\"target\": %s, \"ratio\": %.6g, \"met\": %s, ", JsonText(target).c_str(), ratio,
                         met ? "true" : "false");
        } else {
            std::fprintf(json, "\"target\": null, \"ratio\": null, \"met\": null, ");
        }
        std::fprintf(json, "\"runs\": [");
        for (size_t v = 0; v < figure.values.size(); ++v) std::fprintf(json, "%s%.6g", v ? ", " : "", figure.values[v]);
        std::fprintf(json, "], \"note\": %s}%s\n", JsonText(figure.note).c_str(), i + 1 < figures.size() ? "," : "");
    }
    std::fprintf(json, "  ]\n}\n");
    // Buffered output may reach the disk only here, so a full disk can show up as a failed close.
    if (std::fclose(json) != 0) return -1;
    std::printf("\nnotes:\n");
    for (const Figure& figure : figures)
        if (!figure.note.empty()) std::printf("  %s: %s\n", figure.name.c_str(), figure.note.c_str());
    return missed;
}
