/*
 * Completes the name chosen in a save dialog and words the question asked when the completed name
 * is taken; both work on the path as text, and the caller looks at the file system.
 */
#include "core/plugins/save_name.hpp"

namespace folvane::plugins {
namespace {

std::string last_component(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // A bare name lies in ".", and "/notes.txt" keeps its slash, since cutting at position 0 would
  // leave an empty folder.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

std::string with_filter_extension(const std::string& path,
                                  const std::vector<platform::FileFilter>& filters) {
  const std::string name = last_component(path);
  // Searching from index 1 skips a leading dot. A dot anywhere later counts, so "notes." and
  // "v1.2" are left as they are.
  const bool has_extension = name.find('.', 1) != std::string::npos;
  if (name.empty() || has_extension || filters.empty() || filters.front().extensions.empty()) {
    return path;
  }
  const std::string& extension = filters.front().extensions.front();
  // A slash in the extension would move the file to another folder, so such an extension is not
  // added either.
  if (extension.empty() || extension.find_first_of("*/") != std::string::npos) {
    return path; // "*" means any file: nothing to add
  }
  return path + "." + extension;
}

platform::MessageDialogRequest replace_question(const std::string& path) {
  platform::MessageDialogRequest question;
  question.kind = "warning";
  question.title = "Replace File?";
  question.message = "A file named \u201c" + last_component(path) +
                     "\u201d already exists. Do you want to replace it?\n\nThe file already "
                     "exists in \u201c" +
                     folder_of(path) + "\u201d. Replacing it will overwrite its contents.";
  // The labels are placed through the same constants that the pressed index is compared with, so
  // label and meaning stay together.
  question.buttons.resize(2);
  question.buttons[replace_cancel_button] = "Cancel";
  question.buttons[replace_button] = "Replace";
  return question;
}

} // namespace folvane::plugins
