#pragma once
// The form of a path that the wide Win32 calls are given.
//
// Win32 refuses a path of MAX_PATH (260) characters or more, unless the program is
// marked long-path aware and the machine allows it (a registry switch that is off by
// default). A path in the "\\?\" form goes to the file system as it is, up to 32,767
// characters, whatever the switch; but Win32 then neither makes it absolute nor
// normalises it. So a path that is long once absolute is first made absolute and normal
// by GetFullPathNameW (relative to the current folder, or to the drive's own for "D:x";
// "/" becomes "\", "." and ".." are resolved, trailing dots and spaces dropped, as Win32
// does for every path it parses), and then takes the "\\?\" form: "\\?\C:\..." for a
// drive, "\\?\UNC\server\share\..." for a share.
//
// A shorter path is passed as given, so that it means exactly what it always has to
// Win32 (a device name such as "NUL" included); a long one names the file its plain form
// would name, were it allowed. Only the calls see this form: messages name the path as
// the user gave it.

#include <cstddef>
#include <string>
#include <string_view>

namespace tramelka {

// At this length of the absolute path and above, the "\\?\" form is used: below MAX_PATH
// by the 12 characters Win32 keeps free in a folder's path for an 8.3 name inside it.
inline constexpr std::size_t kLongPathFrom = 260 - 12;

// The path for a wide Win32 call, from UTF-8. False with errno set (EILSEQ for bytes
// that are no UTF-8, ENAMETOOLONG past what Win32 takes) when there is none.
bool WidePath(std::string_view utf8, std::wstring& out);

// The same from UTF-16: the path itself, or its "\\?\" form where it is long. A path
// already in the "\\?\" or "\\.\" form is left as it is.
bool WidePath(const std::wstring& path, std::wstring& out);

}  // namespace tramelka
