#include "window/Closing.h"

namespace tramelka {

CloseAction OnCloseRequest(bool isMainWindow) {
  return isMainWindow ? CloseAction::EndProgram : CloseAction::CloseWindow;
}

bool Closing::Leave() {
  --depth_;
  // Stopping the loop any earlier would also stop the modal loop of an error box that is
  // still to be shown, so it waits until nothing is being handled.
  return depth_ == 0 && requested_;
}

bool Closing::Request() {
  requested_ = true;
  return depth_ == 0;
}

}  // namespace tramelka
