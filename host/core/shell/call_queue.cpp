#include "core/shell/call_queue.hpp"

#include "core/base/fatal.hpp"
#include "core/shell/scheme.hpp"
#include "core/shell/whole_file_read.hpp"
#include "core/shell/wire.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <system_error>

namespace folvane::shell {
namespace {

// A name under which the engine opens this same file, or nothing when the
// file was renamed or removed since it was opened.
std::optional<std::string> name_of_open_file(int fd) {
  std::error_code error;
  const std::filesystem::path name =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  struct stat opened {};
  struct stat named {};
  if (error || fstat(fd, &opened) != 0 || stat(name.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return std::nullopt;
  }
  return name.string();
}

// Not guessable: only the chooser of our own input may receive the file.
std::string new_token() {
  static std::random_device source;
  std::uint64_t value = (std::uint64_t(source()) << 32) | source();
  static constexpr char hex[] = "0123456789abcdef";
  std::string token(16, '0');
  for (char& digit : token) {
    digit = hex[value & 0xF];
    value >>= 4;
  }
  return token;
}

std::string page_call(std::string_view function, std::string_view token) {
  return "return window." + std::string(wire::page_object) + "." + std::string(function) + "('" +
         std::string(token) + "')";
}

platform::SchemeResponse read_whole(ipc::OpenedFile file) {
  return response_for(read_opened_file(std::move(file)));
}

platform::SchemeResponse token_response(const std::string& token) {
  return {200, std::string(wire::handoff_content_type), {token.begin(), token.end()}, false};
}

} // namespace

void CallQueue::run_in_order(std::function<void()> call) {
  waiting_.push_back(std::move(call));
  run_waiting();
}

// A call may start a hand-off, which stops the run until it is finished; a
// call that finishes one (synchronously) must not run the rest inside itself.
void CallQueue::run_waiting() {
  if (running_) {
    return;
  }
  running_ = true;
  while (!busy() && !waiting_.empty()) {
    std::function<void()> call = std::move(waiting_.front());
    waiting_.pop_front();
    call();
  }
  running_ = false;
}

void CallQueue::answer_with_file(ipc::OpenedFile file, std::shared_ptr<platform::PageEngine> engine,
                                 std::string window_label, platform::Respond respond) {
  std::optional<std::string> name = name_of_open_file(file.fd());
  if (engine == nullptr || !name || busy()) {
    respond(read_whole(std::move(file)));
    return;
  }
  handoff_ =
      std::make_unique<Handoff>(Handoff{new_token(), std::move(window_label), std::move(*name),
                                        std::move(file), std::move(engine), std::move(respond)});
  const std::string token = handoff_->token;
  handoff_->engine->run_script(page_call(wire::receive_file_function, token),
                               [this, token] { on_click_done(token); });
}

std::optional<std::string> CallQueue::choose(std::string_view window_label,
                                             const std::vector<std::string>& accepted_types) {
  if (!busy() || handoff_->chosen || handoff_->window_label != window_label) {
    return std::nullopt;
  }
  const std::string ours = std::string(wire::handoff_content_type) + "-" + handoff_->token;
  if (accepted_types.size() != 1 || accepted_types.front() != ours) {
    return std::nullopt;
  }
  handoff_->chosen = true;
  handoff_->respond(token_response(handoff_->token));
  return handoff_->name;
}

// The chooser is asked for while the click runs, so it has come by now unless
// the click did nothing (the page went away, or an automation session answered
// it): then the bytes go in the answer after all.
void CallQueue::on_click_done(const std::string& token) {
  if (!is_current(token)) {
    return;
  }
  if (!handoff_->chosen) {
    handoff_->respond(read_whole(std::move(handoff_->file)));
    finish(token);
    return;
  }
  handoff_->engine->run_script(page_call(wire::file_received_function, token),
                               [this, token] { finish(token); });
}

bool CallQueue::answer_retry(std::string_view token, const platform::Respond& respond) {
  if (!busy() || !handoff_->chosen || handoff_->token != token || handoff_->file.fd() < 0) {
    return false;
  }
  if (::lseek(handoff_->file.fd(), 0, SEEK_SET) != 0) {
    respond(response_for(ipc::error_text(os_error_text(errno))));
    return true;
  }
  respond(read_whole(std::move(handoff_->file)));
  return true;
}

bool CallQueue::is_current(const std::string& token) const {
  return busy() && handoff_->token == token;
}

void CallQueue::finish(const std::string& token) {
  if (!is_current(token)) {
    return;
  }
  handoff_.reset();
  run_waiting();
}

} // namespace folvane::shell
