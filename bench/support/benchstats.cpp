/*
 * Provides argument handling and summary statistics shared by the benchmarks. printComparison and
 * printFigure take their vectors by value, so summarize sorts those copies and leaves the caller's
 * vectors unsorted.
 */
#include "benchstats.h"

#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace bench {

bool takeQuickFlag(int &argc, char **argv)
{
    bool quick = false;
    // out compacts argv in place. For example, {prog, "--quick", "7"} becomes {prog, "7"} with
    // argc 2.
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            argv[out++] = argv[i];
    }
    argc = out;
    // argc can only shrink, so this write stays inside the original array and keeps argv
    // null-terminated.
    argv[argc] = nullptr;
    return quick;
}

Summary summarize(std::vector<double> &samples)
{
    Summary s;
    // An empty set gives all zeros, and printComparison then reports a ratio of 0.
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (const double v : samples)
        sum += v;
    s.count = samples.size();
    s.mean = sum / double(samples.size());
    const size_t mid = samples.size() / 2;
    // With {1,2,3,9}, mid is 2 and the median is (2+3)/2 = 2.5.
    s.median = samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
    // The index is n*99/100, clamped to the last element. For n=9 it is 8, the max; for n=200 it
    // is 198.
    s.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    s.max = samples.back();
    return s;
}

namespace {
QString number(double v)
{
    // Prints three decimals below 10, one below 1000 and none above that. For example, 2.5 gives
    // "2.500" and 123.45 gives "123.5".
    return QString::number(v, 'f', v < 10 ? 3 : (v < 1000 ? 1 : 0));
}
} // namespace

double printComparison(const QString &what, const QString &unit, std::vector<double> ours, std::vector<double> baseline,
                       const QString &goal)
{
    const Summary a = summarize(ours);
    const Summary b = summarize(baseline);
    // A baseline median of 0 gives a ratio of 0 instead of dividing by zero.
    const double ratio = b.median > 0 ? a.median / b.median : 0;
    QTextStream(stdout) << what << ": ours median " << number(a.median) << ' ' << unit << " (n " << a.count
                        << "), baseline median " << number(b.median) << ' ' << unit << " (n " << b.count << "), ratio "
                        << QString::number(ratio, 'f', 2) << (goal.isEmpty() ? "" : " (goal ") << goal
                        << (goal.isEmpty() ? "" : ")") << '\n';
    return ratio;
}

void printFigure(const QString &what, const QString &unit, std::vector<double> samples, const QString &goal)
{
    const Summary s = summarize(samples);
    QTextStream(stdout) << what << ": median " << number(s.median) << ' ' << unit << ", mean " << number(s.mean)
                        << ", p99 " << number(s.p99) << ", max " << number(s.max) << " (n " << s.count << ')'
                        << (goal.isEmpty() ? "" : " (goal ") << goal << (goal.isEmpty() ? "" : ")") << '\n';
}

} // namespace bench
