// The dialog's and the opener's commands: their arguments, and the name a
// save dialog answers with.
#include "core/platform/backend.hpp"
#include "core/plugins/dialog_plugin.hpp"
#include "core/plugins/opener_plugin.hpp"
#include "core/plugins/save_name.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace folvane {
namespace {

// Stands in for the platform and answers at once: done runs before the show call returns. The
// tests queue answers beforehand and look at the recorded requests afterwards.
class RecordingBackend final : public platform::Backend {
public:
  std::optional<std::string> initialize(const platform::AppInfo&) override { return {}; }
  RunEnd run(platform::Hooks) override { return {}; }
  std::optional<std::string> create_window(const platform::WindowSpec&) override { return {}; }
  // Each dialog takes the next queued answer (a cancel when none is left).
  void show_file_dialog(const std::string&, platform::FileDialogRequest request,
                        std::function<void(platform::FileDialogAnswer)> done) override {
    // Recorded before done runs, because done can open the next dialog from inside this call, as
    // it does when a replace question is declined. The requests then stay in the order they were
    // made.
    file_requests.push_back(std::move(request));
    done(next(file_answers, platform::FileDialogAnswer()));
  }
  void show_message_dialog(const std::string&, platform::MessageDialogRequest request,
                           std::function<void(std::optional<int>)> done) override {
    message_requests.push_back(std::move(request));
    // With nothing queued, a message dialog reports button 0, the first one, and not a dismissal.
    // A test that wants the dialog dismissed has to queue std::nullopt.
    done(next(button_answers, std::optional<int>(0)));
  }
  std::optional<std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return std::nullopt;
  }
  std::optional<platform::WindowState> window_state(const std::string&) override { return {}; }
  bool toggle_maximize(const std::string&) override { return false; }

  // Counts everything that reached the platform through a dialog or an opened address, so zero
  // means that a call was stopped earlier.
  std::size_t requests() const {
    return file_requests.size() + message_requests.size() + opened.size();
  }

  // Takes answers from the front, first in, first out. The answer leaves the queue before done is
  // called, so a dialog opened from within done gets the one after it.
  template <class T> static T next(std::vector<T>& queue, T otherwise) {
    if (queue.empty()) {
      return otherwise;
    }
    T first = std::move(queue.front());
    queue.erase(queue.begin());
    return first;
  }

  std::vector<platform::FileDialogAnswer> file_answers;
  std::vector<std::optional<int>> button_answers;
  std::vector<platform::FileDialogRequest> file_requests;
  std::vector<platform::MessageDialogRequest> message_requests;
  std::vector<std::string> opened;
};

// Drives both plugins directly through handle, with one shared backend and no window or page.
class DialogAndOpener : public ::testing::Test {
protected:
  DialogAndOpener() {
    dialog_->attach(backend_);
    opener_->attach(backend_);
  }

  // The call's answer: the error text, or the JSON it resolved with.
  std::string answer(const std::string& command, std::string json) {
    const auto bar = command.find('|');
    // "plugin:" is seven characters long. For "plugin:dialog|open" the bar is at 13, so the plugin
    // is "dialog", six characters from 7, and the command handed on is "open".
    const std::string plugin = command.substr(7, bar - 7);
    shell::Call call;
    call.command = command;
    call.payload.json = std::move(json);
    call.caller = {"main", true, "folvane://localhost/index.html"};
    // The opener tests use addresses under this pattern, so a refusal there comes from the
    // arguments and not from the scope.
    call.global_scope.allow = {{{"url", "https://example.com/*"}}};
    // Stays in place if the plugin never answers, so a lost answer shows up as a failed
    // comparison.
    std::string seen = "<no answer>";
    // Captures a local by reference, so the answer has to arrive before this method returns. The
    // recording backend makes sure of that by calling done at once.
    shell::Responder respond([&](ipc::Result result) {
      if (const auto* error = std::get_if<ipc::ErrorResult>(&result)) {
        // Errors are unwrapped from their JSON string into plain text, while results stay raw
        // JSON. A test therefore expects "null" for a cancel, and a text result with its quotes
        // still on.
        seen = nlohmann::json::parse(error->json).get<std::string>();
      } else {
        seen = std::get<ipc::JsonResult>(result).json;
      }
    });
    auto& target = plugin == "dialog" ? dialog_ : opener_;
    // A command with bad arguments must still be claimed by its plugin, with the refusal going
    // through the responder.
    EXPECT_TRUE(target->handle(command.substr(bar + 1), call, respond)) << command;
    return seen;
  }

  // Declared before the plugins, so it is destroyed after them and they never outlive the backend
  // they are attached to.
  RecordingBackend backend_;
  std::unique_ptr<shell::Plugin> dialog_ = plugins::make_dialog_plugin();
  std::unique_ptr<shell::Plugin> opener_ = plugins::make_opener_plugin();
};

TEST_F(DialogAndOpener, BadArgumentsAreRefusedBeforeThePlatformIsAsked) {
  struct Case {
    std::string command;
    std::string json;
    std::string error;
  };
  const std::string open_options = "invalid args `options` for command `open`: ";
  const std::string save_options = "invalid args `options` for command `save`: ";
  // Each text names the argument, the command and the exact place, down to the second extension of
  // the second filter as filters[1].extensions[1]. Trailing text is located by a byte offset
  // counted from zero with spaces skipped: the first object of the "byte 15" case fills bytes 0 to
  // 13, byte 14 is a space and the second object starts at 15.
  const std::vector<Case> cases = {
      {"plugin:dialog|open", "{}", open_options + "command open missing required key options"},
      {"plugin:dialog|save", R"({"options":null})",
       save_options + "invalid type: unit value, expected a map"},
      {"plugin:dialog|open", R"({"options":[]})",
       open_options + "invalid type: sequence, expected a map"},
      {"plugin:dialog|open", R"({"options":{"multiple":"yes"}})",
       open_options + R"(invalid type: string "yes", expected a boolean for `multiple`)"},
      {"plugin:dialog|save", R"({"options":{"defaultPath":5}})",
       save_options + "invalid type: integer `5`, expected a string for `defaultPath`"},
      {"plugin:dialog|save", R"({"options":{"filters":{"name":"PDF"}}})",
       save_options + "invalid type: map, expected a sequence for `filters`"},
      {"plugin:dialog|save", R"({"options":{"filters":["pdf"]}})",
       save_options + R"(invalid type: string "pdf", expected a map for `filters[0]`)"},
      {"plugin:dialog|save", R"({"options":{"filters":[{"extensions":["pdf"]}]}})",
       save_options + "missing field `filters[0].name`"},
      {"plugin:dialog|open",
       R"({"options":{"filters":[{"name":"A","extensions":["a"]},{"name":"B","extensions":["b",1]}]}})",
       open_options +
           "invalid type: integer `1`, expected a string for `filters[1].extensions[1]`"},
      // The same key twice, at the top or inside the options, and text after the object.
      {"plugin:dialog|save", R"({"options":{},"options":{"defaultPath":"/tmp/x.pdf"}})",
       save_options + "duplicate key `options`"},
      {"plugin:dialog|save", R"({"options":{"defaultPath":"/a","defaultPath":"/b"}})",
       save_options + "duplicate key `defaultPath`"},
      {"plugin:dialog|open", R"({"options":{}} {"options":{"multiple":true}})",
       open_options + "trailing characters at byte 15"},
      {"plugin:dialog|open", R"({"options":{}}x)", open_options + "trailing characters at byte 14"},
      {"plugin:dialog|message", "{}",
       "invalid args `message` for command `message`: command message missing required key "
       "message"},
      {"plugin:dialog|message", R"({"message":["hi"]})",
       "invalid args `message` for command `message`: invalid type: sequence, expected a string"},
      {"plugin:dialog|message", R"({"message":"hi","title":7})",
       "invalid args `title` for command `message`: invalid type: integer `7`, expected a string"},
      {"plugin:dialog|message", R"({"message":"hi","kind":"loud"})",
       R"(invalid args `kind` for command `message`: invalid value: string "loud", expected one of "info", "warning", "error")"},
      {"plugin:dialog|message", R"({"message":"a","message":"b"})",
       "invalid args `message` for command `message`: duplicate key `message`"},
      {"plugin:opener|open_url", "{}",
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"plugin:opener|open_url", R"({"url":true})",
       "invalid args `url` for command `open_url`: invalid type: boolean `true`, expected a "
       "string"},
      {"plugin:opener|open_url", R"({"url":"https://example.com/a","url":"https://evil.test/"})",
       "invalid args `url` for command `open_url`: duplicate key `url`"},
      {"plugin:opener|open_url", R"({"url":"https://example.com/a"}])",
       "invalid args `url` for command `open_url`: trailing characters at byte 31"},
      {"plugin:opener|reveal_item_in_dir", R"({"path":null})",
       "invalid args `path` for command `reveal_item_in_dir`: invalid type: unit value, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(c.command, c.json), c.error) << c.command << " " << c.json;
  }
  // Checked once after the loop: a single case that got past the argument checks would leave a
  // request here.
  EXPECT_EQ(backend_.requests(), 0u);
}

TEST_F(DialogAndOpener, WellFormedArgumentsReachThePlatform) {
  // A null title and the unknown key "other" are both accepted. The answer is null because no file
  // answer is queued, which the backend treats as a cancel.
  EXPECT_EQ(
      answer("plugin:dialog|save",
             R"({"options":{"title":null,"multiple":false,"defaultPath":"/nowhere/a.folvane",)"
             R"("filters":[{"name":"Folvane Project","extensions":["folvane"]}],"other":1}})"),
      "null");
  ASSERT_EQ(backend_.file_requests.size(), 1u);
  // Only the last part of defaultPath is proposed as the name, without its folder.
  EXPECT_EQ(backend_.file_requests[0].proposed_name, "a.folvane");
  ASSERT_EQ(backend_.file_requests[0].filters.size(), 1u);
  EXPECT_EQ(backend_.file_requests[0].filters[0].extensions, std::vector<std::string>{"folvane"});

  // The null okLabel falls back to "Ok" while the cancel label is taken as given. No button answer
  // is queued, so button 0 is reported and its label is the result.
  EXPECT_EQ(answer("plugin:dialog|message",
                   R"({"message":"Saved","kind":"warning","okLabel":null,"cancelLabel":"No"})"),
            R"("Ok")");
  ASSERT_EQ(backend_.message_requests.size(), 1u);
  EXPECT_EQ(backend_.message_requests[0].buttons, (std::vector<std::string>{"Ok", "No"}));

  // Spaces around the object are fine; only other text after it is refused.
  EXPECT_EQ(answer("plugin:opener|open_url", R"( {"url":"https://example.com/a"} )"), "null");
  EXPECT_EQ(backend_.opened, std::vector<std::string>{"https://example.com/a"});
}

TEST(SaveName, NameWithoutExtensionGetsTheFiltersFirst) {
  const std::vector<platform::FileFilter> project = {{"Folvane Project", {"folvane"}}};
  // Two filters, the first with two extensions, show that the first extension of the first filter
  // is used: "form" becomes "form.pdf", not "form.PDF" or "form.txt".
  const std::vector<platform::FileFilter> two = {{"PDF", {"pdf", "PDF"}}, {"Any", {"txt"}}};
  struct Case {
    std::string chosen;
    std::vector<platform::FileFilter> filters;
    std::string saved;
  };
  // Only the last part of the path decides whether there is an extension: the dot in the folder
  // "v1.2" does not count, nor does the leading dot of ".notes". With no filter, an empty
  // extension list or "*", there is nothing to append and the name stays as chosen.
  const std::vector<Case> cases = {
      {"/home/u/myproj", project, "/home/u/myproj.folvane"},
      {"/home/u/form", two, "/home/u/form.pdf"},
      {"/home/u/v1.2/form", two, "/home/u/v1.2/form.pdf"},
      {"/home/u/.notes", project, "/home/u/.notes.folvane"},
      {"myproj", project, "myproj.folvane"},
      // A name with an extension is what the user asked for, whichever it is.
      {"/home/u/myproj.folvane", project, "/home/u/myproj.folvane"},
      {"/home/u/form.PDF", two, "/home/u/form.PDF"},
      {"/home/u/notes.txt", project, "/home/u/notes.txt"},
      {"/home/u/myproj", {}, "/home/u/myproj"},
      {"/home/u/myproj", {{"Anything", {}}}, "/home/u/myproj"},
      {"/home/u/myproj", {{"Anything", {"*"}}}, "/home/u/myproj"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugins::with_filter_extension(c.chosen, c.filters), c.saved) << c.chosen;
  }
}

// The chooser asked about "myproj"; "myproj.folvane" is asked about here.
TEST_F(DialogAndOpener, SaveUnderTheFullNameAsksBeforeReplacingIt) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("folvane-save-name-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file exists before the first
  // dialog is asked for.
  std::ofstream(folder / "taken.folvane") << "x";
  const std::string save =
      R"({"options":{"filters":[{"name":"Folvane Project","extensions":["folvane"]}]}})";
  // Results are compared as raw JSON, so the expected path needs the same quotes and escapes.
  const auto quoted = [](const std::filesystem::path& path) {
    return nlohmann::json(path.string()).dump();
  };

  backend_.file_answers = {std::vector<std::string>{(folder / "fresh").string()}};
  EXPECT_EQ(answer("plugin:dialog|save", save), quoted(folder / "fresh.folvane"));
  EXPECT_TRUE(backend_.message_requests.empty()) << "nothing there to replace";

  backend_.file_answers = {std::vector<std::string>{(folder / "taken").string()}};
  // The chosen "taken" becomes "taken.folvane", which exists, so the question is asked, and this
  // answer lets the save go ahead under that name.
  backend_.button_answers = {plugins::replace_button};
  EXPECT_EQ(answer("plugin:dialog|save", save), quoted(folder / "taken.folvane"));
  ASSERT_EQ(backend_.message_requests.size(), 1u);
  EXPECT_NE(backend_.message_requests[0].message.find("\u201ctaken.folvane\u201d already exists"),
            std::string::npos)
      << backend_.message_requests[0].message;

  // Declining goes back to the chooser, which now proposes the full name.
  backend_.file_requests.clear();
  // The second choice already has its extension and does not exist on disk, so it is returned
  // without another question.
  backend_.file_answers = {std::vector<std::string>{(folder / "taken").string()},
                           std::vector<std::string>{(folder / "other.folvane").string()}};
  backend_.button_answers = {plugins::replace_cancel_button};
  EXPECT_EQ(answer("plugin:dialog|save", save), quoted(folder / "other.folvane"));
  ASSERT_EQ(backend_.file_requests.size(), 2u);
  EXPECT_EQ(backend_.file_requests[1].start_folder, folder.string());
  EXPECT_EQ(backend_.file_requests[1].proposed_name, "taken.folvane");

  // Dismissing the question is no consent either; cancelling the chooser then answers null.
  backend_.file_answers = {std::vector<std::string>{(folder / "taken").string()}};
  backend_.button_answers = {std::nullopt};
  EXPECT_EQ(answer("plugin:dialog|save", save), "null");
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace folvane
