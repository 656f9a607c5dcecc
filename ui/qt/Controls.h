#pragma once
// The list box and the progress bar as the window's stored layout describes them: Qt's
// widgets with the few properties and rules the layout and the commands rely on.

#include <QListWidget>
#include <QProgressBar>

#include <string>

namespace tramelka::qt {

// A list of paths, each kept in the bytes it was given (a file name need not be valid
// text) and shown as a row of text read from them. Each row is as high as a line of the
// list's font, so that underscores and the tails of g, p and y show. A row too long for
// the list loses the middle of its text, keeping the file name at its end in view, and
// shows the whole text as its tooltip.
class TListBox : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(int itemHeight READ ItemHeight WRITE SetItemHeight)

 public:
  explicit TListBox(QWidget* parent = nullptr);

  // The row height stored with the layout. It would size the rows of a list that draws
  // them itself; this one draws plain text, and its rows follow the font.
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height) { itemHeight_ = height; }

  // Appends a path, in the bytes the job is given; raises EListError when the list can
  // take no more.
  void Append(const std::string& path);
  // Appends a path given as text (in the path code page once encoded).
  void Append(const QString& path);
  // The bytes of a row's path, as appended.
  std::string Path(int row) const;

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
  // The position as last set; what the bar shows lags behind it while the display is held.
  int Position() const { return position_; }

  // While held, a new position is kept but not shown (showing it costs a style query
  // each time, for every row of a run) until ShowPosition(); releasing shows it.
  void HoldDisplay(bool hold);
  void ShowPosition();

 protected:
  void initStyleOption(QStyleOptionProgressBar* option) const override;

 private:
  int position_ = 0;
  bool held_ = false;
};

}  // namespace tramelka::qt
