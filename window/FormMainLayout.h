#pragma once
// The main window's stored layout, written once: the window's own properties and its
// components in creation order, each with its place and size, anchors or alignment,
// caption, tab order and the command it gives. The Win32 shell builds its window from
// this table; the Qt shell builds its window from its stored form (ui/qt/UnitFormMain.ui,
// Qt's own means), which its tests hold to this table; both shells' tests take their
// expectations from here.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "window/Placement.h"
#include "window/WindowPort.h"

namespace tramelka {

// One component. Places and sizes are pixels at 96 dpi, relative to the client area's
// top-left corner.
struct StoredComponent {
  enum Kind { Button, ListBox, ProgressBar };
  Kind kind;
  const char* name;
  Rect bounds;
  int tabOrder;
  bool tabStop;
  const char* caption = nullptr;  // UTF-8; none for a list or a bar
  unsigned anchors = kAnchorsDefault;
  Align align = Align::None;
  int max = 0;                      // a progress bar's maximum (its minimum is 0)
  std::optional<Command> command{};  // the command a button gives
};

// A window's own stored properties, with its components.
struct StoredForm {
  const char* className;
  const char* caption;  // UTF-8
  Size client;          // the designed client area, at 96 dpi
  Size minClient;       // no smaller than this
  int fontPixelSize;    // the text's height at 96 dpi, internal leading excluded
  const char* fontName;
  bool desktopCenter;   // centred on the desktop when first shown
  std::span<const StoredComponent> components;
};

inline constexpr std::array kFormMainComponents{
    StoredComponent{.kind = StoredComponent::Button, .name = "ButtonOpen", .bounds = {8, 8, 89, 25},
                    .tabOrder = 0, .tabStop = true, .caption = "ファイルを開く", .command = Command::Open},
    StoredComponent{.kind = StoredComponent::Button, .name = "ButtonExecute", .bounds = {200, 8, 89, 25},
                    .tabOrder = 2, .tabStop = true, .caption = "処理の開始", .command = Command::Execute},
    // 終了 follows the lower right corner, keeping its place beside the list's right edge
    // and 7 pixels below it, so that a larger window does not let the list cover it.
    StoredComponent{.kind = StoredComponent::Button, .name = "ButtonQuit", .bounds = {224, 192, 89, 25},
                    .tabOrder = 3, .tabStop = true, .caption = "終了", .anchors = kAnchorRight | kAnchorBottom,
                    .command = Command::Quit},
    // Not a tab stop; a click still gives it the focus.
    StoredComponent{.kind = StoredComponent::ListBox, .name = "ListBox", .bounds = {8, 40, 305, 145},
                    .tabOrder = 4, .tabStop = false,
                    .anchors = kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom},
    StoredComponent{.kind = StoredComponent::ProgressBar, .name = "ProgressBar", .bounds = {0, 224, 320, 16},
                    .tabOrder = 5, .tabStop = false, .align = Align::Bottom, .max = 100},
    StoredComponent{.kind = StoredComponent::Button, .name = "ButtonClear", .bounds = {104, 8, 89, 25},
                    .tabOrder = 1, .tabStop = true, .caption = "リストをクリア", .command = Command::Clear},
};

// Any smaller than its designed client area and 終了 would slide over the other buttons or
// out of the window.
inline constexpr StoredForm kFormMain{
    .className = "TFormMain",
    .caption = "Tramelka",
    .client = {320, 240},
    .minClient = {320, 240},
    .fontPixelSize = 12,
    .fontName = "ＭＳ Ｐゴシック",
    .desktopCenter = true,
    .components = kFormMainComponents,
};

// The component that gives `command`; every command has one.
constexpr const StoredComponent& CommandComponent(const StoredForm& form, Command command) {
  for (const StoredComponent& c : form.components) {
    if (c.command == command) {
      return c;
    }
  }
  return form.components.front();  // not reached for kFormMain: the test checks every command
}

// The component by name; null when there is none.
constexpr const StoredComponent* FindStoredComponent(const StoredForm& form, std::string_view name) {
  for (const StoredComponent& c : form.components) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace tramelka
