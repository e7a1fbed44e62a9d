// read_file with the bytes in the scheme's body, and with the file handed to
// the page's engine, behind the same gate.
#include "core/acl.hpp"
#include "core/assets.hpp"
#include "core/file_commands.hpp"
#include "core/shell/bridge.hpp"
#include "core/shell/scheme.hpp"
#include "platform/backend.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace folvane::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* local_page = "folvane://localhost/index.html";

class ReadFileRoads : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = "/tmp/folvane-roads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/file.bin";
    std::ofstream(path_, std::ios::binary).write("\0\1\2\377", 4);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  platform::SchemeResponse call(const std::string& path, bool accepts_opened_file,
                                std::string page_url = local_page, std::string query = "") {
    platform::SchemeRequest request;
    request.method = "POST";
    request.path = "/__ipc/read_file";
    request.query = std::move(query);
    const std::string body = nlohmann::json{{"path", path}}.dump();
    request.body.assign(body.begin(), body.end());
    request.window_label = "main";
    request.page_url = std::move(page_url);
    request.accepts_opened_file = accepts_opened_file;
    platform::SchemeResponse response;
    handle_scheme_request(assets::compiled_table(), bridge_, std::move(request),
                          [&](platform::SchemeResponse answer) { response = std::move(answer); });
    return response;
  }

  static std::string text_of(const platform::SchemeResponse& response) {
    return std::string(response.body.begin(), response.body.end());
  }

  static Bytes read_all(int fd) {
    Bytes bytes(64);
    const ssize_t count = ::read(fd, bytes.data(), bytes.size());
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes;
  }

  std::string folder_;
  std::string path_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  Bridge bridge_{acl::compiled_rules(), plugins_, [](const Call& call, const Responder& respond) {
                   auto result = handle_file_command(call.command, call.payload);
                   if (result) {
                     respond(std::move(*result));
                   }
                   return result.has_value();
                 }};
};

TEST_F(ReadFileRoads, BytesInTheBodyOrTheFileUnread) {
  const auto in_body = call(path_, false);
  EXPECT_EQ(in_body.status, 200);
  EXPECT_EQ(in_body.content_type, "application/octet-stream");
  EXPECT_EQ(in_body.body, (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(in_body.file, nullptr);

  auto handed = call(path_, true);
  EXPECT_EQ(handed.status, 200);
  EXPECT_TRUE(handed.body.empty()) << "no copy of the bytes on this side";
  ASSERT_NE(handed.file, nullptr);
  EXPECT_EQ(handed.file->file.size_hint(), 4u);
  EXPECT_EQ(read_all(handed.file->file.fd()), (Bytes{0, 1, 2, 255}));

  // What the platform falls back on when it cannot hand the file over.
  ASSERT_EQ(lseek(handed.file->file.fd(), 0, SEEK_SET), 0);
  const auto fallback = handed.file->read(std::move(handed.file->file));
  EXPECT_EQ(fallback.content_type, "application/octet-stream");
  EXPECT_EQ(fallback.body, (Bytes{0, 1, 2, 255}));
}

TEST_F(ReadFileRoads, PageAskingForTheBodyGetsTheBytes) {
  const auto response = call(path_, true, local_page, "transfer=body");
  EXPECT_EQ(response.body, (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(response.file, nullptr);
}

TEST_F(ReadFileRoads, FailuresAndRefusalsAreTheSameTextOnBothRoads) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder_ + "/missing.pdf", R"json("No such file or directory (os error 2)")json"},
      {folder_, R"json("Is a directory (os error 21)")json"},
  };
  for (const bool accepts_opened_file : {false, true}) {
    for (const auto& [path, json] : cases) {
      const auto response = call(path, accepts_opened_file);
      EXPECT_EQ(response.status, 400) << path;
      EXPECT_EQ(text_of(response), json) << path;
      EXPECT_EQ(response.file, nullptr) << path;
    }
    // The gate judges the page the request came from, whatever the road.
    const auto remote = call(path_, accepts_opened_file, "http://127.0.0.1:8000/");
    EXPECT_EQ(remote.status, 400);
    EXPECT_EQ(text_of(remote), "\"Command read_file not allowed by ACL\"");
    EXPECT_TRUE(remote.any_origin) << "a page from elsewhere can read why";
    EXPECT_EQ(remote.file, nullptr);
  }
}

TEST_F(ReadFileRoads, SchemeReadFailureAfterOpeningIsAnErrorResponse) {
  ipc::FileResult write_only{ipc::OpenedFile(::open(path_.c_str(), O_WRONLY | O_CLOEXEC), 4)};
  const auto response = response_for(std::move(write_only));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(text_of(response), R"json("Bad file descriptor (os error 9)")json");
}

} // namespace
} // namespace folvane::shell
