// Everything the program carries compiled in, built once at start-up and
// owned by the application for the rest of the process.
#pragma once

#include "core/gate/acl.hpp"
#include "core/shell/app_config.hpp"
#include "core/shell/assets.hpp"
#include "core/shell/window_icon.hpp"
#include "core/shell/wire.hpp"

#include <string>
#include <vector>

namespace folvane::shell {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string package_name;
};

struct Context {
  config::WindowConfig window;
  PackageInfo package;
  const assets::Table* assets = nullptr;
  const acl::Rules* access_rules = nullptr;
  const RgbaImage* window_icon = nullptr;
  std::vector<std::string> page_scripts;
};

// The page scripts hand the page `command_names`.
Context generate_context(wire::CommandNames command_names);

} // namespace folvane::shell
