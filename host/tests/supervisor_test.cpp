/*
 * Checks the process that outlives the application and starts it again with its work.
 * RestartPolicy is tested alone on made-up ends and times. The Channel tests then join the two
 * sides with a socket pair: WorkMirror sends a session's state and images from one end, KeptWork
 * takes them in at the other, and resume fills a new session from what was kept. The last tests
 * run the whole arrangement in forked processes, whose wait statuses carry the result back.
 */
#include "core/recovery/recovery_commands.hpp"
#include "core/supervisor/kept_work.hpp"
#include "core/supervisor/restart_policy.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/supervisor/work_mirror.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using folvane::ipc::Payload;
using folvane::recovery::Session;
using folvane::supervisor::ChildEnd;
using folvane::supervisor::Clock;
using folvane::supervisor::Decision;
using folvane::supervisor::KeptWork;
using folvane::supervisor::most_stops_in_a_row;
using folvane::supervisor::Received;
using folvane::supervisor::RestartPolicy;
using folvane::supervisor::WorkMirror;
using nlohmann::json;

const Clock::time_point start = Clock::time_point{} + 1000h;
constexpr ChildEnd killed_by_trap{true, SIGTRAP};

Payload payload(const json& args) {
  Payload payload;
  payload.json = args.dump();
  return payload;
}

// The assertion says only that the session takes the command; an error answer passes it. Being
// fatal, it leaves this helper but not the calling test.
void call(Session& session, const std::string& command, const json& args) {
  ASSERT_TRUE(session.handle(command, payload(args), start));
}

json take(Session& session) {
  auto result = session.handle("recovery_take", payload(json::object()), start);
  return json::parse(std::get<folvane::ipc::JsonResult>(*result).json);
}

// A document, a text box and an image box, as the page sends them.
void add_work(Session& session) {
  call(session, "snapshot_document", {{"document", {{"path", "/docs/form.pdf"}, {"kind", "pdf"}}}});
  call(session, "snapshot_image", {{"key", "i1"}, {"contents", {1, 2, 3, 4}}});
  call(session, "snapshot_boxes",
       {{"put",
         {{{"id", 1}, {"type", "text"}, {"text", "Kept"}},
          {{"id", 2}, {"type", "image"}, {"imageKey", "i1"}}}}});
}

TEST(SupervisorDecisions, PassesOnEndsAndRestartsOnlyAKilledApplicationHoldingWork) {
  struct Case {
    ChildEnd end;
    bool work_held;
    bool termination_asked;
    Decision::Kind expected;
  };
  // A restart needs an end by signal, work held, no termination asked for, and a signal that is
  // not itself a request to end. So SIGHUP ends the program even with termination_asked false,
  // while SIGKILL, SIGSEGV and SIGTRAP restart it.
  const std::vector<Case> cases = {
      {{false, 0}, true, false, Decision::Kind::end_like_child},      // window closed
      {{false, 101}, true, false, Decision::Kind::end_like_child},    // exit() with a code
      {killed_by_trap, false, false, Decision::Kind::end_like_child}, // an empty editor
      {{true, SIGTERM}, true, true, Decision::Kind::end_like_child},  // asked to end
      {{true, SIGHUP}, true, false, Decision::Kind::end_like_child},  // sent to it alone
      {killed_by_trap, true, false, Decision::Kind::restart},
      {{true, SIGKILL}, true, false, Decision::Kind::restart}, // the kernel's OOM killer
      {{true, SIGSEGV}, true, false, Decision::Kind::restart},
  };
  for (const Case& c : cases) {
    RestartPolicy policy;
    const Decision decision = policy.on_child_ended(c.end, c.work_held, c.termination_asked, start);
    EXPECT_EQ(decision.kind, c.expected) << c.end.by_signal << " " << c.end.value;
    if (decision.kind == Decision::Kind::end_like_child) {
      EXPECT_EQ(decision.end, c.end);
    } else {
      EXPECT_EQ(decision.pause, 500ms);
      EXPECT_EQ(decision.stops_in_a_row, 1);
    }
  }
}

TEST(SupervisorDecisions, RestartsInARowWaitLongerAndAreBoundedBeforeTheWorkIsLetGo) {
  RestartPolicy policy;
  Clock::time_point now = start;
  const std::vector<std::chrono::milliseconds> pauses = {500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s};
  // Ties the list to the policy's limit: eight pauses, one for each restart allowed with the work.
  ASSERT_EQ(pauses.size(), static_cast<std::size_t>(most_stops_in_a_row));
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    const Decision decision = policy.on_child_ended(killed_by_trap, true, false, now);
    ASSERT_EQ(decision.kind, Decision::Kind::restart) << i;
    EXPECT_EQ(decision.pause, pauses[i]);
    EXPECT_EQ(decision.stops_in_a_row, static_cast<int>(i) + 1);
    now += decision.pause + 1s;
  }
  // The work itself is taken to stop the program: one more start, without it.
  const Decision without_work = policy.on_child_ended(killed_by_trap, true, false, now);
  EXPECT_EQ(without_work.kind, Decision::Kind::restart_without_work);
  EXPECT_EQ(without_work.pause, 30s);
  EXPECT_EQ(without_work.stops_in_a_row, most_stops_in_a_row + 1);
  // That one holds nothing: its end is the program's.
  const Decision last = policy.on_child_ended(killed_by_trap, false, false, now + 31s);
  EXPECT_EQ(last.kind, Decision::Kind::end_like_child);
  EXPECT_EQ(last.end, killed_by_trap);
}

TEST(SupervisorDecisions, AnApplicationStartedWithoutTheWorkSaysSoOnce) {
  Session session;
  // 9 is most_stops_in_a_row + 1, the count at which the policy gives the work up. The session
  // reports it as lost until recovery_done, then answers as an ordinary start.
  session.tell_work_lost(9);
  EXPECT_EQ(take(session), (json{{"state", "lost"}, {"deathsInARow", 9}}));
  call(session, "recovery_done", json::object());
  EXPECT_EQ(take(session), (json{{"state", "none"}}));
}

TEST(SupervisorDecisions, AStopLongAfterTheWorkWasBackStartsTheCountAgain) {
  RestartPolicy policy;
  policy.on_child_ended(killed_by_trap, true, false, start);
  policy.on_child_ended(killed_by_trap, true, false, start + 1s);
  policy.on_child_settled(start + 5s);
  // Five seconds after settling is still in a row, giving 3. The later stop comes 105 s after the
  // second settling, so count and pause are back at their first values.
  EXPECT_EQ(policy.on_child_ended(killed_by_trap, true, false, start + 10s).stops_in_a_row, 3);
  policy.on_child_settled(start + 15s);
  const Decision later = policy.on_child_ended(killed_by_trap, true, false, start + 2min);
  EXPECT_EQ(later.stops_in_a_row, 1);
  EXPECT_EQ(later.pause, 500ms);
}

// Real processes give the wait statuses.
TEST(SupervisorDecisions, ReadsHowAProcessEnded) {
  const std::vector<std::pair<std::function<void()>, ChildEnd>> cases = {
      {[] { _exit(0); }, {false, 0}},
      {[] { _exit(7); }, {false, 7}},
      {[] { raise(SIGTRAP); }, {true, SIGTRAP}},
      {[] { raise(SIGKILL); }, {true, SIGKILL}},
  };
  for (const auto& [ending, expected] : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Leaving by _exit runs none of the test program's exit handlers and does not flush its copied
    // buffers a second time. Code 99 matches no case and shows an ending that returned.
    if (child == 0) {
      ending();
      _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(folvane::supervisor::child_end_from_wait_status(status), expected);
  }
}

// ends[0] is the supervisor's side and ends[1] the application's. SOCK_SEQPACKET keeps message
// boundaries, so a record is not split or joined with the next.
class Channel : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  }
  void TearDown() override {
    close(ends[0]);
    close(ends[1]);
    kept.close_all();
  }
  int ends[2] = {-1, -1};
  KeptWork kept;
};

TEST_F(Channel, TheSupervisorKeepsWhatARestartedApplicationNeedsToPutTheWorkBack) {
  Session session;
  WorkMirror mirror(ends[1]);
  add_work(session);
  call(session, "snapshot_saving", {{"kind", "project"}});
  mirror.sync(session);
  ASSERT_EQ(kept.take_waiting(ends[0]), Received::record);
  EXPECT_TRUE(kept.holds_work());
  EXPECT_TRUE(kept.settled());
  EXPECT_EQ(kept.image_fds().size(), 1u);

  Session resumed;
  // Resuming reads from kept alone, so this mirror gets -1 for a channel. The 3 comes back as
  // deathsInARow, and the new session answers as if it had been through the crash itself.
  WorkMirror(-1).resume(kept, 3, resumed);
  EXPECT_FALSE(kept.state_fd()) << "the application lets the pieces go once read";
  EXPECT_EQ(resumed.snapshot_json(), session.snapshot_json());
  const json answer = take(resumed);
  EXPECT_EQ(answer["state"], "restore");
  EXPECT_EQ(answer["cause"], "crash");
  EXPECT_EQ(answer["deathsInARow"], 3);
  EXPECT_EQ(answer["interruptedSave"], "project");
  const std::vector<std::uint8_t> image = *resumed.image("i1");
  EXPECT_EQ(image, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST_F(Channel, ImagesAreSentOnceAndLetGoWhenNoBoxUsesThem) {
  Session session;
  WorkMirror mirror(ends[1]);
  add_work(session);
  mirror.sync(session);
  call(session, "snapshot_boxes", {{"put", {{{"id", 1}, {"type", "text"}, {"text", "Moved"}}}}});
  mirror.sync(session);
  // One call takes in everything waiting, here both syncs. The change to box 1 must not have sent
  // i1 again, so one descriptor is kept.
  kept.take_waiting(ends[0]);
  EXPECT_EQ(kept.image_fds().size(), 1u);
  call(session, "snapshot_boxes", {{"remove", {2}}});
  mirror.sync(session);
  kept.take_waiting(ends[0]);
  EXPECT_TRUE(kept.image_fds().empty());
  EXPECT_EQ(kept.take_waiting(ends[0]), Received::nothing_waiting);
  // Storing -1 keeps TearDown from closing this number again after it may have been reused. A
  // closed far end is told apart from an open channel with nothing in it.
  close(std::exchange(ends[1], -1));
  EXPECT_EQ(kept.take_waiting(ends[0]), Received::closed);
}

// The whole supervisor, in a process of its own: the fake application below it
// sends work (or none) and ends as `first_end` says; a restarted one reports
// with its exit code how many boxes it got back.
int supervised_status(bool with_work, const std::function<void()>& first_end) {
  const pid_t program = fork();
  if (program != 0) {
    int status = 0;
    waitpid(program, &status, 0);
    return status;
  }
  // The process forked above becomes the supervisor, and this call returns in the application it
  // starts, both the first time and after a restart. The supervisor ends as its application did,
  // so the status the test reads is that of the last application.
  folvane::supervisor::start_supervised();
  folvane::supervisor::Handoff& handoff = folvane::supervisor::handoff();
  Session session;
  WorkMirror mirror(handoff.channel.get());
  // kept is null at the first start. Adding 40 keeps the number of boxes apart from the other exit
  // codes, so two boxes give 42.
  if (handoff.kept != nullptr) {
    mirror.resume(*handoff.kept, handoff.stops_in_a_row, session);
    _exit(40 + static_cast<int>(session.summary().boxes));
  }
  if (with_work) {
    add_work(session);
  }
  // Has to come before first_end: what has not been sent dies with the application, and the
  // supervisor would hold no work to restart it for.
  mirror.sync(session);
  first_end();
  _exit(99);
}

TEST(Supervisor, StartsAKilledApplicationAgainWithItsWorkAndPassesEveryOtherEndOn) {
  int status = supervised_status(true, [] { raise(SIGTRAP); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42) << "restarted with both boxes";

  status = supervised_status(false, [] { raise(SIGTRAP); });
  ASSERT_TRUE(WIFSIGNALED(status)) << "nothing to keep: no restart";
  // The supervisor ends by the same signal, so its parent sees SIGTRAP and not an exit code.
  EXPECT_EQ(WTERMSIG(status), SIGTRAP);

  status = supervised_status(true, [] { _exit(3); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(Supervisor, PassesARequestToEndOnAndEndsAsTheApplicationDid) {
  const int status = supervised_status(true, [] {
    // The supervisor forwards the signal sent to it, and does not restart.
    kill(getppid(), SIGTERM);
    // Waits for the forwarded SIGTERM to end it; returning would show as exit code 99. Work is
    // held here, so it is the request to end that prevents a restart.
    pause();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

} // namespace
