/*
 * Sets the pause before each reload after the web process ended, and adds a notice once the outage
 * is long, from state that carries over between reported deaths and settlings.
 */
#include "core/recovery/recovery.hpp"

#include <algorithm>

namespace folvane::recovery {
namespace {

std::string notice_text(int deaths_in_a_row, std::chrono::milliseconds pause) {
  // Rounded up, so that a pause of 500 ms reads as 1 s and not 0.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(pause).count();
  return "The editor keeps stopping (" + std::to_string(deaths_in_a_row) +
         " times in a row). Trying again in " + std::to_string(seconds) + " s — your work is kept.";
}

} // namespace

std::chrono::milliseconds pause_after(int deaths_in_a_row) {
  std::chrono::milliseconds pause = first_pause;
  // The pauses run 500, 1000, 2000 ms and so on; the seventh would be 32000 and is cut to 30000.
  // Stopping at the longest also keeps a high count from overflowing.
  for (int i = 1; i < deaths_in_a_row && pause < longest_pause; ++i) {
    pause *= 2;
  }
  return std::min(pause, longest_pause);
}

bool Policy::quick(Clock::time_point now) const {
  return reloading_ || (settled_at_ && now - *settled_at_ < quick_death_window);
}

Reload Policy::on_web_process_ended(Clock::time_point now) {
  deaths_in_a_row_ = quick(now) ? deaths_in_a_row_ + 1 : 1;
  // Deaths during a pending reload keep the first one's time, so the outage is measured from its
  // start.
  if (!reloading_) {
    down_since_ = now;
  }
  reloading_ = true;
  Reload reload{pause_after(deaths_in_a_row_), deaths_in_a_row_, ""};
  // The coming pause counts as part of the outage: 8 s down with 8 s still to wait makes 16,
  // enough for the notice.
  if (now + reload.after - down_since_ >= long_outage) {
    reload.notice = notice_text(deaths_in_a_row_, reload.after);
  }
  return reload;
}

void Policy::on_page_settled(Clock::time_point now) {
  if (reloading_) {
    reloading_ = false;
    settled_at_ = now;
  }
}

} // namespace folvane::recovery
