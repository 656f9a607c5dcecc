#pragma once
// The progress line on standard error: "[i/n] <file>  <stage> <percent>%", redrawn in
// place when the figure changes, always one terminal row.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "cli/Output.h"

namespace tramelka::cli {

// The line for file `index` (from 0) of `count`, at most `columns` - 1 columns wide (a
// line that fills the last column makes some terminals wrap on the next redraw). The
// file name has its control characters escaped and, when it is too long, loses its
// middle. `stage` is empty while the grid is drawn, "writing" (in the user's language)
// while the file is written. The path and the line are UTF-8.
std::string ProgressLine(std::size_t index, std::size_t count, const std::string& path,
                         const char* stage, int percent, std::size_t columns);

class Progress {
 public:
  // `columns` is asked at every redraw, so that a resized terminal is followed. Each
  // redraw goes out in one write.
  Progress(Stream to, bool enabled, std::size_t count, std::function<std::size_t()> columns);

  void Start(std::size_t index, const std::string& path);
  void Height(std::int32_t height);
  // The grid pass reached `row`.
  void Row(std::int32_t row);
  // `done` of `total` bytes of the marked image are written (and flushed, at the end).
  void Written(std::uint64_t done, std::uint64_t total);
  // Removes the line, before a message or the end.
  void Clear();
  // Removes the line and runs `say` (which writes whole lines) before the line can be
  // drawn again: in a pipelined batch the line follows the file being prepared, on
  // another thread than the one telling of the files put in place.
  void ClearFor(const std::function<void()>& say);

 private:
  void Show(const char* stage, int percent);
  void ClearLocked();

  // Every call takes it: a pipelined batch calls from two threads.
  std::mutex mutex_;

  Stream to_;
  bool enabled_;
  std::size_t count_;
  std::function<std::size_t()> columns_;
  std::size_t index_ = 0;
  std::string path_;
  std::int32_t height_ = 0;
  const char* stage_ = "";
  int shown_ = -1;  // the figure last drawn for this file, -1 for none
  // Whether a line is on the terminal: a file started on another thread (Start) does not
  // take the last file's line off it.
  bool onScreen_ = false;
};

}  // namespace tramelka::cli
