// Test build only: WebDriver automation, a script run in the page without
// WebDriver (--page-script), dialogs answered from a script the tests queue
// through the bridge, the kept snapshot's size (test_snapshot_summary), and
// start-up failures forced by FOLVANE_TEST_FAIL_AT
// (thread, context, app or window).
#include "app/startup_options.hpp"

#include "core/log.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string_view>

namespace folvane::startup {
namespace {

using nlohmann::json;

// Both switches are written by read_command_line; read before it has run, they give false and an
// empty script.
bool automation_requested = false;
std::string page_script_source;
std::deque<json> queued_answers;
// Starts as an array because a default json is null: with no dialog asked for yet, test_dialog_log
// answers [] and not null.
json dialog_log = json::array();

// The whole value must equal the step, so one run can force one failure: "app" matches,
// "app,window" matches nothing.
bool fail_at(std::string_view step) {
  const char* value = std::getenv("FOLVANE_TEST_FAIL_AT");
  return value != nullptr && step == value;
}

// Owns the real backend and forwards each call to it. Only initialize and create_window can fail
// by force, and they do so before the real backend is reached; a returned text means failure.
class FailingBackend final : public platform::Backend {
public:
  explicit FailingBackend(std::unique_ptr<platform::Backend> real) : real_(std::move(real)) {}

  std::optional<std::string> initialize(const platform::AppInfo& info) override {
    if (fail_at("app")) {
      return "the event loop could not be created (forced by the test build)";
    }
    return real_->initialize(info);
  }
  RunEnd run(platform::Hooks hooks) override { return real_->run(std::move(hooks)); }
  std::optional<std::string> create_window(const platform::WindowSpec& spec) override {
    if (fail_at("window")) {
      return "the window could not be created (forced by the test build)";
    }
    return real_->create_window(spec);
  }
  void show_file_dialog(const std::string& label, platform::FileDialogRequest request,
                        std::function<void(platform::FileDialogAnswer)> done) override {
    real_->show_file_dialog(label, std::move(request), std::move(done));
  }
  void show_message_dialog(const std::string& label, platform::MessageDialogRequest request,
                           std::function<void(std::optional<int>)> done) override {
    real_->show_message_dialog(label, std::move(request), std::move(done));
  }
  std::optional<std::string> open_uri(const std::string& uri) override {
    return real_->open_uri(uri);
  }
  std::optional<platform::WindowState> window_state(const std::string& label) override {
    return real_->window_state(label);
  }
  bool toggle_maximize(const std::string& label) override { return real_->toggle_maximize(label); }

private:
  std::unique_ptr<platform::Backend> real_;
};

} // namespace

void read_command_line(int argc, char** argv) {
  // Test runs keep the debug lines, such as the paths served the document instead.
  log::set_level(log::Level::debug);
  // Starts at 1 to pass over the program name. The script's body is consumed with its switch, so a
  // body reading "--automation" switches nothing on. A final --page-script without a body is
  // ignored, and of several the last one counts.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--automation") {
      automation_requested = true;
    } else if (argument == "--page-script" && i + 1 < argc) {
      page_script_source = argv[++i];
    }
  }
}

bool automation() {
  return automation_requested;
}

std::string page_script() {
  return page_script_source;
}

// The failure is an exception, so the thread that calls this needs a catch around it.
void before_context() {
  if (fail_at("context")) {
    throw std::runtime_error("the context could not be generated (forced by the test build)");
  }
}

int thread_start_error() {
  // EAGAIN is what pthread_create itself returns when resources run out, so the forced error reads
  // like a real one.
  return fail_at("thread") ? EAGAIN : 0;
}

plugins::DialogAnswerer scripted_dialogs() {
  return [](std::string_view command, const json& options, const shell::Responder& respond) {
    // Logged before the queue is looked at, so requests that no scripted answer met are in the log
    // too. For those, false is returned and respond stays unused.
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

bool handle_test_command(const shell::Call& call, const shell::Responder& respond,
                         const recovery::Session& recovery) {
  if (call.command == "test_queue_dialog_answers") {
    // With exceptions turned off, malformed text gives a discarded value that is not an object;
    // nothing is queued, and the command still answers null.
    json args = json::parse(call.payload.json, nullptr, false);
    if (args.is_object() && args.contains("answers") && args["answers"].is_array()) {
      for (json& answer : args["answers"]) {
        // Appended behind answers still waiting: queueing [1,2] and then [3] answers three dialogs
        // with 1, 2 and 3.
        queued_answers.push_back(std::move(answer));
      }
    }
    respond.resolve_json("null");
    return true;
  }
  if (call.command == "test_snapshot_summary") {
    const snapshot::Summary summary = recovery.summary();
    // The snapshot's text is parsed so that it nests as JSON and not as one quoted string. Unlike
    // the parse above, this one throws on malformed text.
    json answer = {{"snapshot", json::parse(recovery.snapshot_json())},
                   {"images", summary.images},
                   {"imageBytes", summary.image_bytes}};
    respond.resolve_json(answer.dump());
    return true;
  }
  if (call.command == "test_dialog_log") {
    // Reading does not clear the log, so a later call returns the earlier entries again.
    respond.resolve_json(dialog_log.dump());
    return true;
  }
  return false;
}

std::unique_ptr<platform::Backend> wrap_backend(std::unique_ptr<platform::Backend> backend) {
  return std::make_unique<FailingBackend>(std::move(backend));
}

} // namespace folvane::startup
