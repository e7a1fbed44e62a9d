// The program's own commands in the order they arrive, and read_file's
// hand-off of a file to the page's engine.
//
// A read whose file is handed to the engine settles only once the engine has
// read the file into the page. Until then the commands that came after it
// wait here, so a write that follows at once can neither change the file under
// the read nor settle before it.
#pragma once

#include "core/platform/backend.hpp"
#include "core/shell/ipc.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace folvane::shell {

class CallQueue {
public:
  // Runs `call` now when nothing is waiting, else after what came before it.
  void run_in_order(std::function<void()> call);

  // Answers a read of `file`: lets the page's engine read it when it can (the
  // file still has a name, the request came with an engine), else reads it
  // into the answer.
  void answer_with_file(ipc::OpenedFile file, std::shared_ptr<platform::PageEngine> engine,
                        std::string window_label, platform::Respond respond);

  // A file input of the window asks for a file: the handed file's name when
  // the input is the one the hand-off in flight opened, else nothing.
  std::optional<std::string> choose(std::string_view window_label,
                                    const std::vector<std::string>& accepted_types);

  // The page could not read the file handed to it under `token` (it changed
  // meanwhile): answers with the bytes of the file as opened. False when no
  // hand-off under that token waits for them.
  [[nodiscard]] bool answer_retry(std::string_view token, const platform::Respond& respond);

  bool busy() const { return handoff_ != nullptr; }

private:
  struct Handoff {
    std::string token;
    std::string window_label;
    std::string name;
    ipc::OpenedFile file;
    std::shared_ptr<platform::PageEngine> engine;
    platform::Respond respond;
    bool chosen = false;
  };

  void on_click_done(const std::string& token);
  void finish(const std::string& token);
  bool is_current(const std::string& token) const;
  void run_waiting();

  std::deque<std::function<void()>> waiting_;
  std::unique_ptr<Handoff> handoff_;
  bool running_ = false;
};

} // namespace folvane::shell
