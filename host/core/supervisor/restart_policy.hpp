// What the supervisor does when the application process ends: pass an
// ordinary exit on, and start the application again when it was killed by a
// signal while holding the user's work, after a pause that grows as the
// page's reloads do. Restarts with the work are bounded: a stop that repeats
// itself that often is taken to come from the work, so the last application
// starts without it and tells the user (it is never dropped silently).
#pragma once

#include "core/recovery/recovery.hpp"

#include <chrono>

namespace folvane::supervisor {

using Clock = recovery::Clock;

// How a process ended: its exit code, or the signal that killed it.
struct ChildEnd {
  bool by_signal = false;
  int value = 0;

  friend bool operator==(const ChildEnd&, const ChildEnd&) = default;
};

ChildEnd child_end_from_wait_status(int status);

// Stops in a row (each quick after the one before, as the page's reloads
// count them) after which the work is no longer brought back.
constexpr int most_stops_in_a_row = 8;

struct Decision {
  enum class Kind { end_like_child, restart, restart_without_work };
  Kind kind = Kind::end_like_child;
  ChildEnd end;                       // how the supervisor ends, for end_like_child
  std::chrono::milliseconds pause{0}; // before the restart
  int stops_in_a_row = 0;
};

class RestartPolicy {
public:
  // `work_held`: the application's last word kept a document or boxes.
  // `termination_asked`: the supervisor passed on a signal asking the
  // program to end.
  Decision on_child_ended(ChildEnd end, bool work_held, bool termination_asked,
                          Clock::time_point now);
  // The restarted application has put the work back.
  void on_child_settled(Clock::time_point now);

private:
  recovery::Policy pauses_;
};

} // namespace folvane::supervisor
