// The wire between the page scripts and the native side, in one place: the
// address calls are posted to, the query flags and header they carry, the
// content type of a file hand-off and the names of the page functions the
// native side calls. The page scripts receive these values from here when the
// host composes them (see page_scripts.cpp).
#pragma once

#include "core/shell/app_config.hpp"

#include <span>
#include <string>
#include <string_view>

namespace folvane::wire {

// Calls are POSTed to the endpoint followed by the percent-encoded command name.
inline constexpr std::string_view ipc_path_prefix = "/__ipc/";
inline std::string endpoint() {
  return std::string(config::local_origin) + std::string(ipc_path_prefix);
}

// Every call of the bridge carries this request header. A page cannot add it
// to a form post or a no-cors fetch, and a fetch that carries it from any
// other origin makes the engine name that origin in the Origin header.
inline constexpr std::string_view call_header = "Folvane-Call";

// The body is the raw bytes the page passed, not a JSON argument object.
inline constexpr std::string_view raw_payload_query = "payload=raw";
// A call whose arguments hold one byte array sends its bytes as the body,
// "bytes=<key>" naming the argument, the other arguments as
// "args=<JSON text>", in which the byte argument's value is an empty list,
// and "size=<bytes>": the engine's body carries no length of its own, and a
// body that is not that size is refused.
inline constexpr std::string_view body_argument_query_key = "bytes";
inline constexpr std::string_view arguments_query_key = "args";
inline constexpr std::string_view size_query_key = "size";
// A large byte argument goes ahead of its call in parts, each POSTed to the
// command with "part=<token>&size=<bytes in all>&args=<the call's JSON text>"
// and answered with null; the call itself carries the same two values and the
// last part as its body.
inline constexpr std::string_view part_query_key = "part";
// "handoff=<token>": the page could not read the file handed to it under the
// token; the answer carries the bytes of the file as the host opened it.
inline constexpr std::string_view handoff_query_key = "handoff";

// Content type of a read_file answer whose body is a hand-off token. The file
// input that receives the file accepts this type followed by "-<token>".
inline constexpr std::string_view handoff_content_type = "application/x-folvane-file";

// A command's name as it travels in the call's address, and the key under
// which the page finds it among the wire's values ("commands"). The shell
// hands on the names it is given and compares none of them.
struct CommandName {
  std::string_view page_key;
  std::string_view name;
};
using CommandNames = std::span<const CommandName>;

// The bridge's object in the page and the functions the native side calls on it.
inline constexpr std::string_view page_object = "__folvaneIpc";
inline constexpr std::string_view receive_file_function = "receiveFile";
inline constexpr std::string_view file_received_function = "fileReceived";

} // namespace folvane::wire
