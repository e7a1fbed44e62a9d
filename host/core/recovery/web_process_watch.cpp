/*
 * Wraps a platform backend so that a given callback hears when a web process ends.
 * watch_web_processes takes over the real backend and returns the wrapper, which passes each call
 * straight on; only run changes something on the way, by setting one hook.
 */
#include "core/recovery/web_process_watch.hpp"

namespace folvane {
namespace {

// Owns the real backend, which therefore lives exactly as long as the wrapper. A method added to
// the platform interface needs a forwarding override here too, or calls to it will not reach
// real_.
class WatchingBackend final : public platform::Backend {
public:
  WatchingBackend(std::unique_ptr<platform::Backend> real,
                  std::function<platform::PageReload(const std::string&, bool)> on_ended)
      : real_(std::move(real)), on_ended_(std::move(on_ended)) {}

  std::optional<std::string> initialize(const platform::AppInfo& info) override {
    return real_->initialize(info);
  }
  RunEnd run(platform::Hooks hooks) override {
    // Replaces whatever the caller put in this hook and leaves the others as they came. It has to
    // happen before the hooks are moved into the real run, and on_ended_ is copied so that the
    // wrapper keeps its own.
    hooks.on_web_process_ended = on_ended_;
    return real_->run(std::move(hooks));
  }
  std::optional<std::string> create_window(const platform::WindowSpec& spec) override {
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
  std::function<platform::PageReload(const std::string&, bool)> on_ended_;
};

} // namespace

// The caller gives up its backend and uses the returned one in its place; only a run started
// through the wrapper reports to on_ended.
std::unique_ptr<platform::Backend> watch_web_processes(
    std::unique_ptr<platform::Backend> backend,
    std::function<platform::PageReload(const std::string& label, bool over_memory_limit)>
        on_ended) {
  return std::make_unique<WatchingBackend>(std::move(backend), std::move(on_ended));
}

} // namespace folvane
