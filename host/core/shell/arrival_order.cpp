/*
 * Queues requests by ticket and hands them on from the front, so one whose body is still being
 * read holds back those behind it.
 */
#include "core/shell/arrival_order.hpp"

#include <algorithm>

namespace folvane::shell {

ArrivalOrder::Ticket ArrivalOrder::arrived(platform::SchemeRequest request,
                                           platform::Respond respond) {
  const Ticket ticket = next_ticket_++;
  arriving_.push_back({ticket, std::move(request), std::move(respond)});
  return ticket;
}

void ArrivalOrder::completed(Ticket ticket, std::vector<std::uint8_t> body) {
  finish(ticket, std::move(body), false);
}

void ArrivalOrder::cut_short(Ticket ticket) {
  finish(ticket, {}, true);
}

void ArrivalOrder::finish(Ticket ticket, std::vector<std::uint8_t> body, bool cut_short) {
  auto found = std::ranges::find(arriving_, ticket, &Arriving::ticket);
  // A ticket that was already handed on is no longer in the queue, and finishing it again does
  // nothing.
  if (found == arriving_.end()) {
    return;
  }
  found->request.body = std::move(body);
  found->request.body_cut_short = cut_short;
  found->complete = true;
  // If ticket 1 finishes before ticket 0, it waits; when 0 finishes, this loop hands on 0 and then
  // 1.
  while (!arriving_.empty() && arriving_.front().complete) {
    // Taken out of the queue before the call, so handle_ may add new requests without disturbing
    // this one.
    Arriving next = std::move(arriving_.front());
    arriving_.pop_front();
    handle_(std::move(next.request), std::move(next.respond));
  }
}

} // namespace folvane::shell
