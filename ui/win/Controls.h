#pragma once
// The list box as the window's stored layout describes it, in Win32: a list of paths whose
// rows the window draws itself. Each row is as high as a line of the list's font, so that
// underscores and the tails of g, p and y show; a row too long for the list loses the
// middle of its text by window/'s rule (ElidedText.h), the Qt list's, keeping the file name
// at its end in view; and the row under the mouse shows its whole text as its tooltip.

#include <windows.h>

#include <string>

namespace tramelka::win {

class TListRows {
 public:
  // The styles the list box is created with: rows drawn by its parent, of one height,
  // each keeping its text.
  static constexpr DWORD kStyle = LBS_OWNERDRAWFIXED | LBS_HASSTRINGS;

  // Takes over the drawing and the tooltip of `list`, a child of `parent`.
  TListRows(HWND list, HWND parent);
  ~TListRows();
  TListRows(const TListRows&) = delete;
  TListRows& operator=(const TListRows&) = delete;

  HWND List() const { return list_; }

  // The list's font has changed: the rows take its line height.
  void FontChanged(HFONT font);

  // A row to draw (WM_DRAWITEM for this list).
  void Draw(const DRAWITEMSTRUCT& item) const;

  // The tooltip asks for its text (WM_NOTIFY); true when the request was this list's.
  bool AnswerTip(NMHDR* header);

  // The text row `index` shows in a row `width` pixels wide, drawn with `dc`'s font.
  std::wstring ShownText(int index, HDC dc, int width) const;

 private:
  static LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data);
  std::wstring Text(int index) const;

  HWND list_;
  HWND parent_;
  HWND tip_ = nullptr;
  int hovered_ = -1;     // the row under the mouse, -1 for none
  std::wstring tipText_;  // the text the tooltip shows, kept while it shows it
};

}  // namespace tramelka::win
