#pragma once

#include <cstdint>
#include <functional>

namespace tramelka {

// Called before each image row with its index, 0 to Height - 1 in order.
using RowNotification = std::function<void(std::int32_t row)>;

}  // namespace tramelka
