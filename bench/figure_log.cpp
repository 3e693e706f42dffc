/*
 * Keeps benchmark figures in an append-only text log. AppendFigure writes one line of six
 * tab-separated fields (name, unit, comparison, target, note, comma-joined values), and
 * ReadFigures splits the lines back in that same order, so the two must change together. Neither
 * holds state between calls: the log is opened anew each time.
 */
#include "figure_log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Tabs and line breaks would split the record.
std::string Flattened(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::vector<std::string> Fields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, separator)) fields.push_back(field);
    // getline gives no field after a final separator, so a figure without values, whose line ends
    // in a tab, would yield five fields instead of six and be skipped on reading.
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

}  // namespace

bool AppendFigure(const std::string& logPath, const Figure& figure) {
    std::ofstream log(logPath, std::ios::app);
    if (!log) return false;
    log << Flattened(figure.name) << '\t' << Flattened(figure.unit) << '\t' << figure.comparison << '\t';
    char number[64];
    // Seventeen significant digits bring a double back exactly through strtod.
    std::snprintf(number, sizeof number, "%.17g", figure.target);
    log << number << '\t' << Flattened(figure.note) << '\t';
    for (size_t i = 0; i < figure.values.size(); ++i) {
        std::snprintf(number, sizeof number, "%.17g", figure.values[i]);
        log << (i ? "," : "") << number;
    }
    log << '\n';
    return static_cast<bool>(log);
}

std::vector<Figure> ReadFigures(const std::string& logPath) {
    std::vector<Figure> figures;
    std::ifstream log(logPath);
    std::string line;
    while (std::getline(log, line)) {
        const std::vector<std::string> fields = Fields(line, '\t');
        if (fields.size() != 6) continue;
        Figure figure;
        figure.name = fields[0];
        figure.unit = fields[1];
        figure.comparison = fields[2];
        figure.target = std::strtod(fields[3].c_str(), nullptr);
        figure.note = fields[4];
        for (const std::string& value : Fields(fields[5], ','))
            if (!value.empty()) figure.values.push_back(std::strtod(value.c_str(), nullptr));
        figures.push_back(figure);
    }
    return figures;
}
