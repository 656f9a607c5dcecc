#pragma once
// Byte-level path rules for narrow strings in a code page that may have double-byte
// characters (Shift-JIS), where the second byte of a character can look like a
// delimiter. In UTF-8 and single-byte code pages every delimiter byte stands alone.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tramelka {

enum class CodePage { SingleByte, Utf8, ShiftJis };

// The code page in which this process's paths are written (from the C locale's codeset).
CodePage PathCodePage();

bool IsLeadByte(CodePage cp, std::uint8_t byte);

// True when text[i] is the second byte of a double-byte character: the bytes right
// before it that have lead-byte values form a run of odd length.
bool IsTrailByte(std::string_view text, std::size_t i, CodePage cp);

// Index of the last path separator ('/'), passing over trail bytes; npos when none.
std::size_t LastPathSeparator(std::string_view path, CodePage cp);

}  // namespace tramelka
