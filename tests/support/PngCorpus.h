#pragma once
// The PNG corpus beside the checkout, walked the one way every test of it needs: each file
// in name order, sorted into those that must come through and those that must be refused.
// A file is broken where the suite names it so (x...) or libpng refuses it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "support/PngDecode.h"
#include "support/Scratch.h"

namespace tramelka::test {

inline const std::filesystem::path kPngCorpus{TRAMELKA_PNG_CORPUS_DIR};

inline bool PngCorpusPresent() { return std::filesystem::exists(kPngCorpus / "suite"); }

// Calls `carry(file)` for every PNG of the corpus: a file that is not broken must come
// through it (it checks what came out), a broken one must make it throw EInvalidGraphic or
// EReadError. Prints how many came through and how many were refused, under `what`.
template <class Carry>
void CheckEveryCorpusPng(const char* what, Carry carry) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kPngCorpus, ec))
    if (e.path().extension() == ".png") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int through = 0, refused = 0;
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.string());
    const std::vector<std::uint8_t> file = *ReadAll(path);
    const bool broken = path.filename().string()[0] == 'x' || !DecodePng(file);
    try {
      carry(file);
      EXPECT_FALSE(broken) << what;
      ++through;
    } catch (const EInvalidGraphic& e) {
      EXPECT_TRUE(broken) << e.what();
      ++refused;
    } catch (const EReadError& e) {
      EXPECT_TRUE(broken) << e.what();
      ++refused;
    }
  }
  EXPECT_FALSE(files.empty());
  std::cout << what << " " << through << ", refused " << refused << "\n";
}

}  // namespace tramelka::test
