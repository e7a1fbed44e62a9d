/*
 * Maps command names to sink openers; adding a command again replaces its opener, and a lookup by
 * string_view builds no temporary string.
 */
#include "core/shell/byte_sink.hpp"

namespace folvane::shell {

void ByteSinks::add(std::string_view command, OpenByteSink open) {
  by_command_.insert_or_assign(std::string(command), std::move(open));
}

std::unique_ptr<ByteSink> ByteSinks::open(std::string_view command,
                                          std::string_view arguments) const {
  const auto found = by_command_.find(command);
  return found == by_command_.end() ? nullptr : found->second(arguments);
}

} // namespace folvane::shell
