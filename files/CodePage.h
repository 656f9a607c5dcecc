#pragma once
// Byte-level path rules for narrow strings in a code page that may have double-byte
// characters (Shift-JIS), where the second byte of a character can look like a
// delimiter. In UTF-8 and single-byte code pages every delimiter byte stands alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tramelka {

enum class CodePage { SingleByte, Utf8, ShiftJis };

// Which bytes end a folder name: '/' on POSIX systems; '\', '/' and a drive's ':' on
// Windows ("D:photo" is "photo" in drive D's current folder).
enum class PathStyle { Posix, Windows };

// The code page whose lead-byte rule applies to this process's paths: none on POSIX
// systems, whose kernel takes every '/' byte for a separator under every locale; UTF-8 on
// Windows, where the program takes its arguments as UTF-16 and converts them itself.
CodePage PathCodePage();

// The path style of the system the program was built for.
PathStyle HostPathStyle();

bool IsLeadByte(CodePage cp, std::uint8_t byte);

// True when text[i] is the second byte of a double-byte character: the bytes right
// before it that have lead-byte values form a run of odd length.
bool IsTrailByte(std::string_view text, std::size_t i, CodePage cp);

// True for a byte that ends a folder or drive name in this style (trail bytes aside).
bool IsPathDelimiter(char c, PathStyle style);

// Index of the last path delimiter, passing over trail bytes; npos when none.
std::size_t LastPathSeparator(std::string_view path, CodePage cp, PathStyle style = HostPathStyle());

// The folder of a path, for the steps that work on the whole folder (its lock, its
// listing, a short partial name): "." for a bare name. A root ("/", "C:\") and on
// Windows a drive's current folder ("D:" of "D:photo") keep their delimiter, without
// which they would name another folder.
std::string DirectoryOf(const std::string& path, CodePage cp, PathStyle style = HostPathStyle());

// `name` in the folder `dir` as DirectoryOf gives it.
std::string InFolder(const std::string& dir, const std::string& name, PathStyle style = HostPathStyle());

}  // namespace tramelka
