// The name a save dialog answers with. GTK's save chooser keeps the name as
// typed, so "myproj" chosen under the filter "Folvane Project" would be
// saved without the extension that later tells the editor how to open it.
#pragma once

#include "core/platform/backend.hpp"

#include <string>
#include <vector>

namespace folvane::plugins {

// `path` with "." and the first extension of the first filter added when its
// last component has none (a leading dot, as in ".notes", does not count as
// one); unchanged otherwise, or when there is no filter extension.
std::string with_filter_extension(const std::string& path,
                                  const std::vector<platform::FileFilter>& filters);

// The question asked before a name that got its extension replaces a file:
// the chooser only asked about the name as typed.
platform::MessageDialogRequest replace_question(const std::string& path);

// Buttons of the question, in order.
inline constexpr int replace_cancel_button = 0;
inline constexpr int replace_button = 1;

} // namespace folvane::plugins
