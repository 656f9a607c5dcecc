/*
 * Draws the progress of a batch as a single terminal row. Start resets the figures for a file,
 * Height gives Row its divisor, and Row and Written work out a percentage that Show draws only
 * when it differs from the last one. The public calls share this state under one mutex, which Show
 * and ClearLocked expect to be held already.
 */
#include "cli/Progress.h"

#include "cli/Catalogue.h"
#include "cli/TerminalText.h"
#include "files/Interrupts.h"

namespace tramelka::cli {

std::string ProgressLine(std::size_t index, std::size_t count, const std::string& path,
                         const char* stage, int percent, std::size_t columns) {
  // At least 1, so that 0 columns cannot wrap the unsigned subtraction round.
  const std::size_t width = columns > 1 ? columns - 1 : 1;
  const std::string head = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] ";
  std::string tail = "  ";
  if (*stage != '\0') tail += std::string(stage) + " ";
  tail += std::to_string(percent) + "%";
  const std::string name = EscapeControls(path);
  const std::size_t fixed = DisplayWidth(head) + DisplayWidth(tail);
  // Below a few columns for the name, a cut line says more than "[1/2] ...  40%".
  constexpr std::size_t kLeastName = 8;
  // With "[1/2] " and "  40%" fixed is 11, so the name is elided from width 19 up and the whole
  // line cut below that. The test also keeps width - fixed from going below zero.
  if (fixed + kLeastName > width) return CutToWidth(head + name + tail, width);
  return head + ElideMiddle(name, width - fixed) + tail;
}

Progress::Progress(Stream to, bool enabled, std::size_t count,
                   std::function<std::size_t()> columns)
    : to_(to), enabled_(enabled), count_(count), columns_(std::move(columns)) {}

void Progress::Start(std::size_t index, const std::string& path) {
  const std::lock_guard lock(mutex_);
  index_ = index;
  path_ = path;
  height_ = 0;
  stage_ = "";
  shown_ = -1;
}

void Progress::Height(std::int32_t height) {
  const std::lock_guard lock(mutex_);
  height_ = height;
}

void Progress::Row(std::int32_t row) {
  const std::lock_guard lock(mutex_);
  // Once the write reports, it is the figure worth showing: the rows a full-palette
  // image is marked in come with its write.
  if (height_ <= 0 || *stage_ != '\0') return;
  // Rows count from 0, so row 1499 of 3000 gives 50 and the last row 100. The product is 64-bit
  // because a tall image times 100 can pass 32 bits.
  Show(stage_, static_cast<int>(static_cast<std::int64_t>(row + 1) * 100 / height_));
}

void Progress::Written(std::uint64_t done, std::uint64_t total) {
  const std::lock_guard lock(mutex_);
  if (total == 0) return;
  stage_ = Translate(N_("writing"));
  Show(stage_, static_cast<int>(done >= total ? 100 : done * 100 / total));
}

void Progress::Show(const char* stage, int percent) {
  if (!enabled_) return;
  // The 1000 keeps the stages apart: 40 becomes 1040 while writing, so the same percentage is
  // redrawn when the stage changes.
  const int key = percent + (*stage != '\0' ? 1000 : 0);
  if (key == shown_) return;
  shown_ = key;
  onScreen_ = true;
  RedrawLine(to_, ProgressLine(index_, count_, path_, stage, percent, columns_()));
  EndLineOnInterrupt(true);
}

void Progress::Clear() {
  const std::lock_guard lock(mutex_);
  ClearLocked();
}

// `say` runs with the mutex held, so it must not call back into this object: the mutex is not
// recursive.
void Progress::ClearFor(const std::function<void()>& say) {
  const std::lock_guard lock(mutex_);
  ClearLocked();
  say();
}

void Progress::ClearLocked() {
  if (onScreen_) {
    RedrawLine(to_, "");
    EndLineOnInterrupt(false);
  }
  onScreen_ = false;
  // Forgetting the figure lets the same percentage be drawn again after a message.
  shown_ = -1;
}

}  // namespace tramelka::cli
