#pragma once
// The list box and the progress bar as the window's stored layout describes them: Qt's
// widgets with the few properties and rules the layout and the commands rely on.

#include <QListWidget>
#include <QProgressBar>

namespace tramelka {

// A list of text rows of one fixed height.
class TListBox : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(int itemHeight READ ItemHeight WRITE SetItemHeight)

 public:
  explicit TListBox(QWidget* parent = nullptr);

  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height);

  // Appends one row; raises EListError when the list can take no more.
  void Append(const QString& text);

 private:
  int itemHeight_ = 0;
};

// A bar that shows no text, whose position always lies within its range (the position is
// moved into a new range rather than dropped), and that stays empty for a range of 0..0
// where Qt would show its busy animation.
class TProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit TProgressBar(QWidget* parent = nullptr);

  void SetMax(int max);
  void SetPosition(int position);

 protected:
  void initStyleOption(QStyleOptionProgressBar* option) const override;
};

}  // namespace tramelka
