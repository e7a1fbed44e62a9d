#include "core/shell/scheme.hpp"

#include "core/shell/app_config.hpp"
#include "core/shell/whole_file_read.hpp"
#include "core/shell/wire.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace folvane::shell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

bool is_ipc_request(const platform::SchemeRequest& request) {
  return request.method == "POST" && request.path.starts_with(wire::ipc_path_prefix);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

const std::string* header(const platform::SchemeRequest& request, std::string_view name) {
  auto found = request.headers.find(lower(name));
  return found == request.headers.end() ? nullptr : &found->second;
}

// The value of `key` in a query "a=1&b=2", or nothing.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=') {
      return pair.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> number_in(std::optional<std::string_view> text) {
  std::uint64_t value = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ptr !=
                   text->data() + text->size()) {
    return std::nullopt;
  }
  return value;
}

std::string command_of(const platform::SchemeRequest& request) {
  return assets::percent_decode(request.path.substr(wire::ipc_path_prefix.size()));
}

// The parts sent ahead under the call's token, then its body: nothing when
// they do not add up to the size the call gives.
std::optional<Uploads::Taken> joined_with_parts(Uploads& uploads, platform::SchemeRequest& request,
                                                std::string_view token) {
  const auto size = number_in(query_value(request.query, wire::size_query_key));
  Uploads::Taken taken = uploads.take(request.window_label, token);
  if (!size || taken.size() + request.body.size() != *size) {
    return std::nullopt;
  }
  taken.append(std::move(request.body));
  request.body.clear();
  if (taken.settle(*size)) {
    return std::nullopt;
  }
  return taken;
}

Call call_from(platform::SchemeRequest& request) {
  Call call;
  call.command = command_of(request);
  const auto body_argument = query_value(request.query, wire::body_argument_query_key);
  if (request.query == wire::raw_payload_query) {
    call.payload.kind = ipc::Payload::Kind::raw;
    call.payload.json.clear();
    call.payload.raw = std::move(request.body);
  } else if (body_argument) {
    // The body is one argument's bytes, taken as they are: no copy, no text.
    const auto arguments = query_value(request.query, wire::arguments_query_key);
    call.payload.json = assets::percent_decode(arguments.value_or(""));
    call.payload.raw_key = assets::percent_decode(*body_argument);
    call.payload.raw = std::move(request.body);
  } else {
    call.payload.json.assign(request.body.begin(), request.body.end());
    request.body.clear();
  }
  call.caller = caller_of(request);
  return call;
}

bool is_plugin_command(const Call& call) {
  return call.command.starts_with("plugin:");
}

// Runs one call through the gate; a read of a regular file is answered
// through the queue, which may hand the file to the page's engine.
void dispatch(const Bridge& bridge, CallQueue& queue, Call call,
              std::shared_ptr<platform::PageEngine> engine, const platform::Respond& respond) {
  std::string window_label = call.caller.window_label;
  Responder responder([respond, &queue, engine = std::move(engine),
                       window_label = std::move(window_label)](ipc::Result result) {
    if (auto* file = std::get_if<ipc::FileResult>(&result)) {
      queue.answer_with_file(std::move(file->file), engine, window_label,
                             [respond](platform::SchemeResponse response) {
                               response.any_origin = true;
                               respond(std::move(response));
                             });
      return;
    }
    platform::SchemeResponse response = response_for(std::move(result));
    response.any_origin = true;
    respond(std::move(response));
  });
  bridge.dispatch(std::move(call), responder);
}

// The development server's origin is the program's own only in the
// development build, where it serves the interface; elsewhere it is empty.
bool is_own_origin(std::string_view origin) {
  return origin == config::local_origin ||
         (!config::dev_origin.empty() && origin == config::dev_origin);
}

} // namespace

ipc::Caller caller_of(const platform::SchemeRequest& request) {
  ipc::Caller caller;
  caller.window_label = request.window_label;
  const std::string* origin = header(request, "Origin");
  caller.origin = origin != nullptr ? *origin : "";
  // Without the header the request may be a form post or a no-cors fetch, for
  // which the engine names no origin even from elsewhere.
  const bool bridge_call = header(request, wire::call_header) != nullptr;
  caller.local_origin = bridge_call && (origin == nullptr || is_own_origin(*origin));
  if (caller.local_origin && origin == nullptr) {
    caller.origin = std::string(config::local_origin);
  }
  return caller;
}

platform::SchemeResponse response_for(ipc::Result result) {
  struct Visitor {
    platform::SchemeResponse operator()(ipc::JsonResult& value) const {
      return {200, "application/json", bytes_of(value.json), false};
    }
    platform::SchemeResponse operator()(ipc::BytesResult& value) const {
      return {200, "application/octet-stream", std::move(value.bytes), false};
    }
    platform::SchemeResponse operator()(ipc::ErrorResult& value) const {
      return {400, "application/json", bytes_of(value.json), false};
    }
    platform::SchemeResponse operator()(ipc::FileResult& value) const {
      return response_for(read_opened_file(std::move(value.file)));
    }
  };
  return std::visit(Visitor{}, result);
}

namespace {

platform::SchemeResponse any_origin(platform::SchemeResponse response) {
  response.any_origin = true;
  return response;
}

constexpr std::string_view cut_short_text = "the call's bytes did not arrive whole";

// Answers with `text` once the calls that came before are answered.
void refuse_in_order(CallQueue& queue, const platform::Respond& respond, std::string text) {
  queue.run_in_order([respond, text = std::move(text)] {
    respond(any_origin(response_for(ipc::error_text(text))));
  });
}

// A call that sends its byte argument whole says how many bytes it sent: an
// error text when the body is not that size.
std::optional<std::string> size_error(const platform::SchemeRequest& request) {
  const auto size = number_in(query_value(request.query, wire::size_query_key));
  if (!size) {
    return "the call's bytes have no size";
  }
  if (*size != request.body.size()) {
    return std::string(cut_short_text);
  }
  return std::nullopt;
}

// A part of a call's byte argument, sent ahead of the call: kept only when
// the gate would let the call through.
void receive_part(const Bridge& bridge, Uploads& uploads, platform::SchemeRequest& request,
                  std::string_view token, const platform::Respond& respond) {
  if (auto refused = bridge.refusal(command_of(request), caller_of(request))) {
    respond(any_origin(response_for(ipc::error_text(*refused))));
    return;
  }
  const auto size = number_in(query_value(request.query, wire::size_query_key));
  // The call's other arguments come with each part, so that the command's
  // byte sink (write_file's replacement) can take the parts while the rest
  // still arrives; the sink's opener reads them at the upload's first part.
  const auto arguments = query_value(request.query, wire::arguments_query_key);
  auto error = size ? uploads.add_part(request.window_label, token, *size, std::move(request.body),
                                       command_of(request),
                                       arguments ? assets::percent_decode(*arguments) : "")
                    : std::optional<std::string>("the call's bytes have no size");
  respond(any_origin(response_for(error ? ipc::error_text(*error) : ipc::JsonResult{"null"})));
}

} // namespace

void handle_scheme_request(const assets::Table& table, const Bridge& bridge, CallQueue& queue,
                           Uploads& uploads, platform::SchemeRequest request,
                           const platform::Respond& respond) {
  if (is_ipc_request(request)) {
    const auto part = query_value(request.query, wire::part_query_key);
    const bool is_call = query_value(request.query, wire::body_argument_query_key).has_value();
    if (request.body_cut_short) {
      // Nothing runs on part of a body, and an upload missing a part is let go.
      if (part) {
        uploads.take(request.window_label, *part);
      }
      refuse_in_order(queue, respond, std::string(cut_short_text));
      return;
    }
    if (part && !is_call) {
      receive_part(bridge, uploads, request, *part, respond);
      return;
    }
    std::shared_ptr<ByteSink> staged;
    if (part) {
      // Judged before any part is touched: a refused caller gets the gate's text.
      const auto refused = bridge.refusal(command_of(request), caller_of(request));
      if (refused) {
        uploads.take(request.window_label, *part); // its parts are let go at once
      }
      auto taken = refused ? std::nullopt : joined_with_parts(uploads, request, *part);
      if (!taken) {
        refuse_in_order(
            queue, respond,
            refused.value_or("the parts of the call's bytes do not add up to their size"));
        return;
      }
      request.body = std::move(taken->bytes);
      staged = std::move(taken->staged);
    } else if (is_call) {
      // A refused caller gets the gate's text when the call is dispatched.
      auto wrong_size = size_error(request);
      if (wrong_size && !bridge.refusal(command_of(request), caller_of(request))) {
        refuse_in_order(queue, respond, *wrong_size);
        return;
      }
    }
    std::shared_ptr<platform::PageEngine> engine = std::move(request.engine);
    std::optional<std::string_view> retry = query_value(request.query, wire::handoff_query_key);
    Call call = call_from(request);
    call.payload.staged = std::move(staged);
    // A page that could not read the file handed to it asks for the bytes of
    // the read in flight, which the queue holds: it answers at once.
    if (retry && call.caller.local_origin &&
        queue.answer_retry(assets::percent_decode(*retry), [respond](platform::SchemeResponse r) {
          r.any_origin = true;
          respond(std::move(r));
        })) {
      return;
    }
    if (is_plugin_command(call)) {
      dispatch(bridge, queue, std::move(call), nullptr, respond);
      return;
    }
    queue.run_in_order(
        [&bridge, &queue, call = std::move(call), engine = std::move(engine), respond]() mutable {
          dispatch(bridge, queue, std::move(call), std::move(engine), respond);
        });
    return;
  }
  if (auto served = assets::serve(table, request.path)) {
    respond({200, std::move(served->content_type), std::move(served->body), false});
    return;
  }
  respond({404, "text/plain", bytes_of("not found"), false});
}

} // namespace folvane::shell
