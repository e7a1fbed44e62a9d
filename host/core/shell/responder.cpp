/*
 * Settles a call once: the flag is set and the callback moved out before it runs, so an answer
 * given from inside it is dropped.
 */
#include "core/shell/responder.hpp"

namespace folvane::shell {

Responder::Responder(std::function<void(ipc::Result)> deliver)
    : slot_(std::make_shared<Slot>(Slot{std::move(deliver)})) {}

void Responder::operator()(ipc::Result result) const {
  if (slot_->settled) {
    return;
  }
  slot_->settled = true;
  auto deliver = std::move(slot_->deliver);
  deliver(std::move(result));
}

bool Responder::settled() const {
  return slot_->settled;
}

} // namespace folvane::shell
