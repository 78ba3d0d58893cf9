// Samples of one figure and their summaries. Plain values, any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace ambrel::bench {

// Keeps double samples in the order added and works each summary out afresh on request, caching
// nothing. With no samples every summary is 0, so a caller that must tell this from a real 0 asks
// Empty first.
class Samples {
public:
  void Add(double value) { values_.push_back(value); }
  size_t Count() const { return values_.size(); }
  bool Empty() const { return values_.empty(); }

  double Median() const {
    if (values_.empty()) return 0;
    // Sorting a copy leaves the samples in their order and lets the method be const.
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    // For 1, 2, 4, 10 middle is 2, giving (2 + 4) / 2 = 3.
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
  double Mean() const {
    return values_.empty() ? 0 : std::accumulate(values_.begin(), values_.end(), 0.0) / values_.size();
  }
  double Max() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }
  double Min() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }
  // Standard deviation about the mean.
  double Deviation() const {
    // One sample would make the divisor below zero.
    if (values_.size() < 2) return 0;
    const double mean = Mean();
    double sum = 0;
    for (const double v : values_) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / (values_.size() - 1));
  }
  // The largest distance of a sample from `centre`.
  double MaxDistanceFrom(double centre) const {
    double most = 0;
    for (const double v : values_) most = std::max(most, std::fabs(v - centre));
    return most;
  }

private:
  std::vector<double> values_;
};

}  // namespace ambrel::bench
