// How fast the native side turns write_file's JSON argument object (one
// decimal number per byte) into bytes. Prints MB of JSON text per second.
#include "core/gate/command_args.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t byte_count = 50'000'000;
constexpr int runs = 5;

folvane::ipc::Payload write_file_payload(const std::vector<std::uint8_t>& bytes) {
  folvane::ipc::Payload payload;
  payload.json = R"({"path":"/tmp/bench.pdf","contents":[)";
  payload.json.reserve(bytes.size() * 4 + 64);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) {
      payload.json += ',';
    }
    payload.json += std::to_string(bytes[i]);
  }
  payload.json += "]}";
  return payload;
}

} // namespace

int main() {
  // Random bytes are the hard case: most numbers have three digits, as in
  // compressed PDF streams and images.
  std::mt19937 random(1);
  std::vector<std::uint8_t> bytes(byte_count);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  const auto payload = write_file_payload(bytes);
  const double json_mb = static_cast<double>(payload.json.size()) / 1e6;

  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto taken = folvane::args::take_bytes("write_file", payload, "contents");
    const auto stop = std::chrono::steady_clock::now();
    if (!taken || !std::ranges::equal(taken->bytes(), bytes)) {
      std::fprintf(stderr, "json_contents_bench: the list did not parse back to its bytes\n");
      return EXIT_FAILURE;
    }
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("write_file contents parse: %.1f MB of bytes as %.1f MB of JSON text\n",
              static_cast<double>(byte_count) / 1e6, json_mb);
  std::printf("  median %.1f ms, %.0f MB/s of JSON text (best %.0f MB/s, %d runs)\n", median * 1e3,
              json_mb / median, json_mb / seconds.front(), runs);
  return EXIT_SUCCESS;
}
