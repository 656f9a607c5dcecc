#include "ui/win/Form.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "core/Exceptions.h"
#include "ui/win/Application.h"

namespace tramelka::win {

namespace {

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = 0;
// Control identifiers: the component's index in the stored layout from here on. None is
// IDOK or IDCANCEL, so Enter and Escape, which the dialog keys turn into those, do nothing.
constexpr int kFirstId = 100;

void RegisterFormClass(const wchar_t* className, WNDPROC proc) {
  RegisterWindowClass(::GetModuleHandleW(nullptr), className, proc, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,
                      reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

struct Faces {
  std::vector<std::wstring> proportional;  // with Japanese characters, in the order enumerated
  std::vector<std::wstring> all;
};

int CALLBACK CollectFace(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD /*type*/, LPARAM data) {
  auto& faces = *reinterpret_cast<Faces*>(data);
  const std::wstring name = font->lfFaceName;
  // "@" faces are the vertical variants.
  if (name.empty() || name.front() == L'@') {
    return 1;
  }
  faces.all.push_back(name);
  // The flag named fixed pitch is set for a face of variable pitch.
  if ((metrics->tmPitchAndFamily & TMPF_FIXED_PITCH) != 0) {
    faces.proportional.push_back(name);
  }
  return 1;
}

}  // namespace

std::wstring InstalledFace(const std::wstring& face) {
  Faces faces;
  const HDC dc = ::GetDC(nullptr);
  LOGFONTW query{};
  query.lfCharSet = SHIFTJIS_CHARSET;
  ::EnumFontFamiliesExW(dc, &query, reinterpret_cast<FONTENUMPROCW>(CollectFace), reinterpret_cast<LPARAM>(&faces), 0);
  ::ReleaseDC(nullptr, dc);
  const auto has = [](const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  // A system whose user interface is not Japanese lists the stored face under its English name.
  if (has(faces.all, face) || (face == L"ＭＳ Ｐゴシック" && has(faces.all, L"MS PGothic"))) {
    return face;
  }
  // The stored face's stand-ins: those of the Japanese desktop, then those of free systems.
  // Asked for by name: asked for by character set alone, the system picks a face of fixed pitch.
  static constexpr std::array kStandIns{L"Yu Gothic UI", L"Meiryo UI", L"Meiryo", L"Yu Gothic",
                                        L"IPAPGothic", L"IPA Pゴシック", L"VL PGothic", L"VL Pゴシック",
                                        L"Noto Sans CJK JP", L"Source Han Sans JP"};
  for (const wchar_t* standIn : kStandIns) {
    if (has(faces.proportional, standIn)) {
      return standIn;
    }
  }
  return faces.proportional.empty() ? face : faces.proportional.front();
}

int Scaled(int pixels, int dpi) { return ::MulDiv(pixels, dpi, kDesignDpi); }

Rect Scaled(const Rect& r, int dpi) {
  const int x = Scaled(r.x, dpi);
  const int y = Scaled(r.y, dpi);
  return {x, y, Scaled(r.x + r.width, dpi) - x, Scaled(r.y + r.height, dpi) - y};
}

TForm::TForm(const StoredForm& form, HWND owner)
    : stored_(form), storedComponents_(form.components), className_(Wide(form.className)) {
  const std::span<const StoredComponent> components = storedComponents_;
  RegisterFormClass(className_.c_str(), &TForm::WindowProc);
  face_ = InstalledFace(Wide(form.fontName));
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  if (!::CreateWindowExW(kFormExStyle, className_.c_str(), Wide(form.caption).c_str(), kFormStyle, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, instance, this)) {
    throw Exception(SystemErrorText(::GetLastError()));
  }
  // handle_ is set by the window's first message.
  const UINT dpi = ::GetDpiForWindow(handle_);
  dpi_ = dpi != 0 ? static_cast<int>(dpi) : kDesignDpi;

  for (std::size_t i = 0; i < components.size(); ++i) {
    const StoredComponent& c = components[i];
    const Rect r = Scaled(c.bounds, dpi_);
    DWORD style = WS_CHILD | WS_VISIBLE | (c.tabStop ? WS_TABSTOP : 0);
    DWORD exStyle = 0;
    const wchar_t* windowClass = L"BUTTON";
    switch (c.kind) {
      case StoredComponent::Button:
        style |= BS_PUSHBUTTON;
        break;
      case StoredComponent::ListBox:
        windowClass = L"LISTBOX";
        // Exactly as high as laid out, not cut to whole rows; no horizontal scroll bar,
        // since a long row loses its middle.
        style |= WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | TListRows::kStyle;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case StoredComponent::ProgressBar:
        windowClass = PROGRESS_CLASSW;
        break;
    }
    const std::wstring caption = c.caption != nullptr ? Wide(c.caption) : std::wstring();
    const HWND hwnd = ::CreateWindowExW(exStyle, windowClass, caption.c_str(), style, r.x, r.y,
                                        r.width, r.height, handle_,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + static_cast<int>(i))),
                                        instance, nullptr);
    if (hwnd == nullptr) {
      throw Exception(SystemErrorText(::GetLastError()));
    }
    if (c.kind == StoredComponent::ProgressBar) {
      ::SendMessageW(hwnd, PBM_SETRANGE32, 0, c.max);
    }
    if (c.kind == StoredComponent::ListBox) {
      lists_.push_back(std::make_unique<TListRows>(hwnd, handle_));
    }
    components_.push_back(hwnd);
  }
  // The tab order is the order of the windows among their siblings.
  std::vector<std::size_t> order(components.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return components[a].tabOrder < components[b].tabOrder; });
  HWND after = HWND_TOP;
  for (const std::size_t i : order) {
    ::SetWindowPos(components_[i], after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = components_[i];
  }
  ApplyDpi(dpi_);
  const SIZE outer = OuterSize({Scaled(form.client.width, dpi_), Scaled(form.client.height, dpi_)});
  ::SetWindowPos(handle_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Realign();
}

TForm::~TForm() {
  if (handle_ != nullptr && ::IsWindow(handle_)) {
    ::DestroyWindow(handle_);
  }
  if (font_ != nullptr) {
    ::DeleteObject(font_);
  }
}

HWND TForm::FindComponent(const char* name) const {
  for (std::size_t i = 0; i < components_.size(); ++i) {
    if (std::string_view(storedComponents_[i].name) == name) {
      return components_[i];
    }
  }
  return nullptr;
}

void TForm::Show(int showCommand) {
  RECT outer{};
  ::GetWindowRect(handle_, &outer);
  const Rect desktop{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                     ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  if (const std::optional<Point> at = firstShowing_.Place(stored_.desktopCenter, desktop,
                                                          {outer.right - outer.left, outer.bottom - outer.top})) {
    ::SetWindowPos(handle_, nullptr, at->x, at->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::ShowWindow(handle_, showCommand);
}

void TForm::ApplyDpi(int dpi) {
  dpi_ = dpi;
  const HFONT font = ::CreateFontW(-Scaled(stored_.fontPixelSize, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                   DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, face_.c_str());
  for (const HWND component : components_) {
    ::SendMessageW(component, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  for (const auto& list : lists_) {
    list->FontChanged(font);
  }
  if (font_ != nullptr) {
    ::DeleteObject(font_);
  }
  font_ = font;
  layout_ = ComponentLayout{};
  const Size client{Scaled(stored_.client.width, dpi), Scaled(stored_.client.height, dpi)};
  for (const StoredComponent& c : storedComponents_) {
    layout_.Add(Scaled(c.bounds, dpi), client, c.anchors, c.align);
  }
}

Size TForm::ClientSize() const {
  RECT r{};
  ::GetClientRect(handle_, &r);
  return {r.right - r.left, r.bottom - r.top};
}

SIZE TForm::OuterSize(Size client) const {
  // The frame as the window has it, where it can be measured: the system's figure for a
  // density (AdjustWindowRectExForDpi) is not what every system draws (wine keeps its
  // frame at every density).
  RECT outer{};
  RECT inner{};
  if (!::IsIconic(handle_) && ::GetWindowRect(handle_, &outer) && ::GetClientRect(handle_, &inner) &&
      inner.right > 0 && inner.bottom > 0) {
    return {client.width + (outer.right - outer.left) - inner.right,
            client.height + (outer.bottom - outer.top) - inner.bottom};
  }
  RECT r{0, 0, client.width, client.height};
  ::AdjustWindowRectExForDpi(&r, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(dpi_));
  return {r.right - r.left, r.bottom - r.top};
}

void TForm::Realign() {
  if (components_.size() != storedComponents_.size()) {
    return;  // still being built
  }
  // Every component starts from its stored place at this density; the layout then moves
  // the anchored and aligned ones for the client area as it is.
  std::vector<Rect> rects;
  for (const StoredComponent& c : storedComponents_) {
    rects.push_back(Scaled(c.bounds, dpi_));
  }
  layout_.Realign(ClientSize(), rects);
  HDWP positions = ::BeginDeferWindowPos(static_cast<int>(rects.size()));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    if (positions != nullptr) {
      positions = ::DeferWindowPos(positions, components_[i], nullptr, r.x, r.y, r.width, r.height,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  if (positions != nullptr) {
    ::EndDeferWindowPos(positions);
  }
}

LRESULT CALLBACK TForm::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TForm* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->handle_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<TForm*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (self == nullptr) {
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->handle_ = nullptr;
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
  LRESULT result = 0;
  const auto handle = [&] { result = self->WndProc(message, wParam, lParam); };
  if (Application != nullptr) {
    Application->Dispatch(handle);
  } else {
    try {
      handle();
    } catch (...) {
    }
  }
  return result;
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Realign();
      return 0;
    case WM_GETMINMAXINFO: {
      // No smaller than designed: 終了 would slide over the other buttons or out of the window.
      const SIZE min = OuterSize({Scaled(stored_.minClient.width, dpi_), Scaled(stored_.minClient.height, dpi_)});
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a screen of another density: font and places for it, in the size the
      // system suggests, which keeps the client area's proportions.
      ApplyDpi(LOWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(handle_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Realign();
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
        const HWND sender = reinterpret_cast<HWND>(lParam);
        for (const Click& click : clicks_) {
          if (click.button == sender) {
            click.handler(sender);
            break;
          }
        }
      }
      return 0;
    case WM_MEASUREITEM:
      // Asked once as a list is made, before it has its font; FontChanged sets the height.
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      for (const auto& list : lists_) {
        if (list->List() == item->hwndItem) {
          list->Draw(*item);
          return TRUE;
        }
      }
      break;
    }
    case WM_NOTIFY:
      for (const auto& list : lists_) {
        if (list->AnswerTip(reinterpret_cast<NMHDR*>(lParam))) {
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      if (Application != nullptr && Application->CloseRequest(this)) {
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      // The main window minimises with the application window, which owns it and
      // carries the task-bar button.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Application != nullptr && Application->MainForm() == this) {
        ::ShowWindow(Application->Handle(), SW_MINIMIZE);
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(handle_, focus)) {
          focus_ = focus;
        }
        return 0;
      }
      [[fallthrough]];
    case WM_SETFOCUS: {
      // The control that had the focus when the window was left gets it back; the first
      // time, the first tab stop (ButtonOpen).
      HWND focus = focus_ != nullptr && ::IsWindow(focus_) && ::IsWindowEnabled(focus_) ? focus_ : nullptr;
      if (focus == nullptr) {
        focus = ::GetNextDlgTabItem(handle_, nullptr, FALSE);
      }
      if (focus != nullptr && !::IsIconic(handle_)) {
        ::SetFocus(focus);
      }
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(handle_, message, wParam, lParam);
}

}  // namespace tramelka::win
