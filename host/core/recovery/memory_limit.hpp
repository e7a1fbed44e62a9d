// How much memory the web process may take before it is ended: a share of
// what the machine gives the program, so that a larger machine opens and
// saves larger documents and a small one is not pushed into swapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace folvane::memory_limit {

// The limit, in MiB, for `physical_bytes` of memory in the machine and the
// program's cgroup limit, if it has one: a quarter of the lower of the two,
// but never below the lower of 850 MiB and half of it.
std::uint64_t web_process_limit_mib(std::uint64_t physical_bytes,
                                    std::optional<std::uint64_t> cgroup_limit_bytes);

// The limit in a cgroup's memory.max (v2) or memory.limit_in_bytes (v1) file,
// or nullopt for none ("max", or v1's value for no limit) or unreadable text.
std::optional<std::uint64_t> parse_cgroup_limit(std::string_view text);

// The cgroup path of the memory controller's line (v2's "0::/path", or v1's
// "N:...memory...:/path") in /proc/self/cgroup's text, or nullopt.
std::optional<std::string_view> cgroup_path(std::string_view proc_self_cgroup, bool v2);

// The limit for this machine and this process's cgroup, read from the system.
std::uint64_t current_web_process_limit_mib();

} // namespace folvane::memory_limit
