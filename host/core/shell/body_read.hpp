// A request's body as the engine gives it: a stream read while the loop runs,
// which can fail midway. Only a body read to its end is handed on as the body.
#pragma once

#include "core/shell/arrival_order.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace folvane::shell {

// The engine's stream of one request body.
class BodySource {
public:
  // How a read ended: the bytes it put into the room, and whether it failed.
  using Done = std::function<void(std::size_t got, bool failed)>;

  virtual ~BodySource() = default;
  // Reads into `room` until it is full, the body ends or the read fails.
  virtual void read(std::span<std::uint8_t> room, Done done) = 0;
};

// Reads the body of the request `ticket` and completes the request with it;
// a read that fails completes it as cut short, without the bytes read so far.
// `arrivals` outlives the read.
void read_body(std::unique_ptr<BodySource> source, ArrivalOrder& arrivals,
               ArrivalOrder::Ticket ticket);

} // namespace folvane::shell
