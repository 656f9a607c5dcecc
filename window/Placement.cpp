/*
 * Computes window and component positions from plain rectangles, without touching a window. Add
 * stores a component's designed distances to the right and bottom edges; Realign combines them
 * with the current rectangles to fit a new client size. The two match components by index, so the
 * rectangles must come in the order of the Add calls.
 */
#include "window/Placement.h"

#include <algorithm>
#include <cassert>

namespace tramelka {

Point DesktopCenter(const Rect& desktop, const Size& window) {
  return {desktop.x + std::max(0, (desktop.width - window.width) / 2),
          desktop.y + std::max(0, (desktop.height - window.height) / 2)};
}

std::optional<Point> FirstShowing::Place(bool desktopCenter, const Rect& desktop, const Size& outer) {
  if (placed_) {
    return std::nullopt;
  }
  // Set even when no centring is asked for, so a later call with desktopCenter true still gives
  // nothing.
  placed_ = true;
  if (!desktopCenter) {
    return std::nullopt;
  }
  return DesktopCenter(desktop, outer);
}

void ComponentLayout::Add(const Rect& designed, const Size& client, unsigned anchors, Align align) {
  placements_.push_back({anchors, align, client.width - (designed.x + designed.width),
                         client.height - (designed.y + designed.height)});
}

void ComponentLayout::Realign(const Size& client, std::span<Rect> rects) const {
  assert(rects.size() == placements_.size());
  // Aligned components first, each taking its edge of what the ones before it left free.
  int freeLeft = 0;
  int freeTop = 0;
  int freeWidth = client.width;
  int freeHeight = client.height;
  for (std::size_t i = 0; i < placements_.size(); ++i) {
    Rect& r = rects[i];
    switch (placements_[i].align) {
      case Align::None:
        break;
      case Align::Top:
        r = {freeLeft, freeTop, freeWidth, r.height};
        freeTop += r.height;
        freeHeight = std::max(0, freeHeight - r.height);
        break;
      case Align::Bottom:
        // With 300 pixels free from 0, a bar 16 high goes to y 284 and leaves 284 free; freeTop
        // stays.
        r = {freeLeft, freeTop + freeHeight - r.height, freeWidth, r.height};
        freeHeight = std::max(0, freeHeight - r.height);
        break;
      case Align::Left:
        r = {freeLeft, freeTop, r.width, freeHeight};
        freeLeft += r.width;
        freeWidth = std::max(0, freeWidth - r.width);
        break;
      case Align::Right:
        r = {freeLeft + freeWidth - r.width, freeTop, r.width, freeHeight};
        freeWidth = std::max(0, freeWidth - r.width);
        break;
    }
  }
  // Then the anchored ones: an edge anchored to the client area keeps its designed distance
  // from it; a component anchored on both sides of a direction stretches in it.
  for (std::size_t i = 0; i < placements_.size(); ++i) {
    const Placement& p = placements_[i];
    if (p.align != Align::None) {
      continue;
    }
    Rect& r = rects[i];
    // A component 89 wide at x 224 in a client 320 wide has a right distance of 7. At 400 wide,
    // anchored right only, it moves to x 304; anchored on both sides, it stays at 224 and grows to
    // 169. Without the right anchor, x and width stay as passed in.
    if ((p.anchors & kAnchorRight) != 0) {
      if ((p.anchors & kAnchorLeft) != 0) {
        r.width = std::max(0, client.width - r.x - p.right);
      } else {
        r.x = client.width - p.right - r.width;
      }
    }
    if ((p.anchors & kAnchorBottom) != 0) {
      if ((p.anchors & kAnchorTop) != 0) {
        r.height = std::max(0, client.height - r.y - p.bottom);
      } else {
        r.y = client.height - p.bottom - r.height;
      }
    }
  }
}

}  // namespace tramelka
