#include "ui/qt/Controls.h"

#include <QStyleOptionProgressBar>

#include <algorithm>
#include <limits>

#include "core/Exceptions.h"

namespace tramelka::qt {

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setUniformItemSizes(true);
  // Rows as wide as the list, so that a long one is elided rather than scrolled.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideMiddle);
}


void TListBox::Append(const QString& text) {
  if (count() == std::numeric_limits<int>::max()) {
    throw EListError(msg::kListInsert);
  }
  auto* item = new QListWidgetItem(text);
  item->setToolTip(text);
  addItem(item);
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  position_ = minimum();
  setValue(position_);
}

void TProgressBar::SetMax(int max) {
  setMaximum(max);
  SetPosition(position_);
}

void TProgressBar::SetPosition(int position) {
  position_ = std::clamp(position, minimum(), maximum());
  if (!held_) {
    ShowPosition();
  }
}

void TProgressBar::HoldDisplay(bool hold) {
  held_ = hold;
  if (!held_) {
    ShowPosition();
  }
}

void TProgressBar::ShowPosition() { setValue(position_); }

void TProgressBar::initStyleOption(QStyleOptionProgressBar* option) const {
  QProgressBar::initStyleOption(option);
  if (option->minimum == option->maximum) {
    option->maximum = option->minimum + 1;
    option->progress = option->minimum;
  }
}

}  // namespace tramelka::qt
