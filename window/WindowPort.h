#pragma once
// What the main window's logic asks of the window it runs in: the file list, the progress
// bar, the four buttons and the message queue. Each shell gives one (ui/qt, ui/win); the
// tests give a fake that records what it is asked.
//
// A path is handed over as the bytes the per-file job is given, which the list keeps for
// each entry beside the text it shows: on Linux a file name's own bytes, whether or not
// they are text; on Windows the UTF-8 form of the system's UTF-16 names (the job's wide
// calls take UTF-8, whatever the ANSI code page).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tramelka {

// The window's commands, in the order in which a run disables and enables their buttons.
enum class Command { Open, Clear, Execute, Quit };
inline constexpr std::array<Command, 4> kCommands{Command::Open, Command::Clear, Command::Execute, Command::Quit};

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // The list: how many entries, the path of one, and appending one at the end (raises
  // EListError when the list takes no more).
  virtual std::size_t EntryCount() = 0;
  virtual std::string Entry(std::size_t index) = 0;
  virtual void AppendEntry(const std::string& path) = 0;
  // Selects one entry and scrolls it into view; or selects none.
  virtual void SelectEntry(std::size_t index) = 0;
  virtual void ClearSelection() = 0;

  // The progress bar's maximum and position (its minimum is 0 throughout).
  virtual void SetProgressMax(std::int32_t max) = 0;
  virtual void SetProgressPosition(std::int32_t position) = 0;

  virtual void SetCommandEnabled(Command command, bool enabled) = 0;

  // Handles every message waiting in the queue: the window paints and answers the user.
  // A close request met here is only recorded (Closing).
  virtual void ServiceMessages() = 0;

  // A run has disabled the buttons and is about to hand over its first entry; and it is
  // over, its closing steps next. What the shell does for a run besides (paint pacing,
  // refusing drops) starts and ends here.
  virtual void RunBegins() {}
  virtual void RunEnds() {}
};

}  // namespace tramelka
