/*
 * Checks how a page whose web process dies is reloaded and gets its work back. The first tests
 * drive Policy alone, feeding it deaths and settlings and reading the pause, count and notice it
 * answers with. The fixture tests talk to a Session through named commands: the snapshot commands
 * store a document, boxes and image bytes, a death is reported directly, recovery_take then
 * returns what was kept and recovery_done ends the recovery. Time is passed in as an argument, so
 * minutes of outage run without waiting.
 */
#include "core/recovery/recovery.hpp"
#include "core/recovery/recovery_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using folvane::ipc::BytesResult;
using folvane::ipc::ErrorResult;
using folvane::ipc::JsonResult;
using folvane::ipc::Payload;
using folvane::recovery::Clock;
using folvane::recovery::long_outage;
using folvane::recovery::longest_pause;
using folvane::recovery::pause_after;
using folvane::recovery::Policy;
using folvane::recovery::quick_death_window;
using folvane::recovery::Reload;
using folvane::recovery::Session;
using nlohmann::json;

const Clock::time_point start = Clock::time_point{} + 1000h;

// The first pause is 500 ms and each further death in a row doubles it; the seventh would reach 32
// s and is cut to 30 s. A death is in a row if it comes within quick_death_window of settling, or
// with no settling since the previous death, which is why the one at 10 min still doubles the
// pause.
TEST(RecoveryPolicy, ThePauseBeforeReloadingDoublesWithQuickDeathsUpToItsBound) {
  struct Step {
    const char* event; // "death" or "settled"
    Clock::duration at;
    std::chrono::milliseconds pause{0};
  };
  const std::vector<std::vector<Step>> cases = {
      // A death long after the last recovery settled starts over.
      {{"death", 0s, 500ms}, {"settled", 5s}, {"death", 5s + quick_death_window + 1s, 500ms}},
      // Right after a recovery, and while one is under way, however long it takes.
      {{"death", 0s, 500ms},
       {"settled", 5s},
       {"death", 6s, 1000ms},
       {"death", 10min, 2000ms},
       {"settled", 11min},
       {"death", 11min + 29s, 4000ms}},
      // Dying on and on never stops the reloads; the pause stays bounded.
      {{"death", 0s, 500ms},
       {"death", 1s, 1s},
       {"death", 2s, 2s},
       {"death", 3s, 4s},
       {"death", 4s, 8s},
       {"death", 5s, 16s},
       {"death", 6s, 30s},
       {"death", 7s, 30s},
       {"death", 8s, 30s}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Policy policy;
    for (const Step& step : cases[i]) {
      if (std::string(step.event) == "settled") {
        policy.on_page_settled(start + step.at);
      } else {
        EXPECT_EQ(policy.on_web_process_ended(start + step.at).after, step.pause)
            << "case " << i << ", death at " << step.at.count();
      }
    }
  }
  // Doubling this often would overflow a 64-bit count of milliseconds, so the bound has to hold
  // for huge counts too.
  EXPECT_EQ(pause_after(1000), longest_pause);
}

TEST(RecoveryPolicy, SettlingWithoutAReloadDoesNotMakeTheNextDeathQuick) {
  Policy policy;
  policy.on_page_settled(start);
  // An ordinary first load settles too. This death falls inside the window, yet with no death
  // before it there is nothing to continue and the count is 1.
  EXPECT_EQ(policy.on_web_process_ended(start + 1s).deaths_in_a_row, 1);
}

// With each page dying one second after its reload, deaths fall at 0, 1.5, 3.5, 6.5, 11.5 s and so
// on from start. The loop ends at the first death that brings a notice; without one it would keep
// running.
TEST(RecoveryPolicy, ThePageGoneForLongIsToldNatively) {
  Policy policy;
  Reload reload;
  Clock::time_point now = start;
  // Each reloaded page dies as soon as it has loaded.
  while ((reload = policy.on_web_process_ended(now)).notice.empty()) {
    now += reload.after + 1s;
  }
  // The pending pause is added in, so the notice may come while the outage so far is shorter than
  // long_outage, but not if even the next reload falls short of it.
  EXPECT_GE(now + reload.after - start, long_outage);
  EXPECT_EQ(reload.notice, "The editor keeps stopping (" + std::to_string(reload.deaths_in_a_row) +
                               " times in a row). Trying again in " +
                               std::to_string(reload.after.count() / 1000) +
                               " s \u2014 your work is kept.");
  // Back and well for a while, then gone again: a short pause, without a word.
  policy.on_page_settled(now + 1s);
  // Exactly quick_death_window after settling is already outside the window, so the count restarts
  // at 1.
  reload = policy.on_web_process_ended(now + 1s + quick_death_window);
  EXPECT_EQ(reload.deaths_in_a_row, 1);
  EXPECT_EQ(reload.notice, "");
}

Payload payload(const json& args) {
  return Payload{Payload::Kind::json, args.dump(), {}};
}

// A result of another kind fails the test but does not stop it; the null json returned then avoids
// reading through a null pointer. A successful command can answer null as well, so the value alone
// would not show the failure.
json json_of(const folvane::ipc::Result& result) {
  const auto* value = std::get_if<JsonResult>(&result);
  EXPECT_NE(value, nullptr);
  return value ? json::parse(value->json) : json();
}

std::string error_of(const folvane::ipc::Result& result) {
  const auto* error = std::get_if<ErrorResult>(&result);
  EXPECT_NE(error, nullptr);
  return error ? json::parse(error->json).get<std::string>() : "";
}

class RecoverySession : public ::testing::Test {
protected:
  // An empty optional means the session does not take the command; that fails the test, and a JSON
  // null lets it go on. An error result passes through unnoticed unless the caller looks, as
  // error_of does.
  folvane::ipc::Result call(const std::string& command, const json& args = json::object(),
                            Clock::time_point now = start) {
    auto result = session.handle(command, payload(args), now);
    EXPECT_TRUE(result.has_value()) << command;
    return result ? std::move(*result) : folvane::ipc::Result{JsonResult{"null"}};
  }

  json take() { return json_of(call("recovery_take")); }

  Session session;
};

TEST_F(RecoverySession, KeepsTheLastStateOfEveryBoxInCreationOrderAndImagesOnce) {
  const json document = {{"path", "/docs/form.pdf"}, {"kind", "pdf"}, {"sha256", "ab"}};
  call("snapshot_document", {{"document", document}});
  // The image arrives before any box names it and has to be kept until the boxes that use it are
  // put.
  call("snapshot_image", {{"key", "i1"}, {"contents", {1, 2, 3}}});
  call("snapshot_boxes", {{"put",
                           {{{"id", 1}, {"type", "text"}, {"xPt", 10}},
                            {{"id", 2}, {"type", "image"}, {"imageKey", "i1"}, {"xPt", 20}},
                            {{"id", 3}, {"type", "text"}, {"xPt", 30}}}}});
  // Moving box 1 sends its record alone; box 3 is deleted.
  call("snapshot_boxes", {{"put", {{{"id", 1}, {"type", "text"}, {"xPt", 15}}}}, {"remove", {3}}});

  session.on_web_process_ended(false, start);
  const json answer = take();
  EXPECT_EQ(answer["state"], "restore");
  EXPECT_EQ(answer["cause"], "crash");
  EXPECT_EQ(answer["snapshot"]["document"], document);
  const json boxes = answer["snapshot"]["boxes"];
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]["id"], 1);
  // The new record replaced the old one in its place: box 1 is still first, with xPt 15 instead of
  // 10.
  EXPECT_EQ(boxes[0]["xPt"], 15);
  EXPECT_EQ(boxes[1]["imageKey"], "i1");
  // Boxes in the snapshot carry the image key alone; the bytes are asked for separately and come
  // back raw, not as JSON.
  const auto image = call("recovery_image", {{"key", "i1"}});
  ASSERT_TRUE(std::holds_alternative<BytesResult>(image));
  EXPECT_EQ(std::get<BytesResult>(image).bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(RecoverySession, LetsGoOfImagesNoBoxUsesAndOfEverythingOnANewDocument) {
  call("snapshot_document", {{"document", {{"path", "/a.pdf"}}}});
  call("snapshot_image", {{"key", "i1"}, {"contents", std::vector<int>(1000, 7)}});
  call("snapshot_boxes", {{"put", {{{"id", 5}, {"imageKey", "i1"}}}}});
  EXPECT_EQ(session.summary().image_bytes, 1000u);
  // Box 5 was the one user of i1, so removing it frees the 1000 bytes without any command for the
  // image.
  call("snapshot_boxes", {{"remove", {5}}});
  EXPECT_EQ(session.summary().images, 0u);
  EXPECT_EQ(error_of(call("recovery_image", {{"key", "i1"}})), "no image is kept under the key i1");

  call("snapshot_image", {{"key", "i2"}, {"contents", {1}}});
  call("snapshot_boxes", {{"put", {{{"id", 6}, {"imageKey", "i2"}}, {{"id", 7}}}}});
  call("snapshot_document", {{"document", {{"path", "/b.pdf"}}}});
  const auto summary = session.summary();
  EXPECT_TRUE(summary.has_document);
  EXPECT_EQ(summary.boxes, 0u);
  EXPECT_EQ(summary.images, 0u);
}

TEST_F(RecoverySession, KeepsTheSnapshotThroughAnyNumberOfDeathsAtAnyMoment) {
  call("snapshot_document", {{"document", {{"path", "/a.pdf"}}}});
  call("snapshot_image", {{"key", "i1"}, {"contents", {9}}});
  call("snapshot_boxes", {{"put", {{{"id", 1}, {"imageKey", "i1"}}, {{"id", 2}}}}});
  const json kept = json::parse(session.snapshot_json());
  Clock::time_point now = start;
  // After deaths 3 and 6 the page asks for nothing, after 2, 5 and 8 it takes the snapshot, and
  // after 1, 4 and 7 it also settles, one second before the next death. That is still within the
  // window, so the count runs from 1 to 8 without a break.
  for (int death = 1; death <= 8; ++death) {
    const bool over_memory = death % 2 == 0;
    EXPECT_EQ(session.on_web_process_ended(over_memory, now).deaths_in_a_row, death);
    // Some reloaded pages die before asking, some after, some after settling.
    if (death % 3 != 0) {
      const json answer = take();
      EXPECT_EQ(answer["state"], "restore");
      EXPECT_EQ(answer["cause"], over_memory ? "memory" : "crash");
      EXPECT_EQ(answer["deathsInARow"], death);
      EXPECT_EQ(answer["snapshot"], kept) << "death " << death;
    }
    if (death % 3 == 1) {
      call("recovery_done", json::object(), now + 1s);
    }
    now += 2s;
  }
  EXPECT_EQ(std::get<BytesResult>(call("recovery_image", {{"key", "i1"}})).bytes,
            std::vector<std::uint8_t>{9});
  // Settled: a later load of the page is an ordinary start.
  call("recovery_done", json::object(), now);
  EXPECT_EQ(take()["state"], "none");
}

// A box moved to another page goes on top there: the page removes it and
// puts it again in one call, and it is kept last.
TEST_F(RecoverySession, ABoxRemovedAndPutInOneCallGoesLast) {
  call("snapshot_boxes", {{"put", {{{"id", 1}, {"pageIndex", 0}}, {{"id", 2}, {"pageIndex", 1}}}}});
  // Box 1 is in both lists, and removal has to be applied first whatever the order of the keys.
  // Putting first would update box 1 in its old place, and the removal would then delete it.
  call("snapshot_boxes", {{"put", {{{"id", 1}, {"pageIndex", 1}}}}, {"remove", {1}}});
  session.on_web_process_ended(false, start);
  EXPECT_EQ(take()["snapshot"]["boxes"],
            json({{{"id", 2}, {"pageIndex", 1}}, {{"id", 1}, {"pageIndex", 1}}}));
}

TEST_F(RecoverySession, ASaveUnderWayWhenThePageDiesIsToldUntilThePageHasSettled) {
  struct Case {
    std::vector<json> marks; // snapshot_saving calls before the death
    json interrupted;
  };
  // A kind marks a save as begun and null marks it as ended, so the last mark decides: pdf, null,
  // project leaves project interrupted, while pdf, null leaves nothing.
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{"pdf"}, "pdf"},
      {{"project"}, "project"},
      {{"pdf", nullptr}, nullptr},
      {{"pdf", nullptr, "project"}, "project"},
  };
  for (const Case& c : cases) {
    Session fresh;
    for (const json& kind : c.marks) {
      EXPECT_EQ(json_of(*fresh.handle("snapshot_saving", payload({{"kind", kind}}), start)),
                nullptr);
    }
    fresh.on_web_process_ended(false, start);
    // Dying again before the restore has been shown keeps it.
    fresh.on_web_process_ended(true, start + 1s);
    const json answer = json_of(*fresh.handle("recovery_take", payload(json::object()), start));
    EXPECT_EQ(answer["interruptedSave"], c.interrupted) << c.marks.size();
    EXPECT_EQ(json_of(*fresh.handle("recovery_done", payload(json::object()), start + 2s)),
              nullptr);
    // recovery_done dropped the mark together with the recovery, so this new death has no save to
    // report.
    fresh.on_web_process_ended(false, start + 3s);
    EXPECT_EQ(
        json_of(*fresh.handle("recovery_take", payload(json::object()), start))["interruptedSave"],
        nullptr);
  }
  EXPECT_EQ(error_of(call("snapshot_saving", {{"kind", "zip"}})),
            "invalid args `kind` for command `snapshot_saving`: expected \"pdf\", \"project\" "
            "or null");
}

TEST_F(RecoverySession, ABrandNewPageWithNothingKeptIsToldSo) {
  EXPECT_EQ(take(), json({{"state", "none"}}));
  session.on_web_process_ended(false, start);
  // Once a death is reported the answer has a snapshot even with nothing stored: a null document
  // and an empty list, not missing keys.
  EXPECT_EQ(take()["snapshot"], json({{"document", nullptr}, {"boxes", json::array()}}));
}

// The snapshot commands read their arguments as every other command does: a
// key given twice, at the top or inside a record, or anything after the
// object is refused and nothing is kept.
TEST_F(RecoverySession, ArgumentsAreReadByTheSameStrictReader) {
  struct Case {
    const char* command;
    const char* arguments;
    const char* error;
  };
  // An error names the argument being read when the problem was found: a doubled remove is
  // reported under put, which is read first. Byte 31 counts from zero: the first object fills
  // bytes 0 to 29, a blank is at 30 and the second object opens at 31.
  const Case cases[] = {
      {"snapshot_document", R"({"document":{"path":"/a.pdf"},"document":{"path":"/b.pdf"}})",
       "invalid args `document` for command `snapshot_document`: duplicate key `document`"},
      {"snapshot_document", R"({"document":{"path":"/a.pdf","path":"/b.pdf"}})",
       "invalid args `document` for command `snapshot_document`: duplicate key `path`"},
      {"snapshot_document", R"({"document":{"path":"/a.pdf"}} {})",
       "invalid args `document` for command `snapshot_document`: trailing characters at byte 31"},
      {"snapshot_boxes", R"({"put":[],"put":[{"id":1}]})",
       "invalid args `put` for command `snapshot_boxes`: duplicate key `put`"},
      {"snapshot_boxes", R"({"put":[{"id":1,"id":2}]})",
       "invalid args `put` for command `snapshot_boxes`: duplicate key `id`"},
      {"snapshot_boxes", R"({"remove":[1],"remove":[2]})",
       "invalid args `put` for command `snapshot_boxes`: duplicate key `remove`"},
      {"snapshot_boxes", R"({"put":[{"id":1}],"remove":{}})",
       "invalid args `remove` for command `snapshot_boxes`: expected a list of ids"},
  };
  for (const Case& c : cases) {
    Payload arguments;
    // The text goes in exactly as written; built through json, the doubled keys would be gone
    // before the reader saw them.
    arguments.json = c.arguments;
    const auto result = session.handle(c.command, arguments, start);
    ASSERT_TRUE(result.has_value()) << c.arguments;
    EXPECT_EQ(error_of(*result), c.error) << c.arguments;
  }
  session.on_web_process_ended(false, start);
  // Refusal is all or nothing: even the valid put beside the bad remove must not have stored its
  // box.
  EXPECT_EQ(take()["snapshot"], json({{"document", nullptr}, {"boxes", json::array()}}));
}

TEST_F(RecoverySession, RefusesMalformedArgumentsAndLeavesOtherCommandsAlone) {
  EXPECT_EQ(error_of(call("snapshot_boxes", {{"put", {{{"type", "text"}}}}})),
            "invalid args `put` for command `snapshot_boxes`: every record needs an id");
  EXPECT_EQ(error_of(call("snapshot_document", {{"document", "x"}})),
            "invalid args `document` for command `snapshot_document`: expected an object");
  // 256 does not fit in a byte. Only the start of the message is compared, since rfind with
  // position 0 can match nowhere else.
  EXPECT_EQ(error_of(call("snapshot_image", {{"key", "k"}, {"contents", {256}}}))
                .rfind("invalid args `contents` for command `snapshot_image`: invalid value", 0),
            0u);
  EXPECT_EQ(session.summary().boxes, 0u);
  // An empty optional, not an error, leaves a command to other handlers. Names are matched with
  // their case, so Recovery_take is not recovery_take.
  EXPECT_FALSE(session.handle("read_file", payload(json::object())).has_value());
  EXPECT_FALSE(session.handle("Recovery_take", payload(json::object())).has_value());
}

} // namespace
