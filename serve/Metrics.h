#pragma once
// The service's counters, as /metrics serves them in Prometheus's text format 0.0.4: requests
// by route and status, the analysis time as a histogram, pictures by verdict, the analyses in
// flight and the requests queued, and the requests refused by reason. Thread-safe.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tarquel::serve {

enum class Verdict { kFire, kNoFire, kError };

enum class Refusal { kQueueFull, kDraining, kConnections };

class Metrics {
 public:
  // The upper bounds of the analysis time's buckets, in seconds.
  static constexpr std::array<double, 12> kSecondsBuckets = {0.005, 0.01, 0.02, 0.05, 0.1, 0.2,
                                                             0.5,   1,    2,    5,    10,  30};

  void CountRequest(const std::string& route, unsigned status);
  void CountAnalysis(double seconds, Verdict verdict);
  void CountRefusal(Refusal reason);
  void SetInFlight(int64_t analyses) { inFlight_ = analyses; }
  void SetQueued(int64_t requests) { queued_ = requests; }
  void SetConnections(int64_t open) { connections_ = open; }

  // Every metric in the text exposition format, each family with its HELP and TYPE lines.
  std::string Exposition() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, unsigned>, uint64_t> requests_;
  std::array<uint64_t, kSecondsBuckets.size()> bucketCounts_{};
  uint64_t analyses_ = 0;
  double secondsSum_ = 0;
  std::array<uint64_t, 3> pictures_{};
  std::array<uint64_t, 3> refusals_{};
  std::atomic<int64_t> inFlight_{0};
  std::atomic<int64_t> queued_{0};
  std::atomic<int64_t> connections_{0};
};

}  // namespace tarquel::serve
