#include "core/shell/scheme.hpp"

#include "core/app_config.hpp"
#include "core/file_commands.hpp"

namespace folvane::shell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

bool is_ipc_request(const platform::SchemeRequest& request) {
  return request.method == "POST" && request.path.starts_with(ipc_path_prefix);
}

Call call_from(platform::SchemeRequest& request) {
  Call call;
  call.command = assets::percent_decode(request.path.substr(ipc_path_prefix.size()));
  if (request.query == "payload=raw") {
    call.payload.kind = ipc::Payload::Kind::raw;
    call.payload.json.clear();
    call.payload.raw = std::move(request.body);
  } else {
    call.payload.json.assign(request.body.begin(), request.body.end());
    request.body.clear();
  }
  call.caller.window_label = request.window_label;
  call.caller.page_url = request.page_url;
  call.caller.local_origin = is_local_page(request.page_url);
  return call;
}

// Like every bridge answer, readable by the calling page whatever its origin
// (the development server's, in the development build).
platform::SchemeResponse read_whole(ipc::OpenedFile file) {
  platform::SchemeResponse response = response_for(read_opened_file(std::move(file)));
  response.any_origin = true;
  return response;
}

// The page asks for the bytes in the body when the engine failed to read a
// file it was handed (the file went away in between): read here, the answer
// then carries the exact failure text.
bool may_answer_with_file(const platform::SchemeRequest& request) {
  return request.accepts_opened_file && request.query != "transfer=body";
}

} // namespace

bool is_local_page(std::string_view page_url) {
  auto from = [page_url](std::string_view origin) {
    return !origin.empty() && page_url.starts_with(origin) &&
           (page_url.size() == origin.size() || page_url[origin.size()] == '/');
  };
  return from(config::local_origin) || from(config::dev_origin);
}

platform::SchemeResponse response_for(ipc::Result result, bool accepts_opened_file) {
  struct Visitor {
    bool accepts_opened_file;
    platform::SchemeResponse operator()(ipc::JsonResult& value) const {
      return {200, "application/json", bytes_of(value.json), {}};
    }
    platform::SchemeResponse operator()(ipc::BytesResult& value) const {
      return {200, "application/octet-stream", std::move(value.bytes), {}};
    }
    platform::SchemeResponse operator()(ipc::ErrorResult& value) const {
      return {400, "application/json", bytes_of(value.json), {}};
    }
    platform::SchemeResponse operator()(ipc::FileResult& value) const {
      if (!accepts_opened_file) {
        return read_whole(std::move(value.file));
      }
      platform::SchemeResponse response{200, "application/octet-stream", {}, {}};
      response.file = std::make_shared<platform::FileAnswer>(
          platform::FileAnswer{std::move(value.file), read_whole});
      return response;
    }
  };
  return std::visit(Visitor{accepts_opened_file}, result);
}

void handle_scheme_request(const assets::Table& table, const Bridge& bridge,
                           platform::SchemeRequest request, const platform::Respond& respond) {
  if (is_ipc_request(request)) {
    Responder responder(
        [respond, accepts_file = may_answer_with_file(request)](ipc::Result result) {
          platform::SchemeResponse response = response_for(std::move(result), accepts_file);
          response.any_origin = true;
          respond(std::move(response));
        });
    bridge.dispatch(call_from(request), responder);
    return;
  }
  if (auto served = assets::serve(table, request.path)) {
    respond({200, std::move(served->content_type), std::move(served->body), {}});
    return;
  }
  respond({404, "text/plain", bytes_of("not found"), {}});
}

} // namespace folvane::shell
