// The one-shot answer to a bridge call.
#pragma once

#include "core/shell/ipc.hpp"

#include <functional>
#include <memory>

namespace folvane::shell {

// Copies share one slot, so a call settles exactly once however many copies
// an asynchronous command keeps; later answers are dropped.
class Responder {
public:
  explicit Responder(std::function<void(ipc::Result)> deliver);

  void operator()(ipc::Result result) const;
  void resolve_json(std::string json) const { (*this)(ipc::JsonResult{std::move(json)}); }
  void reject_text(std::string_view text) const { (*this)(ipc::error_text(text)); }
  bool settled() const;

private:
  struct Slot {
    std::function<void(ipc::Result)> deliver;
    bool settled = false;
  };
  std::shared_ptr<Slot> slot_;
};

} // namespace folvane::shell
