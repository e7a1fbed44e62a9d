// What to do when the window's web process ends: bring the page back with
// the user's work, or, when it keeps dying right after coming back, stop
// restoring whatever made it die.
#pragma once

#include <chrono>
#include <optional>

namespace folvane::recovery {

using Clock = std::chrono::steady_clock;

enum class AfterDeath {
  restore,     // reload the page and put the last snapshot back
  start_empty, // reload the page without the snapshot, telling the user why
  stay_down,   // even the empty page keeps dying: stop reloading
};

// A death counts as quick while the page reloaded after the previous one has
// not settled yet, or within this long after it did.
constexpr std::chrono::seconds quick_death_window{30};

class Policy {
public:
  AfterDeath on_web_process_ended(Clock::time_point now);
  // The reloaded page has restored its work, or shown the empty editor.
  void on_page_settled(Clock::time_point now);

private:
  bool quick(Clock::time_point now) const;

  int quick_deaths_ = 0; // deaths in a row, each quick after the one before
  bool reloading_ = false;
  std::optional<Clock::time_point> settled_at_;
};

} // namespace folvane::recovery
