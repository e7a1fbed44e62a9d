#include "core/supervisor/supervisor.hpp"

#include "core/supervisor/restart_policy.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>

namespace folvane::supervisor {
namespace {

constexpr int forwarded_signals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t application_pid = 0;
volatile sig_atomic_t termination_signal = 0;

Handoff application_handoff;

// Passes a request to end on to the application, and remembers it: an
// application that ends of it is not started again.
void forward_signal(int signal) {
  termination_signal = signal;
  if (application_pid > 0) {
    kill(static_cast<pid_t>(application_pid), signal);
  }
}

sigset_t forwarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : forwarded_signals) {
    sigaddset(&set, signal);
  }
  return set;
}

void install_forwarding() {
  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : forwarded_signals) {
    sigaction(signal, &action, nullptr);
  }
}

[[noreturn]] void end_like(ChildEnd end) {
  std::fflush(stderr);
  if (end.by_signal) {
    // The application's core, if any, is the one worth having.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(end.value, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, end.value);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(end.value);
    _exit(128 + end.value);
  }
  _exit(end.value);
}

// Takes the application's records until it has ended, then reaps it. The
// process descriptor says when it has ended even if something it started
// still held its end of the channel.
ChildEnd watch(pid_t child, int channel, KeptWork& kept, RestartPolicy& policy) {
  FileDescriptor process(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  for (;;) {
    pollfd watched[2] = {{channel, POLLIN, 0}, {process.get(), POLLIN, 0}};
    if (poll(watched, process ? 2 : 1, -1) < 0 && errno != EINTR) {
      break;
    }
    if (kept.take_waiting(channel) == Received::closed || (watched[1].revents & POLLIN) != 0) {
      break;
    }
    if (kept.settled()) {
      policy.on_child_settled(Clock::now());
    }
  }
  // Whatever it sent before ending counts.
  kept.take_waiting(channel);
  (void)process.close();
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return {true, SIGKILL};
    }
  }
  return child_end_from_wait_status(status);
}

// Waits out the pause before a restart; false when asked to end meanwhile.
bool pause_for(std::chrono::milliseconds pause) {
  const auto until = Clock::now() + pause;
  while (termination_signal == 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
      return true;
    }
    poll(nullptr, 0, static_cast<int>(left.count()));
  }
  return false;
}

void report_stop(ChildEnd end, const Decision& decision) {
  if (decision.kind == Decision::Kind::end_like_child) {
    return;
  }
  std::fprintf(stderr,
               "[folvane info] the program was ended by signal %d (%d times in a row); it is "
               "started again in %lld ms %s\n",
               end.value, decision.stops_in_a_row, static_cast<long long>(decision.pause.count()),
               decision.kind == Decision::Kind::restart ? "with the work it kept"
                                                        : "without the work, which it lets go");
}

// Each kept image is a descriptor held here: the supervisor may hold as many
// as the system allows, where the application keeps the usual limit.
void allow_every_descriptor() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// In the new application: dies with the supervisor, and starts with the
// signal handling and descriptor limit it would have had without one.
void become_application(pid_t supervisor, FileDescriptor channel, const sigset_t& previous_mask,
                        const rlimit& descriptor_limit) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != supervisor) {
    _exit(1);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal : forwarded_signals) {
    sigaction(signal, &standard, nullptr);
  }
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  setrlimit(RLIMIT_NOFILE, &descriptor_limit);
  application_handoff.channel = std::move(channel);
}

} // namespace

Handoff& handoff() {
  return application_handoff;
}

void start_supervised() {
  static KeptWork kept;
  RestartPolicy policy;
  const pid_t supervisor = getpid();
  const sigset_t forwarded = forwarded_set();
  sigset_t previous_mask;
  rlimit descriptor_limit{};
  getrlimit(RLIMIT_NOFILE, &descriptor_limit);
  // Requests to end arriving while a new application is forked are held
  // until it can be told.
  sigprocmask(SIG_BLOCK, &forwarded, &previous_mask);
  for (bool first = true;; first = false) {
    int ends[2] = {-1, -1};
    const bool connected = socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0;
    // Fork gives each process its own copy of both ends: each closes the one
    // it does not use, and the application's end moves into the handoff so
    // that returning from here does not close it.
    FileDescriptor supervisor_end(ends[0]);
    FileDescriptor application_end(ends[1]);
    const pid_t child = connected ? fork() : -1;
    if (child == 0) {
      (void)supervisor_end.close();
      become_application(supervisor, std::move(application_end), previous_mask, descriptor_limit);
      return;
    }
    if (child < 0) {
      (void)supervisor_end.close();
      (void)application_end.close();
      if (first) {
        // No supervisor can be had: the program runs as before, alone.
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        return;
      }
      std::fputs("[folvane error] the program could not be started again\n", stderr);
      end_like({true, SIGKILL});
    }
    (void)application_end.close();
    application_pid = child;
    if (first) {
      install_forwarding();
      allow_every_descriptor();
    }
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    const ChildEnd end = watch(child, supervisor_end.get(), kept, policy);
    sigprocmask(SIG_BLOCK, &forwarded, nullptr);
    application_pid = 0;
    (void)supervisor_end.close();
    const Decision decision =
        policy.on_child_ended(end, kept.holds_work(), termination_signal != 0, Clock::now());
    report_stop(end, decision);
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    if (decision.kind == Decision::Kind::end_like_child) {
      end_like(decision.end);
    }
    if (!pause_for(decision.pause)) {
      end_like({true, termination_signal});
    }
    sigprocmask(SIG_BLOCK, &forwarded, nullptr);
    const bool with_work = decision.kind == Decision::Kind::restart;
    if (!with_work) {
      kept.close_all();
    }
    application_handoff.kept = with_work ? &kept : nullptr;
    application_handoff.work_lost = !with_work;
    application_handoff.stops_in_a_row = decision.stops_in_a_row;
  }
}

} // namespace folvane::supervisor
