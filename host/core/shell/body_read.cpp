#include "core/shell/body_read.hpp"

#include "core/base/byte_buffer.hpp"

#include <vector>

namespace folvane::shell {
namespace {

constexpr std::size_t body_block_size = 1 << 20;

// The request carries no length: the body is read into blocks, left
// uninitialised, and joined once at the end, as growing one buffer would copy
// and clear it again at every step.
struct BodyRead {
  std::unique_ptr<BodySource> source;
  ArrivalOrder* arrivals;
  ArrivalOrder::Ticket ticket;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::size_t filled = 0; // in the last block

  std::vector<std::uint8_t> joined() const {
    std::vector<std::uint8_t> body;
    reserve_large(body, (blocks.size() - 1) * body_block_size + filled);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::uint8_t* block = blocks[i].get();
      body.insert(body.end(), block, block + (i + 1 < blocks.size() ? body_block_size : filled));
    }
    return body;
  }
};

void read_more(const std::shared_ptr<BodyRead>& read) {
  if (read->blocks.empty() || read->filled == body_block_size) {
    read->blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(body_block_size));
    read->filled = 0;
  }
  const std::span<std::uint8_t> room(read->blocks.back().get() + read->filled,
                                     body_block_size - read->filled);
  read->source->read(room, [read](std::size_t got, bool failed) {
    read->filled += got;
    if (failed) {
      read->arrivals->cut_short(read->ticket);
    } else if (read->filled == body_block_size) {
      read_more(read);
    } else {
      read->arrivals->completed(read->ticket, read->joined());
    }
  });
}

} // namespace

void read_body(std::unique_ptr<BodySource> source, ArrivalOrder& arrivals,
               ArrivalOrder::Ticket ticket) {
  read_more(std::make_shared<BodyRead>(BodyRead{std::move(source), &arrivals, ticket, {}}));
}

} // namespace folvane::shell
