/*
 * Gives list rows a fixed height and keeps the bar's position within its range. The height reaches
 * the view through an item delegate that replaces only that part of the size. A new maximum passes
 * through SetPosition, while equal bounds are dealt with only when the bar is drawn.
 */
#include "ui/Controls.h"

#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <limits>

#include "platform/Exceptions.h"

namespace tramelka {

namespace {

class FixedHeightDelegate final : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(height_);
    return size;
  }

 private:
  int height_;
};

}  // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setUniformItemSizes(true);
}

void TListBox::SetItemHeight(int height) {
  itemHeight_ = height;
  QAbstractItemDelegate* old = itemDelegate();
  setItemDelegate(height > 0 ? new FixedHeightDelegate(height, this) : new QStyledItemDelegate(this));
  // A view does not own its delegate, so the replaced one is freed here, but only when this list
  // is its parent.
  if (old != nullptr && old->parent() == this) {
    delete old;  // the view no longer refers to it
  }
}

void TListBox::Append(const QString& text) {
  if (count() == std::numeric_limits<int>::max()) {
    throw EListError(msg::kListInsert);
  }
  addItem(text);
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setValue(minimum());
}

void TProgressBar::SetMax(int max) {
  // Read first, since Qt resets a value above the new maximum: at 8 of 10, SetMax(5) ends at 5.
  const int position = value();
  setMaximum(max);
  SetPosition(position);
}

void TProgressBar::SetPosition(int position) {
  setValue(std::clamp(position, minimum(), maximum()));
}

void TProgressBar::initStyleOption(QStyleOptionProgressBar* option) const {
  QProgressBar::initStyleOption(option);
  // Only the style option is widened, to one unit with no progress; the widget's own range stays
  // as set.
  if (option->minimum == option->maximum) {
    option->maximum = option->minimum + 1;
    option->progress = option->minimum;
  }
}

}  // namespace tramelka
