// One measured figure per line of a tab-separated log, appended by each benchmark step
// and read back by the table report.
#pragma once

#include <string>
#include <vector>

struct Figure {
    std::string name;
    std::string unit;
    std::vector<double> values;  // one per run
    // ">=" or "<=" with a target, or empty when the figure has none.
    std::string comparison;
    double target = 0;
    std::string note;
};

// False when the log cannot be written.
bool AppendFigure(const std::string& logPath, const Figure& figure);
// Every figure of the log, in the order written; lines that do not parse are skipped.
std::vector<Figure> ReadFigures(const std::string& logPath);
