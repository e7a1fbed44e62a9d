// What to do when the window's web process ends: bring the page back with
// the user's work, after a pause that grows while it keeps dying, and say so
// in the window itself when the page has been gone for long.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace folvane::recovery {

using Clock = std::chrono::steady_clock;

// A death counts as quick while the page reloaded after the previous one has
// not settled yet, or within this long after it did.
constexpr std::chrono::seconds quick_death_window{30};
// The pause before the page is loaded again doubles with every quick death,
// from the first to the longest.
constexpr std::chrono::milliseconds first_pause{500};
constexpr std::chrono::milliseconds longest_pause{30'000};
// Gone for this long without settling, the window tells the user natively.
constexpr std::chrono::seconds long_outage{15};

struct Reload {
  std::chrono::milliseconds after{0};
  int deaths_in_a_row = 1;
  // Shown natively over the window until the page has loaded again; empty
  // while the outage is short.
  std::string notice;
};

std::chrono::milliseconds pause_after(int deaths_in_a_row);

class Policy {
public:
  Reload on_web_process_ended(Clock::time_point now);
  // The reloaded page has put the work back, or started without any.
  void on_page_settled(Clock::time_point now);

private:
  bool quick(Clock::time_point now) const;

  int deaths_in_a_row_ = 0; // each quick after the one before
  bool reloading_ = false;
  std::optional<Clock::time_point> settled_at_;
  Clock::time_point down_since_; // the first death since the page last settled
};

} // namespace folvane::recovery
