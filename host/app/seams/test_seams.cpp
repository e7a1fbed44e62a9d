// The test build's start-up seams: its switches (--automation,
// --page-script <body>, FOLVANE_TEST_FAIL_AT), dialogs answered from a script
// the tests queue through the bridge, a command that closes the windows
// (test_close_windows), the kept snapshot's size (test_snapshot_summary) and
// forced start-up failures.
#include "app/seams.hpp"
#include "app/test_switches.hpp"

#include "core/base/log.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <stdexcept>

namespace folvane {
namespace {

using nlohmann::json;

bool automation_requested = false;
std::string page_script_source;
std::deque<json> queued_answers;
json dialog_log = json::array();

} // namespace

bool test_switches::automation() {
  return automation_requested;
}

const std::string& test_switches::page_script() {
  return page_script_source;
}

bool test_switches::fails_at(std::string_view step) {
  const char* value = std::getenv("FOLVANE_TEST_FAIL_AT");
  return value != nullptr && step == value;
}

void seams::take_command_line(int argc, char** argv) {
  // Test runs keep the debug lines, such as the paths served the document instead.
  log::set_level(log::Level::debug);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--automation") {
      automation_requested = true;
    } else if (argument == "--page-script" && i + 1 < argc) {
      page_script_source = argv[++i];
    }
  }
}

void seams::before_context() {
  if (test_switches::fails_at("context")) {
    throw std::runtime_error("the context could not be generated (forced by the test build)");
  }
}

int seams::thread_start_error() {
  return test_switches::fails_at("thread") ? EAGAIN : 0;
}

plugins::DialogAnswerer seams::scripted_dialogs() {
  return [](std::string_view command, const json& options, const shell::Responder& respond) {
    dialog_log.push_back(
        {{"command", "plugin:dialog|" + std::string(command)}, {"options", options}});
    if (queued_answers.empty()) {
      return false;
    }
    json answer = std::move(queued_answers.front());
    queued_answers.pop_front();
    respond.resolve_json(answer.dump());
    return true;
  };
}

bool seams::handle_test_command(const shell::Call& call, const shell::Responder& respond,
                                const recovery::Session& recovery) {
  if (call.command == "test_queue_dialog_answers") {
    json args = json::parse(call.payload.json, nullptr, false);
    if (args.is_object() && args.contains("answers") && args["answers"].is_array()) {
      for (json& answer : args["answers"]) {
        queued_answers.push_back(std::move(answer));
      }
    }
    respond.resolve_json("null");
    return true;
  }
  if (call.command == "test_snapshot_summary") {
    const snapshot::Summary summary = recovery.summary();
    json answer = {{"snapshot", json::parse(recovery.snapshot_json())},
                   {"images", summary.images},
                   {"imageBytes", summary.image_bytes}};
    respond.resolve_json(answer.dump());
    return true;
  }
  if (call.command == "test_dialog_log") {
    respond.resolve_json(dialog_log.dump());
    return true;
  }
  // For displays with nobody to ask (a headless Wayland compositor).
  if (call.command == "test_close_windows") {
    respond.resolve_json("null");
    test_switches::close_windows_soon();
    return true;
  }
  return false;
}

} // namespace folvane
