#pragma once

#include <QString>

#include <vector>

namespace bench {

// True when the program was started with "--quick": CI runs every benchmark
// once that way, with small sizes, only to keep it working. The flag is
// removed from argv so positional arguments keep their places.
bool takeQuickFlag(int &argc, char **argv);

// Summary of a sample set (the vector is sorted in place).
struct Summary
{
    size_t count = 0;
    double mean = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};
Summary summarize(std::vector<double> &samples);

// "what: ours median X unit, baseline median Y unit, ratio R (goal G)" on
// stdout; ratio is ours / baseline. Returns the ratio.
double printComparison(const QString &what, const QString &unit, std::vector<double> ours, std::vector<double> baseline,
                       const QString &goal);

// One line for a figure that has no baseline.
void printFigure(const QString &what, const QString &unit, std::vector<double> samples, const QString &goal);

} // namespace bench
