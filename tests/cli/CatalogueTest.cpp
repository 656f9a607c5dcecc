// The catalogue has both texts of every message: each message text of the error family has
// an English text in the command line's table, and the Japanese catalogue gives back
// exactly the window's text for it; every other text has a translation too.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Messages.h"
#include "cli/TerminalText.h"
#include "cli/Usage.h"

namespace tramelka {
namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream f(std::string(TRAMELKA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

// A C string literal's text, its escapes undone (the ones a catalogue uses).
std::string Unquote(const std::string& quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 1 == quoted.size()) {
      out += quoted[i];
      continue;
    }
    const char c = quoted[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

struct Entry {
  std::string text;
  bool fuzzy = false;
};

// msgid -> msgstr of a .po file; the header (empty msgid) left out.
std::map<std::string, Entry> ReadCatalogue(const std::string& po) {
  std::map<std::string, Entry> entries;
  std::istringstream lines(po);
  std::string line, id, str, *into = nullptr;
  bool fuzzy = false;
  const auto flush = [&] {
    if (!id.empty()) entries[id] = {str, fuzzy};
    id.clear();
    str.clear();
    fuzzy = false;
    into = nullptr;
  };
  const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (l.rfind("#,", 0) == 0 && l.find("fuzzy") != std::string::npos) {
      flush();
      fuzzy = true;
    } else if (l.rfind("msgid ", 0) == 0) {
      const bool keep = fuzzy;
      flush();
      fuzzy = keep;
      into = &id;
    } else if (l.rfind("msgstr ", 0) == 0) {
      into = &str;
    }
    if (into != nullptr && std::regex_search(l, m, quoted)) *into += Unquote(m[1]);
  }
  flush();
  return entries;
}

TEST(catalogue, every_message_has_its_english_and_japanese_text) {
  const std::map<std::string, Entry> ja = ReadCatalogue(ReadSource("po/ja.po"));
  ASSERT_FALSE(ja.empty()) << "no po/ja.po under " << TRAMELKA_SOURCE_DIR;

  // Every message text the error family declares is in the table.
  const std::string exceptions = ReadSource("core/Exceptions.h");
  const std::regex declared(R"re(inline constexpr const char\* (k\w+) =\s*"((?:[^"\\]|\\.)*)")re");
  int count = 0;
  for (std::sregex_iterator it(exceptions.begin(), exceptions.end(), declared), end; it != end; ++it, ++count)
    EXPECT_NE(cli::EnglishFor(Unquote((*it)[2]).c_str()), nullptr) << "msg::" << (*it)[1] << " has no English text";
  EXPECT_GT(count, 10) << "the message texts were not found in platform/Exceptions.h";

  // The Japanese catalogue gives back the window's text for each of them.
  for (const cli::ErrorTextPair& pair : cli::ErrorTexts()) {
    const auto found = ja.find(pair.english);
    ASSERT_NE(found, ja.end()) << "not in po/ja.po: " << pair.english;
    EXPECT_EQ(found->second.text, pair.japanese) << pair.english;
    EXPECT_FALSE(found->second.fuzzy) << pair.english;
  }

  // And every other text has a translation that is not marked fuzzy.
  for (const auto& [id, entry] : ja) {
    EXPECT_FALSE(entry.text.empty()) << "untranslated: " << id;
    EXPECT_FALSE(entry.fuzzy) << "fuzzy: " << id;
  }
}

// The help as each build says it, in English and in the catalogue's Japanese: both offer
// --restore, and the documentation each names is the one that comes with that build;
// every line fits a terminal of 80 columns.
struct HelpRow {
  const char* name;
  cli::UsageFacts facts;
  bool japanese;
  std::vector<std::string> holds, lacks;
};
class help : public ::testing::TestWithParam<HelpRow> {};
TEST_P(help, offers_what_the_build_does_within_80_columns) {
  const std::map<std::string, Entry> ja = ReadCatalogue(ReadSource("po/ja.po"));
  ASSERT_FALSE(ja.empty()) << "no po/ja.po under " << TRAMELKA_SOURCE_DIR;
  const HelpRow& row = GetParam();
  const std::string text = cli::UsageText("tramelka-cli", row.facts, [&](const char* english) {
    if (!row.japanese) return english;
    const auto found = ja.find(english);
    EXPECT_NE(found, ja.end()) << "not in po/ja.po: " << english;
    return found != ja.end() ? found->second.text.c_str() : english;
  });
  for (const std::string& s : row.holds) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  for (const std::string& s : row.lacks) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::size_t lines = 0;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
    EXPECT_LE(cli::DisplayWidth(text.substr(at, end - at)), 80u) << text.substr(at, end - at);
  EXPECT_GT(lines, 10u) << text;
}
constexpr cli::UsageFacts kLinux{.manualPage = true, .png = true};
constexpr cli::UsageFacts kWindows{.manualPage = false, .png = true};
INSTANTIATE_TEST_SUITE_P(
    , help,
    ::testing::Values(
        HelpRow{"linux_english", kLinux, false,
                {"Usage: tramelka-cli [OPTION]", "BMP or PNG FILE", "photo.png.bak", "  -r, --restore ", "(or restore it)",
                 "Full documentation: man tramelka-cli\n"},
                {"README"}},
        HelpRow{"linux_japanese", kLinux, true,
                {"使い方: tramelka-cli", "BMP・PNG ファイル", "photo.png.bak", "  -r, --restore ", "(または元に戻します)",
                 "詳しい説明: man tramelka-cli\n"},
                {"README"}},
        HelpRow{"windows_english", kWindows, false,
                {"Usage: tramelka-cli [OPTION]", "BMP or PNG FILE", "photo.png.bak", "  -r, --restore ", "(or restore it)",
                 "  -k, --keep-going ", "Full documentation: README.txt beside tramelka-cli.exe (in its zip)\n"},
                {"man "}},
        HelpRow{"windows_japanese", kWindows, true,
                {"使い方: tramelka-cli", "BMP・PNG ファイル", "photo.png.bak", "  -r, --restore ", "(または元に戻します)",
                 "詳しい説明: tramelka-cli.exe のそばの README.txt"},
                {"man "}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
