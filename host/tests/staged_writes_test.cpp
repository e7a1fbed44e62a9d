// write_file's bytes in parts ahead of the call, written into an unnamed file
// in the target's folder as they arrive: the call names that file only when
// it succeeds, and otherwise nothing is left at the target or beside it.
#include "core/files/file_commands.hpp"
#include "core/gate/acl.hpp"
#include "core/shell/bridge.hpp"
#include "core/shell/scheme.hpp"
#include "file_probes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace folvane::shell {
namespace {

namespace fs = std::filesystem;
using namespace file_probes;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// As the program registers it: write_file's bytes go into its replacement.
ByteSinks write_file_sink() {
  ByteSinks sinks;
  sinks.add("write_file", stage_write);
  return sinks;
}

class StagedWrites : public ::testing::Test {
protected:
  StagedWrites()
      : bridge_(acl::compiled_rules(), plugins_, [](const Call& call, const Responder& respond) {
          auto result = handle_file_command(call.command, call.payload);
          if (!result) {
            return false;
          }
          respond(std::move(*result));
          return true;
        }) {
    std::string pattern = "/tmp/folvane-staged-XXXXXX";
    folder_ = mkdtemp(pattern.data());
  }
  ~StagedWrites() override { fs::remove_all(folder_); }

  static std::string arguments(const std::string& path) {
    return nlohmann::json{{"path", path}, {"contents", nlohmann::json::array()}}.dump();
  }

  // A part of the upload `token`, as the page sends it: the call's arguments beside.
  std::string send_part(const std::string& token, std::size_t size, std::string_view bytes,
                        const std::string& args) {
    return send("part=" + percent_encoded(token) + "&size=" + std::to_string(size) +
                    "&args=" + percent_encoded(args),
                bytes);
  }

  std::string send_call(const std::string& token, std::size_t size, std::string_view bytes,
                        const std::string& args, const std::string& origin = "") {
    return send("bytes=contents&args=" + percent_encoded(args) + "&part=" + percent_encoded(token) +
                    "&size=" + std::to_string(size),
                bytes, origin);
  }

  std::string send(std::string query, std::string_view body, const std::string& origin = "") {
    platform::SchemeRequest request{"POST",         "/__ipc/write_file",     std::move(query),
                                    bytes_of(body), {{"folvane-call", "1"}}, "main",
                                    nullptr};
    if (!origin.empty()) {
      request.headers.emplace("origin", origin);
    }
    std::string answer;
    handle_scheme_request(assets::compiled_table(), bridge_, queue_, uploads_, std::move(request),
                          [&](platform::SchemeResponse response) {
                            answer = std::to_string(response.status) + " " +
                                     std::string(response.body.begin(), response.body.end());
                          });
    return answer;
  }

  std::vector<std::unique_ptr<Plugin>> plugins_;
  Bridge bridge_;
  CallQueue queue_;
  Uploads uploads_{write_file_sink()};
  fs::path folder_;
};

TEST_F(StagedWrites, PartsAreWrittenAheadAndNamedOnlyByTheCall) {
  const std::string target = (folder_ / "out.pdf").string();
  const std::string args = arguments(target);
  EXPECT_EQ(send_part("t1", 9, "abc", args), "200 null");
  EXPECT_EQ(send_part("t1", 9, "def", args), "200 null");
  EXPECT_EQ(unnamed_files_in(folder_), 1)
      << "the parts went into an unnamed file beside the target";
  EXPECT_TRUE(entries(folder_).empty()) << "nothing has a name before the call";
  EXPECT_EQ(send_call("t1", 9, "ghi", args), "200 null");
  EXPECT_EQ(file_text(target), "abcdefghi");
  EXPECT_EQ(entries(folder_), std::set<std::string>{"out.pdf"});
  EXPECT_EQ(unnamed_files_in(folder_), 0);

  // An existing file is replaced the same way, keeping its mode.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(send_part("t2", 6, "uvw", args), "200 null");
  EXPECT_EQ(send_call("t2", 6, "xyz", args), "200 null");
  EXPECT_EQ(file_text(target), "uvwxyz");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(folder_), std::set<std::string>{"out.pdf"});
}

// The shell stages bytes only for a command that registered a sink: without
// one the same parts wait in memory, and the call writes them all the same.
TEST_F(StagedWrites, ACommandWithoutASinkKeepsItsPartsInMemory) {
  uploads_ = Uploads{};
  const std::string target = (folder_ / "out.pdf").string();
  const std::string args = arguments(target);
  EXPECT_EQ(send_part("t1", 6, "abc", args), "200 null");
  EXPECT_EQ(unnamed_files_in(folder_), 0);
  EXPECT_EQ(send_call("t1", 6, "def", args), "200 null");
  EXPECT_EQ(file_text(target), "abcdef");
}

// Whatever refuses the call after some of its parts were written leaves the
// target as it was, nothing beside it, and no unnamed file held open.
TEST_F(StagedWrites, RefusedCallsLeaveNothingBehind) {
  const std::string target = (folder_ / "out.pdf").string();
  std::ofstream(target) << "old";
  const std::string args = arguments(target);
  struct Case {
    std::string name;
    std::string call_args;
    std::size_t call_size;
    std::string origin;
    std::string answer;
  };
  const Case cases[] = {
      {"the gate refuses the call", args, 9, "null",
       R"(400 "Command write_file not allowed by ACL")"},
      {"a part is missing", args, 12, "",
       R"(400 "the parts of the call's bytes do not add up to their size")"},
      {"the call's arguments are wrong", R"({"path":5,"contents":[]})", 9, "",
       R"(400 "invalid args `path` for command `write_file`: invalid type: integer `5`, expected a string")"},
      {"the call names a folder that is not there", arguments((folder_ / "no/out.pdf").string()), 9,
       "", R"x(400 "No such file or directory (os error 2)")x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send_part(c.name, 9, "abc", args), "200 null") << c.name;
    EXPECT_EQ(send_part(c.name, 9, "def", args), "200 null") << c.name;
    EXPECT_EQ(send_call(c.name, c.call_size, "ghi", c.call_args, c.origin), c.answer) << c.name;
    EXPECT_EQ(file_text(target), "old") << c.name;
    EXPECT_EQ(entries(folder_), std::set<std::string>{"out.pdf"}) << c.name;
    EXPECT_EQ(unnamed_files_in(folder_), 0) << c.name;
  }
  // A new upload from the window replaces an abandoned one, whose file goes.
  EXPECT_EQ(send_part("gone", 9, "abc", args), "200 null");
  EXPECT_EQ(send_part("next", 6, "uvw", args), "200 null");
  EXPECT_EQ(unnamed_files_in(folder_), 1);
  EXPECT_EQ(send_call("gone", 9, "ghi", args),
            R"(400 "the parts of the call's bytes do not add up to their size")");
  EXPECT_EQ(send_call("next", 6, "xyz", args), "200 null");
  EXPECT_EQ(file_text(target), "uvwxyz");
  EXPECT_EQ(entries(folder_), std::set<std::string>{"out.pdf"});
  EXPECT_EQ(unnamed_files_in(folder_), 0);
}

TEST_F(StagedWrites, TwoWritesToOneTargetLandInOrder) {
  const std::string target = (folder_ / "out.pdf").string();
  const std::string args = arguments(target);
  EXPECT_EQ(send_part("first", 6, "aaa", args), "200 null");
  EXPECT_EQ(send_call("first", 6, "bbb", args), "200 null");
  EXPECT_EQ(send_part("second", 6, "ccc", args), "200 null");
  EXPECT_EQ(send_call("second", 6, "ddd", args), "200 null");
  EXPECT_EQ(file_text(target), "cccddd");
  EXPECT_EQ(entries(folder_), std::set<std::string>{"out.pdf"});
}

// The parts were written for a replacement, but by the call the target must
// be written in place (it got a second name) or lies elsewhere (the link that
// led to it was changed): the call writes the staged bytes where they belong.
TEST_F(StagedWrites, CallsWhoseTargetChangedRoadWriteTheStagedBytes) {
  const std::string target = (folder_ / "out.pdf").string();
  std::ofstream(target) << "old";
  const std::string args = arguments(target);
  EXPECT_EQ(send_part("t1", 6, "abc", args), "200 null");
  fs::create_hard_link(target, folder_ / "other-name.pdf");
  EXPECT_EQ(send_call("t1", 6, "def", args), "200 null");
  EXPECT_EQ(file_text(folder_ / "other-name.pdf"), "abcdef") << "written in place";

  fs::create_directory(folder_ / "a");
  fs::create_directory(folder_ / "b");
  fs::create_symlink("a/file", folder_ / "link");
  const std::string link_args = arguments((folder_ / "link").string());
  EXPECT_EQ(send_part("t2", 6, "uvw", link_args), "200 null");
  fs::remove(folder_ / "link");
  fs::create_symlink("b/file", folder_ / "link");
  EXPECT_EQ(send_call("t2", 6, "xyz", link_args), "200 null");
  EXPECT_EQ(file_text(folder_ / "b/file"), "uvwxyz");
  EXPECT_TRUE(entries(folder_ / "a").empty());
  EXPECT_EQ(unnamed_files_in(folder_ / "a"), 0);
}

// The disk refusing the staged bytes midway (here the file size limit) gives
// the call the same answer as bytes kept in memory would, and leaves the old file.
TEST_F(StagedWrites, StagingFailureAnswersAsTheWriteItself) {
  const std::string target = (folder_ / "out.pdf").string();
  std::ofstream(target) << "old";
  const std::string args = arguments(target);
  const std::string part(3 << 19, 'p');
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string answers = send_part("t", 3 * part.size(), part, args) + "\n";
    answers += send_part("t", 3 * part.size(), part, args) + "\n";
    answers += send_call("t", 3 * part.size(), part, args);
    _exit(write(report[1], answers.data(), answers.size()) == ssize_t(answers.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string answers;
  char buffer[512];
  for (ssize_t count; (count = read(report[0], buffer, sizeof buffer)) > 0;) {
    answers.append(buffer, std::size_t(count));
  }
  close(report[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(answers, "200 null\n200 null\n"
                     R"x(400 "File too large (os error 27)")x");
  EXPECT_EQ(file_text(target), "old");
  EXPECT_EQ(entries(folder_), std::set<std::string>{"out.pdf"});
}

} // namespace
} // namespace folvane::shell
