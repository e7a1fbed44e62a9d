// read_file's bytes reach the page through the engine's own file input rather
// than through the scheme, which moves a response to the page in 8 KiB
// messages (about 35 MB/s here). The page is told to click a detached
// <input type=file>; a script we run counts as a user gesture, which the input
// requires. The chooser request that follows is answered with the file's name
// without showing anything, and the engine reads the file into the page
// itself, several times faster.
#include "platform/gtk/gtk.backend.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace folvane::platform::gtk {
namespace {

constexpr const char* handoff_content_type = "application/x-folvane-file";

// A name under which the engine opens this same file, or nothing when the
// file was renamed or removed since it was opened.
std::optional<std::string> name_of_open_file(int fd) {
  std::error_code error;
  const std::filesystem::path name =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  struct stat opened {};
  struct stat named {};
  if (error || fstat(fd, &opened) != 0 || stat(name.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return std::nullopt;
  }
  return name.string();
}

SchemeResponse handoff_response(std::uint64_t token) {
  const std::string text = std::to_string(token);
  SchemeResponse response{200, handoff_content_type, {text.begin(), text.end()}, {}};
  // Like every bridge answer, readable whatever the page's origin.
  response.any_origin = true;
  return response;
}

// The chooser of the input receiveFile(token) clicked: its only accepted
// type names the token.
bool asks_for(WebKitFileChooserRequest* chooser, std::uint64_t token) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(chooser);
  std::string expected(handoff_content_type);
  expected.append(1, '-').append(std::to_string(token));
  return types != nullptr && types[0] != nullptr && types[1] == nullptr && expected == types[0];
}

struct ScriptDone {
  FileHandoffs* handoffs;
  std::uint64_t token;
};

// The scripts' values say nothing: only their ending matters.
void drop(JSCValue* value) {
  if (value != nullptr) {
    g_object_unref(value);
  }
}

} // namespace

FileHandoffs::~FileHandoffs() {
  for (Handoff& handoff : queue_) {
    g_object_unref(handoff.request);
    g_object_unref(handoff.web_view);
  }
}

void FileHandoffs::hand_over(WebKitURISchemeRequest* request, std::shared_ptr<FileAnswer> answer) {
  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  std::optional<std::string> name = name_of_open_file(answer->file.fd());
  if (web_view == nullptr || !name) {
    finish_scheme_request(request, answer->read(std::move(answer->file)));
    return;
  }
  queue_.push_back({next_token_++, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                    WEBKIT_WEB_VIEW(g_object_ref(web_view)), std::move(*name), std::move(answer)});
  if (queue_.size() == 1) {
    start_front();
  }
}

// One at a time: the engine ignores a file input's click while the page has
// not yet received the file of the previous one.
void FileHandoffs::start_front() {
  if (queue_.empty()) {
    return;
  }
  const std::uint64_t token = queue_.front().token;
  const std::string script = "window.__folvaneIpc.receiveFile(" + std::to_string(token) + ")";
  webkit_web_view_evaluate_javascript(
      queue_.front().web_view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<ScriptDone*>(data);
        drop(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        done->handoffs->on_click_done(done->token);
        delete done;
      },
      new ScriptDone{this, token});
}

// The page's own file inputs (the image picker) keep the engine's dialog.
bool FileHandoffs::on_file_chooser(WebKitWebView* web_view, WebKitFileChooserRequest* chooser) {
  if (queue_.empty() || queue_.front().web_view != web_view || queue_.front().chosen ||
      !asks_for(chooser, queue_.front().token)) {
    return false;
  }
  Handoff& handoff = queue_.front();
  handoff.chosen = true;
  const char* files[] = {handoff.name.c_str(), nullptr};
  webkit_file_chooser_request_select_files(chooser, files);
  finish_scheme_request(handoff.request, handoff_response(handoff.token));
  return true;
}

// The chooser request is sent while the click runs, so it has come by now
// unless the click did nothing (the page went away, or an automation session
// answered it): then the bytes go through the scheme after all.
void FileHandoffs::on_click_done(std::uint64_t token) {
  if (!is_front(token)) {
    return;
  }
  Handoff& handoff = queue_.front();
  if (!handoff.chosen) {
    finish_scheme_request(handoff.request, handoff.answer->read(std::move(handoff.answer->file)));
    finish_front();
    return;
  }
  // The chosen file reaches the page only after the engine has let the page's
  // process read it; the next click waits for that.
  const std::string wait = "return window.__folvaneIpc.fileReceived(" + std::to_string(token) + ")";
  webkit_web_view_call_async_javascript_function(
      handoff.web_view, wait.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<ScriptDone*>(data);
        drop(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                   nullptr));
        if (done->handoffs->is_front(done->token)) {
          done->handoffs->finish_front();
        }
        delete done;
      },
      new ScriptDone{this, token});
}

bool FileHandoffs::is_front(std::uint64_t token) const {
  return !queue_.empty() && queue_.front().token == token;
}

void FileHandoffs::finish_front() {
  g_object_unref(queue_.front().request);
  g_object_unref(queue_.front().web_view);
  queue_.pop_front();
  start_front();
}

} // namespace folvane::platform::gtk
