/*
 * Works out the web process's memory limit from the machine's physical memory and the cgroup
 * limit. The last function reads both from the system and passes them to the plain arithmetic,
 * while the parsers take text that was already read. A file that cannot be read gives empty text,
 * which parses as no limit, so physical memory alone then decides.
 */
#include "core/recovery/memory_limit.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace folvane::memory_limit {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t share_divisor = 4;
// What the editor has always had; enough for documents of a few hundred MB.
constexpr std::uint64_t usual_floor_mib = 850;
// cgroup v1 writes a number near 2^63 for "no limit".
constexpr std::uint64_t no_v1_limit_from = std::uint64_t{1} << 62;

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> cgroup_limit_bytes() {
  // The paths found below are views into this text, so it has to stay alive until the files' names
  // are built.
  const std::string self = read_text("/proc/self/cgroup");
  // The v2 limit is tried first. The v1 line is consulted when there is no v2 line or when its
  // file gives no limit.
  if (const auto path = cgroup_path(self, true)) {
    if (auto limit =
            parse_cgroup_limit(read_text("/sys/fs/cgroup" + std::string(*path) + "/memory.max"))) {
      return limit;
    }
  }
  if (const auto path = cgroup_path(self, false)) {
    return parse_cgroup_limit(
        read_text("/sys/fs/cgroup/memory" + std::string(*path) + "/memory.limit_in_bytes"));
  }
  return std::nullopt;
}

} // namespace

std::uint64_t web_process_limit_mib(std::uint64_t physical_bytes,
                                    std::optional<std::uint64_t> cgroup_limit_bytes) {
  const std::uint64_t available_mib =
      std::min(physical_bytes, cgroup_limit_bytes.value_or(physical_bytes)) / mib;
  // 16 GiB gives a quarter, 4096 MiB. For 2 GiB the quarter is 512, so the floor of 850 wins; for
  // 1 GiB the floor itself drops to half, 512 MiB.
  return std::max(available_mib / share_divisor, std::min(usual_floor_mib, available_mib / 2));
}

std::optional<std::uint64_t> parse_cgroup_limit(std::string_view text) {
  // The trailing newline has to go because the number must fill the whole text to be accepted.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "max" fails at its first character, "12x" stops before the end, and a number too large for 64
  // bits sets the error; all three give nullopt.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      value >= no_v1_limit_from) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string_view> cgroup_path(std::string_view proc_self_cgroup, bool v2) {
  while (!proc_self_cgroup.empty()) {
    const auto line_end = proc_self_cgroup.find('\n');
    // For a last line without a newline, line_end is npos and substr takes the rest.
    const std::string_view line = proc_self_cgroup.substr(0, line_end);
    proc_self_cgroup = line_end == std::string_view::npos ? std::string_view{}
                                                          : proc_self_cgroup.substr(line_end + 1);
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
      continue;
    }
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    // The v2 line has hierarchy 0 and no controllers, as in "0::/app". For v1 the added commas
    // make the match cover a whole name: "cpu,memory" matches, a longer name containing "memory"
    // does not.
    const bool matches =
        v2 ? line.substr(0, first) == "0" && controllers.empty()
           : (',' + std::string(controllers) + ',').find(",memory,") != std::string::npos;
    if (matches) {
      // Only the first two colons separate fields, so a path with colons stays whole. The result
      // points into the caller's text.
      return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

std::uint64_t current_web_process_limit_mib() {
  const auto pages = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES));
  const auto page_size = static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
  return web_process_limit_mib(pages * page_size, cgroup_limit_bytes());
}

} // namespace folvane::memory_limit
