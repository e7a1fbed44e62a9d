/*
 * Pins down how the web process's memory limit is derived from the machine's memory and an
 * optional cgroup limit, and how that limit and the cgroup's path are read from text. The inputs
 * are literals, so the results do not depend on the machine running the tests.
 */
#include "core/recovery/memory_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using folvane::memory_limit::cgroup_path;
using folvane::memory_limit::parse_cgroup_limit;
using folvane::memory_limit::web_process_limit_mib;

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t gib = 1024 * mib;

TEST(WebProcessMemoryLimit, IsAShareOfTheMachineOrOfTheCgroupWhicheverIsLess) {
  struct Case {
    const char* name;
    std::uint64_t physical;
    std::optional<std::uint64_t> cgroup;
    std::uint64_t expected_mib;
  };
  // The limit is a quarter of the smaller amount: 6 GiB is 6144 MiB, which gives 1536. A quarter
  // of 2 GiB is only 512, so 850 applies instead, but never above half: 1 GiB gives 512.
  const Case cases[] = {
      {"a 16 GiB machine", 16 * gib, std::nullopt, 4096},
      {"a 64 GiB machine", 64 * gib, std::nullopt, 16384},
      {"a 16 GiB machine, its cgroup limited to 6 GiB", 16 * gib, 6 * gib, 1536},
      {"a cgroup limit above the machine's memory", 8 * gib, 32 * gib, 2048},
      {"a 2 GiB machine keeps the usual 850 MiB", 2 * gib, std::nullopt, 850},
      {"a cgroup of 1 GiB gets half of it", 64 * gib, gib, 512},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(web_process_limit_mib(each.physical, each.cgroup), each.expected_mib) << each.name;
  }
}

TEST(WebProcessMemoryLimit, ReadsTheCgroupsFiles) {
  EXPECT_EQ(parse_cgroup_limit("6442450944\n"), 6 * gib);
  EXPECT_EQ(parse_cgroup_limit("max\n"), std::nullopt);
  // This is 2^63 - 4096, which fits in 64 bits, so it has to be ruled out by size.
  EXPECT_EQ(parse_cgroup_limit("9223372036854771712\n"), std::nullopt); // v1's "no limit"
  EXPECT_EQ(parse_cgroup_limit(""), std::nullopt);
  EXPECT_EQ(parse_cgroup_limit("12abc"), std::nullopt);

  // With true the path comes from the "0::" line, with false from the line whose controller is
  // memory, wherever it stands.
  const std::string_view v2 = "0::/user.slice/app.scope\n";
  EXPECT_EQ(cgroup_path(v2, true), "/user.slice/app.scope");
  EXPECT_EQ(cgroup_path(v2, false), std::nullopt);
  const std::string_view v1 = "12:cpu,cpuacct:/a\n4:memory:/docker/abc\n1:name=systemd:/b\n";
  EXPECT_EQ(cgroup_path(v1, false), "/docker/abc");
  EXPECT_EQ(cgroup_path(v1, true), std::nullopt);
  EXPECT_EQ(cgroup_path("", true), std::nullopt);
}

} // namespace
