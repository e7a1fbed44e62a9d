// Requests under our scheme: turned into portable requests, answered through
// the hooks, and finished as WebKit responses.
#include "platform/gtk/gtk.backend.hpp"

#include <string_view>

namespace folvane::platform::gtk {
namespace {

// Splits "scheme://host/path?query#fragment" keeping the path's encoding,
// which the portable side decodes itself.
void split_uri(std::string_view uri, std::string& path, std::string& query) {
  std::size_t start = uri.find("://");
  start = start == std::string_view::npos ? 0 : uri.find('/', start + 3);
  if (start == std::string_view::npos) {
    path = "/";
    return;
  }
  std::string_view rest = uri.substr(start);
  rest = rest.substr(0, rest.find('#'));
  std::size_t question = rest.find('?');
  path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) {
    query = std::string(rest.substr(question + 1));
  }
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {
    return body;
  }
  constexpr gsize chunk = 1 << 20;
  gsize filled = 0;
  for (;;) {
    body.resize(filled + chunk);
    gsize read = 0;
    if (!g_input_stream_read_all(stream, body.data() + filled, chunk, &read, nullptr, nullptr)) {
      break;
    }
    filled += read;
    if (read < chunk) {
      break;
    }
  }
  body.resize(filled);
  g_object_unref(stream);
  return body;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  auto* owned = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  webkit_uri_scheme_response_set_status(answer, guint(response.status), nullptr);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

} // namespace

void GtkBackend::handle_scheme_request(WebKitURISchemeRequest* request) {
  SchemeRequest portable;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  portable.method = method != nullptr ? method : "GET";
  split_uri(webkit_uri_scheme_request_get_uri(request), portable.path, portable.query);
  portable.body = read_body(request);
  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  if (web_view != nullptr) {
    portable.window_label = label_of(web_view);
    const char* page = webkit_web_view_get_uri(web_view);
    portable.page_url = page != nullptr ? page : "";
  }
  g_object_ref(request);
  hooks_.on_scheme_request(std::move(portable), [request](SchemeResponse response) {
    finish(request, std::move(response));
    g_object_unref(request);
  });
}

} // namespace folvane::platform::gtk
