#pragma once
// A window for window/'s logic to run over: a list of paths, and a trace of every call the
// logic makes, one word each, that a test compares with what the window should have been
// told in that order.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/Exceptions.h"
#include "window/WindowPort.h"

namespace tramelka::test {

class FakeWindow final : public WindowPort {
 public:
  std::vector<std::string> entries;
  // Entries beyond this many are refused, as a full list refuses them.
  std::size_t capacity = 1000;
  // Runs for each servicing of the window: the user's doing between two rows.
  std::function<void()> onService;
  std::string trace;

  std::size_t EntryCount() override { return entries.size(); }
  std::string Entry(std::size_t index) override { return entries.at(index); }
  void AppendEntry(const std::string& path) override {
    if (entries.size() == capacity) {
      throw EListError(msg::kListInsert);
    }
    entries.push_back(path);
    Say("append:" + path);
  }
  void SelectEntry(std::size_t index) override { Say("select:" + std::to_string(index)); }
  void ClearSelection() override { Say("unselect"); }
  void SetProgressMax(std::int32_t max) override { Say("max:" + std::to_string(max)); }
  void SetProgressPosition(std::int32_t position) override { Say("pos:" + std::to_string(position)); }
  void SetCommandEnabled(Command command, bool enabled) override {
    static const char* const names[] = {"Open", "Clear", "Execute", "Quit"};
    Say(std::string(enabled ? "on:" : "off:") + names[static_cast<int>(command)]);
  }
  void ServiceMessages() override {
    Say("service");
    if (onService) {
      onService();
    }
  }
  void RunBegins() override { Say("begins"); }
  void RunEnds() override { Say("ends"); }

  void Say(const std::string& word) {
    if (std::this_thread::get_id() != home) {
      touchedElsewhere = true;
      return;
    }
    trace += (trace.empty() ? "" : " ") + word;
  }
  // The window is the thread's that made it; a call from any other is a fault.
  const std::thread::id home = std::this_thread::get_id();
  std::atomic<bool> touchedElsewhere{false};
};

// The words of a run's start and of its closing steps.
inline constexpr const char* kRunStart = "off:Open off:Clear off:Execute off:Quit begins";
inline constexpr const char* kClosingSteps = "ends unselect pos:0 on:Open on:Clear on:Execute on:Quit";

}  // namespace tramelka::test
