// The Win32 shell under wine: the window built in this process from its stored layout
// and driven by the messages a user's actions send (BM_CLICK, WM_CLOSE, SC_CLOSE, Tab),
// read back through the controls themselves. The run's logic is tested against a fake
// window in tests/window; these test what the shell adds: the controls, their places at
// two densities, the font, the dialog and the error box of the system, the message pump
// and closing, and the program itself started as a file of another name.

#include "ui/win/UnitFormMain.h"

#include <gtest/gtest.h>
#include <commctrl.h>
#include <dlgs.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "job/AlreadyMarked.h"
#include "job/ProcessFile.h"
#include "support/BmpBuilder.h"
#include "support/MarkedWhole.h"
#if TRAMELKA_PNG
#include "support/PngBuilder.h"
#endif
#include "support/Scratch.h"
#include "support/OneAtATime.h"
#include "ui/win/Application.h"
#include "ui/win/CommandLine.h"
#include "window/FormMainLayout.h"

namespace tramelka::test {
namespace {

using namespace tramelka::win;

// The caption of every error box of this test program: its file's name, as the title.
constexpr wchar_t kTitle[] = L"tramelka_ui_win_tests";

Rect ControlRect(HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Size ClientSize(HWND hwnd) {
  RECT r{};
  ::GetClientRect(hwnd, &r);
  return {r.right, r.bottom};
}

std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool QuitPosted() {
  MSG msg;
  return ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

std::string Utf8(const std::wstring& w) { return Narrow(w); }

// Catches the next dialog (a message box, the file dialog) this thread activates and,
// once its own message loop runs and its texts are set, hands it to `act`, which must
// end it. The system activates a message box before it sets its text, hence the timer.
class DialogCatcher {
 public:
  explicit DialogCatcher(std::function<void(HWND)> act) : act_(std::move(act)) {
    current_ = this;
    hook_ = ::SetWindowsHookExW(WH_CBT, &DialogCatcher::Hook, nullptr, ::GetCurrentThreadId());
  }
  ~DialogCatcher() {
    ::UnhookWindowsHookEx(hook_);
    current_ = nullptr;
  }
  DialogCatcher(const DialogCatcher&) = delete;
  DialogCatcher& operator=(const DialogCatcher&) = delete;

  int Caught() const { return caught_; }

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && current_ != nullptr && current_->dialog_ == nullptr) {
      const HWND hwnd = reinterpret_cast<HWND>(wParam);
      wchar_t name[16] = {};
      ::GetClassNameW(hwnd, name, 16);
      if (std::wstring_view(name) == L"#32770") {
        current_->dialog_ = hwnd;
        ::SetTimer(nullptr, 0, 50, &DialogCatcher::Act);
      }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static void CALLBACK Act(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    if (current_ != nullptr && current_->dialog_ != nullptr) {
      ++current_->caught_;
      const HWND dialog = std::exchange(current_->dialog_, nullptr);
      current_->act_(dialog);
    }
  }

  static inline DialogCatcher* current_ = nullptr;
  std::function<void(HWND)> act_;
  HHOOK hook_ = nullptr;
  HWND dialog_ = nullptr;
  int caught_ = 0;
};

// What a message box showed, read from its controls.
struct BoxSeen {
  std::wstring caption;
  std::wstring text;
  HWND owner = nullptr;
  bool stopIcon = false;
  int buttons = 0;
  bool mainWindowEnabled = true;
};

BOOL CALLBACK ReadBoxControl(HWND child, LPARAM data) {
  auto& seen = *reinterpret_cast<BoxSeen*>(data);
  wchar_t name[16] = {};
  ::GetClassNameW(child, name, 16);
  if (std::wstring_view(name) == L"Button") {
    ++seen.buttons;
  } else if (std::wstring_view(name) == L"Static") {
    if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      seen.stopIcon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0)) == ::LoadIconW(nullptr, IDI_HAND);
    } else if (const std::wstring text = WindowText(child); !text.empty()) {
      seen.text = text;
    }
  }
  return TRUE;
}

class WinWindowTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    app_ = std::make_unique<TApplication>(::GetModuleHandleW(nullptr));
    app_->Initialize();
    app_->CreateForm(FormMain);
    form_ = FormMain;
  }
  void TearDown() override {
    app_.reset();
    FormMain = nullptr;
    ScratchTest::TearDown();
  }

  // Lists `paths` as the open dialog would, through its seam.
  void List(const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths) {
      form_->OpenDialog.SetShow([&](OPENFILENAMEW* dialog) {
        std::copy(path.begin(), path.end(), dialog->lpstrFile);
        dialog->lpstrFile[path.size()] = L'\0';
        return TRUE;
      });
      Click(form_->ButtonOpen);
    }
  }
  static void Click(HWND button) { ::SendMessageW(button, BM_CLICK, 0, 0); }
  int Count() const { return static_cast<int>(::SendMessageW(form_->ListBox, LB_GETCOUNT, 0, 0)); }
  int Selected() const { return static_cast<int>(::SendMessageW(form_->ListBox, LB_GETCURSEL, 0, 0)); }
  std::wstring Item(int i) const {
    std::wstring text(static_cast<std::size_t>(::SendMessageW(form_->ListBox, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::SendMessageW(form_->ListBox, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()))));
    return text;
  }
  int ProgressMax() const { return static_cast<int>(::SendMessageW(form_->ProgressBar, PBM_GETRANGE, FALSE, 0)); }
  int ProgressMin() const { return static_cast<int>(::SendMessageW(form_->ProgressBar, PBM_GETRANGE, TRUE, 0)); }
  int Position() const { return static_cast<int>(::SendMessageW(form_->ProgressBar, PBM_GETPOS, 0, 0)); }
  // Which of the four buttons are enabled, in the order Open, Clear, Execute, Quit.
  std::string Enabled() const {
    std::string s;
    for (const HWND b : {form_->ButtonOpen, form_->ButtonClear, form_->ButtonExecute, form_->ButtonQuit}) {
      s += ::IsWindowEnabled(b) ? '1' : '0';
    }
    return s;
  }
  std::wstring Path(const char* name) const { return (dir_ / name).wstring(); }

  std::unique_ptr<TApplication> app_;
  TFormMain* form_ = nullptr;
};

// --- The stored layout at two densities ---

class layout : public WinWindowTest {};
class placement : public WinWindowTest {};
class font : public WinWindowTest {};
class open_dialog : public WinWindowTest {};
class run : public WinWindowTest {};
class keyboard : public WinWindowTest {};
class program : public ScratchTest {};

// A stored rectangle at `dpi` as the window is to place it: every edge scaled and rounded
// to the nearest pixel, halves away from zero, so that edges that line up at 96 dpi still do.
int ScaledEdge(int edge, int dpi) { return (edge * dpi + 48) / 96; }
Rect StoredAt(const Rect& r, int dpi) {
  const int x = ScaledEdge(r.x, dpi);
  const int y = ScaledEdge(r.y, dpi);
  return {x, y, ScaledEdge(r.x + r.width, dpi) - x, ScaledEdge(r.y + r.height, dpi) - y};
}
Rect Stored(const char* name) { return FindStoredComponent(kFormMain, name)->bounds; }

// The stored tab stops' controls, in their stored tab order.
std::vector<HWND> StoredTabStops(const TForm& form) {
  std::vector<const StoredComponent*> stops;
  for (const StoredComponent& c : kFormMain.components) {
    if (c.tabStop) {
      stops.push_back(&c);
    }
  }
  std::stable_sort(stops.begin(), stops.end(), [](auto* a, auto* b) { return a->tabOrder < b->tabOrder; });
  std::vector<HWND> controls;
  for (const StoredComponent* c : stops) {
    controls.push_back(form.FindComponent(c->name));
  }
  return controls;
}

class layout_at_dpi : public WinWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(layout_at_dpi, places_every_control_as_stored_scaled_to_the_density) {
  const int dpi = GetParam();
  ASSERT_EQ(form_->Dpi(), 96) << "the prefix's display is not at 96 dpi";
  if (dpi != 96) {
    // What the system sends when the window moves to a screen of that density: the window
    // at the new density's size. The frame is the one wine draws, which keeps its size.
    RECT frame{};
    RECT client{};
    ::GetWindowRect(form_->Handle(), &frame);
    ::GetClientRect(form_->Handle(), &client);
    RECT suggested{10, 10, 10 + 480 + (frame.right - frame.left) - client.right,
                   10 + 360 + (frame.bottom - frame.top) - client.bottom};
    ::SendMessageW(form_->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  }
  EXPECT_EQ(form_->Dpi(), dpi);
  EXPECT_EQ(ClientSize(form_->Handle()), (dpi == 96 ? Size{320, 240} : Size{480, 360}));
  for (const StoredComponent& c : kFormMain.components) {
    const HWND control = form_->FindComponent(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(ControlRect(control), StoredAt(c.bounds, dpi)) << c.name;
  }
  // The text is as high as stored at 96 dpi (12 pixels), internal leading excluded.
  LOGFONTW font{};
  ASSERT_NE(::GetObjectW(form_->Font(), sizeof font, &font), 0);
  EXPECT_EQ(font.lfHeight, -ScaledEdge(kFormMain.fontPixelSize, dpi));
  EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(form_->ButtonQuit, WM_GETFONT, 0, 0)), form_->Font());
  // No smaller than designed.
  MINMAXINFO limits{};
  ::SendMessageW(form_->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT outer{};
  ::GetWindowRect(form_->Handle(), &outer);
  EXPECT_EQ(limits.ptMinTrackSize.x, outer.right - outer.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, outer.bottom - outer.top);
}
INSTANTIATE_TEST_SUITE_P(, layout_at_dpi, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& p) { return "at_" + std::to_string(p.param) + "_dpi"; });

TEST_F(layout, captions_and_tab_stops_are_the_stored_ones) {
  EXPECT_EQ(Utf8(WindowText(form_->Handle())), kFormMain.caption);
  for (const StoredComponent& c : kFormMain.components) {
    const HWND control = form_->FindComponent(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(Utf8(WindowText(control)), c.caption != nullptr ? c.caption : "") << c.name;
    EXPECT_EQ((::GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP) != 0, c.tabStop) << c.name;
  }
  EXPECT_EQ(ProgressMin(), 0);
  EXPECT_EQ(ProgressMax(), FindStoredComponent(kFormMain, "ProgressBar")->max);
  EXPECT_EQ(Position(), 0);
  // Owned by the application window, which carries the title and the icon on the task bar.
  EXPECT_EQ(::GetWindow(form_->Handle(), GW_OWNER), app_->Handle());
  EXPECT_EQ(WindowText(app_->Handle()), kTitle);
  EXPECT_NE(::GetClassLongPtrW(app_->Handle(), GCLP_HICON), 0);
  // The list box takes one selection at a time and is no tab stop.
  const LONG listStyle = ::GetWindowLongW(form_->ListBox, GWL_STYLE);
  EXPECT_EQ(listStyle & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL | LBS_SORT | WS_TABSTOP), 0);
}

TEST_F(layout, resizing_follows_the_anchors) {
  RECT outer{0, 0, 420, 300};
  ::AdjustWindowRectExForDpi(&outer, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, FALSE, 0, 96);
  ::SetWindowPos(form_->Handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_EQ(ClientSize(form_->Handle()), (Size{420, 300}));
  // 100 wider and 60 taller: the list grows by as much, the bar follows the bottom across
  // the whole width, 終了 the lower right corner, the other buttons stay.
  const auto moved = [](Rect r, int dx, int dy, int dw, int dh) { return Rect{r.x + dx, r.y + dy, r.width + dw, r.height + dh}; };
  EXPECT_EQ(ControlRect(form_->ListBox), moved(Stored("ListBox"), 0, 0, 100, 60));
  EXPECT_EQ(ControlRect(form_->ProgressBar), moved(Stored("ProgressBar"), 0, 60, 100, 0));
  EXPECT_EQ(ControlRect(form_->ButtonQuit), moved(Stored("ButtonQuit"), 100, 60, 0, 0));
  EXPECT_EQ(ControlRect(form_->ButtonOpen), Stored("ButtonOpen"));
  EXPECT_EQ(ControlRect(form_->ButtonClear), Stored("ButtonClear"));
  EXPECT_EQ(ControlRect(form_->ButtonExecute), Stored("ButtonExecute"));
}

TEST_F(placement, centres_the_window_on_the_desktop_when_first_shown_only) {
  RECT outer{};
  ::GetWindowRect(form_->Handle(), &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  form_->Show(SW_SHOWNORMAL);
  ::GetWindowRect(form_->Handle(), &outer);
  EXPECT_EQ(outer.left, ::GetSystemMetrics(SM_XVIRTUALSCREEN) + (::GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2);
  EXPECT_EQ(outer.top, ::GetSystemMetrics(SM_YVIRTUALSCREEN) + (::GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2);
  ::SetWindowPos(form_->Handle(), nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::ShowWindow(form_->Handle(), SW_HIDE);
  form_->Show(SW_SHOWNORMAL);
  ::GetWindowRect(form_->Handle(), &outer);
  EXPECT_EQ(outer.left, 5);
  EXPECT_EQ(outer.top, 6);
}

TEST_F(font, captions_are_drawn_in_an_installed_proportional_japanese_face) {
  LOGFONTW asked{};
  ASSERT_NE(::GetObjectW(form_->Font(), sizeof asked, &asked), 0);
  const HDC dc = ::GetDC(form_->ButtonOpen);
  const HGDIOBJ old = ::SelectObject(dc, form_->Font());
  wchar_t face[LF_FACESIZE] = {};
  ::GetTextFaceW(dc, LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  const std::wstring caption = L"ファイルを開くリストをクリア処理の開始終了";
  std::vector<WORD> glyphs(caption.size());
  ::GetGlyphIndicesW(dc, caption.c_str(), static_cast<int>(caption.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  ::SelectObject(dc, old);
  ::ReleaseDC(form_->ButtonOpen, dc);
  // The face asked for is the face drawn with: installed, not a stand-in of the mapper's.
  EXPECT_EQ(std::wstring(face), std::wstring(asked.lfFaceName));
  EXPECT_EQ(std::wstring(asked.lfFaceName), InstalledFace(L"ＭＳ Ｐゴシック"));
  // The flag named fixed pitch is set for a face of variable pitch.
  EXPECT_NE(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "a fixed-pitch face: " << Utf8(face);
  EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 12);
  for (std::size_t i = 0; i < caption.size(); ++i) {
    EXPECT_NE(glyphs[i], 0xFFFF) << "no glyph for character " << i << " in " << Utf8(face);
  }
}

// --- The commands ---

TEST_F(open_dialog, is_given_the_stored_settings_and_its_paths_are_listed) {
  struct Showing {
    std::wstring startName;  // what the dialog is given
    bool accepted;
    std::wstring result;     // what it returns in its buffer, strings ended by NULs
    std::vector<std::wstring> listAfter;
  };
  const std::vector<Showing> showings{
      {L"", true, std::wstring(L"C:\\pics\0a.bmp\0b.bmp\0", 20), {L"C:\\pics\\a.bmp", L"C:\\pics\\b.bmp"}},
      {L"C:\\pics\\a.bmp", false, L"", {L"C:\\pics\\a.bmp", L"C:\\pics\\b.bmp"}},
      {L"C:\\pics\\a.bmp", true, std::wstring(L"C:\\\0x.bmp\0D:\\abs.bmp\0", 20),
       {L"C:\\pics\\a.bmp", L"C:\\pics\\b.bmp", L"C:\\x.bmp", L"D:\\abs.bmp"}},
      {L"C:\\x.bmp", true, L"E:\\表\\一枚.bmp",
       {L"C:\\pics\\a.bmp", L"C:\\pics\\b.bmp", L"C:\\x.bmp", L"D:\\abs.bmp", L"E:\\表\\一枚.bmp"}},
  };
  for (std::size_t i = 0; i < showings.size(); ++i) {
    const Showing& s = showings[i];
    int shown = 0;
    form_->OpenDialog.SetShow([&](OPENFILENAMEW* dialog) {
      ++shown;
      // Description and pattern, each ended by a NUL, and a NUL after the last; BMP first,
      // the one the dialog starts with.
      static constexpr wchar_t kFilter[] =
          L"BMP ファイル (*.bmp)\0*.bmp\0PNG ファイル (*.png)\0*.png\0すべての画像 (*.bmp *.png)\0*.bmp;*.png\0";
      EXPECT_EQ(std::wstring(dialog->lpstrFilter, std::size(kFilter)), std::wstring(kFilter, std::size(kFilter)));
      EXPECT_EQ(dialog->nFilterIndex, 1u);
      EXPECT_EQ(std::wstring(dialog->lpstrInitialDir), L"C:\\Program Files\\KRVO");
      EXPECT_EQ(dialog->Flags, static_cast<DWORD>(OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY | OFN_ENABLESIZING));
      EXPECT_EQ(dialog->nMaxFile, 65519u);
      EXPECT_EQ(dialog->hwndOwner, form_->Handle());
      EXPECT_EQ(std::wstring(dialog->lpstrFile), s.startName) << "showing " << i;
      std::copy(s.result.begin(), s.result.end(), dialog->lpstrFile);
      dialog->lpstrFile[s.result.size()] = L'\0';
      dialog->lpstrFile[s.result.size() + 1] = L'\0';
      return s.accepted ? TRUE : FALSE;
    });
    Click(form_->ButtonOpen);
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(Count(), static_cast<int>(s.listAfter.size())) << "showing " << i;
    for (int k = 0; k < Count(); ++k) {
      EXPECT_EQ(Item(k), s.listAfter[static_cast<std::size_t>(k)]) << "showing " << i;
    }
  }
  // The Japanese path reaches the job as UTF-8.
  EXPECT_EQ(form_->OpenDialog.FileName(), "E:\\表\\一枚.bmp");
  Click(form_->ButtonClear);
  EXPECT_EQ(Count(), 0);
}

TEST_F(open_dialog, the_systems_own_takes_a_typed_name_of_a_missing_file) {
  const std::wstring typed = Path("typed.bmp");
  std::wstring filterShown;
  std::vector<std::wstring> filters;
  DialogCatcher catcher([&](HWND dialog) {
    const HWND types = ::GetDlgItem(dialog, cmb1);
    filterShown = WindowText(types);
    const auto count = ::SendMessageW(types, CB_GETCOUNT, 0, 0);
    for (WPARAM i = 0; i < static_cast<WPARAM>(std::max<LRESULT>(count, 0)); ++i) {
      std::wstring text(static_cast<std::size_t>(::SendMessageW(types, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
      text.resize(static_cast<std::size_t>(::SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
      filters.push_back(text);
    }
    HWND name = ::GetDlgItem(dialog, cmb13);
    if (name == nullptr) {
      name = ::GetDlgItem(dialog, edt1);
    }
    ::SetWindowTextW(name, typed.c_str());
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
  });
  Click(form_->ButtonOpen);
  EXPECT_EQ(catcher.Caught(), 1);
  EXPECT_EQ(filterShown, L"BMP ファイル (*.bmp)");
  EXPECT_EQ(filters, (std::vector<std::wstring>{L"BMP ファイル (*.bmp)", L"PNG ファイル (*.png)", L"すべての画像 (*.bmp *.png)"}));
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Item(0), typed);
}

TEST_F(run, marks_every_listed_file_and_leaves_the_window_at_rest) {
  std::vector<Bytes> originals;
  for (int i = 0; i < 3; ++i) {
    originals.push_back(BmpBuilder{.width = 9, .height = 2 + i, .bpp = 24,
                                   .pixel = [i](int x, int y) { return std::uint32_t(0x102030 * (x + y + i)); }}
                            .bytes());
    WriteAll(dir_ / ("f" + std::to_string(i) + ".bmp"), originals.back());
  }
  List({Path("f0.bmp"), Path("f1.bmp"), Path("f2.bmp")});
  ::SendMessageW(form_->ListBox, LB_SETCURSEL, 2, 0);
  // What the window shows at each file's first row.
  std::vector<std::string> seen;
  form_->SetBatch(test::OneAtATime([&](const std::string& path, const HeightNotification& onHeight, const RowNotification& onRow) {
    tramelka::ProcessFile(path, onHeight, [&](std::int32_t row) {
      onRow(row);
      if (row == 0) {
        seen.push_back(Enabled() + " sel " + std::to_string(Selected()) + " max " + std::to_string(ProgressMax()));
      }
    });
  }));
  Click(form_->ButtonExecute);
  EXPECT_EQ(seen, (std::vector<std::string>{"0000 sel 0 max 2", "0000 sel 1 max 3", "0000 sel 2 max 4"}));
  for (int i = 0; i < 3; ++i) {
    const auto name = "f" + std::to_string(i);
    EXPECT_EQ(ReadAll(dir_ / (name + ".bmp")), MarkedWhole(originals[static_cast<std::size_t>(i)])) << name;
    EXPECT_EQ(ReadAll(dir_ / (name + ".bak")), originals[static_cast<std::size_t>(i)]) << name;
  }
  EXPECT_EQ(Enabled(), "1111");
  EXPECT_EQ(Selected(), -1);
  EXPECT_EQ(Position(), 0);
  EXPECT_EQ(ProgressMax(), 4);
  EXPECT_EQ(Count(), 3);
  EXPECT_FALSE(app_->Terminated());
}

#if TRAMELKA_PNG
// A PNG in the list is marked through the same job as a BMP, beside a BMP of the same
// name: each keeps a backup of its own (photo.bak, photo.png.bak).
TEST_F(run, marks_a_png_beside_a_bmp_of_the_same_name) {
  const Bytes bmp = BmpBuilder{.width = 9, .height = 9, .bpp = 24}.bytes();
  const Bytes png = PngBuilder{.width = 9, .height = 9}.bytes();
  WriteAll(dir_ / "photo.bmp", bmp);
  WriteAll(dir_ / "photo.png", png);
  List({Path("photo.bmp"), Path("photo.png")});
  Click(form_->ButtonExecute);
  EXPECT_EQ(ReadAll(dir_ / "photo.bmp"), MarkedWhole(bmp));
  EXPECT_EQ(ReadAll(dir_ / "photo.bak"), bmp);
  EXPECT_EQ(ReadAll(dir_ / "photo.png.bak"), png);
  EXPECT_NE(ReadAll(dir_ / "photo.png"), png);
  EXPECT_TRUE(IsMarkedImageOf(Utf8(Path("photo.png")), Utf8(Path("photo.png.bak"))));
  EXPECT_EQ(Enabled(), "1111");
  EXPECT_EQ(Count(), 2);
}
#endif

TEST_F(run, the_bar_takes_a_height_past_16_bits) {
  List({L"C:\\tall.bmp"});
  int max = 0;
  int position = 0;
  form_->SetBatch(test::OneAtATime([&](const std::string&, const HeightNotification& onHeight, const RowNotification& onRow) {
    onHeight(100000);
    onRow(70000);
    max = ProgressMax();
    position = Position();
  }));
  Click(form_->ButtonExecute);
  EXPECT_EQ(max, 100000);
  EXPECT_EQ(position, 70000);
  EXPECT_EQ(ProgressMax(), 100000);
}

TEST_F(run, a_broken_file_ends_it_with_the_error_box) {
  const Bytes good = BmpBuilder{.width = 9, .height = 2, .bpp = 24}.bytes();
  WriteAll(dir_ / "good.bmp", good);
  WriteAll(dir_ / "broken.bmp", Bytes(64, 'x'));
  WriteAll(dir_ / "later.bmp", good);
  List({Path("good.bmp"), Path("broken.bmp"), Path("later.bmp")});
  BoxSeen seen;
  std::string windowAtBox;
  DialogCatcher catcher([&](HWND box) {
    seen.caption = WindowText(box);
    seen.owner = ::GetWindow(box, GW_OWNER);
    seen.mainWindowEnabled = ::IsWindowEnabled(form_->Handle()) != FALSE;
    ::EnumChildWindows(box, &ReadBoxControl, reinterpret_cast<LPARAM>(&seen));
    windowAtBox = Enabled() + " sel " + std::to_string(Selected()) + " pos " + std::to_string(Position());
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  form_->Show(SW_SHOWNORMAL);
  Click(form_->ButtonExecute);
  ASSERT_EQ(catcher.Caught(), 1);
  EXPECT_EQ(seen.caption, kTitle);
  EXPECT_EQ(seen.text, L"ビットマップイメージが不正です.\n" + Path("broken.bmp"));
  EXPECT_EQ(seen.owner, app_->Handle());
  EXPECT_TRUE(seen.stopIcon);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_FALSE(seen.mainWindowEnabled);
  // The run's closing steps are done before the box is shown.
  EXPECT_EQ(windowAtBox, "1111 sel -1 pos 0");
  EXPECT_EQ(ReadAll(dir_ / "good.bmp"), MarkedWhole(good));
  EXPECT_EQ(ReadAll(dir_ / "later.bmp"), good);
  EXPECT_FALSE(ReadAll(dir_ / "later.bak"));
  EXPECT_TRUE(::IsWindowEnabled(form_->Handle()));
  EXPECT_FALSE(app_->Terminated());
}

// --- Closing ---

struct CloseWay {
  const char* name;
  std::function<void(TFormMain&, TApplication&)> close;
};

class closing : public WinWindowTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(closing, ends_the_program_with_the_window_on_screen) {
  form_->Show(SW_SHOWNORMAL);
  GetParam().close(*form_, *app_);
  EXPECT_TRUE(app_->Terminated());
  EXPECT_TRUE(QuitPosted());
  EXPECT_TRUE(::IsWindowVisible(form_->Handle()));
}
INSTANTIATE_TEST_SUITE_P(
    , closing,
    ::testing::Values(
        CloseWay{"by_its_quit_button", [](TFormMain& f, TApplication&) { ::SendMessageW(f.ButtonQuit, BM_CLICK, 0, 0); }},
        CloseWay{"by_the_close_message", [](TFormMain& f, TApplication&) { ::SendMessageW(f.Handle(), WM_CLOSE, 0, 0); }},
        CloseWay{"by_the_system_menus_close",
                 [](TFormMain& f, TApplication&) { ::SendMessageW(f.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
        CloseWay{"by_the_task_bar_buttons_close",
                 [](TFormMain&, TApplication& a) { ::SendMessageW(a.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }}),
    [](const ::testing::TestParamInfo<CloseWay>& p) { return std::string(p.param.name); });

TEST_F(closing, a_close_during_a_run_is_honoured_after_it) {
  const Bytes image = BmpBuilder{.width = 9, .height = 3, .bpp = 24}.bytes();
  WriteAll(dir_ / "a.bmp", image);
  WriteAll(dir_ / "b.bmp", image);
  List({Path("a.bmp"), Path("b.bmp")});
  form_->Show(SW_SHOWNORMAL);
  // Waiting in the queue, the close is handled at the first row.
  ::PostMessageW(form_->Handle(), WM_CLOSE, 0, 0);
  std::vector<std::string> atSecondFile;
  int files = 0;
  form_->SetBatch(test::OneAtATime([&](const std::string& path, const HeightNotification& onHeight, const RowNotification& onRow) {
    if (++files == 2) {
      atSecondFile = {app_->Terminated() ? "requested" : "not requested", QuitPosted() ? "quit" : "no quit"};
    }
    tramelka::ProcessFile(path, onHeight, onRow);
  }));
  Click(form_->ButtonExecute);
  EXPECT_EQ(atSecondFile, (std::vector<std::string>{"requested", "no quit"}));
  EXPECT_EQ(ReadAll(dir_ / "a.bmp"), MarkedWhole(image));
  EXPECT_EQ(ReadAll(dir_ / "b.bmp"), MarkedWhole(image));
  EXPECT_EQ(Enabled(), "1111");
  EXPECT_TRUE(QuitPosted());
  EXPECT_TRUE(::IsWindowVisible(form_->Handle()));
}

// --- The list's rows ---

// A picture of the list as it paints itself, rows drawn by the window.
class ListPicture {
 public:
  explicit ListPicture(HWND list) {
    RECT client{};
    ::GetClientRect(list, &client);
    width_ = client.right;
    height_ = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, width_, -height_, 1, 32, BI_RGB};
    dc_ = ::CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<const std::uint32_t*>(bits);
    old_ = ::SelectObject(dc_, bitmap_);
    ::SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT | PRF_ERASEBKGND);
    ::GdiFlush();
  }
  ~ListPicture() {
    ::SelectObject(dc_, old_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  ListPicture(const ListPicture&) = delete;
  ListPicture& operator=(const ListPicture&) = delete;

  // The pixels of a band of rows, top to bottom.
  std::vector<std::uint32_t> Band(int top, int height) const {
    std::vector<std::uint32_t> band;
    for (int y = std::max(top, 0); y < std::min(top + height, height_); ++y) {
      band.insert(band.end(), pixels_ + y * width_, pixels_ + (y + 1) * width_);
    }
    return band;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  const std::uint32_t* pixels_ = nullptr;
};

struct RowPair {
  const char* name;
  std::wstring first;
  std::wstring second;
};

class list_rows : public WinWindowTest, public ::testing::WithParamInterface<RowPair> {
 protected:
  RECT RowRect(int row) const {
    RECT r{};
    ::SendMessageW(form_->ListBox, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // What the tooltip is given for the list once the mouse has moved to `y` in it.
  std::wstring TipAt(int y) const {
    ::SendMessageW(form_->ListBox, WM_MOUSEMOVE, 0, MAKELPARAM(5, y));
    NMTTDISPINFOW info{};
    info.hdr.idFrom = reinterpret_cast<UINT_PTR>(form_->ListBox);
    info.hdr.code = TTN_GETDISPINFOW;
    info.uFlags = TTF_IDISHWND;
    ::SendMessageW(form_->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    return info.lpszText != nullptr && info.lpszText != LPSTR_TEXTCALLBACKW ? info.lpszText : info.szText;
  }
};

// Two names that differ in one place must look different in the list: an underscore
// against a space, the end of a long path against another end. Every row holds a whole
// line of the font, and a row too long for the list gives up its middle, not its end
// (the list used to cut it at the right edge, where the file names differ).
TEST_P(list_rows, show_what_tells_names_apart_and_the_whole_path_as_tooltip) {
  // The rows compared are not the list's first, which has the focus rectangle.
  form_->ListFiles({"C:\\x.bmp", "C:\\y.bmp", Utf8(GetParam().first), Utf8(GetParam().second)});
  form_->Show(SW_SHOWNOACTIVATE);
  const LONG style = ::GetWindowLongW(form_->ListBox, GWL_STYLE);
  EXPECT_EQ(style & (LBS_OWNERDRAWFIXED | LBS_HASSTRINGS), LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
  EXPECT_EQ(style & WS_HSCROLL, 0) << "a long row is shortened to the list's width, not scrolled";
  TEXTMETRICW metrics{};
  const HDC dc = ::GetDC(form_->ListBox);
  const HGDIOBJ old = ::SelectObject(dc, form_->Font());
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(form_->ListBox, dc);
  const RECT row1 = RowRect(2);
  const RECT row2 = RowRect(3);
  EXPECT_GE(row1.bottom - row1.top, metrics.tmHeight) << "a row is lower than a line of text";
  EXPECT_EQ(row2.top, row1.bottom);
  const ListPicture picture(form_->ListBox);
  const std::vector<std::uint32_t> first = picture.Band(row1.top, row1.bottom - row1.top);
  const std::vector<std::uint32_t> second = picture.Band(row2.top, row2.bottom - row2.top);
  ASSERT_FALSE(first.empty());
  // Something is drawn: the row is not one colour.
  EXPECT_NE(std::count(first.begin(), first.end(), first.front()), static_cast<std::ptrdiff_t>(first.size()));
  EXPECT_NE(first, second);
  // Whatever the row shows, its tooltip is the whole path; below the rows there is none.
  EXPECT_EQ(TipAt(row2.top + 1), GetParam().second);
  EXPECT_EQ(TipAt(row1.bottom - 1), GetParam().first);
  EXPECT_EQ(TipAt(row2.bottom + 3 * (row2.bottom - row2.top)), L"");
}
INSTANTIATE_TEST_SUITE_P(
    , list_rows,
    ::testing::Values(
        RowPair{"underscore_against_space", L"C:\\tiling_yard_01.bmp", L"C:\\tiling yard 01.bmp"},
        RowPair{"long_path_names_at_the_end",
                L"C:\\Users\\mika\\Pictures\\a_folder_of_tiles_with_a_long_name\\for_the_second_level_of_the_game\\sea_tile.bmp",
                L"C:\\Users\\mika\\Pictures\\a_folder_of_tiles_with_a_long_name\\for_the_second_level_of_the_game\\sky_tile.bmp"}),
    [](const ::testing::TestParamInfo<RowPair>& p) { return std::string(p.param.name); });

// --- Files from outside: dropped on the window, named on the command line ---

// What the system hands the window for a drop of `paths` from Explorer.
HDROP MakeDrop(const std::vector<std::wstring>& paths) {
  std::wstring names;
  for (const std::wstring& path : paths) {
    names += path;
    names += L'\0';
  }
  names += L'\0';
  const HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::copy(names.begin(), names.end(), reinterpret_cast<wchar_t*>(drop + 1));
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

struct DropCase {
  const char* name;
  std::vector<const char*> dropped;  // names in the scratch folder
  std::vector<const char*> listed;
};

class drop : public WinWindowTest, public ::testing::WithParamInterface<DropCase> {
 protected:
  void SetUp() override {
    WinWindowTest::SetUp();
    stdfs::create_directory(dir_ / "sub");
    for (const char* name : {"a.bmp", "b.bmp", "tile_01.bmp", "photo.png"}) {
      WriteAll(dir_ / name, BmpBuilder{.width = 4, .height = 4, .bpp = 24}.bytes());
    }
  }
  void Drop(const std::vector<const char*>& names) {
    std::vector<std::wstring> paths;
    for (const char* name : names) {
      paths.push_back(Path(name));
    }
    ::SendMessageW(form_->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
  }
  bool TakesDrops() const { return (::GetWindowLongW(form_->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0; }
};

// Files dropped from Explorer are listed after what the list holds, in the drop's order;
// folders and missing files are passed over without a word.
TEST_P(drop, lists_the_files_in_the_drops_order) {
  EXPECT_TRUE(TakesDrops());
  form_->ListFiles({"C:\\old.bmp"});
  Drop(GetParam().dropped);
  std::vector<std::wstring> expected{L"C:\\old.bmp"};
  for (const char* name : GetParam().listed) {
    expected.push_back(Path(name));
  }
  std::vector<std::wstring> entries;
  for (int i = 0; i < Count(); ++i) {
    entries.push_back(Item(i));
  }
  EXPECT_EQ(entries, expected);
}
INSTANTIATE_TEST_SUITE_P(
    , drop,
    ::testing::Values(DropCase{"files_in_order", {"b.bmp", "tile_01.bmp", "a.bmp"}, {"b.bmp", "tile_01.bmp", "a.bmp"}},
                      DropCase{"pngs_as_bmps", {"photo.png", "a.bmp"}, {"photo.png", "a.bmp"}},
                      DropCase{"folders_and_missing_passed_over", {"sub", "a.bmp", "gone.bmp", "b.bmp"}, {"a.bmp", "b.bmp"}},
                      DropCase{"only_a_folder", {"sub"}, {}}),
    [](const ::testing::TestParamInfo<DropCase>& p) { return std::string(p.param.name); });

TEST_F(run, takes_no_drop_while_it_goes_on) {
  WriteAll(dir_ / "r.bmp", BmpBuilder{.width = 4, .height = 3, .bpp = 24}.bytes());
  WriteAll(dir_ / "late.bmp", BmpBuilder{.width = 4, .height = 3, .bpp = 24}.bytes());
  form_->ListFiles({Utf8(Path("r.bmp"))});
  bool takesDrops = true;
  form_->SetBatch(test::OneAtATime([&](const std::string& path, const HeightNotification& onHeight, const RowNotification& onRow) {
    takesDrops = (::GetWindowLongW(form_->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
    // A drop already on its way when the run began.
    ::SendMessageW(form_->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({Path("late.bmp")})), 0);
    tramelka::ProcessFile(path, onHeight, onRow);
  }));
  Click(form_->ButtonExecute);
  EXPECT_FALSE(takesDrops);
  EXPECT_EQ(Count(), 1);
  EXPECT_FALSE(stdfs::exists(dir_ / "late.bak"));
  EXPECT_NE(::GetWindowLongW(form_->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
}

// The files named on the command line, each a full path: relative ones from the current
// folder, a drive-relative one from that drive's.
TEST(start_files, are_the_arguments_after_the_programs_name_as_full_paths) {
  const std::wstring here = stdfs::current_path().wstring();
  const std::wstring drive = here.substr(0, 2);
  const std::wstring line =
      L"\"C:\\Program Files\\tramelka.exe\" tile_01.bmp \"sub dir\\写真.png\" D:\\p\\a.bmp ..\\up.bmp " + drive + L"x.bmp";
  const std::vector<std::string> files = StartFiles(line.c_str());
  EXPECT_EQ(files, (std::vector<std::string>{Utf8(here + L"\\tile_01.bmp"), Utf8(here + L"\\sub dir\\写真.png"),
                                             "D:\\p\\a.bmp", Utf8((stdfs::current_path().parent_path() / "up.bmp").wstring()),
                                             Utf8(here + L"\\x.bmp")}));
  EXPECT_EQ(StartFiles(L"tramelka.exe"), std::vector<std::string>{});
}

// --- The task bar ---

class task_bar : public WinWindowTest {};

TEST_F(task_bar, minimising_the_window_hides_it_behind_the_application_windows_button) {
  ::ShowWindow(app_->Handle(), SW_SHOWNOACTIVATE);
  form_->Show(SW_SHOWNORMAL);
  ::SendMessageW(form_->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(::IsIconic(app_->Handle()));
  EXPECT_FALSE(::IsWindowVisible(form_->Handle()));
  ::SendMessageW(app_->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(::IsIconic(app_->Handle()));
  EXPECT_TRUE(::IsWindowVisible(form_->Handle()));
  EXPECT_FALSE(::IsIconic(form_->Handle()));
}

// --- The keyboard ---

TEST_F(keyboard, tab_moves_through_the_enabled_buttons_in_tab_order) {
  form_->Show(SW_SHOWNORMAL);
  ::SetForegroundWindow(form_->Handle());
  ::SetActiveWindow(form_->Handle());
  app_->ProcessMessages();
  const std::vector<HWND> order = StoredTabStops(*form_);
  ASSERT_GE(order.size(), 3u);
  ASSERT_EQ(::GetFocus(), order[0]) << "the first tab stop has the focus";
  const auto tab = [&] {
    ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    ::PostMessageW(::GetFocus(), WM_KEYUP, VK_TAB, 0);
    app_->ProcessMessages();
    return ::GetFocus();
  };
  for (std::size_t i = 1; i <= order.size(); ++i) {
    EXPECT_EQ(tab(), order[i % order.size()]) << "tab " << i;
  }
  // A disabled tab stop is passed over.
  ::EnableWindow(order[1], FALSE);
  EXPECT_EQ(tab(), order[2]);
}

// --- The program ---

struct ProgramWindows {
  DWORD process;
  HWND application = nullptr;
  HWND main = nullptr;
};

BOOL CALLBACK FindProgramWindows(HWND hwnd, LPARAM data) {
  auto& found = *reinterpret_cast<ProgramWindows*>(data);
  DWORD process = 0;
  ::GetWindowThreadProcessId(hwnd, &process);
  if (process != found.process) {
    return TRUE;
  }
  wchar_t name[32] = {};
  ::GetClassNameW(hwnd, name, 32);
  if (std::wstring_view(name) == L"TApplication") {
    found.application = hwnd;
  } else if (std::wstring_view(name) == L"TFormMain") {
    found.main = hwnd;
  }
  return TRUE;
}

TEST_F(program, takes_its_title_from_its_file_name_lists_the_files_named_and_exits_0_when_closed) {
  const stdfs::path copy = dir_ / "PIXEL.TOOL.EXE";
  stdfs::copy_file(TRAMELKA_WINDOW_PATH, copy);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // As "Open with" starts it: with files, here one relative to the folder it starts in.
  std::wstring line = L"\"" + copy.wstring() + L"\" tile_01.bmp \"C:\\some where\\写真.bmp\"";
  const std::wstring folder = dir_.wstring();
  ASSERT_TRUE(::CreateProcessW(copy.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                               &startup, &process));
  ::WaitForInputIdle(process.hProcess, 10000);
  ProgramWindows found{process.dwProcessId};
  for (int i = 0; i < 100 && (found.main == nullptr || !::IsWindowVisible(found.main)); ++i) {
    ::Sleep(50);
    ::EnumWindows(&FindProgramWindows, reinterpret_cast<LPARAM>(&found));
  }
  ASSERT_NE(found.main, nullptr);
  EXPECT_EQ(WindowText(found.application), L"Pixel");
  EXPECT_EQ(WindowText(found.main), L"Tramelka");
  EXPECT_EQ(::GetWindow(found.main, GW_OWNER), found.application);
  EXPECT_EQ(ClientSize(found.main), (Size{320, 240}));
  const HWND list = ::FindWindowExW(found.main, nullptr, L"ListBox", nullptr);
  std::vector<std::wstring> listed;
  for (int i = 0; i < static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0)); ++i) {
    std::wstring text(::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()))));
    listed.push_back(text);
  }
  EXPECT_EQ(listed, (std::vector<std::wstring>{(dir_ / "tile_01.bmp").wstring(), L"C:\\some where\\写真.bmp"}));
  ::PostMessageW(found.main, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace
}  // namespace tramelka::test
