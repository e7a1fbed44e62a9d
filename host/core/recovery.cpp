/*
 * Counts web process deaths that follow each other quickly: the first restores the work, the
 * second starts empty, and from the third on the page stays down.
 */
#include "core/recovery.hpp"

namespace folvane::recovery {

bool Policy::quick(Clock::time_point now) const {
  return reloading_ || (settled_at_ && now - *settled_at_ < quick_death_window);
}

AfterDeath Policy::on_web_process_ended(Clock::time_point now) {
  quick_deaths_ = quick(now) ? quick_deaths_ + 1 : 1;
  if (quick_deaths_ >= 3) {
    reloading_ = false;
    return AfterDeath::stay_down;
  }
  reloading_ = true;
  return quick_deaths_ == 1 ? AfterDeath::restore : AfterDeath::start_empty;
}

void Policy::on_page_settled(Clock::time_point now) {
  // Settling without a pending reload does not renew the quick-death window.
  if (reloading_) {
    reloading_ = false;
    settled_at_ = now;
  }
}

} // namespace folvane::recovery
