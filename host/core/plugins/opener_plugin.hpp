// The opener plug-in: hands web, mail and telephone addresses to the system
// (within the granted address scope) and shows files in their folder. Its
// page script sends qualifying link clicks to it.
#pragma once

#include "core/shell/plugin.hpp"

#include <memory>

namespace folvane::plugins {

std::string not_allowed_url_text(std::string_view url);

// file:// address of a path, each byte outside the unreserved set escaped.
std::string file_uri(std::string_view absolute_path);

std::unique_ptr<shell::Plugin> make_opener_plugin();

} // namespace folvane::plugins
