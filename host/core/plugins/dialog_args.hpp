// The arguments of the dialog commands, taken with the argument errors every
// command gives: "open" and "save" take `options`, an object whose known
// fields must have their types; "message" takes `message` and optional texts.
#pragma once

#include "core/base/expected.hpp"
#include "core/platform/backend.hpp"
#include "core/shell/ipc.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace folvane::plugins {

// `options` of "open" or "save" as sent, each known field checked.
Expected<nlohmann::json> take_file_dialog_options(std::string_view command,
                                                  const ipc::Payload& payload);

Expected<platform::MessageDialogRequest> take_message_request(const ipc::Payload& payload);

} // namespace folvane::plugins
