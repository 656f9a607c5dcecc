#pragma once
// The per-file job: load a BMP, mark its grid, keep the original as the ".bak" backup
// and put the marked image in its place, so that the path always holds either the whole
// original or the whole marked image.

#include <cstdint>
#include <functional>
#include <string>

#include "grid/DrawGrid.h"
#include "platform/FileSystem.h"

namespace tramelka {

// Called once per file after a successful load, with the image height.
using HeightNotification = std::function<void(std::int32_t height)>;

void ProcessFile(const std::string& path, const HeightNotification& onHeight,
                 const RowNotification& onRow, FileSystem& fs = FileSystem::Default());

// The name of the temporary file a rewrite of `path` writes before it takes the path's
// place; a kill can leave one behind, and its name says what it is.
inline constexpr const char* kPartialMarker = ".tramelka-partial-";

}  // namespace tramelka
