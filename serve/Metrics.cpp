/*
 * Keeps running totals and renders them as Prometheus text. The Count methods add to plain members
 * under one mutex, and Exposition holds the same mutex while it builds the whole text, so the
 * histogram's buckets, sum and count agree with each other. The gauges are atomics set without the
 * lock, so they may be newer than the counters beside them.
 */
#include "serve/Metrics.h"

#include <charconv>

namespace tarquel::serve {

namespace {

// A number as Prometheus reads it: the shortest text that reads back as the same double.
std::string Number(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer holds it. to_chars
  // writes no closing null, hence the string is cut at ptr.
  char digits[32];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, written.ptr);
}

void Family(std::string& text, const char* name, const char* type, const char* help) {
  // help is written unescaped, so it must hold no backslash or line feed.
  text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// A label value with backslash, double quote and line feed escaped, as the format wants.
std::string LabelValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

void Metrics::CountRequest(const std::string& route, unsigned status) {
  const std::lock_guard lock(mutex_);
  // A new pair starts at 0 and is never removed, so route should come from a small, fixed set.
  ++requests_[{route, status}];
}

void Metrics::CountAnalysis(double seconds, Verdict verdict) {
  const std::lock_guard lock(mutex_);
  // Only the first bucket that fits is raised: 0.03 s counts under 0.05 alone. A time above 30 s
  // fits none and shows only in analyses_ and the sum.
  for (std::size_t i = 0; i < kSecondsBuckets.size(); ++i) {
    if (seconds <= kSecondsBuckets[i]) {
      ++bucketCounts_[i];
      break;
    }
  }
  ++analyses_;
  secondsSum_ += seconds;
  ++pictures_[static_cast<std::size_t>(verdict)];
}

void Metrics::CountRefusal(Refusal reason) {
  const std::lock_guard lock(mutex_);
  ++refusals_[static_cast<std::size_t>(reason)];
}

std::string Metrics::Exposition() const {
  const std::lock_guard lock(mutex_);
  std::string text;
  Family(text, "tarquel_http_requests_total", "counter",
         "HTTP requests answered, by route and status.");
  for (const auto& [key, count] : requests_) {
    text += "tarquel_http_requests_total{route=\"" + LabelValue(key.first) + "\",status=\"" +
            std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
  }
  Family(text, "tarquel_analysis_seconds", "histogram",
         "Time to decode and analyse one picture, waiting excluded.");
  uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kSecondsBuckets.size(); ++i) {
    // The format wants running totals, so they are summed here: times of 0.03 and 40 print 0 up to
    // le 0.02, 1 from 0.05 to 30, and 2 at +Inf.
    cumulative += bucketCounts_[i];
    text += "tarquel_analysis_seconds_bucket{le=\"" + Number(kSecondsBuckets[i]) + "\"} " +
            std::to_string(cumulative) + "\n";
  }
  text += "tarquel_analysis_seconds_bucket{le=\"+Inf\"} " + std::to_string(analyses_) + "\n";
  text += "tarquel_analysis_seconds_sum " + Number(secondsSum_) + "\n";
  text += "tarquel_analysis_seconds_count " + std::to_string(analyses_) + "\n";
  Family(text, "tarquel_pictures_total", "counter",
         "Pictures analysed, by the combined verdict; error: no verdict.");
  // Indexed by Verdict's values, so the order must follow the enum; kReasons below follows Refusal
  // likewise.
  constexpr const char* kVerdicts[] = {"fire", "no_fire", "error"};
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    text += std::string("tarquel_pictures_total{verdict=\"") + kVerdicts[i] + "\"} " +
            std::to_string(pictures_[i]) + "\n";
  }
  Family(text, "tarquel_analyses_in_flight", "gauge", "Pictures being analysed now.");
  text += "tarquel_analyses_in_flight " + std::to_string(inFlight_.load()) + "\n";
  Family(text, "tarquel_requests_queued", "gauge",
         "Requests admitted and not yet in analysis (their bodies arriving, or waiting).");
  text += "tarquel_requests_queued " + std::to_string(queued_.load()) + "\n";
  Family(text, "tarquel_connections_open", "gauge", "Open client connections.");
  text += "tarquel_connections_open " + std::to_string(connections_.load()) + "\n";
  Family(text, "tarquel_requests_rejected_total", "counter",
         "Requests refused with 503, by reason.");
  constexpr const char* kReasons[] = {"queue_full", "draining", "connections"};
  for (std::size_t i = 0; i < refusals_.size(); ++i) {
    text += std::string("tarquel_requests_rejected_total{reason=\"") + kReasons[i] + "\"} " +
            std::to_string(refusals_[i]) + "\n";
  }
  return text;
}

}  // namespace tarquel::serve
