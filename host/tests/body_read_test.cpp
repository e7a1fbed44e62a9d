// Request bodies from the engine's stream through to write_file: a body the
// engine fails to give whole, or one that is not the size its call says, runs
// nothing, and the file on disk stays as it was. The engine's stream is a fake
// that gives the body in the reads it is asked for and can fail midway.
#include "core/files/file_commands.hpp"
#include "core/gate/acl.hpp"
#include "core/shell/arrival_order.hpp"
#include "core/shell/body_read.hpp"
#include "core/shell/bridge.hpp"
#include "core/shell/scheme.hpp"
#include "file_probes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace folvane::shell {
namespace {

namespace fs = std::filesystem;
using namespace file_probes;

constexpr std::size_t MiB = 1 << 20;

// Gives `body` in the reads asked of it; where `fails_at` is set, the read
// that reaches that offset stops there and fails, as the engine's stream does
// when the body stops coming.
class FakeBody final : public BodySource {
public:
  FakeBody(std::string body, std::optional<std::size_t> fails_at)
      : body_(std::move(body)), fails_at_(fails_at) {}

  void read(std::span<std::uint8_t> room, Done done) override {
    const std::size_t end = fails_at_.value_or(body_.size());
    const std::size_t got = std::min(room.size(), end - at_);
    std::copy_n(body_.begin() + std::ptrdiff_t(at_), got, room.begin());
    at_ += got;
    done(got, fails_at_ && at_ == *fails_at_);
  }

private:
  std::string body_;
  std::optional<std::size_t> fails_at_;
  std::size_t at_ = 0;
};

class BodyRead : public ::testing::Test {
protected:
  BodyRead()
      : bridge_(acl::compiled_rules(), plugins_,
                [](const Call& call, const Responder& respond) {
                  auto result = handle_file_command(call.command, call.payload);
                  if (!result) {
                    return false;
                  }
                  respond(std::move(*result));
                  return true;
                }),
        arrivals_([this](platform::SchemeRequest request, platform::Respond respond) {
          handle_scheme_request(assets::compiled_table(), bridge_, queue_, uploads_,
                                std::move(request), respond);
        }) {
    std::string pattern = "/tmp/folvane-body-XXXXXX";
    folder_ = mkdtemp(pattern.data());
    target_ = folder_ / "out.pdf";
    std::ofstream(target_) << "old";
    args_ = "args=" + percent_encoded(nlohmann::json{{"path", target_.string()},
                                                     {"contents", nlohmann::json::array()}}
                                          .dump());
  }
  ~BodyRead() override { fs::remove_all(folder_); }

  // Posts to write_file as the engine hands a request on: its body read from
  // the engine's stream, which may fail at `fails_at`.
  std::string post(std::string query, std::string body,
                   std::optional<std::size_t> fails_at = std::nullopt, std::string origin = "") {
    platform::SchemeRequest request{"POST", "/__ipc/write_file",     std::move(query),
                                    {},     {{"folvane-call", "1"}}, "main",
                                    nullptr};
    if (!origin.empty()) {
      request.headers.emplace("origin", origin);
    }
    std::string answer = "<no answer>";
    const auto ticket =
        arrivals_.arrived(std::move(request), [&answer](platform::SchemeResponse response) {
          answer = std::to_string(response.status) + " " +
                   std::string(response.body.begin(), response.body.end());
        });
    read_body(std::make_unique<FakeBody>(std::move(body), fails_at), arrivals_, ticket);
    return answer;
  }

  // The query of a call that sends `size` bytes whole, as the page makes it.
  std::string whole_call(std::size_t size) const {
    return "bytes=contents&" + args_ + "&size=" + std::to_string(size);
  }

  // Nothing written: the old file alone, no replacement beside it or held open.
  void expect_untouched(const std::string& what) const {
    const std::string text = file_text(target_);
    EXPECT_TRUE(text == "old") << what << ": " << text.size() << " bytes written";
    EXPECT_EQ(entries(folder_), std::set<std::string>{"out.pdf"}) << what;
    EXPECT_EQ(unnamed_files_in(folder_), 0) << what;
  }

  std::vector<std::unique_ptr<Plugin>> plugins_;
  Bridge bridge_;
  CallQueue queue_;
  Uploads uploads_;
  ArrivalOrder arrivals_;
  fs::path folder_;
  fs::path target_;
  std::string args_;
};

constexpr std::string_view cut_short_answer = R"(400 "the call's bytes did not arrive whole")";

std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    body[i] = char('a' + i % 26);
  }
  return body;
}

// The body is read in 1 MiB blocks: failures before, at and past a block's
// end, at the very start and one byte short of the whole.
TEST_F(BodyRead, AWriteWhoseBodyStopsMidwayWritesNothing) {
  const std::string body = body_of(3 * MiB / 2);
  struct Case {
    std::string name;
    std::size_t fails_at;
  };
  const Case cases[] = {
      {"at once", 0},
      {"within the first block", MiB / 2},
      {"at the end of a block", MiB},
      {"within the second block", MiB + 7},
      {"one byte short", body.size() - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post(whole_call(body.size()), body, c.fails_at), cut_short_answer) << c.name;
    expect_untouched(c.name);
  }
  EXPECT_EQ(post(whole_call(body.size()), body), "200 null") << "the next call runs";
  EXPECT_TRUE(file_text(target_) == body);
}

// The page says how many bytes it sent; a body of any other size, or a call
// that says nothing, is refused, unless the gate refuses the caller first.
TEST_F(BodyRead, AWholeByteArgumentMustBeTheSizeItsCallSays) {
  struct Case {
    std::string name;
    std::string size_query;
    std::string origin;
    std::string answer;
  };
  const Case cases[] = {
      {"one byte more than arrived", "&size=6", "", std::string(cut_short_answer)},
      {"one byte fewer", "&size=4", "", std::string(cut_short_answer)},
      {"no size", "", "", R"(400 "the call's bytes have no size")"},
      {"a size that is no number", "&size=5x", "", R"(400 "the call's bytes have no size")"},
      {"a caller the gate refuses", "&size=6", "null",
       R"(400 "Command write_file not allowed by ACL")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post("bytes=contents&" + args_ + c.size_query, "abcde", std::nullopt, c.origin),
              c.answer)
        << c.name;
    expect_untouched(c.name);
  }
  EXPECT_EQ(post(whole_call(5), "abcde"), "200 null");
  EXPECT_EQ(file_text(target_), "abcde");
}

// A part or the call itself cut short: the call is refused, and the parts
// already written into an unnamed file beside the target are let go with it.
TEST_F(BodyRead, AnUploadWithABodyCutShortWritesNothing) {
  const std::string part = body_of(MiB + 3);
  const std::size_t size = 3 * part.size();
  const std::string parts_query =
      "size=" + std::to_string(size) + "&" + args_ + "&part="; // the token follows
  const std::string call_query =
      "bytes=contents&" + args_ + "&size=" + std::to_string(size) + "&part=";
  struct Case {
    std::string name;
    std::optional<std::size_t> second_part_fails_at;
    std::optional<std::size_t> call_fails_at;
    std::string second_part_answer;
    std::string call_answer;
  };
  const Case cases[] = {
      {"a part", MiB + 1, std::nullopt, std::string(cut_short_answer),
       R"(400 "the parts of the call's bytes do not add up to their size")"},
      {"the call", std::nullopt, 5, "200 null", std::string(cut_short_answer)},
  };
  for (const Case& c : cases) {
    const std::string token = percent_encoded(c.name);
    EXPECT_EQ(post(parts_query + token, part), "200 null") << c.name;
    EXPECT_EQ(post(parts_query + token, part, c.second_part_fails_at), c.second_part_answer)
        << c.name;
    EXPECT_EQ(post(call_query + token, part, c.call_fails_at), c.call_answer) << c.name;
    expect_untouched(c.name);
  }
}

} // namespace
} // namespace folvane::shell
