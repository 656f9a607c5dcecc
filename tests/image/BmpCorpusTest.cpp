// The public BMP test suite beside a checkout (TRAMELKA_CORPUS_DIR): every good file
// decodes to its reference picture, every questionable one to one of its references or
// a clean error, every bad one to a clean error or an image, and whatever loads saves
// and loads again unchanged. Skips where the corpus is absent.

#include <gtest/gtest.h>

#include <QImage>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "BitmapTestSupport.h"
#include "support/Scratch.h"
#include "core/Exceptions.h"

namespace tramelka::test {
namespace {

const std::filesystem::path kCorpus = TRAMELKA_CORPUS_DIR;

struct CorpusFile {
  std::string file;  // "g/pal1.bmp"; empty when there is no corpus
  std::string features;
  std::string expected;  // "should load", "may load", "must be rejected"
  std::vector<std::string> references;
};
void PrintTo(const CorpusFile& c, std::ostream* os) { *os << (c.file.empty() ? "(no corpus)" : c.file); }

std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  if (!s.empty() && s.back() == by) parts.emplace_back();
  return parts;
}

// MANIFEST.tsv: file, size, header_features, what_it_tests, expected, reference (the
// last may list several as "a.png | b.png").
std::vector<CorpusFile> Manifest() {
  std::ifstream in(kCorpus / "MANIFEST.tsv");
  std::vector<CorpusFile> files;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    const auto cols = Split(line, '\t');
    if (cols.size() < 6 || Trim(cols[0]).empty()) continue;
    CorpusFile f{Trim(cols[0]), cols[2], Trim(cols[4]), {}};
    for (const std::string& ref : Split(cols[5], '|'))
      if (!Trim(ref).empty()) f.references.push_back(Trim(ref));
    files.push_back(f);
  }
  if (files.empty()) files.push_back({});  // one case that reports the skip
  return files;
}

// A file whose reference shows what only colour management gives. We apply no colour
// profile: the pixels keep their stored values and a save writes the profile back, so
// the picture we hold is the reference with the profile's change undone.
struct ProfileFile {
  const char* file;
  TColor (*undo)(TColor);
};
TColor SwapRedGreen(TColor c) { return ColorOf(GreenOf(c), RedOf(c), BlueOf(c)); }
constexpr ProfileFile kProfileFiles[] = {
    {"q/rgb24prof2.bmp", SwapRedGreen},  // stored with red and green swapped; its profile swaps them back
};

// What our codec makes of one corpus file.
struct Verdict {
  bool loaded = false;
  std::string refusal;        // the error's message when it did not load
  bool matched = false;       // loaded and equal to one of the references
  bool profileUndone = false; // matched only with the profile's change undone
  std::string mismatch;       // why not, per reference
  bool roundTrip = false;     // saved and reloaded to the same pixels
  std::string roundTripNote;
};

Verdict Judge(const CorpusFile& c) {
  Verdict v;
  TBitmap bitmap;
  try {
    bitmap = LoadBytes(ReadAll(kCorpus / c.file).value_or(Bytes{}));
    v.loaded = true;
  } catch (const Exception& e) {
    v.refusal = e.Message();
    return v;
  }
  const Picture ours = PictureOf(bitmap);
  // Channels of other widths than 8 may round differently from the reference's maker.
  const bool masked = c.features.find("16bpp") != std::string::npos ||
                      c.features.find("BITFIELDS") != std::string::npos;
  for (const std::string& ref : c.references) {
    const QImage reference(QString::fromStdString((kCorpus / ref).string()));
    if (reference.isNull()) {
      v.mismatch += ref + ": reference unreadable; ";
      continue;
    }
    Picture want = PictureOf(reference);
    for (const ProfileFile& p : kProfileFiles)
      if (c.file == p.file) {
        for (TColor& colour : want.pixels) colour = p.undo(colour);
        v.profileUndone = true;
      }
    const auto same = SamePicture(ours, want, masked ? 1 : 0);
    if (same) {
      v.matched = true;
      break;
    }
    v.mismatch += ref + ": " + same.message() + "; ";
  }
  const Bytes saved = SaveBytes(bitmap);
  try {
    const TBitmap again = LoadBytes(saved);
    const auto same = SamePicture(PictureOf(again), ours);
    v.roundTrip = same && again.Format().bitsPerPixel == bitmap.Format().bitsPerPixel;
    if (!v.roundTrip) v.roundTripNote = same.message();
  } catch (const Exception& e) {
    v.roundTripNote = "saved file refused: " + e.Message();
  }
  return v;
}

class corpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(corpus, decodes_as_its_folder_says) {
  const CorpusFile& c = GetParam();
  if (c.file.empty()) GTEST_SKIP() << "no BMP corpus at " << kCorpus << " (set TRAMELKA_CORPUS_DIR)";
  const Verdict v = Judge(c);
  const char folder = c.file[0];
  if (!v.loaded) {
    EXPECT_NE(c.expected, "should load") << "refused: " << v.refusal;
    EXPECT_NE(folder, 'g') << "refused: " << v.refusal;
    return;
  }
  EXPECT_NE(c.expected, "must be rejected");
  if (!c.references.empty()) EXPECT_TRUE(v.matched) << v.mismatch;
  EXPECT_TRUE(v.roundTrip) << v.roundTripNote;
}

INSTANTIATE_TEST_SUITE_P(, corpus, ::testing::ValuesIn(Manifest()), [](const auto& info) {
  std::string name = info.param.file.empty() ? "no_corpus" : info.param.file;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The figures over the whole corpus, printed and recorded in the test report.
TEST_F(corpus, counts_decoded_matching_and_refused) {
  const auto files = Manifest();
  if (files.front().file.empty()) GTEST_SKIP() << "no BMP corpus at " << kCorpus;
  struct Count {
    int files = 0, decoded = 0, withReference = 0, matching = 0, profileUndone = 0, refused = 0, roundTrips = 0;
  };
  std::map<char, Count> byFolder;
  Count all;
  for (const CorpusFile& c : files) {
    const Verdict v = Judge(c);
    for (Count* n : {&byFolder[c.file[0]], &all}) {
      ++n->files;
      n->decoded += v.loaded;
      n->refused += !v.loaded;
      n->withReference += v.loaded && !c.references.empty();
      n->matching += v.matched;
      n->profileUndone += v.matched && v.profileUndone;
      n->roundTrips += v.roundTrip;
    }
    std::cout << "  " << c.file << ": "
              << (v.loaded ? (c.references.empty() ? "decoded"
                              : !v.matched     ? "decoded, DIFFERS"
                              : v.profileUndone ? "decoded, matches with its profile's channel swap undone"
                                                : "decoded, matches")
                           : "refused (" + v.refusal + ")")
              << "\n";
  }
  auto line = [](const std::string& name, const Count& n) {
    std::ostringstream out;
    out << name << ": " << n.files << " files, " << n.decoded << " decoded (" << n.matching << " of "
        << n.withReference << " with a reference match it";
    if (n.profileUndone != 0) out << ", " << n.profileUndone << " of them with a colour profile's change undone";
    out << "), " << n.refused << " refused, " << n.roundTrips
        << " saved and reloaded unchanged";
    return out.str();
  };
  for (const auto& [folder, n] : byFolder) {
    std::cout << line(std::string(1, folder) + "/", n) << "\n";
    RecordProperty(std::string(1, folder) + "_decoded", n.decoded);
    RecordProperty(std::string(1, folder) + "_matching", n.matching);
    RecordProperty(std::string(1, folder) + "_refused", n.refused);
  }
  std::cout << line("all", all) << "\n";
  EXPECT_EQ(byFolder['g'].decoded, byFolder['g'].files);
  EXPECT_EQ(byFolder['g'].matching, byFolder['g'].files);
  EXPECT_EQ(all.roundTrips, all.decoded);
}

}  // namespace
}  // namespace tramelka::test
