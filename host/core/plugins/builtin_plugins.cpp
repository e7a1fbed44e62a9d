#include "core/plugins/builtin_plugins.hpp"

#include "core/platform/backend.hpp"

#include <nlohmann/json.hpp>

namespace folvane::plugins {
namespace {

using nlohmann::json;

class AppPlugin final : public shell::Plugin {
public:
  AppPlugin(std::string name, std::string version)
      : name_(std::move(name)), version_(std::move(version)) {}

  std::string_view name() const override { return "app"; }
  void attach(platform::Backend&) override {}

  bool handle(std::string_view command, const shell::Call&,
              const shell::Responder& respond) override {
    if (command == "name") {
      respond.resolve_json(json(name_).dump());
    } else if (command == "version") {
      respond.resolve_json(json(version_).dump());
    } else {
      return false;
    }
    return true;
  }

private:
  std::string name_;
  std::string version_;
};

class WindowPlugin final : public shell::Plugin {
public:
  std::string_view name() const override { return "window"; }
  void attach(platform::Backend& backend) override { backend_ = &backend; }

  bool handle(std::string_view command, const shell::Call& call,
              const shell::Responder& respond) override {
    const std::string& label = call.caller.window_label;
    if (command == "internal_toggle_maximize") {
      backend_->toggle_maximize(label);
      respond.resolve_json("null");
      return true;
    }
    std::optional<json> answer = query(command, label);
    if (!answer) {
      return false;
    }
    respond.resolve_json(answer->dump());
    return true;
  }

private:
  std::optional<json> query(std::string_view command, const std::string& label) {
    if (command != "title" && command != "inner_size" && command != "outer_size" &&
        command != "is_maximized" && command != "is_visible" && command != "is_focused") {
      return std::nullopt;
    }
    std::optional<platform::WindowState> state = backend_->window_state(label);
    if (!state) {
      return json(nullptr);
    }
    if (command == "title") {
      return json(state->title);
    }
    if (command == "inner_size") {
      return json{{"width", state->inner_width}, {"height", state->inner_height}};
    }
    if (command == "outer_size") {
      return json{{"width", state->outer_width}, {"height", state->outer_height}};
    }
    if (command == "is_maximized") {
      return json(state->maximized);
    }
    return json(command == "is_visible" ? state->visible : state->focused);
  }

  platform::Backend* backend_ = nullptr;
};

} // namespace

std::unique_ptr<shell::Plugin> make_app_plugin(std::string name, std::string version) {
  return std::make_unique<AppPlugin>(std::move(name), std::move(version));
}

std::unique_ptr<shell::Plugin> make_window_plugin() {
  return std::make_unique<WindowPlugin>();
}

} // namespace folvane::plugins
