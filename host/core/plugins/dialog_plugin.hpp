// The dialog plug-in: "plugin:dialog|open", "plugin:dialog|save" and
// "plugin:dialog|message" on the platform's native dialogs.
#pragma once

#include "core/platform/backend.hpp"
#include "core/shell/plugin.hpp"

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace folvane::plugins {

// Where a dialog starts for a requested default path: an existing folder is
// opened as is; otherwise the path's folder is opened with its last component
// proposed as the name.
struct DialogStart {
  std::string folder;
  std::string name;
};
DialogStart dialog_start(const std::string& default_path);

// Test builds answer dialogs from a script instead of showing them; returns
// true when it answered.
using DialogAnswerer = std::function<bool(std::string_view command, const nlohmann::json& options,
                                          const shell::Responder& respond)>;

std::unique_ptr<shell::Plugin> make_dialog_plugin(DialogAnswerer scripted = {});

} // namespace folvane::plugins
