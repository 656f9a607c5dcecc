#pragma once
// Servicing a window many times a frame while it paints at most once a frame: a run
// answers every row at once (a click is seen between two rows), but painting the window
// for each of thousands of rows a second is work no screen shows.

#include <QElapsedTimer>
#include <QWidget>

#include <functional>

namespace tramelka::qt {

class PaintPacer {
 public:
  // From now on `window` and its components paint only in Service(), once a frame (as
  // the screen refreshes), and when the window system asks (a window uncovered).
  // `beforePaint` brings the window up to date just before it paints.
  explicit PaintPacer(QWidget& window, std::function<void()> beforePaint = {});
  // The window paints as usual again, starting with all it has missed.
  ~PaintPacer();
  PaintPacer(const PaintPacer&) = delete;
  PaintPacer& operator=(const PaintPacer&) = delete;

  // Handles every pending event; once a frame's time has passed since the last paint,
  // the window is painted too.
  void Service();

 private:
  QWidget& window_;
  std::function<void()> beforePaint_;
  QElapsedTimer sincePaint_;
  qint64 frameNs_;
};

}  // namespace tramelka::qt
