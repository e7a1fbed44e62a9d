// The configuration compiled into the program: its identity, its one window
// and the security settings its pages run under.
#pragma once

#include "generated/build_settings.hpp"

#include <string_view>

namespace folvane::config {

// Set in the build (host/cmake/identity.cmake), which also names the package
// and the desktop entry after them.
inline constexpr std::string_view product_name = build::product_name;
inline constexpr std::string_view version = build::version;
inline constexpr std::string_view package_name = build::package_name;
inline constexpr std::string_view application_id = build::application_id;

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view first_page; // key in the asset table
  int width;                   // inner size, logical pixels
  int height;
  bool resizable;
};

inline constexpr WindowConfig main_window{
    .label = "main",
    .title = "Folvane \u2014 PDF Editor",
    .first_page = "/index.html",
    .width = 1200,
    .height = 850,
    .resizable = true,
};

// Pages of the program are served under this scheme and host; any other page
// is remote.
inline constexpr std::string_view scheme = "folvane";
inline constexpr std::string_view local_origin = "folvane://localhost";

// Only in the development build (`make dev`): the window loads the interface
// from Vite's development server, and pages of its origin count as our own.
inline constexpr std::string_view dev_url = build::dev_url;
inline constexpr std::string_view dev_origin = build::dev_origin;

// The shell's script API is injected into every page as a global object. No
// content policy, prototype freezing, file-URL access or zoom shortcuts.
inline constexpr bool global_script_api = true;

} // namespace folvane::config
