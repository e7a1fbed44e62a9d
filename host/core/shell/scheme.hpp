// Answers every request the web view makes under the program's scheme: bridge
// calls (POST /__ipc/<command>) and the compiled-in interface files.
#pragma once

#include "core/platform/backend.hpp"
#include "core/shell/assets.hpp"
#include "core/shell/bridge.hpp"
#include "core/shell/call_queue.hpp"
#include "core/shell/uploads.hpp"

namespace folvane::shell {

// The caller as the engine describes it: ours only when the request carries
// the bridge's call header and names no origin but our own.
ipc::Caller caller_of(const platform::SchemeRequest& request);

platform::SchemeResponse response_for(ipc::Result result);

void handle_scheme_request(const assets::Table& table, const Bridge& bridge, CallQueue& queue,
                           Uploads& uploads, platform::SchemeRequest request,
                           const platform::Respond& respond);

} // namespace folvane::shell
