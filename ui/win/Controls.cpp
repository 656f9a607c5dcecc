/*
 * Draws the rows of a list box and supplies its tooltip. The parent window passes on the draw
 * requests and the tooltip's notifications, while a subclass procedure on the list watches the
 * mouse. That procedure keeps the hovered row, which the tooltip's answer reads to pick its text.
 * Drawing shortens a long row to fit, whereas the tooltip gives the full text, both taken from the
 * strings the list box stores.
 */
#include "ui/win/Controls.h"

#include <commctrl.h>

#include "ui/win/Application.h"
#include "window/ElidedText.h"

namespace tramelka::win {

namespace {

// Text begins this far from a row's left edge (at 96 dpi), as in a list the system draws.
constexpr int kTextIndent = 2;

}  // namespace

TListRows::TListRows(HWND list, HWND parent) : list_(list), parent_(parent) {
  tip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr,
                           ::GetModuleHandleW(nullptr), nullptr);
  if (tip_ != nullptr) {
    // The whole list is one tool whose text is asked for each time it shows: the text of
    // the row under the mouse.
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is named by its window handle, and the tooltip subclasses the list to see its mouse
    // messages itself. Its text requests go to the parent, with the list's handle as idFrom, which
    // AnswerTip checks.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = parent;
    tool.uId = reinterpret_cast<UINT_PTR>(list);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    ::SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  ::SetWindowSubclass(list, &TListRows::ListProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

// When the parent is destroyed first, the list and the tooltip are already gone, hence the checks.
// A list still alive must lose the subclass, which holds a pointer to this object.
TListRows::~TListRows() {
  if (::IsWindow(list_)) {
    ::RemoveWindowSubclass(list_, &TListRows::ListProc, 0);
  }
  if (tip_ != nullptr && ::IsWindow(tip_)) {
    ::DestroyWindow(tip_);
  }
}

void TListRows::FontChanged(HFONT font) {
  const HDC dc = ::GetDC(list_);
  // A fresh device context has the system font selected, so the list's own font must go in before
  // measuring.
  const HGDIOBJ old = ::SelectObject(dc, font);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(list_, dc);
  ::SendMessageW(list_, LB_SETITEMHEIGHT, 0, MAKELPARAM(metrics.tmHeight, 0));
  if (tip_ != nullptr) {
    ::SendMessageW(tip_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
}

std::wstring TListRows::Text(int index) const {
  const LRESULT length = ::SendMessageW(list_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) {
    return {};
  }
  // One more than the length, for the terminator LB_GETTEXT writes; the resize below cuts it off
  // again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = ::SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
  return text;
}

// The shortening works on UTF-8 and the measuring on UTF-16, so each candidate text is converted
// before it is measured. The caller must have the list's font selected in `dc`, or the cut falls
// in the wrong place.
std::wstring TListRows::ShownText(int index, HDC dc, int width) const {
  const auto measure = [dc](std::string_view utf8) {
    const std::wstring wide = Wide(utf8);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    return static_cast<int>(size.cx);
  };
  return Wide(ElideMiddle(Narrow(Text(index)), width, measure));
}

void TListRows::Draw(const DRAWITEMSTRUCT& item) const {
  const HDC dc = item.hDC;
  RECT r = item.rcItem;
  // An item of -1 means an empty list that has the focus: there is no row to paint, only the focus
  // rectangle below.
  if (item.itemID != static_cast<UINT>(-1)) {
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    ::FillRect(dc, &r, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour =
        ::SetTextColor(dc, ::GetSysColor((item.itemState & ODS_DISABLED) != 0 ? COLOR_GRAYTEXT
                                         : selected                          ? COLOR_HIGHLIGHTTEXT
                                                                             : COLOR_WINDOWTEXT));
    const UINT dpi = ::GetDpiForWindow(list_);
    // The indent grows with the density: 2 pixels at 96 dpi, 3 at 144.
    const int indent = ::MulDiv(kTextIndent, dpi != 0 ? static_cast<int>(dpi) : 96, 96);
    RECT text = r;
    text.left += indent;
    text.right -= indent;
    const std::wstring shown = ShownText(static_cast<int>(item.itemID), dc, text.right - text.left);
    ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &text,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP);
    ::SetTextColor(dc, oldColour);
    ::SetBkMode(dc, oldMode);
  }
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    ::DrawFocusRect(dc, &r);
  }
}

bool TListRows::AnswerTip(NMHDR* header) {
  if (header->code != TTN_GETDISPINFOW || header->idFrom != reinterpret_cast<UINT_PTR>(list_)) {
    return false;
  }
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  // No row under the mouse: no text, and the tooltip stays hidden.
  tipText_ = hovered_ >= 0 ? Text(hovered_) : std::wstring();
  // The tooltip gets a pointer, not a copy, so the text lives in a member; a local string would be
  // gone on return.
  info->lpszText = tipText_.data();
  info->szText[0] = L'\0';
  info->hinst = nullptr;
  return true;
}

LRESULT CALLBACK TListRows::ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                     DWORD_PTR data) {
  auto* self = reinterpret_cast<TListRows*>(data);
  if (message == WM_MOUSEMOVE || message == WM_MOUSELEAVE) {
    int row = -1;
    if (message == WM_MOUSEMOVE) {
      // Rows of one height from the top one shown (LB_ITEMFROMPOINT answers in 16 bits).
      const auto height = static_cast<int>(::SendMessageW(hwnd, LB_GETITEMHEIGHT, 0, 0));
      const auto top = static_cast<int>(::SendMessageW(hwnd, LB_GETTOPINDEX, 0, 0));
      const auto count = static_cast<int>(::SendMessageW(hwnd, LB_GETCOUNT, 0, 0));
      // Signed, since y is negative above the list while the mouse is captured.
      const int y = static_cast<short>(HIWORD(lParam));
      // With rows 16 high, row 3 on top and y at 40, this gives 3 + 40 / 16 = 5; below the last
      // row it stays -1.
      if (height > 0 && y >= 0 && top + y / height < count) {
        row = top + y / height;
      }
      // A leave request is used up once it fires, so every move asks again; without it the last
      // row would stay hovered.
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
      ::TrackMouseEvent(&track);
    }
    if (row != self->hovered_) {
      self->hovered_ = row;
      // The tooltip of the row left goes; the next row's comes after the usual pause.
      if (self->tip_ != nullptr) {
        ::SendMessageW(self->tip_, TTM_POP, 0, 0);
      }
    }
  }
  return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace tramelka::win
