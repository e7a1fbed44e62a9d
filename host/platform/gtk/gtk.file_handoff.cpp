// The GTK side of read_file's hand-off (the queue itself is portable, in
// core/shell/call_queue.cpp): scripts run in the web view's page, and the
// engine's file chooser answered without showing anything.
//
// The bytes reach the page through the engine's own file input rather than
// through the scheme, which moves a response to the page in 8 KiB messages
// (about 35 MB/s here): the engine reads the file into the page itself,
// several times faster.
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"

namespace folvane::platform::gtk {
namespace {

class WebViewEngine final : public PageEngine {
public:
  explicit WebViewEngine(WebKitWebView* web_view) { g_weak_ref_init(&web_view_, web_view); }
  ~WebViewEngine() override { g_weak_ref_clear(&web_view_); }

  // Its own script counts as the user gesture a file input's click needs.
  void run_script(const std::string& body, std::function<void()> done) override {
    const auto web_view =
        GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&web_view_)));
    if (!web_view) {
      done();
      return;
    }
    webkit_web_view_call_async_javascript_function(
        web_view.get(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          // The scripts' values say nothing: only their ending matters.
          GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, nullptr));
          (*done)();
        },
        new std::function<void()>(std::move(done)));
  }

private:
  GWeakRef web_view_;
};

} // namespace

std::shared_ptr<PageEngine> page_engine_of(WebKitWebView* web_view) {
  return std::make_shared<WebViewEngine>(web_view);
}

// The page's own file inputs (the image picker) keep the engine's dialog.
bool GtkBackend::on_file_chooser(WebKitWebView* web_view, WebKitFileChooserRequest* chooser) {
  std::vector<std::string> types;
  if (const gchar* const* listed = webkit_file_chooser_request_get_mime_types(chooser)) {
    for (; *listed != nullptr; ++listed) {
      types.emplace_back(*listed);
    }
  }
  std::optional<std::string> name = hooks_.on_file_chooser(label_of(web_view), types);
  if (!name) {
    return false;
  }
  const char* files[] = {name->c_str(), nullptr};
  webkit_file_chooser_request_select_files(chooser, files);
  return true;
}

} // namespace folvane::platform::gtk
