/*
 * Filters a drop's paths through the caller's file test, keeping order and duplicates; during a
 * run nothing is tested.
 */
#include "window/DroppedFiles.h"

namespace tramelka {

std::vector<std::string> DroppedFiles(const std::vector<std::string>& paths, bool running, const IsFile& isFile) {
  std::vector<std::string> files;
  if (running) {
    return files;
  }
  for (const std::string& path : paths) {
    if (isFile(path)) {
      files.push_back(path);
    }
  }
  return files;
}

}  // namespace tramelka
