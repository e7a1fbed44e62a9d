// The shell's application: assembled by a builder, owning the context, the
// plug-ins and the platform backend, and running the event loop.
#pragma once

#include "core/base/expected.hpp"
#include "core/platform/backend.hpp"
#include "core/shell/bridge.hpp"
#include "core/shell/byte_sink.hpp"
#include "core/shell/call_queue.hpp"
#include "core/shell/context.hpp"
#include "core/shell/plugin.hpp"
#include "core/shell/uploads.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace folvane::shell {

enum class RunEvent { ready, exit };
using RunEventCallback = std::function<void(RunEvent)>;

class Application {
public:
  Application(Context context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler,
              ByteSinks byte_sinks, std::unique_ptr<platform::Backend> backend);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the loop; the exit status once the last window has closed. A window
  // that cannot be created at the ready point is fatal.
  int run(const RunEventCallback& on_event);

private:
  platform::WindowSpec main_window_spec() const;

  Context context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<platform::Backend> backend_;
  std::unique_ptr<Bridge> bridge_;
  CallQueue calls_;
  Uploads uploads_;
};

class Builder {
public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  // `command` takes its byte argument into the sink `open` makes, part by
  // part as the bytes arrive ahead of its call.
  Builder& byte_sink(std::string_view command, OpenByteSink open);
  // Creates the event loop and the default menu, then lets each plug-in meet
  // the platform.
  Expected<std::unique_ptr<Application>> build(Context context,
                                               std::unique_ptr<platform::Backend> backend);

private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  ByteSinks byte_sinks_;
};

} // namespace folvane::shell
