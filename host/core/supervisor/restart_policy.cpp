#include "core/supervisor/restart_policy.hpp"

#include <sys/wait.h>

#include <csignal>

namespace folvane::supervisor {

ChildEnd child_end_from_wait_status(int status) {
  if (WIFSIGNALED(status)) {
    return {true, WTERMSIG(status)};
  }
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : 1};
}

namespace {

// Signals that ask a program to end (a session logging out, `kill`, Ctrl+C),
// whoever sent them to the application: never a stop to recover from.
bool asks_to_end(int signal) {
  return signal == SIGTERM || signal == SIGINT || signal == SIGHUP;
}

} // namespace

Decision RestartPolicy::on_child_ended(ChildEnd end, bool work_held, bool termination_asked,
                                       Clock::time_point now) {
  if (!end.by_signal || !work_held || termination_asked || asks_to_end(end.value)) {
    return {Decision::Kind::end_like_child, end};
  }
  const recovery::Reload reload = pauses_.on_web_process_ended(now);
  if (reload.deaths_in_a_row > most_stops_in_a_row) {
    return {Decision::Kind::restart_without_work, end, reload.after, reload.deaths_in_a_row};
  }
  return {Decision::Kind::restart, end, reload.after, reload.deaths_in_a_row};
}

void RestartPolicy::on_child_settled(Clock::time_point now) {
  pauses_.on_page_settled(now);
}

} // namespace folvane::supervisor
