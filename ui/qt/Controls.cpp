#include "ui/qt/Controls.h"

#include <QFile>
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


namespace {

// Where a row keeps its path's bytes; its text is only for reading.
constexpr int kPathRole = Qt::UserRole;

}  // namespace

void TListBox::Append(const std::string& path) {
  if (count() == std::numeric_limits<int>::max()) {
    throw EListError(msg::kListInsert);
  }
  const QByteArray bytes = QByteArray::fromStdString(path);
  // Bytes that are not text in the path code page show as replacement characters.
  const QString text = QFile::decodeName(bytes);
  auto* item = new QListWidgetItem(text);
  item->setData(kPathRole, bytes);
  item->setToolTip(text);
  addItem(item);
}

void TListBox::Append(const QString& path) { Append(QFile::encodeName(path).toStdString()); }

std::string TListBox::Path(int row) const { return item(row)->data(kPathRole).toByteArray().toStdString(); }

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
