// What the shell needs from a desktop platform: an event loop with a menu,
// windows holding a web view that is served from a custom scheme, native
// dialogs and hand-off of addresses to the system. The GTK backend lives in
// platform/gtk/; no GTK or WebKit type crosses this header.
// docs/platforms/macos.md maps every member and hook to AppKit and WKWebView.
#pragma once

#include "core/shell/ipc.hpp"
#include "core/shell/window_icon.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace folvane::platform {

struct AppInfo {
  std::string name;
  std::string version;
  std::string id;
};

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0; // inner size, logical pixels
  int height = 0;
  bool resizable = true;
  std::string url;
  // For platforms whose windows carry an icon of their own; others show the
  // application's.
  RgbaImage icon;
  // Run in every page of the window, before the page's own scripts.
  std::vector<std::string> user_scripts;
};

// The engine of the web view that made a request, as far as the read_file
// hand-off needs it.
class PageEngine {
public:
  virtual ~PageEngine() = default;
  // Runs the body of an async function in the web view's top page; `done`
  // once its promise has settled or failed, or the page has gone.
  virtual void run_script(const std::string& body, std::function<void()> done) = 0;
};

// A request the web view made under the program's scheme.
struct SchemeRequest {
  std::string method;
  std::string path;  // still percent-encoded
  std::string query; // without "?"
  std::vector<std::uint8_t> body;
  // Request headers as the engine sent them, names in lower case. The engine
  // sets Origin itself; a page cannot forge it.
  std::map<std::string, std::string, std::less<>> headers;
  // Taken from the web view that made the request, never from the page.
  std::string window_label;
  // Set by a platform whose page engine can be handed a file to read and
  // whose file chooser requests name the input's accepted types (the
  // hand-off's input is told from the page's own by them); null otherwise,
  // and read_file's bytes go in the answer.
  std::shared_ptr<PageEngine> engine;
  // The engine failed midway through the body: `body` is empty, and a call
  // must not run on part of its bytes.
  bool body_cut_short = false;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  // Readable by pages of any origin, so that a page from elsewhere sees the
  // gate's refusal text rather than a failed load.
  bool any_origin = false;
};

using Respond = std::function<void(SchemeResponse)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions; // without the dot
};

struct FileDialogRequest {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::string start_folder;  // empty: the platform's choice
  std::string proposed_name; // save dialogs only
};

// Chosen paths, or nothing when the user cancelled.
using FileDialogAnswer = std::optional<std::vector<std::string>>;

struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::string kind; // "info", "warning" or "error"
  std::vector<std::string> buttons;
};

struct WindowState {
  std::string title;
  int inner_width = 0;
  int inner_height = 0;
  int outer_width = 0;
  int outer_height = 0;
  bool maximized = false;
  bool visible = false;
  bool focused = false;
};

// When a window's page is loaded again after its web process ended, and what
// the window says meanwhile.
struct PageReload {
  std::chrono::milliseconds after{0};
  // Shown over the window, natively, until the page has loaded again; empty
  // for nothing.
  std::string notice;
};

struct Hooks {
  // At the loop's ready point; an error text stops the loop.
  std::function<std::optional<std::string>()> on_ready;
  std::function<void(SchemeRequest, Respond)> on_scheme_request;
  // A page of the window asks for a file through a file input accepting
  // `accepted_types`: the file's name to answer it with, or nothing to let the
  // platform show its chooser.
  std::function<std::optional<std::string>(const std::string& window_label,
                                           const std::vector<std::string>& accepted_types)>
      on_file_chooser;
  // The web process behind the window `label` ended without being asked to
  // (a crash, or past its memory limit; `over_memory_limit` is false where
  // the platform does not say why): when to load the window's page again.
  std::function<PageReload(const std::string& label, bool over_memory_limit)> on_web_process_ended;
};

struct BackendOptions {
  std::string scheme;
  // Past this the web process is ended and on_web_process_ended told.
  unsigned web_process_memory_limit_mib = 0;
};

class Backend {
public:
  virtual ~Backend() = default;

  // Creates the event loop and the default application menu.
  [[nodiscard]] virtual std::optional<std::string> initialize(const AppInfo& info) = 0;
  // Runs the loop until the last window has closed; the exit status, or an
  // error text when on_ready failed.
  struct RunEnd {
    int status = 0;
    std::optional<std::string> setup_error;
  };
  [[nodiscard]] virtual RunEnd run(Hooks hooks) = 0;
  [[nodiscard]] virtual std::optional<std::string> create_window(const WindowSpec& spec) = 0;

  virtual void show_file_dialog(const std::string& window_label, FileDialogRequest request,
                                std::function<void(FileDialogAnswer)> done) = 0;
  // Answers the index of the button pressed, or nothing when dismissed.
  virtual void show_message_dialog(const std::string& window_label, MessageDialogRequest request,
                                   std::function<void(std::optional<int>)> done) = 0;
  // Hands an address to the system's default handler; an error text on failure.
  [[nodiscard]] virtual std::optional<std::string> open_uri(const std::string& uri) = 0;

  virtual std::optional<WindowState> window_state(const std::string& label) = 0;
  virtual bool toggle_maximize(const std::string& label) = 0;
};

std::unique_ptr<Backend> make_backend(const BackendOptions& options);

} // namespace folvane::platform
