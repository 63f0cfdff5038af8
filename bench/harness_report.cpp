#include "bench/harness_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace harness {

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Met(bool ok)
{
    return ok ? "yes" : "**no**";
}

std::string Delivered(std::size_t arrived, std::size_t inOrder, std::size_t sent)
{
    return std::to_string(arrived) + " of " + std::to_string(sent) + ", " + std::to_string(inOrder) + " in place";
}

Stats Summarise(std::vector<double> values)
{
    Stats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        const std::size_t r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
        return values[std::min(values.size(), std::max<std::size_t>(r, 1)) - 1];
    };
    s.min = values.front();
    s.p10 = rank(0.1);
    s.p90 = rank(0.9);
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    s.max = values.back();
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / static_cast<double>(values.size());
    return s;
}

void Print(const Report& report)
{
    std::printf("\n| figure | measured | floor | ratio to floor | target | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : report.rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.measured.c_str(), r.floor.c_str(),
                    r.ratio.c_str(), r.target.c_str(), r.met.c_str());
    if (report.wakerCycleMs > 0 && !report.cycleFigures.empty()) {
        std::printf("\n| figure | measured | bare waker's cycle | ÷ waker's cycle |\n|---|---|---|---|\n");
        for (const CycleFigure& f : report.cycleFigures)
            std::printf("| %s | %s ms | %s ms | %s |\n", f.figure.c_str(), Fixed(f.ms, 2).c_str(),
                        Fixed(report.wakerCycleMs, 2).c_str(), Fixed(f.ms / report.wakerCycleMs, 3).c_str());
    }
    std::fflush(stdout);
}

}  // namespace harness
