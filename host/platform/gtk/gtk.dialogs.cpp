// Native open, save and message dialogs. They answer through callbacks, so a
// call stays pending while its dialog is open and other calls go on.
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"

namespace folvane::platform::gtk {
namespace {

// Shows GTK dialogs without blocking: a run function builds the dialog, connects a response
// handler and returns, and the answer comes later through the caller's callback. That callback
// travels as the signal's data in a heap record, which the handler empties and deletes before
// calling it, so a record serves one response. The two kinds end differently: the file chooser is
// a plain object whose one reference the handler drops, while the message dialog is a window that
// has to be destroyed.
struct FilePending {
  std::function<void(FileDialogAnswer)> done;
};

GObjectPtr<GtkFileFilter> filter_for(const FileFilter& filter) {
  auto native = GObjectPtr<GtkFileFilter>::adopt(gtk_file_filter_new());
  gtk_file_filter_set_name(native.get(), filter.name.c_str());
  for (const std::string& extension : filter.extensions) {
    // Suffix patterns match without regard to letter case.
    gtk_file_filter_add_suffix(native.get(), extension.c_str());
  }
  return native;
}

// The proposed name is text to type when saving, but a file to select when opening. With folder
// "/tmp" and name "a.txt", a save dialog opens in /tmp with a.txt filled in, and an open dialog
// selects /tmp/a.txt. Without a folder the open case looks in the working directory. Errors are
// not collected, so a folder GTK rejects goes unreported.
void start_in(GtkFileChooser* chooser, const FileDialogRequest& request) {
  if (!request.start_folder.empty()) {
    const auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(request.start_folder.c_str()));
    gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
  }
  if (request.proposed_name.empty()) {
    return;
  }
  if (request.kind == FileDialogRequest::Kind::save) {
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    return;
  }
  const auto folder = GObjectPtr<GFile>::adopt(
      g_file_new_for_path(request.start_folder.empty() ? "." : request.start_folder.c_str()));
  const auto file =
      GObjectPtr<GFile>::adopt(g_file_get_child(folder.get(), request.proposed_name.c_str()));
  gtk_file_chooser_set_file(chooser, file.get(), nullptr);
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  const auto files = GObjectPtr<GListModel>::adopt(gtk_file_chooser_get_files(chooser));
  for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
    const auto file = GObjectPtr<GFile>::adopt(G_FILE(g_list_model_get_item(files.get(), i)));
    // A file with no local path, such as one on some remote mounts, gives null and is left out, so
    // the result can be shorter than the selection.
    if (char* path = g_file_get_path(file.get())) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

void on_file_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<FilePending*>(data);
  // The reference the dialog was made with ends with its answer.
  const auto owned = GObjectPtr<GtkNativeDialog>::adopt(dialog);
  FileDialogAnswer answer;
  // Any other response, such as Cancel, leaves the answer default-constructed.
  if (response == GTK_RESPONSE_ACCEPT) {
    answer = chosen_paths(GTK_FILE_CHOOSER(dialog));
  }
  auto done = std::move(pending->done);
  delete pending;
  done(std::move(answer));
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") {
    return GTK_MESSAGE_WARNING;
  }
  if (kind == "error") {
    return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

struct MessagePending {
  std::function<void(std::optional<int>)> done;
};

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<MessagePending*>(data);
  std::optional<int> pressed;
  // Buttons carry their index as response id, while GTK's own ids are negative. With buttons Yes
  // and No, No answers 1; closing the window gives GTK_RESPONSE_DELETE_EVENT, which becomes an
  // empty optional.
  if (response >= 0) {
    pressed = response;
  }
  auto done = std::move(pending->done);
  delete pending;
  // GTK keeps a toplevel window until it is destroyed. Doing so before the callback takes the
  // modal window away before the caller goes on.
  gtk_window_destroy(GTK_WINDOW(dialog));
  done(pressed);
}

} // namespace

void run_file_dialog(GtkWindow* parent, FileDialogRequest request,
                     std::function<void(FileDialogAnswer)> done) {
  bool save = request.kind == FileDialogRequest::Kind::save;
  // Save is tested first, so the directory flag has no effect on a save request.
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = !request.title.empty() ? request.title.c_str()
                      : save                 ? "Save File"
                                             : "Open File";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent, action, save ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  for (const FileFilter& filter : request.filters) {
    // The chooser takes its own reference, so the temporary handle may go at the end of the
    // statement.
    gtk_file_chooser_add_filter(chooser, filter_for(filter).get());
  }
  start_in(chooser, request);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The reference made here goes with the dialog to on_file_response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response),
                   new FilePending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void run_message_dialog(GtkWindow* parent, MessageDialogRequest request,
                        std::function<void(std::optional<int>)> done) {
  // The message is an argument to "%s", not the format itself, so a text like "50% done" is shown
  // as written.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(request.kind),
                                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (!request.title.empty()) {
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  }
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    // The index becomes the response id that on_message_response hands back.
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), int(i));
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new MessagePending{std::move(done)});
  gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace folvane::platform::gtk
