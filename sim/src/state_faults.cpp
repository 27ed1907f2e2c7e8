#include "quorvel/sim/state_faults.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "quorvel/common/exception.hpp"

namespace quorvel::sim {
namespace {

using quorvel::common::CommonException;
using quorvel_kesh::msg::dds_::LowState_;

// Shortest form, as the value was most likely written: "0.1", "1e+300", "nan".
std::string Text(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

const StateFaultOptions& Checked(const StateFaultOptions& options) {
  for (const SilenceWindow& silence : options.silences) {
    if (!(silence.start_s >= 0.0 && std::isfinite(silence.start_s) && silence.length_s > 0.0 &&
          std::isfinite(silence.length_s))) {
      QV_THROW(CommonException,
               std::string("a silence must start at 0 s or later and last a positive number of "
                           "seconds. start:") +
                   Text(silence.start_s) + ", length:" + Text(silence.length_s));
    }
  }
  if (!(options.drop_fraction >= 0.0 && options.drop_fraction <= 1.0)) {
    QV_THROW(CommonException,
             "the drop fraction must lie in 0 to 1. fraction:" + Text(options.drop_fraction));
  }
  if (!(options.delay_ms >= 0.0 && options.delay_ms <= StateFaults::kMaxDelayMs)) {
    QV_THROW(CommonException,
             "the delay must lie in 0 to 10000 ms. delay:" + Text(options.delay_ms));
  }
  return options;
}

}  // namespace

StateFaults::StateFaults(const StateFaultOptions& options)
    : options_(Checked(options)),
      delay_ns_(std::llround(options.delay_ms * 1e6)),
      random_(options.seed) {}

void StateFaults::Offer(const LowState_& sample, int64_t now_ns) {
  ++counts_.offered;
  if (Lose()) {
    ++counts_.dropped;
    return;
  }
  held_.push_back(HeldSample{now_ns + delay_ns_, sample});
}

size_t StateFaults::SendDue(int64_t now_ns, const std::function<void(const LowState_&)>& send) {
  const bool silent = Silent(now_ns);
  size_t sent = 0;
  while (!held_.empty() && held_.front().due_ns <= now_ns) {
    if (silent) {
      ++counts_.withheld;
    } else {
      send(held_.front().sample);
      ++counts_.sent;
      ++sent;
    }
    held_.pop_front();
  }
  return sent;
}

std::optional<int64_t> StateFaults::NextDue() const {
  if (held_.empty()) {
    return std::nullopt;
  }
  return held_.front().due_ns;
}

bool StateFaults::Silent(int64_t now_ns) const {
  const double now_s = static_cast<double>(now_ns) / 1e9;
  for (const SilenceWindow& silence : options_.silences) {
    if (now_s >= silence.start_s && now_s < silence.start_s + silence.length_s) {
      return true;
    }
  }
  return false;
}

bool StateFaults::Lose() {
  // One draw per sample whatever the fraction, so that with one seed a larger fraction
  // loses a superset of the samples a smaller one loses. The top 53 bits make a double in
  // [0, 1) exactly, the same on every platform, unlike the standard distributions.
  const double draw = static_cast<double>(random_() >> 11) * 0x1.0p-53;
  return draw < options_.drop_fraction;
}

}  // namespace quorvel::sim
