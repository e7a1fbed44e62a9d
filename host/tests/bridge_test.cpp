/*
 * Sends calls through the bridge with a fake platform behind the plug-ins, and checks who may call
 * what, how answers come back and how scheme requests turn into calls. The fixture attaches four
 * plug-ins to the fake and builds a bridge from them, the compiled rules and a handler that takes
 * read_file alone. Its call() dispatches one command and returns a shared record of the answer,
 * which is filled at once except for file dialogs, where the test must run the callback kept by
 * the fake. The scheme tests use a bridge without plug-ins and enter through
 * handle_scheme_request, sharing the upload state between requests where parts have to be joined.
 */
#include "core/platform/backend.hpp"
#include "core/plugins/builtin_plugins.hpp"
#include "core/plugins/dialog_plugin.hpp"
#include "core/plugins/opener_plugin.hpp"
#include "core/shell/bridge.hpp"
#include "core/shell/scheme.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace folvane::shell {
namespace {

// Records what the plug-ins ask of the platform.
class FakeBackend final : public platform::Backend {
public:
  std::optional<std::string> initialize(const platform::AppInfo&) override { return {}; }
  RunEnd run(platform::Hooks) override { return {}; }
  std::optional<std::string> create_window(const platform::WindowSpec&) override { return {}; }
  // Keeps the callback instead of running it, so the test decides when and how the user answers.
  // There is room for one: a second dialog replaces the first one's callback, which can then no
  // longer be answered.
  void show_file_dialog(const std::string& label, platform::FileDialogRequest request,
                        std::function<void(platform::FileDialogAnswer)> done) override {
    dialog_label = label;
    dialog_request = std::move(request);
    pending_dialog = std::move(done);
  }
  // Answers before it returns, unlike the file dialog, so no call is left waiting on it.
  void show_message_dialog(const std::string&, platform::MessageDialogRequest,
                           std::function<void(std::optional<int>)> done) override {
    done(0);
  }
  // Returning nullopt means the address was opened, and the opener then answers the page with
  // null.
  std::optional<std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return std::nullopt;
  }
  std::optional<platform::WindowState> window_state(const std::string& label) override {
    if (label != "main") {
      return std::nullopt;
    }
    // The two heights differ, 850 and 880, so the inner_size test can tell which pair of numbers
    // was reported. The maximised flag is read afresh on each query, which lets a toggle show in
    // the next answer.
    return platform::WindowState{"Folvane \u2014 PDF Editor", 1200, 850, 1200, 880, maximized};
  }
  bool toggle_maximize(const std::string&) override {
    maximized = !maximized;
    return true;
  }

  bool maximized = false;

  std::string dialog_label;
  platform::FileDialogRequest dialog_request;
  std::function<void(platform::FileDialogAnswer)> pending_dialog;
  std::vector<std::string> opened;
};

// What came back for one call. The result is empty until an answer arrives, and times counts
// deliveries, so a test can tell a pending call (0) from one answered twice (2).
struct Answer {
  std::optional<ipc::Result> result;
  int times = 0;
};

class BridgeTest : public ::testing::Test {
protected:
  BridgeTest() {
    plugins_.push_back(plugins::make_dialog_plugin());
    plugins_.push_back(plugins::make_opener_plugin());
    plugins_.push_back(plugins::make_app_plugin("Folvane", "0.1.2"));
    plugins_.push_back(plugins::make_window_plugin());
    // The plug-ins get their backend here, before a bridge exists that could send them a call.
    for (auto& plugin : plugins_) {
      plugin->attach(backend_);
    }
    bridge_ = std::make_unique<Bridge>(acl::compiled_rules(), plugins_,
                                       [this](const Call& call, const Responder& respond) {
                                         if (call.command != "read_file") {
                                           // False tells the bridge that the command is not the
                                           // handler's. Nothing may be answered on this path.
                                           return false;
                                         }
                                         handled_.push_back(call.command);
                                         respond.resolve_json("\"handled\"");
                                         return true;
                                       });
  }

  // Dispatches one command as the given window and page. By default that is the main window at the
  // program's own origin, which the rules accept for read_file. The returned record may still be
  // empty, so look at times before reading the result of a call that can wait.
  std::shared_ptr<Answer> call(std::string command, std::string json = "{}",
                               std::string label = "main",
                               std::string origin = "folvane://localhost") {
    auto answer = std::make_shared<Answer>();
    Call c;
    c.command = std::move(command);
    c.payload.json = std::move(json);
    // The caller counts as local on an exact match of the origin; any other text, "null" included,
    // makes it foreign.
    c.caller = {std::move(label), origin == "folvane://localhost", origin};
    // The callback holds its own share of the record, because a dialog's answer comes after call()
    // has returned.
    bridge_->dispatch(std::move(c), Responder([answer](ipc::Result result) {
                        answer->result = std::move(result);
                        ++answer->times;
                      }));
    return answer;
  }

  // Errors travel as JSON strings, so the text is parsed to drop the quotes and escapes. The
  // result must already be there: an unanswered call has nothing to dereference.
  static std::string error_of(const Answer& answer) {
    const auto* error = std::get_if<ipc::ErrorResult>(&*answer.result);
    return error ? nlohmann::json::parse(error->json).get<std::string>() : "<no error>";
  }

  // Members are destroyed in reverse order, so the bridge goes before the plug-ins and the
  // plug-ins before the backend they are attached to. Keep this order when adding members.
  FakeBackend backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::string> handled_;
};

TEST_F(BridgeTest, RefusalsAndNotFoundTexts) {
  struct Case {
    std::string command;
    std::string label;
    std::string page;
    std::string error;
  };
  const std::string local = "folvane://localhost";
  // The first two names are unknown, one of them differing from read_file in case alone, and are
  // reported as not found. The next four are known commands from the wrong window or page. The
  // last three come from the right window and page but are not granted.
  const Case cases[] = {
      {"Read_File", "main", local, "Command Read_File not found"},
      {"no_such_command", "main", local, "Command no_such_command not found"},
      {"plugin:dialog|open", "other", local, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|open", "main", "https://example.com",
       "Command plugin:dialog|open not allowed by ACL"},
      {"read_file", "main", "https://example.com", "Command read_file not allowed by ACL"},
      {"read_file", "main", "null", "Command read_file not allowed by ACL"},
      {"plugin:opener|open_path", "main", local,
       "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:window|set_title", "main", local,
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:webview|print", "main", local, "Command plugin:webview|print not allowed by ACL"},
  };
  for (const Case& c : cases) {
    auto answer = call(c.command, "{}", c.label, c.page);
    // Checked first because error_of needs a result to read.
    ASSERT_EQ(answer->times, 1) << c.command;
    EXPECT_EQ(error_of(*answer), c.error) << c.command << " from " << c.label << " at " << c.page;
  }
  EXPECT_TRUE(handled_.empty()) << "no refused call reaches the handler";
}

TEST_F(BridgeTest, OwnCommandsFromOurPagesReachTheHandler) {
  auto answer = call("read_file", R"({"path":"/x"})");
  ASSERT_EQ(answer->times, 1);
  // The handler gave JSON text, quotes included, and it comes back unchanged rather than being
  // encoded again.
  EXPECT_EQ(std::get<ipc::JsonResult>(*answer->result).json, "\"handled\"");
  EXPECT_EQ(handled_, std::vector<std::string>{"read_file"});
}

TEST_F(BridgeTest, DialogCallStaysPendingUntilTheDialogAnswers) {
  auto first = call(
      "plugin:dialog|save",
      R"({"options":{"defaultPath":"/nonexistent-folder/Form-completed.pdf","filters":[{"name":"PDF","extensions":["pdf"]}]}})");
  EXPECT_EQ(first->times, 0);
  auto second = call("read_file", R"({"path":"/x"})");
  EXPECT_EQ(second->times, 1) << "other calls go on while a dialog is open";

  EXPECT_EQ(backend_.dialog_label, "main");
  EXPECT_EQ(backend_.dialog_request.kind, platform::FileDialogRequest::Kind::save);
  // The default path is split at its last slash into folder and proposed name, and the folder is
  // passed on although it does not exist.
  EXPECT_EQ(backend_.dialog_request.start_folder, "/nonexistent-folder");
  EXPECT_EQ(backend_.dialog_request.proposed_name, "Form-completed.pdf");
  ASSERT_EQ(backend_.dialog_request.filters.size(), 1u);
  EXPECT_EQ(backend_.dialog_request.filters[0].extensions, std::vector<std::string>{"pdf"});

  // Plays the user's choice; running the kept callback is what settles the first call. The fake
  // answers with a list, but a save call gives the page a single string.
  backend_.pending_dialog(std::vector<std::string>{"/tmp/out.pdf"});
  ASSERT_EQ(first->times, 1);
  EXPECT_EQ(std::get<ipc::JsonResult>(*first->result).json, "\"/tmp/out.pdf\"");
}

TEST_F(BridgeTest, DialogAnswersNullOnCancelAndAListForMultiple) {
  auto single = call("plugin:dialog|open", R"({"options":{"multiple":false}})");
  // No list at all stands for a cancelled dialog. This must run before the next call, which
  // replaces the kept callback.
  backend_.pending_dialog(std::nullopt);
  EXPECT_EQ(std::get<ipc::JsonResult>(*single->result).json, "null");

  auto several = call("plugin:dialog|open", R"({"options":{"multiple":true}})");
  backend_.pending_dialog(std::vector<std::string>{"/a.pdf", "/b.pdf"});
  EXPECT_EQ(std::get<ipc::JsonResult>(*several->result).json, R"(["/a.pdf","/b.pdf"])");
}

TEST_F(BridgeTest, BuiltInQueriesAndTheMaximiseToggle) {
  // Reads the result straight after the call, so it suits only commands that answer at once.
  // Errors get a prefix, so that they can be compared as text like the other answers.
  auto json_of = [this](std::string command) {
    auto answer = call(std::move(command));
    const auto* value = std::get_if<ipc::JsonResult>(&*answer->result);
    return value ? value->json : "error: " + error_of(*answer);
  };
  EXPECT_EQ(json_of("plugin:app|name"), R"("Folvane")");
  EXPECT_EQ(json_of("plugin:app|version"), R"("0.1.2")");
  EXPECT_EQ(json_of("plugin:window|title"), "\"Folvane \u2014 PDF Editor\"");
  // Compared as text, so the order of the keys matters too.
  EXPECT_EQ(json_of("plugin:window|inner_size"), R"({"height":850,"width":1200})");
  EXPECT_EQ(json_of("plugin:window|is_maximized"), "false");
  // The toggle answers null, not the new state; the page has to ask is_maximized again to learn
  // it.
  EXPECT_EQ(json_of("plugin:window|internal_toggle_maximize"), "null");
  EXPECT_EQ(json_of("plugin:window|is_maximized"), "true");
  EXPECT_EQ(json_of("plugin:app|identifier"), "error: Command plugin:app|identifier not found")
      << "granted but not implemented";
}

TEST(DialogStart, ExistingFolderOrFolderPlusProposedName) {
  auto folder = std::filesystem::temp_directory_path() / "folvane-dialog-start";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // paths are examined.
  std::ofstream(folder / "existing.pdf") << "x";
  struct Case {
    std::string path;
    std::string folder;
    std::string name;
  };
  // An existing folder is kept whole with no name. A file path is split in the same way whether
  // the file exists or not, and a bare name leaves the folder empty.
  const Case cases[] = {
      {folder.string(), folder.string(), ""},
      {(folder / "existing.pdf").string(), folder.string(), "existing.pdf"},
      {(folder / "new.folvane").string(), folder.string(), "new.folvane"},
      {"plain-name.pdf", "", "plain-name.pdf"},
  };
  for (const Case& c : cases) {
    auto start = plugins::dialog_start(c.path);
    EXPECT_EQ(start.folder, c.folder) << c.path;
    EXPECT_EQ(start.name, c.name) << c.path;
  }
  std::filesystem::remove_all(folder);
}

TEST_F(BridgeTest, OpenerHandsOnlyScopedAddressesToTheSystem) {
  auto https = call("plugin:opener|open_url", R"({"url":"https://example.com/a?b=c"})");
  EXPECT_EQ(std::get<ipc::JsonResult>(*https->result).json, "null");
  auto mail = call("plugin:opener|open_url", R"({"url":"mailto:someone@example.com"})");
  EXPECT_EQ(std::get<ipc::JsonResult>(*mail->result).json, "null");

  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/"}) {
    // The address is pasted into the JSON without escaping, so test addresses must not contain
    // quotes or backslashes.
    auto refused = call("plugin:opener|open_url", R"({"url":")" + url + R"("})");
    EXPECT_TRUE(error_of(*refused).starts_with("Not allowed to open url")) << url;
  }
  // Exactly the two accepted addresses, in call order: the refused ones were stopped before the
  // backend.
  EXPECT_EQ(backend_.opened,
            (std::vector<std::string>{"https://example.com/a?b=c", "mailto:someone@example.com"}));
}

TEST(SchemeRequests, BridgeCallsAndAssetsShareTheScheme) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  // Echoes what reached the handler as command:json:byte count, followed directly by the name of
  // the byte argument. Four bytes for c&d therefore end in 4c&d. It accepts any name, so even a
  // made-up command gets an answer.
  Bridge bridge(acl::compiled_rules(), plugins, [](const Call& call, const Responder& respond) {
    respond.resolve_json(nlohmann::json(call.command + ":" + call.payload.json + ":" +
                                        std::to_string(call.payload.raw.size()) +
                                        call.payload.raw_key)
                             .dump());
    return true;
  });
  auto request = [&](std::string method, std::string path, std::string query, std::string body) {
    platform::SchemeRequest r{std::move(method),
                              std::move(path),
                              std::move(query),
                              std::vector<std::uint8_t>(body.begin(), body.end()),
                              {{"folvane-call", "1"}},
                              "main",
                              nullptr};
    platform::SchemeResponse response;
    // New for every request, so no parts or waiting calls carry over from one to the next.
    CallQueue queue;
    Uploads uploads;
    // The callback writes to a local variable, which works because these calls are answered before
    // handle_scheme_request returns.
    handle_scheme_request(assets::compiled_table(), bridge, queue, uploads, std::move(r),
                          [&](platform::SchemeResponse answer) { response = std::move(answer); });
    return response;
  };
  // The command name is percent-decoded from the path, and without a query the body is taken as
  // the JSON arguments.
  auto json_call = request("POST", "/__ipc/my%20command", "", R"({"a":1})");
  EXPECT_EQ(json_call.status, 200);
  EXPECT_EQ(json_call.content_type, "application/json");
  EXPECT_EQ(std::string(json_call.body.begin(), json_call.body.end()),
            R"("my command:{\"a\":1}:0")");

  // With payload=raw the body is the bytes themselves: the JSON stays empty and three bytes are
  // counted.
  auto raw_call = request("POST", "/__ipc/x", "payload=raw", "abc");
  EXPECT_EQ(std::string(raw_call.body.begin(), raw_call.body.end()), R"("x::3")");

  // One byte argument as the body, the other arguments as JSON in the query.
  auto body_argument = request(
      "POST", "/__ipc/write_file",
      "bytes=c%26d&args=%7B%22path%22%3A%22a%26b%3Dc%25%22%2C%22c%26d%22%3A%5B%5D%7D&size=4",
      "abcd");
  // The query has to be split at & before its values are decoded. Otherwise the %26 inside c%26d
  // and inside the path would turn into separators and cut the values short. The size matches the
  // four bytes of the body.
  EXPECT_EQ(std::string(body_argument.body.begin(), body_argument.body.end()),
            R"("write_file:{\"path\":\"a&b=c%\",\"c&d\":[]}:4c&d")");

  // A GET goes to the asset lookup instead, where the unknown path falls back to the document.
  auto page = request("GET", "/__ipc/x", "", "");
  EXPECT_EQ(page.content_type, "text/html") << "only POST requests are bridge calls";
}

// A large byte argument goes ahead of its call in parts: the call gets them
// joined with its own body, in order; parts the gate refuses are not kept, and
// a call whose parts do not add up is refused without running.
TEST(SchemeRequests, PartsSentAheadJoinTheCallsByteArgument) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  Bridge bridge(acl::compiled_rules(), plugins, [](const Call& call, const Responder& respond) {
    // Echoes the joined bytes, so the answer shows both their content and their order.
    respond.resolve_json(
        nlohmann::json(std::string(call.payload.raw.begin(), call.payload.raw.end())).dump());
    return true;
  });
  // Shared by all the sends below, since parts must outlast the request that brought them.
  CallQueue queue;
  Uploads uploads;
  // Posts one request and gives back its status and body as one text. An empty origin leaves the
  // header out altogether, which counts as a call from the program's own page.
  auto send = [&](std::string query, std::string body, std::string origin = "") {
    platform::SchemeRequest r{"POST",
                              "/__ipc/write_file",
                              std::move(query),
                              std::vector<std::uint8_t>(body.begin(), body.end()),
                              {{"folvane-call", "1"}},
                              "main",
                              nullptr};
    if (!origin.empty()) {
      r.headers.emplace("origin", origin);
    }
    std::string answer;
    handle_scheme_request(assets::compiled_table(), bridge, queue, uploads, std::move(r),
                          [&](platform::SchemeResponse response) {
                            answer = std::to_string(response.status) + " " +
                                     std::string(response.body.begin(), response.body.end());
                          });
    return answer;
  };
  // The trailing & lets part and size be appended. A request without this prefix brings a part
  // alone: it is stored and answered with null, and the handler does not run.
  const std::string call = "bytes=contents&args=%7B%22contents%22%3A%5B%5D%7D&";
  // The size is that of the whole argument, repeated in each request, not that of the part: 3 + 2
  // bytes sent ahead and 2 with the call make 7.
  EXPECT_EQ(send("part=t1&size=7", "abc"), "200 null");
  EXPECT_EQ(send("part=t1&size=7", "de"), "200 null");
  EXPECT_EQ(send(call + "part=t1&size=7", "fg"), R"(200 "abcdefg")");
  EXPECT_EQ(send(call + "part=t1&size=7", "fg"),
            R"(400 "the parts of the call's bytes do not add up to their size")")
      << "the parts were used by the call before";

  EXPECT_EQ(send("part=t2&size=4", "ab", "null"), R"(400 "Command write_file not allowed by ACL")");
  // The gate is asked before the bytes are added up, so a foreign caller learns nothing about the
  // parts.
  EXPECT_EQ(send(call + "part=t2&size=4", "cd", "null"),
            R"(400 "Command write_file not allowed by ACL")");
  // Had the refused "ab" been kept, 2 + 2 would make 4 and this call would run.
  EXPECT_EQ(send(call + "part=t2&size=4", "cd"),
            R"(400 "the parts of the call's bytes do not add up to their size")")
      << "a refused part is not kept";

  // Four bytes already exceed the stated three, so the part itself is refused without waiting for
  // its call.
  EXPECT_EQ(send("part=t3&size=3", "abcd"),
            R"(400 "the parts of the call's bytes do not add up to their size")");
  EXPECT_EQ(send("part=t4&size=6", "abc"), "200 null");
  EXPECT_EQ(send("part=t5&size=6", "xyz"), "200 null") << "a new upload replaces an unfinished one";
  // Only 3 of the 6 bytes are there, as t4's part was dropped when t5 began. This failed call
  // leaves t5's part alone, so the next one still adds up to 6.
  EXPECT_EQ(send(call + "part=t4&size=6", "def"),
            R"(400 "the parts of the call's bytes do not add up to their size")");
  EXPECT_EQ(send(call + "part=t5&size=6", "uvw"), R"(200 "xyzuvw")");
}

// The engine names the calling frame's or worker's origin in every request
// that carries the call header from elsewhere; a form post or a no-cors fetch
// carries no header and may name no origin at all.
TEST(SchemeRequests, OnlyBridgeCallsNamingNoOtherOriginAreOurs) {
  struct Case {
    std::map<std::string, std::string, std::less<>> headers;
    bool ours;
    std::string origin;
  };
  const Case cases[] = {
      {{{"folvane-call", "1"}}, true, "folvane://localhost"},
      {{{"folvane-call", "1"}, {"origin", "folvane://localhost"}}, true, "folvane://localhost"},
      {{{"folvane-call", "1"}, {"origin", "null"}}, false, "null"},
      {{{"folvane-call", "1"}, {"origin", "folvane://localhost.example.com"}},
       false,
       "folvane://localhost.example.com"},
      {{{"folvane-call", "1"}, {"origin", "http://127.0.0.1:8000"}},
       false,
       "http://127.0.0.1:8000"},
      {{}, false, ""},
      {{{"origin", "folvane://localhost"}}, false, "folvane://localhost"},
  };
  for (const Case& c : cases) {
    platform::SchemeRequest request;
    request.headers = c.headers;
    request.window_label = "main";
    const ipc::Caller caller = caller_of(request);
    EXPECT_EQ(caller.local_origin, c.ours) << nlohmann::json(c.headers).dump();
    EXPECT_EQ(caller.origin, c.origin) << nlohmann::json(c.headers).dump();
    EXPECT_EQ(caller.window_label, "main");
  }
}

TEST(SchemeRequests, ResultsBecomeResponses) {
  // Bytes go out as they are, with no JSON around them; an error becomes a JSON string with status
  // 400.
  auto bytes = response_for(ipc::BytesResult{{1, 2, 3}});
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, (std::vector<std::uint8_t>{1, 2, 3}));
  auto error = response_for(ipc::error_text("No such file or directory (os error 2)"));
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(std::string(error.body.begin(), error.body.end()),
            R"json("No such file or directory (os error 2)")json");
}

TEST(Responder, SettlesExactlyOnce) {
  int delivered = 0;
  Responder respond([&](ipc::Result) { ++delivered; });
  // Copies share one settled state: the answer given through the copy makes the later rejection
  // through the first object do nothing, and both count as settled.
  Responder copy = respond;
  copy.resolve_json("1");
  respond.reject_text("late");
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(respond.settled());
}

} // namespace
} // namespace folvane::shell
