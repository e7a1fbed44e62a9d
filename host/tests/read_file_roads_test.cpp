// read_file with the bytes in the answer, and with the file handed to the
// page's engine through the call queue, behind the same gate; the program's
// commands answer in the order they arrive. The engine is a fake that records
// the scripts it is asked to run and lets the test end them.
#include "core/files/file_commands.hpp"
#include "core/gate/acl.hpp"
#include "core/platform/backend.hpp"
#include "core/shell/assets.hpp"
#include "core/shell/bridge.hpp"
#include "core/shell/call_queue.hpp"
#include "core/shell/scheme.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace folvane::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FakeEngine final : public platform::PageEngine {
public:
  struct Run {
    std::string body;
    std::function<void()> done;
  };
  void run_script(const std::string& body, std::function<void()> done) override {
    if (gone) {
      done();
      return;
    }
    runs.push_back({body, std::move(done)});
  }
  // Ends the oldest script still running, as the page would.
  void end_script() {
    ASSERT_FALSE(runs.empty());
    Run run = std::move(runs.front());
    runs.erase(runs.begin());
    run.done();
  }
  std::vector<Run> runs;
  bool gone = false;
};

struct Answer {
  std::optional<platform::SchemeResponse> response;
  int order = 0; // 1 for the first answer of the test, 2 for the next...
  std::string text() const { return {response->body.begin(), response->body.end()}; }
};

class ReadFileRoads : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = "/tmp/folvane-roads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/file.bin";
    std::ofstream(path_, std::ios::binary).write("\0\1\2\377", 4);
    engine_ = std::make_shared<FakeEngine>();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::shared_ptr<Answer> post(const std::string& command, const nlohmann::json& args,
                               bool with_engine = true, std::string query = "",
                               std::map<std::string, std::string, std::less<>> headers = {
                                   {"folvane-call", "1"}}) {
    platform::SchemeRequest request;
    request.method = "POST";
    request.path = "/__ipc/" + command;
    request.query = std::move(query);
    const std::string body = args.dump();
    request.body.assign(body.begin(), body.end());
    request.headers = std::move(headers);
    request.window_label = "main";
    request.engine = with_engine ? engine_ : nullptr;
    auto answer = std::make_shared<Answer>();
    handle_scheme_request(assets::compiled_table(), bridge_, queue_, uploads_, std::move(request),
                          [this, answer](platform::SchemeResponse response) {
                            answer->response = std::move(response);
                            answer->order = ++answers_;
                          });
    return answer;
  }

  std::shared_ptr<Answer> read(bool with_engine = true) {
    return post("read_file", {{"path", path_}}, with_engine);
  }

  // The token the receiveFile script of the hand-off in flight names.
  std::string current_token() const {
    const std::string& body = engine_->runs.back().body;
    const std::size_t open = body.find("('");
    return body.substr(open + 2, body.find("')") - open - 2);
  }

  std::optional<std::string> choose(std::string_view token, std::string label = "main") {
    return queue_.choose(label, {"application/x-folvane-file-" + std::string(token)});
  }

  void replace_file(std::string_view contents) {
    const std::string next = folder_ + "/next.bin";
    std::ofstream(next, std::ios::binary) << contents;
    std::filesystem::rename(next, path_);
  }

  std::string folder_;
  std::string path_;
  std::shared_ptr<FakeEngine> engine_;
  int answers_ = 0;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  Bridge bridge_{acl::compiled_rules(), plugins_, [](const Call& call, const Responder& respond) {
                   auto result = handle_file_command(call.command, call.payload);
                   if (result) {
                     respond(std::move(*result));
                   }
                   return result.has_value();
                 }};
  CallQueue queue_;
  Uploads uploads_;
};

TEST_F(ReadFileRoads, WithoutAnEngineTheBytesAreInTheAnswer) {
  const auto answer = read(false);
  ASSERT_TRUE(answer->response);
  EXPECT_EQ(answer->response->status, 200);
  EXPECT_EQ(answer->response->content_type, "application/octet-stream");
  EXPECT_EQ(answer->response->body, (Bytes{0, 1, 2, 255}));
  EXPECT_FALSE(queue_.busy());
}

TEST_F(ReadFileRoads, HandOffAnswersTheOneChooserItOpenedWithTheFile) {
  const auto answer = read();
  ASSERT_EQ(engine_->runs.size(), 1u);
  const std::string token = current_token();
  EXPECT_EQ(engine_->runs[0].body, "return window.__folvaneIpc.receiveFile('" + token + "')");
  EXPECT_EQ(token.size(), 16u);
  EXPECT_FALSE(answer->response) << "the read settles once the page's chooser is answered";

  // Choosers that are not the hand-off's own keep the platform's dialog.
  EXPECT_EQ(choose(token, "other"), std::nullopt);
  EXPECT_EQ(choose(token + "0"), std::nullopt);
  EXPECT_EQ(queue_.choose("main", {"image/png", "image/jpeg"}), std::nullopt);
  EXPECT_EQ(queue_.choose("main", {"application/x-folvane-file-" + token, "image/png"}),
            std::nullopt);
  EXPECT_FALSE(answer->response);

  EXPECT_EQ(choose(token), std::filesystem::canonical(path_).string());
  ASSERT_TRUE(answer->response);
  EXPECT_EQ(answer->response->content_type, "application/x-folvane-file");
  EXPECT_EQ(answer->text(), token);
  EXPECT_TRUE(answer->response->any_origin);
  EXPECT_EQ(choose(token), std::nullopt) << "a hand-off answers one chooser";

  engine_->end_script(); // the click
  ASSERT_EQ(engine_->runs.size(), 1u);
  EXPECT_EQ(engine_->runs[0].body, "return window.__folvaneIpc.fileReceived('" + token + "')");
  EXPECT_TRUE(queue_.busy());
  engine_->end_script(); // the page holds the bytes
  EXPECT_FALSE(queue_.busy());

  const auto next = read();
  EXPECT_NE(current_token(), token) << "each hand-off has its own token";
}

// A write that follows a read at once, not awaited, neither changes the file
// under the read nor settles before it.
TEST_F(ReadFileRoads, ALaterCommandWaitsForTheReadInFlight) {
  const auto first = read();
  const std::string token = current_token();
  const auto write = post("write_file", {{"path", path_}, {"contents", {'N', 'E', 'W'}}});
  const auto refused = post("write_file", {{"path", path_}, {"contents", {'X'}}}, true, "",
                            {{"folvane-call", "1"}, {"origin", "null"}});
  const auto second = read();
  EXPECT_FALSE(write->response);
  EXPECT_FALSE(refused->response);
  EXPECT_EQ(engine_->runs.size(), 1u) << "the second read waits too";

  ASSERT_TRUE(choose(token));
  std::ifstream file(path_, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), (Bytes{0, 1, 2, 255}));
  engine_->end_script();
  EXPECT_FALSE(write->response) << "the page does not hold the bytes yet";
  engine_->end_script();

  ASSERT_TRUE(write->response);
  ASSERT_TRUE(refused->response);
  EXPECT_EQ(first->order, 1);
  EXPECT_EQ(write->order, 2);
  EXPECT_EQ(write->text(), "null");
  EXPECT_EQ(refused->order, 3);
  EXPECT_EQ(refused->text(), "\"Command write_file not allowed by ACL\"");
  EXPECT_FALSE(second->response) << "the second read is handed over in its turn";
  ASSERT_EQ(engine_->runs.size(), 1u);
  EXPECT_NE(current_token(), token);
}

TEST_F(ReadFileRoads, PluginCommandsDoNotWaitForTheRead) {
  read();
  const auto version = post("plugin:app|version", nlohmann::json::object());
  ASSERT_TRUE(version->response);
  EXPECT_EQ(version->text(), "\"Command plugin:app|version not found\"")
      << "answered at once (no plug-ins in this bridge)";
}

// The click did nothing (the page went away, or an automation session
// answered the chooser itself), or the page is already gone.
TEST_F(ReadFileRoads, AHandOffThatCannotHappenSendsTheBytes) {
  const auto answer = read();
  const auto write = post("write_file", {{"path", path_}, {"contents", {'N'}}});
  engine_->end_script();
  ASSERT_TRUE(answer->response);
  EXPECT_EQ(answer->response->body, (Bytes{0, 1, 2, 255}));
  ASSERT_TRUE(write->response);
  EXPECT_EQ(write->order, 2);
  EXPECT_FALSE(queue_.busy());

  engine_->gone = true;
  const auto gone = read();
  ASSERT_TRUE(gone->response);
  EXPECT_EQ(gone->response->body, (Bytes{'N'}));
}

// The engine cannot read a file that changed after it was handed over; the
// page then asks for the bytes of the file as the host opened it.
TEST_F(ReadFileRoads, APageThatCannotReadTheHandedFileGetsTheBytesAsOpened) {
  const auto answer = read();
  const std::string token = current_token();
  ASSERT_TRUE(choose(token));
  replace_file("changed");
  const auto retry = post("read_file", {{"path", path_}}, true, "handoff=" + token);
  ASSERT_TRUE(retry->response);
  EXPECT_EQ(retry->response->body, (Bytes{0, 1, 2, 255}));

  // Another token, or a caller from elsewhere, gets no such favour: theirs is
  // an ordinary call, which waits for its turn.
  const auto stranger = post("read_file", {{"path", path_}}, true, "handoff=0123456789abcdef");
  const auto remote = post("read_file", {{"path", path_}}, true, "handoff=" + token,
                           {{"folvane-call", "1"}, {"origin", "null"}});
  EXPECT_FALSE(stranger->response);
  EXPECT_FALSE(remote->response);
  engine_->end_script();
  engine_->end_script();
  engine_->end_script(); // the stranger's own hand-off, whose click does nothing
  ASSERT_TRUE(stranger->response);
  EXPECT_EQ(stranger->text(), "changed");
  ASSERT_TRUE(remote->response);
  EXPECT_EQ(remote->text(), "\"Command read_file not allowed by ACL\"");
}

TEST_F(ReadFileRoads, FailuresAndRefusalsAreTheSameTextOnBothRoads) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder_ + "/missing.pdf", R"json("No such file or directory (os error 2)")json"},
      {folder_, R"json("Is a directory (os error 21)")json"},
  };
  for (const bool with_engine : {false, true}) {
    for (const auto& [path, json] : cases) {
      const auto answer = post("read_file", {{"path", path}}, with_engine);
      ASSERT_TRUE(answer->response) << path;
      EXPECT_EQ(answer->response->status, 400) << path;
      EXPECT_EQ(answer->text(), json) << path;
    }
    // The gate judges the origin the engine names, whatever the road; a
    // request without the call header (a form post, a no-cors fetch) is not
    // ours either.
    for (const auto& headers : std::vector<std::map<std::string, std::string, std::less<>>>{
             {{"folvane-call", "1"}, {"origin", "http://127.0.0.1:8000"}}, {}}) {
      const auto remote = post("read_file", {{"path", path_}}, with_engine, "", headers);
      ASSERT_TRUE(remote->response);
      EXPECT_EQ(remote->response->status, 400);
      EXPECT_EQ(remote->text(), "\"Command read_file not allowed by ACL\"");
      EXPECT_TRUE(remote->response->any_origin) << "a page from elsewhere can read why";
    }
  }
  EXPECT_TRUE(engine_->runs.empty()) << "no hand-off for a failure or a refused caller";
}

TEST_F(ReadFileRoads, SchemeReadFailureAfterOpeningIsAnErrorResponse) {
  ipc::FileResult write_only{
      ipc::OpenedFile(folvane::FileDescriptor(::open(path_.c_str(), O_WRONLY | O_CLOEXEC)), 4)};
  const auto response = response_for(std::move(write_only));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()),
            R"json("Bad file descriptor (os error 9)")json");
}

} // namespace
} // namespace folvane::shell
