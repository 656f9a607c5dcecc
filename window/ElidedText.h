#pragma once
// How a row of the file list shows a path too long for it: the middle gives way, so that
// the file name at the end stays in view. The Qt list does this with Qt's own middle
// elision; the Win32 list draws its rows itself with this function, which follows the
// same rule, so that both windows cut a path alike.

#include <functional>
#include <string>
#include <string_view>

namespace tramelka {

// The width of a piece of text (UTF-8) in the row's font, in pixels: whole ones from
// Win32's GDI, fractions of one from Qt, whose sums then decide as Qt's own do.
using MeasureText = std::function<double(std::string_view utf8)>;

// The ellipsis that stands for what is left out.
inline constexpr std::string_view kEllipsis = "\u2026";

// The text as a row `width` pixels wide shows it: the whole text where it fits; else the
// same number of characters from its start and from its end with the ellipsis between
// them, the most for which the characters' widths, each measured alone, leave room for
// the ellipsis; just the ellipsis where not one character on each side fits.
std::string ElideMiddle(std::string_view utf8, int width, const MeasureText& measure);

}  // namespace tramelka
