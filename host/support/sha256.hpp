// SHA-256 (FIPS 180-4), used for the interface's script hashes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace folvane {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

} // namespace folvane
