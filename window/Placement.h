#pragma once
// Where the window and its components go, over plain rectangles in pixels: the window's
// first placement on the desktop, and the components laid out again by their alignment
// and anchors whenever the client area changes size.

#include <optional>
#include <span>
#include <vector>

namespace tramelka {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The top-left corner that centres a window of outer size `window` on `desktop` (the
// virtual screen spanning all monitors); a window larger than the desktop goes to its
// top-left corner.
Point DesktopCenter(const Rect& desktop, const Size& window);

// Where a window goes when it is shown: centred on the desktop the first time, if its
// stored position says so; never moved again after.
class FirstShowing {
 public:
  std::optional<Point> Place(bool desktopCenter, const Rect& desktop, const Size& outer);

 private:
  bool placed_ = false;
};

// The edges of the client area a component keeps its distance to.
enum Anchor : unsigned { kAnchorLeft = 0x1, kAnchorTop = 0x2, kAnchorRight = 0x4, kAnchorBottom = 0x8 };
inline constexpr unsigned kAnchorsDefault = kAnchorLeft | kAnchorTop;

// A component that fills one edge of what the components before it left free.
enum class Align { None, Top, Bottom, Left, Right };

class ComponentLayout {
 public:
  // Takes a component as designed: at `designed` in a client area of `client`. Components
  // are laid out in the order in which they are added.
  void Add(const Rect& designed, const Size& client, unsigned anchors, Align align);

  // Lays the components out again for a client area of `client`; `rects` holds where each
  // one is now, in the order added, and is changed to where it goes.
  void Realign(const Size& client, std::span<Rect> rects) const;

 private:
  struct Placement {
    unsigned anchors;
    Align align;
    int right;   // distance from the client area's right edge, as designed
    int bottom;  // likewise from its bottom edge
  };
  std::vector<Placement> placements_;
};

}  // namespace tramelka
