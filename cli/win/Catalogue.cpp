// Windows: Debian's mingw-w64 has no gettext. The program carries po/'s compiled
// catalogues as resources named by language, and looks its texts up in the one for the
// user's UI language, as gettext would look them up under that locale on POSIX. The
// console takes UTF-16 and pipes take UTF-8 (cli/win/Output.cpp), so nothing is converted.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Catalogue.h"

namespace tramelka::cli {

namespace {

// A compiled catalogue (GNU .mo): a header, then two tables of (length, offset) pairs, the
// English texts sorted and their translations in the same order, each text ended by a NUL.
class MoCatalogue {
 public:
  // False, and nothing is translated, unless `data` is a whole catalogue of this layout.
  bool Open(std::string_view data) {
    data_ = data;
    const auto word = [&](std::size_t at) { return Word(at); };
    if (data.size() < 28 || word(0) != 0x950412DEu || (word(4) >> 16) != 0) return false;
    count_ = word(8);
    originals_ = word(12);
    translations_ = word(16);
    for (std::uint32_t i = 0; i < count_; ++i) {
      if (!Text(originals_, i) || !Text(translations_, i)) {
        count_ = 0;
        return false;
      }
    }
    return true;
  }

  // The translation of `english`, or null.
  const char* Find(std::string_view english) const {
    std::uint32_t low = 0, high = count_;
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const std::string_view original = *Text(originals_, middle);
      if (original == english) {
        const std::string_view translation = *Text(translations_, middle);
        return translation.empty() ? nullptr : translation.data();
      }
      if (original < english) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return nullptr;
  }

 private:
  std::uint32_t Word(std::size_t at) const {
    if (at > data_.size() || data_.size() - at < 4) return 0;
    std::uint32_t w;
    std::memcpy(&w, data_.data() + at, 4);
    return w;
  }
  // Text `i` of the table at `table`, when it lies in the data with its NUL.
  std::optional<std::string_view> Text(std::uint32_t table, std::uint32_t i) const {
    const std::uint64_t entry = table + std::uint64_t{i} * 8;
    if (entry + 8 > data_.size()) return std::nullopt;
    const std::uint32_t length = Word(entry), offset = Word(entry + 4);
    if (std::uint64_t{offset} + length >= data_.size() || data_[offset + length] != '\0') return std::nullopt;
    return data_.substr(offset, length);
  }

  std::string_view data_;
  std::uint32_t count_ = 0;
  std::uint32_t originals_ = 0;
  std::uint32_t translations_ = 0;
};

MoCatalogue gCatalogue;

// The catalogue resource for the user's UI language ("ja" for ja-JP), empty where the
// program has none.
std::string_view UserLanguageCatalogue() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) == 0)
    return {};
  std::wstring language(name);
  language.resize(language.find(L'-') == std::wstring::npos ? language.size() : language.find(L'-'));
  const HRSRC found = ::FindResourceW(nullptr, language.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return {};
  const HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {};
  // A resource stays mapped as long as the program runs: the texts found point into it.
  return {static_cast<const char*>(bytes), ::SizeofResource(nullptr, found)};
}

}  // namespace

void OpenCatalogue() { gCatalogue.Open(UserLanguageCatalogue()); }

const char* Translate(const char* english) {
  const char* translation = gCatalogue.Find(english);
  return translation != nullptr ? translation : english;
}

std::string ForTerminal(std::string_view utf8) { return std::string(utf8); }

std::string FromTerminal(const std::string& name) { return name; }

}  // namespace tramelka::cli
