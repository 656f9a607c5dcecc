#include "ui/qt/PaintPacer.h"

#include <QCoreApplication>
#include <QScreen>

#include <utility>

namespace tramelka::qt {

PaintPacer::PaintPacer(QWidget& window, std::function<void()> beforePaint)
    : window_(window), beforePaint_(std::move(beforePaint)) {
  const QScreen* screen = window.screen();
  const qreal hz = screen != nullptr && screen->refreshRate() >= 1 ? screen->refreshRate() : 60;
  frameNs_ = static_cast<qint64>(1e9 / hz);
  // With updates off, a change (the bar's position, the selected entry) only marks the
  // window for painting; Qt paints what has changed when updates are back on.
  window_.setUpdatesEnabled(false);
  sincePaint_.start();
}

PaintPacer::~PaintPacer() { window_.setUpdatesEnabled(true); }

void PaintPacer::Service() {
  if (sincePaint_.nsecsElapsed() >= frameNs_) {
    // Painted here and now: a paint request would be taken up later (Qt may hold it for a
    // timer of its own), by when updates are off again and it would be dropped.
    if (beforePaint_) {
      beforePaint_();
    }
    window_.setUpdatesEnabled(true);
    window_.repaint();
    window_.setUpdatesEnabled(false);
    sincePaint_.start();
  }
  QCoreApplication::processEvents();
}

}  // namespace tramelka::qt
