#pragma once
// What the end-to-end harness prints: one table of figures with their floors and
// targets, and one of the figures made of 20 ms cycles as multiples of the bare
// waker's cycle on the same system (docs/performance.md shows both).

#include <string>
#include <vector>

namespace harness {

/// One row of the figures' table.
struct Row {
    std::string figure;
    std::string measured;
    std::string floor;
    std::string ratio;
    std::string target;
    std::string met;
};

/// A figure made of 20 ms cycles, in ms, for the table of ratios to the bare waker's
/// cycle on the same system.
struct CycleFigure {
    std::string figure;
    double ms;
};

/// What the runs found, in the order they found it.
struct Report {
    std::vector<Row> rows;
    std::vector<CycleFigure> cycleFigures;
    double wakerCycleMs = 0;  ///< the bare waker's median cycle; 0 until it has run
};

/// `value` with `decimals` decimals, in the C locale's form.
std::string Fixed(double value, int decimals);
/// The "met" column: "yes" or "**no**".
std::string Met(bool ok);
/// "<arrived> of <sent>, <inOrder> in place".
std::string Delivered(std::size_t arrived, std::size_t inOrder, std::size_t sent);

struct Stats {
    double min = 0;
    double p10 = 0;
    double p90 = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
};

/// Nearest-rank percentiles.
Stats Summarise(std::vector<double> values);

/// Prints both tables on standard output.
void Print(const Report& report);

}  // namespace harness
