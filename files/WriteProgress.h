#pragma once

#include <cstdint>
#include <functional>

namespace tramelka {

// Told the bytes written so far and the file's size while the new version is written.
using WriteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace tramelka
