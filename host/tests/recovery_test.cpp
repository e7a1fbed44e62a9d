#include "core/recovery.hpp"
#include "core/recovery_commands.hpp"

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
using folvane::recovery::AfterDeath;
using folvane::recovery::Clock;
using folvane::recovery::Policy;
using folvane::recovery::quick_death_window;
using folvane::recovery::Session;
using nlohmann::json;

const Clock::time_point start = Clock::time_point{} + 1000h;

TEST(RecoveryPolicy, DeathsFollowingEachOtherQuicklyEscalateAndSlowOnesStartOver) {
  struct Step {
    const char* event; // "death" or "settled"
    Clock::duration at;
    AfterDeath expected = AfterDeath::restore;
  };
  const std::vector<std::vector<Step>> cases = {
      // A death long after the last recovery settled is restored again.
      {{"death", 0s, AfterDeath::restore},
       {"settled", 5s},
       {"death", 5s + quick_death_window + 1s, AfterDeath::restore}},
      // Right after a recovery: the empty editor, then no more reloads.
      {{"death", 0s, AfterDeath::restore},
       {"settled", 5s},
       {"death", 6s, AfterDeath::start_empty},
       {"settled", 7s},
       {"death", 8s, AfterDeath::stay_down}},
      // Dying while the restore is still under way, however long it takes.
      {{"death", 0s, AfterDeath::restore}, {"death", 10min, AfterDeath::start_empty}},
      // The empty editor that then lives on resets the count.
      {{"death", 0s, AfterDeath::restore},
       {"death", 1s, AfterDeath::start_empty},
       {"settled", 2s},
       {"death", 2s + quick_death_window, AfterDeath::restore}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Policy policy;
    for (const Step& step : cases[i]) {
      if (std::string(step.event) == "settled") {
        policy.on_page_settled(start + step.at);
      } else {
        EXPECT_EQ(policy.on_web_process_ended(start + step.at), step.expected)
            << "case " << i << ", death at " << step.at.count();
      }
    }
  }
}

TEST(RecoveryPolicy, SettlingWithoutAReloadDoesNotMakeTheNextDeathQuick) {
  Policy policy;
  policy.on_page_settled(start);
  EXPECT_EQ(policy.on_web_process_ended(start + 1s), AfterDeath::restore);
}

Payload payload(const json& args) {
  return Payload{Payload::Kind::json, args.dump(), {}};
}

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
  call("snapshot_image", {{"key", "i1"}, {"contents", {1, 2, 3}}});
  call("snapshot_boxes", {{"put",
                           {{{"id", 1}, {"type", "text"}, {"xPt", 10}},
                            {{"id", 2}, {"type", "image"}, {"imageKey", "i1"}, {"xPt", 20}},
                            {{"id", 3}, {"type", "text"}, {"xPt", 30}}}}});
  // Moving box 1 sends its record alone; box 3 is deleted.
  call("snapshot_boxes", {{"put", {{{"id", 1}, {"type", "text"}, {"xPt", 15}}}}, {"remove", {3}}});

  ASSERT_TRUE(session.on_web_process_ended(false, start));
  const json answer = take();
  EXPECT_EQ(answer["state"], "restore");
  EXPECT_EQ(answer["cause"], "crash");
  EXPECT_EQ(answer["snapshot"]["document"], document);
  const json boxes = answer["snapshot"]["boxes"];
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]["id"], 1);
  EXPECT_EQ(boxes[0]["xPt"], 15);
  EXPECT_EQ(boxes[1]["imageKey"], "i1");
  const auto image = call("recovery_image", {{"key", "i1"}});
  ASSERT_TRUE(std::holds_alternative<BytesResult>(image));
  EXPECT_EQ(std::get<BytesResult>(image).bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // Asked once: a later load of the page is an ordinary start.
  EXPECT_EQ(take()["state"], "none");
}

TEST_F(RecoverySession, LetsGoOfImagesNoBoxUsesAndOfEverythingOnANewDocument) {
  call("snapshot_document", {{"document", {{"path", "/a.pdf"}}}});
  call("snapshot_image", {{"key", "i1"}, {"contents", std::vector<int>(1000, 7)}});
  call("snapshot_boxes", {{"put", {{{"id", 5}, {"imageKey", "i1"}}}}});
  EXPECT_EQ(session.summary().image_bytes, 1000u);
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

TEST_F(RecoverySession, ASecondQuickDeathDropsTheSnapshotAndTheThirdStopsReloading) {
  call("snapshot_document", {{"document", {{"path", "/a.pdf"}}}});
  call("snapshot_boxes", {{"put", {{{"id", 1}}}}});
  EXPECT_TRUE(session.on_web_process_ended(false, start));
  EXPECT_EQ(take()["state"], "restore");
  call("recovery_done", json::object(), start + 2s);

  EXPECT_TRUE(session.on_web_process_ended(true, start + 3s));
  EXPECT_EQ(take(), json({{"state", "start_empty"}, {"cause", "memory"}}));
  EXPECT_FALSE(session.summary().has_document);
  call("recovery_done", json::object(), start + 4s);

  EXPECT_FALSE(session.on_web_process_ended(false, start + 5s));
  EXPECT_EQ(take()["state"], "none");
}

// A box moved to another page goes on top there: the page removes it and
// puts it again in one call, and it is kept last.
TEST_F(RecoverySession, ABoxRemovedAndPutInOneCallGoesLast) {
  call("snapshot_boxes", {{"put", {{{"id", 1}, {"pageIndex", 0}}, {{"id", 2}, {"pageIndex", 1}}}}});
  call("snapshot_boxes", {{"put", {{{"id", 1}, {"pageIndex", 1}}}}, {"remove", {1}}});
  ASSERT_TRUE(session.on_web_process_ended(false, start));
  EXPECT_EQ(take()["snapshot"]["boxes"],
            json({{{"id", 2}, {"pageIndex", 1}}, {{"id", 1}, {"pageIndex", 1}}}));
}

TEST_F(RecoverySession, ABrandNewPageWithNothingKeptIsToldSo) {
  EXPECT_EQ(take(), json({{"state", "none"}}));
  EXPECT_TRUE(session.on_web_process_ended(false, start));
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
    arguments.json = c.arguments;
    const auto result = session.handle(c.command, arguments, start);
    ASSERT_TRUE(result.has_value()) << c.arguments;
    EXPECT_EQ(error_of(*result), c.error) << c.arguments;
  }
  EXPECT_TRUE(session.on_web_process_ended(false, start));
  EXPECT_EQ(take()["snapshot"], json({{"document", nullptr}, {"boxes", json::array()}}));
}

TEST_F(RecoverySession, RefusesMalformedArgumentsAndLeavesOtherCommandsAlone) {
  EXPECT_EQ(error_of(call("snapshot_boxes", {{"put", {{{"type", "text"}}}}})),
            "invalid args `put` for command `snapshot_boxes`: every record needs an id");
  EXPECT_EQ(error_of(call("snapshot_document", {{"document", "x"}})),
            "invalid args `document` for command `snapshot_document`: expected an object");
  EXPECT_EQ(error_of(call("snapshot_image", {{"key", "k"}, {"contents", {256}}}))
                .rfind("invalid args `contents` for command `snapshot_image`: invalid value", 0),
            0u);
  EXPECT_EQ(session.summary().boxes, 0u);
  EXPECT_FALSE(session.handle("read_file", payload(json::object())).has_value());
  EXPECT_FALSE(session.handle("Recovery_take", payload(json::object())).has_value());
}

} // namespace
