// Answers every request the web view makes under the program's scheme: bridge
// calls (POST /__ipc/<command>) and the compiled-in interface files.
#pragma once

#include "core/assets.hpp"
#include "core/shell/bridge.hpp"
#include "platform/backend.hpp"

namespace folvane::shell {

inline constexpr std::string_view ipc_path_prefix = "/__ipc/";

// Pages served from our own table are local; every other page is remote.
bool is_local_page(std::string_view page_url);

// A file result is read whole here unless the request accepts the opened file.
platform::SchemeResponse response_for(ipc::Result result, bool accepts_opened_file = false);

void handle_scheme_request(const assets::Table& table, const Bridge& bridge,
                           platform::SchemeRequest request, const platform::Respond& respond);

} // namespace folvane::shell
