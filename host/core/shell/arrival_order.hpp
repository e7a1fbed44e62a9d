// Requests under the program's scheme are handed on in the order the pages
// made them. An engine gives a request's body as a stream read while the loop
// runs, and a small body is read sooner than a large one made before it: a
// request waits here until every request that came before it is complete.
#pragma once

#include "core/platform/backend.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace folvane::shell {

class ArrivalOrder {
public:
  using Handle = std::function<void(platform::SchemeRequest, platform::Respond)>;
  using Ticket = std::uint64_t;

  explicit ArrivalOrder(Handle handle) : handle_(std::move(handle)) {}

  // A request has come, its body still to be read: the ticket that completes it.
  Ticket arrived(platform::SchemeRequest request, platform::Respond respond);
  // Its body is in; hands on every complete request at the front, in order.
  void completed(Ticket ticket, std::vector<std::uint8_t> body);
  // Its body could not be read whole: handed on in its turn as cut short, with
  // no body, so that what it carries is refused rather than taken as whole.
  void cut_short(Ticket ticket);

private:
  struct Arriving {
    Ticket ticket;
    platform::SchemeRequest request;
    platform::Respond respond;
    bool complete = false;
  };

  void finish(Ticket ticket, std::vector<std::uint8_t> body, bool cut_short);

  Handle handle_;
  std::deque<Arriving> arriving_;
  Ticket next_ticket_ = 0;
};

} // namespace folvane::shell
