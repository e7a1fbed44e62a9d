// Where a call's byte argument goes as its parts arrive ahead of the call. A
// command that takes bytes registers how to open a sink for them; the shell
// only appends the parts and settles the sink, and knows no command.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane::shell {

class ByteSink {
public:
  virtual ~ByteSink() = default;

  // Queues `part` after the parts before it.
  virtual void append(std::vector<std::uint8_t> part) = 0;
  // The bytes queued so far.
  virtual std::uint64_t size() const = 0;
  // Waits until every queued part is stored: false when storing failed.
  [[nodiscard]] virtual bool wait_written() = 0;
  // After a failure: appends every byte the sink was given to `bytes`; an
  // error text when they cannot be had back.
  [[nodiscard]] virtual std::optional<std::string> take_back(std::vector<std::uint8_t>& bytes) = 0;
};

// A sink for the byte argument of a call with these arguments (JSON text,
// the byte argument an empty list), or null to keep the bytes in memory.
using OpenByteSink = std::function<std::unique_ptr<ByteSink>(std::string_view arguments)>;

// The commands that take their bytes into a sink, by command name.
class ByteSinks {
public:
  void add(std::string_view command, OpenByteSink open);
  // Null for a command with no sink, or when its opener declines.
  std::unique_ptr<ByteSink> open(std::string_view command, std::string_view arguments) const;

private:
  std::map<std::string, OpenByteSink, std::less<>> by_command_;
};

} // namespace folvane::shell
