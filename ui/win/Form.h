#pragma once
// A window as its stored layout builds it, in Win32: the components created in stored
// order with their places and sizes scaled to the window's display density, the tab
// order, the font, the components laid out again by their anchors and alignment whenever
// the client area changes size or the window moves to a screen of another density, the
// first placement on the desktop, the buttons' clicks handled by name, and the program
// ending when it is the main window and closed. The layout and the rules are window/'s
// (FormMainLayout, Placement, Application); this is their Win32 side.

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui/win/Controls.h"
#include "window/FormMainLayout.h"
#include "window/Placement.h"

namespace tramelka::win {

// The display density the stored layout was made for.
inline constexpr int kDesignDpi = 96;

// The face a window's text is drawn in for the stored `face`: the stored one when it is
// installed (under its own or its English name); else an installed proportional face
// with Japanese characters, one of the Japanese desktop's first; else `face` as stored,
// left to the system's font mapper.
std::wstring InstalledFace(const std::wstring& face);

// A value of the stored layout at `dpi`. Edges are scaled rather than sizes, so that
// edges that line up at 96 dpi still do.
int Scaled(int pixels, int dpi);
Rect Scaled(const Rect& r, int dpi);

class TForm {
 public:
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  HWND Handle() const { return handle_; }
  // The density the window is laid out for now.
  int Dpi() const { return dpi_; }
  HFONT Font() const { return font_; }
  // A component by stored name; null when there is none.
  HWND FindComponent(const char* name) const;

  // Shows the window with `showCommand`; the first time, it is placed on the desktop as
  // its stored position says.
  void Show(int showCommand);

 protected:
  // Builds the window (hidden) and its components from its stored layout, owned by `owner`.
  TForm(const StoredForm& form, HWND owner);

  // Binds a button's click to a handler that takes the sender.
  template <class Form>
  void BindClick(HWND button, void (Form::*handler)(HWND)) {
    clicks_.push_back({button, [this, handler](HWND sender) { (static_cast<Form*>(this)->*handler)(sender); }});
  }

  // The window's messages, inside Application->Dispatch; the default handling when not
  // overridden.
  virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // Font, anchors and places for `dpi`.
  void ApplyDpi(int dpi);
  void Realign();
  Size ClientSize() const;
  // The outer size of a client area of `client` at the current density.
  SIZE OuterSize(Size client) const;

  const StoredForm& stored_;
  std::span<const StoredComponent> storedComponents_;
  std::wstring className_;
  HWND handle_ = nullptr;
  std::vector<HWND> components_;
  std::vector<std::unique_ptr<TListRows>> lists_;  // the list boxes' rows
  int dpi_ = kDesignDpi;
  std::wstring face_;
  HFONT font_ = nullptr;
  ComponentLayout layout_;
  FirstShowing firstShowing_;
  struct Click {
    HWND button;
    std::function<void(HWND)> handler;
  };
  std::vector<Click> clicks_;
  HWND focus_ = nullptr;  // the control that had the focus when the window was left
};

}  // namespace tramelka::win
