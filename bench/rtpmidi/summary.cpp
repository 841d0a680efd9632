// The summary table: each figure's median over the repetitions, its spread, and the medians of
// the repetitions' own ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "worker_bench.h"

namespace bench {

namespace {

// The spread of one figure over the repetitions: (largest - smallest) / median, in percent.
std::string spread(const std::vector<double>& values) {
    if (values.size() < 2)
        return "-";
    const double m = median(values);
    if (m <= 0)
        return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", 100.0 * (*high - *low) / m);
    return text;
}

// The median over the repetitions of each repetition's own ratio, as its sides ran side by side.
std::string ratio_of(const std::vector<double>& worker, const std::vector<double>& other) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < worker.size() && i < other.size(); ++i) {
        if (other[i] > 0)
            ratios.push_back(worker[i] / other[i]);
    }
    if (ratios.empty())
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", median(ratios));
    return text;
}

std::string value_of(const std::vector<double>& values) {
    if (values.empty())
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", median(values));
    return text;
}

}  // namespace

void print_summary(const std::vector<Row>& rows, int repetitions) {
    std::printf(
        "\nmedians of %d repetitions (worker: the core's MCU worker through its commands and events); "
        "spread: (largest - smallest) / median over the repetitions; ratios: the median of each "
        "repetition's own ratio\n",
        repetitions);
    std::printf("%-40s %12s %7s %12s %7s %8s %12s %7s %8s\n", "metric", "worker", "spread", "npm-rtpmidi",
                "spread", "ratio", "udp-floor", "spread", "ratio");
    std::printf("%-40s %12s %7s %12s %7s %8s %12s %7s %8s\n", "", "", "", "", "", "(w/n)", "", "", "(w/f)");
    for (const auto& row : rows) {
        if (row.worker.empty() && row.floor.empty())
            continue;
        std::printf("%-40s %12s %7s %12s %7s %8s %12s %7s %8s\n", row.metric.c_str(),
                    value_of(row.worker).c_str(), spread(row.worker).c_str(), value_of(row.npm).c_str(),
                    spread(row.npm).c_str(), ratio_of(row.worker, row.npm).c_str(),
                    value_of(row.floor).c_str(), spread(row.floor).c_str(),
                    ratio_of(row.worker, row.floor).c_str());
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace bench
