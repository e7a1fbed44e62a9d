/*
 * Assembles the application and connects the platform's event loop to the bridge, the call queue
 * and the uploads. Builder gathers plug-ins, the invoke handler and byte sinks; build initializes
 * the backend, attaches the plug-ins and moves everything into an Application. Application::run
 * then installs the hooks, creates the window once the loop is ready, and sends scheme requests
 * through the shared calls_ and uploads_ until the loop ends.
 */
#include "core/shell/application.hpp"

#include "core/base/fatal.hpp"
#include "core/plugins/builtin_plugins.hpp"
#include "core/shell/app_config.hpp"
#include "core/shell/scheme.hpp"

namespace folvane::shell {

// Members are initialized in the order the class declares them, so context_ and plugins_ are
// filled before Bridge is made from them. The initializer reads the members because the parameters
// have been moved from by then; reordering the declarations would break this.
Application::Application(Context context, std::vector<std::unique_ptr<Plugin>> plugins,
                         InvokeHandler handler, ByteSinks byte_sinks,
                         std::unique_ptr<platform::Backend> backend)
    : context_(std::move(context)), plugins_(std::move(plugins)), backend_(std::move(backend)),
      bridge_(std::make_unique<Bridge>(*context_.access_rules, plugins_, std::move(handler))),
      uploads_(std::move(byte_sinks)) {}

platform::WindowSpec Application::main_window_spec() const {
  platform::WindowSpec spec;
  spec.label = std::string(context_.window.label);
  spec.title = std::string(context_.window.title);
  spec.width = context_.window.width;
  spec.height = context_.window.height;
  spec.resizable = context_.window.resizable;
  spec.url = config::dev_url.empty()
                 ? std::string(config::local_origin) + std::string(context_.window.first_page)
                 : std::string(config::dev_url);
  spec.icon = *context_.window_icon;
  // The context's scripts come first, then those of the plug-ins in the order they were added; a
  // plug-in with an empty script adds none.
  spec.user_scripts = context_.page_scripts;
  for (const auto& plugin : plugins_) {
    if (std::string script = plugin->init_script(); !script.empty()) {
      spec.user_scripts.push_back(std::move(script));
    }
  }
  return spec;
}

int Application::run(const RunEventCallback& on_event) {
  platform::Hooks hooks;
  // on_event is captured by reference, so this hook must not be called after run has returned. The
  // ready event is sent only once the window exists.
  hooks.on_ready = [this, &on_event]() -> std::optional<std::string> {
    if (auto error = backend_->create_window(main_window_spec())) {
      return error;
    }
    on_event(RunEvent::ready);
    return std::nullopt;
  };
  hooks.on_scheme_request = [this](platform::SchemeRequest request, platform::Respond respond) {
    handle_scheme_request(*context_.assets, *bridge_, calls_, uploads_, std::move(request),
                          respond);
  };
  hooks.on_file_chooser = [this](const std::string& window_label,
                                 const std::vector<std::string>& accepted_types) {
    return calls_.choose(window_label, accepted_types);
  };
  platform::Backend::RunEnd end = backend_->run(std::move(hooks));
  // A setup error is dealt with before the exit event and the status, which belong to a loop that
  // got through its setup.
  if (end.setup_error) {
    fatal("Failed to setup app: " + *end.setup_error);
  }
  on_event(RunEvent::exit);
  return end.status;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::byte_sink(std::string_view command, OpenByteSink open) {
  byte_sinks_.add(command, std::move(open));
  return *this;
}

Expected<std::unique_ptr<Application>> Builder::build(Context context,
                                                      std::unique_ptr<platform::Backend> backend) {
  platform::AppInfo info{context.package.product_name, context.package.version,
                         std::string(config::application_id)};
  // Nothing is attached until the backend has initialized. On failure the backend, owned by this
  // call, is destroyed with it.
  if (auto error = backend->initialize(info)) {
    return Error{*error};
  }
  // The shell's own command groups come after the program's plug-ins.
  plugins_.push_back(plugins::make_app_plugin(info.name, info.version));
  plugins_.push_back(plugins::make_window_plugin());
  for (const auto& plugin : plugins_) {
    plugin->attach(*backend);
  }
  // The builder's plug-ins, handler and sinks are moved out, so one builder serves for one
  // application. Moving the backend's pointer leaves the object where it is, so the address the
  // plug-ins met in attach stays the same.
  return std::make_unique<Application>(std::move(context), std::move(plugins_), std::move(handler_),
                                       std::move(byte_sinks_), std::move(backend));
}

} // namespace folvane::shell
