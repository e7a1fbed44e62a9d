/*
 * Answers the page's open, save and message commands by checking the payload, building a request
 * for the backend's native dialog and turning its answer into JSON. An open command resolves
 * straight from the chooser's answer, while a save may ask a further question and return to the
 * chooser. Answers arrive through callbacks, which therefore carry their own copies of the
 * responder and of what they need from the request. The save callbacks also hold the plug-in's
 * address, so it must outlive an open dialog. A backend must be attached before a command that
 * shows a dialog arrives.
 */
#include "core/plugins/dialog_plugin.hpp"

#include "core/plugins/dialog_args.hpp"
#include "core/plugins/save_name.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace folvane::plugins {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string string_option(const json& options, const char* key) {
  // Absent, null and empty text all come out as an empty string, so callers treat the three alike.
  auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool bool_option(const json& options, const char* key) {
  auto found = options.find(key);
  // The type is tested before the value is read; an absent or null flag is false.
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// The options have been checked: every filter has a name and a list of texts.
std::vector<platform::FileFilter> filters_option(const json& options) {
  std::vector<platform::FileFilter> filters;
  auto found = options.find("filters");
  if (found == options.end() || found->is_null()) {
    return filters;
  }
  // Reading with at() and get() throws on a missing or mistyped member, so this must run only on
  // options that passed the check.
  for (const json& item : *found) {
    filters.push_back({item.at("name").get<std::string>(),
                       item.at("extensions").get<std::vector<std::string>>()});
  }
  return filters;
}

platform::FileDialogRequest file_request(platform::FileDialogRequest::Kind kind,
                                         const json& options) {
  platform::FileDialogRequest request;
  request.kind = kind;
  request.title = string_option(options, "title");
  // `multiple` is dropped for a save, which answers with a single path. For an open, the same flag
  // later decides the shape of the answer.
  request.multiple =
      kind == platform::FileDialogRequest::Kind::open && bool_option(options, "multiple");
  request.directory = bool_option(options, "directory");
  request.filters = filters_option(options);
  // An empty default path sets neither folder nor name, leaving both at the request's defaults.
  if (std::string default_path = string_option(options, "defaultPath"); !default_path.empty()) {
    DialogStart start = dialog_start(default_path);
    request.start_folder = start.folder;
    request.proposed_name = start.name;
  }
  return request;
}

// Open answers a list only when several files may be chosen.
json file_answer(const platform::FileDialogAnswer& answer, bool list) {
  // No answer and an empty list both become null, so the page sees one value for "nothing chosen".
  if (!answer || answer->empty()) {
    return nullptr;
  }
  // The shape follows the request, not the number of files: with `multiple`, one chosen file still
  // gives a list of one.
  if (list) {
    return json(*answer);
  }
  return json(answer->front());
}

class DialogPlugin final : public shell::Plugin {
public:
  explicit DialogPlugin(DialogAnswerer scripted) : scripted_(std::move(scripted)) {}

  std::string_view name() const override { return "dialog"; }
  std::string init_script() const override { return api_script; }
  void attach(platform::Backend& backend) override { backend_ = &backend; }

  bool handle(std::string_view command, const shell::Call& call,
              const shell::Responder& respond) override {
    // False tells the caller that the command is not known here, and the responder is left
    // untouched. True means it was taken on, even when it is rejected or its answer comes later.
    if (command != "open" && command != "save" && command != "message") {
      return false;
    }
    if (command == "message") {
      show_message(call, respond);
      return true;
    }
    auto taken = take_file_dialog_options(command, call.payload);
    if (!taken) {
      respond.reject_text(taken.error());
      return true;
    }
    const json& options = *taken;
    // The script is asked after the options were checked, so wrong arguments are rejected alike
    // with and without it. An empty function is skipped, and false falls through to the native
    // dialog.
    if (scripted_ && scripted_(command, options, respond)) {
      return true;
    }
    auto kind = command == "open" ? platform::FileDialogRequest::Kind::open
                                  : platform::FileDialogRequest::Kind::save;
    platform::FileDialogRequest request = file_request(kind, options);
    if (kind == platform::FileDialogRequest::Kind::save) {
      show_save(call.caller.window_label, std::move(request), respond);
      return true;
    }
    // Kept apart because the request is moved into the backend call, while the callback still
    // needs the flag.
    bool list = request.multiple;
    backend_->show_file_dialog(call.caller.window_label, std::move(request),
                               [respond, list](platform::FileDialogAnswer answer) {
                                 respond.resolve_json(file_answer(answer, list).dump());
                               });
    return true;
  }

private:
  void show_save(const std::string& label, platform::FileDialogRequest request,
                 const shell::Responder& respond) {
    // The request is copied here, not moved: the callback needs its filters for the extension and
    // the whole of it to show the chooser again.
    backend_->show_file_dialog(label, request,
                               [this, label, request, respond](platform::FileDialogAnswer answer) {
                                 if (!answer || answer->empty()) {
                                   respond.resolve_json("null");
                                   return;
                                 }
                                 finish_save(label, request, answer->front(), respond);
                               });
  }

  // A name that got its extension here was not the one the chooser asked
  // about: replacing a file under it needs its own question, and "Cancel"
  // goes back to the chooser with the full name.
  void finish_save(const std::string& label, const platform::FileDialogRequest& request,
                   const std::string& chosen, const shell::Responder& respond) {
    std::string path = with_filter_extension(chosen, request.filters);
    std::error_code error;
    // An unchanged path is answered at once. Otherwise "/w/notes" under a "txt" filter has become
    // "/w/notes.txt", which is answered if that name is free. symlink_status does not follow
    // links, so a link to a missing target still counts as a taken name.
    if (path == chosen || !fs::exists(fs::symlink_status(path, error))) {
      respond.resolve_json(json(path).dump());
      return;
    }
    backend_->show_message_dialog(
        label, replace_question(path),
        [this, label, request, path, respond](std::optional<int> pressed) {
          // Closing the question without pressing a button gives an empty optional, which differs
          // from every index and so leads back to the chooser as "Cancel" does.
          if (pressed == replace_button) {
            respond.resolve_json(json(path).dump());
            return;
          }
          // The captured request is const, so a copy takes the new start. With "notes.txt" now
          // proposed, accepting it gives a name that already has its extension, and finish_save
          // answers without a second question.
          platform::FileDialogRequest again = request;
          DialogStart start = dialog_start(path);
          again.start_folder = start.folder;
          again.proposed_name = start.name;
          show_save(label, std::move(again), respond);
        });
  }

  void show_message(const shell::Call& call, const shell::Responder& respond) {
    auto taken = take_message_request(call.payload);
    if (!taken) {
      respond.reject_text(taken.error());
      return;
    }
    platform::MessageDialogRequest request = std::move(*taken);
    // Copied before the request is moved away, since the callback has to turn the pressed index
    // back into a label.
    auto buttons = request.buttons;
    backend_->show_message_dialog(call.caller.window_label, std::move(request),
                                  [respond, buttons](std::optional<int> pressed) {
                                    // The index is tested for its sign before the cast to an
                                    // unsigned type. For the buttons "Ok" and "No", 1 answers
                                    // "No"; a dismissed dialog or an index out of range answers
                                    // null.
                                    json answer = pressed && *pressed >= 0 &&
                                                          std::size_t(*pressed) < buttons.size()
                                                      ? json(buttons[*pressed])
                                                      : json(nullptr);
                                    respond.resolve_json(answer.dump());
                                  });
  }

  // The page's side of the three commands. A plain string as the second argument of message() is
  // taken as the title, and a `dialog` object already on window.folvane is left in place.
  static constexpr const char* api_script = R"JS(
(() => {
  const invoke = (command, args) => window.__folvaneIpc.invoke(command, args);
  const dialog = Object.freeze({
    open: (options = {}) => invoke('plugin:dialog|open', { options }),
    save: (options = {}) => invoke('plugin:dialog|save', { options }),
    message: (message, options = {}) =>
      invoke('plugin:dialog|message', { message, ...(typeof options === 'string' ? { title: options } : options) }),
  });
  if (window.folvane && !window.folvane.dialog) window.folvane.dialog = dialog;
})();
)JS";

  DialogAnswerer scripted_;
  // Borrowed from the caller of attach and null until then.
  platform::Backend* backend_ = nullptr;
};

} // namespace

DialogStart dialog_start(const std::string& default_path) {
  std::error_code error;
  fs::path path(default_path);
  // The error_code overload makes a failed lookup count as "not a folder" instead of throwing.
  // "/w/notes.txt" is then split into "/w" and "notes.txt", and a bare "notes.txt" gives an empty
  // folder.
  if (fs::is_directory(path, error)) {
    return {default_path, ""};
  }
  return {path.parent_path().string(), path.filename().string()};
}

std::unique_ptr<shell::Plugin> make_dialog_plugin(DialogAnswerer scripted) {
  return std::make_unique<DialogPlugin>(std::move(scripted));
}

} // namespace folvane::plugins
