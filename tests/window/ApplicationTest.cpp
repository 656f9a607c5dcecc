// The application's rules that both shells answer: events dispatched and counted, errors
// that leave them, closing, and the entry point's guard; run against a fake port that
// writes down what the toolkit is asked, one word each.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "core/Exceptions.h"
#include "window/Application.h"

namespace tramelka {
namespace {

class FakePort final : public ApplicationPort {
 public:
  std::string trace;
  // Make the box or the path's text fail, as a toolkit out of memory would.
  bool boxFails = false;
  bool pathTextFails = false;
  // Runs while the box is up: its own modal loop dispatches events meanwhile.
  std::function<void()> whileBoxIsUp;

  void StopLoop() override { Say("stop"); }
  void CancelMouseCapture() override { Say("release"); }
  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    Say("box[" + caption + "|" + text + "]");
    if (whileBoxIsUp) {
      std::exchange(whileBoxIsUp, nullptr)();
    }
    if (boxFails) {
      throw std::bad_alloc();
    }
  }
  // Marks the path, so that a test sees it went through the shell's readable form.
  std::string PathText(const std::string& path) override {
    if (pathTextFails) {
      throw std::bad_alloc();
    }
    return "<" + path + ">";
  }

  void Say(const std::string& word) { trace += (trace.empty() ? "" : " ") + word; }
};

std::exception_ptr WriteError() { return std::make_exception_ptr(EWriteError(msg::kWriteError)); }

// A sequence of events, and the toolkit's calls it must lead to, in order. `events` may
// write its own words into the trace (port.Say) to show where the calls fall.
struct EventScript {
  const char* name;
  std::function<void(ApplicationCore&, FakePort&)> events;
  std::string trace;
  bool terminated = false;
  friend void PrintTo(const EventScript& s, std::ostream* os) { *os << s.name; }
};
class application : public ::testing::TestWithParam<EventScript> {};

TEST_P(application, answers_a_sequence_of_events) {
  FakePort port;
  ApplicationCore core(port, "Pixel");
  GetParam().events(core, port);
  EXPECT_EQ(port.trace, GetParam().trace);
  EXPECT_EQ(core.Terminated(), GetParam().terminated);
}

using Core = ApplicationCore;
using Port = FakePort;

INSTANTIATE_TEST_SUITE_P(
    , application,
    ::testing::Values(
        // Errors that leave a handler.
        EventScript{"error_is_shown_with_the_title_after_the_mouse_is_released",
                    [](Core& c, Port&) { c.Dispatch([] { throw EWriteError(msg::kWriteError); }); },
                    "release box[Pixel|ストリームへの書き込みエラー.]"},
        EventScript{"abort_releases_the_mouse_and_shows_nothing",
                    [](Core& c, Port&) { c.Dispatch([] { throw EAbort("not shown"); }); }, "release"},
        EventScript{"run_failure_names_its_file_on_a_line_of_its_own_in_readable_form",
                    [](Core& c, Port&) { c.Dispatch([] { throw FileFailure{WriteError(), "/p/caf\xe9.bmp"}; }); },
                    "release box[Pixel|ストリームへの書き込みエラー.\n</p/caf\xe9.bmp>]"},
        EventScript{"run_failure_whose_message_names_the_file_names_it_once",
                    [](Core& c, Port&) {
                      c.Dispatch([] {
                        throw FileFailure{std::make_exception_ptr(EFOpenError(FormatPath(msg::kFOpenError, "/p/a.bmp"))),
                                          "/p/a.bmp"};
                      });
                    },
                    "release box[Pixel|ファイル /p/a.bmp は開けません.]"},
        EventScript{"the_loop_goes_on_after_an_error",
                    [](Core& c, Port& p) {
                      c.Dispatch([] { throw std::runtime_error("disk on fire"); });
                      c.Dispatch([&] { p.Say("next"); });
                    },
                    "release box[Pixel|disk on fire.] next"},
        EventScript{"a_box_that_fails_to_show_is_swallowed",
                    [](Core& c, Port& p) {
                      p.boxFails = true;
                      c.Dispatch([] { throw EWriteError(msg::kWriteError); });
                      c.Dispatch([&] { p.Say("next"); });
                    },
                    "release box[Pixel|ストリームへの書き込みエラー.] next"},
        EventScript{"a_path_that_cannot_be_made_readable_shows_no_box",
                    [](Core& c, Port& p) {
                      p.pathTextFails = true;
                      c.Dispatch([] { throw FileFailure{WriteError(), "/p/a.bmp"}; });
                    },
                    "release"},
        // Closing.
        EventScript{"close_at_rest_stops_the_loop_at_once", [](Core& c, Port&) { c.Terminate(); }, "stop", true},
        EventScript{"close_from_a_handler_stops_when_it_is_done",
                    [](Core& c, Port& p) {
                      c.Dispatch([&] {
                        c.Terminate();
                        p.Say("handler-goes-on");
                      });
                    },
                    "handler-goes-on stop", true},
        EventScript{"close_from_a_nested_event_waits_for_the_outermost",
                    [](Core& c, Port& p) {
                      c.Dispatch([&] {
                        c.Dispatch([&] { c.Terminate(); });
                        p.Say("run-goes-on");
                      });
                    },
                    "run-goes-on stop", true},
        // A run that fails after a close: its box is still shown (its modal loop would be
        // ended by a stop), and only then does the loop stop.
        EventScript{"close_then_error_shows_the_box_before_the_stop",
                    [](Core& c, Port&) {
                      c.Dispatch([&] {
                        c.Terminate();
                        throw EWriteError(msg::kWriteError);
                      });
                    },
                    "release box[Pixel|ストリームへの書き込みエラー.] stop", true},
        EventScript{"events_the_box_dispatches_do_not_stop_it",
                    [](Core& c, Port& p) {
                      p.whileBoxIsUp = [&] { c.Dispatch([&] { p.Say("paint"); }); };
                      c.Dispatch([&] {
                        c.Terminate();
                        throw EWriteError(msg::kWriteError);
                      });
                    },
                    "release box[Pixel|ストリームへの書き込みエラー.] paint stop", true},
        EventScript{"closing_the_main_window_ends_the_program",
                    [](Core& c, Port& p) { p.Say(c.CloseRequest(true) ? "window-stays" : "window-closes"); },
                    "stop window-stays", true},
        EventScript{"closing_another_window_just_closes_it",
                    [](Core& c, Port& p) { p.Say(c.CloseRequest(false) ? "window-stays" : "window-closes"); },
                    "window-closes"},
        EventScript{"a_cleared_close_is_forgotten",
                    [](Core& c, Port& p) {
                      c.Dispatch([&] { c.Terminate(); });
                      c.ClearTerminate();
                      c.Dispatch([&] { p.Say("next"); });
                    },
                    "stop next"},
        // The entry point's guard.
        EventScript{"guard_shows_even_an_abort_and_leaves_the_mouse",
                    [](Core& c, Port&) { c.ShowException(std::make_exception_ptr(EAbort("Stopped"))); },
                    "box[Pixel|Stopped.]"},
        EventScript{"guard_swallows_a_box_that_fails",
                    [](Core& c, Port& p) {
                      p.boxFails = true;
                      c.ShowException(std::make_exception_ptr(std::bad_alloc()));
                      p.Say("exits");
                    },
                    "box[Pixel|メモリが足りません.] exits"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
