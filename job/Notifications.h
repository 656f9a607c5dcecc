#pragma once
// What the per-file job tells as it goes, for a front end that shows it: the image's
// height once, then each row as it is marked (RowNotification), and the bytes of the
// marked file as they are written (WriteProgress). A small header, so that a window's
// logic takes these without the whole job.

#include <cstdint>
#include <functional>

#include "files/WriteProgress.h"
#include "grid/RowNotification.h"

namespace tramelka {

// Called once per file with the image height, once its headers are read, its grid
// planned and its marked file known to fit the format.
using HeightNotification = std::function<void(std::int32_t height)>;

}  // namespace tramelka
