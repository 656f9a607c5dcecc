#pragma once
// What every window test shares: the program's own application object with an error box
// that records instead of waiting for a click, and small BMP files written with Qt.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "ui/qt/Application.h"

namespace tramelka::test {

using namespace tramelka::qt;

class RecordingErrorBox final : public ErrorBox {
 public:
  struct Shown {
    QString caption;
    QString text;
  };
  QList<Shown> shown;
  // Runs while the box would be up: a test looks at the window from here.
  std::function<void()> onShow;

  void Show(const QString& caption, const QString& text) override {
    shown.append({caption, text});
    if (onShow) {
      onShow();
    }
  }
};

class TestApplication final : public TApplication {
 public:
  TestApplication(int& argc, char** argv) : TApplication(argc, argv) {
    Initialize();
    SetErrorBox(box);
  }
  // Every test starts with a program that is not ending and a box that has shown nothing.
  void Reset() {
    ClearTerminate();
    box.shown.clear();
    box.onShow = nullptr;
  }
  RecordingErrorBox box;
};

inline TestApplication& App() { return *static_cast<TestApplication*>(Application); }

// A BMP of the given size whose pixels differ from their neighbours, so that a grid pixel
// and its neighbour are told apart.
inline bool WriteBmp(const QString& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.setPixelColor(x, y, QColor((x * 37) % 256, (y * 53) % 256, ((x + y) * 11) % 256));
    }
  }
  return image.save(path, "BMP");
}

// Paths given as text, in the bytes the list keeps.
inline std::vector<std::string> Paths(const QStringList& paths) {
  std::vector<std::string> bytes;
  for (const QString& path : paths) {
    bytes.push_back(QFile::encodeName(path).toStdString());
  }
  return bytes;
}

inline QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The channel mapping of a grid pixel: 30 % of the way to white, truncated.
inline int Lightened(int c) { return (765 + 7 * c) / 10; }

}  // namespace tramelka::test

#define TRAMELKA_UI_TEST_MAIN(TestClass)                   \
  int main(int argc, char** argv) {                       \
    tramelka::test::TestApplication app(argc, argv);     \
    TestClass test;                                       \
    QTEST_SET_MAIN_SOURCE_PATH                            \
    return QTest::qExec(&test, argc, argv);               \
  }
