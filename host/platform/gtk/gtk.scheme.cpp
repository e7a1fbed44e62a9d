// Requests under our scheme: turned into portable requests, answered through
// the hooks, and finished as WebKit responses.
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"

#include "core/base/log.hpp"
#include "core/shell/body_read.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace folvane::platform::gtk {
namespace {

// Splits "scheme://host/path?query#fragment" keeping the path's encoding,
// which the portable side decodes itself.
void split_uri(std::string_view uri, std::string& path, std::string& query) {
  std::size_t start = uri.find("://");
  start = start == std::string_view::npos ? 0 : uri.find('/', start + 3);
  if (start == std::string_view::npos) {
    path.assign(1, '/'); // not = "/", on which GCC 12 warns falsely
    return;
  }
  std::string_view rest = uri.substr(start);
  // The fragment goes first, so a question mark inside it is not taken for the start of a query.
  rest = rest.substr(0, rest.find('#'));
  std::size_t question = rest.find('?');
  path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) {
    query = std::string(rest.substr(question + 1));
  }
}

// The body arrives from the web process while the loop runs, so it is read
// asynchronously (a blocking read here would wait for itself).
class StreamBody final : public shell::BodySource {
public:
  explicit StreamBody(GObjectPtr<GInputStream> stream) : stream_(std::move(stream)) {}

  // The caller's room is filled directly, so it must stay valid until done runs. The read goes on
  // until the room is full, the stream ends or an error occurs; a short count without an error
  // therefore means the end of the body. After an error, done still gets the count of bytes read
  // before it.
  void read(std::span<std::uint8_t> room, Done done) override {
    g_input_stream_read_all_async(
        stream_.get(), room.data(), room.size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* stream, GAsyncResult* result, gpointer data) {
          // Owns the heap copy made for this read, and frees it after the call below. The
          // completion uses nothing of the StreamBody itself.
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          gsize got = 0;
          GError* error = nullptr;
          const bool ok =
              g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &got, &error);
          if (!ok) {
            log::debug(std::string("a request body was cut short: ") + error->message);
            g_error_free(error);
          }
          (*done)(got, !ok);
        },
        new Done(std::move(done)));
  }

private:
  GObjectPtr<GInputStream> stream_;
};

} // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  // WebKit can read the stream after this function returns, so the body moves to the heap, and
  // GBytes wraps it without copying. The free function deletes the vector when the last reference
  // to the bytes goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
  const auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  const auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), gint64(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  webkit_uri_scheme_response_set_status(answer.get(), guint(response.status), nullptr);
  // Without explicit headers the page sees none, and the bridge reads the
  // content type to tell raw bytes from JSON.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  if (response.any_origin) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  }
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
  // Drops this function's reference; the stream holds its own.
  g_bytes_unref(bytes);
}

void GtkBackend::handle_scheme_request(WebKitURISchemeRequest* request) {
  SchemeRequest portable;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  portable.method = method != nullptr ? method : "GET";
  split_uri(webkit_uri_scheme_request_get_uri(request), portable.path, portable.query);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          // Header names are case-insensitive, so they are stored in lower case: "Content-Type" is
          // found as "content-type".
          char* lower = g_ascii_strdown(name, -1);
          static_cast<SchemeRequest*>(data)->headers.emplace(lower, value);
          g_free(lower);
        },
        &portable);
  }
  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  // Without a web view the label and the engine keep their defaults.
  if (web_view != nullptr) {
    portable.window_label = label_of(web_view);
    portable.engine = page_engine_of(web_view);
  }
  // The answer can come after this handler has returned, so the request is kept alive until then.
  // The matching unref is in the callback, which must therefore run exactly once.
  g_object_ref(request);
  // The request is registered before its body is read; the ticket later ties the finished body to
  // it.
  const shell::ArrivalOrder::Ticket ticket =
      arrivals_.arrived(std::move(portable), [request](SchemeResponse response) {
        finish_scheme_request(request, std::move(response));
        g_object_unref(request);
      });
  auto body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!body) {
    // With no body there is nothing to wait for, so the request is completed at once with an empty
    // one.
    arrivals_.completed(ticket, {});
    return;
  }
  shell::read_body(std::make_unique<StreamBody>(std::move(body)), arrivals_, ticket);
}

} // namespace folvane::platform::gtk
