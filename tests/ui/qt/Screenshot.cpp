// Takes a picture of the main window for the README: the window as the program builds
// it, with a few files queued, saved as the PNG named on the command line; with
// --maximised the window first fills the screen. Run it on an X server (Xvfb): the picture
// is what the server shows.
//
//   xvfb-run -s '-screen 0 800x600x24' build/dev/bin/tramelka_ui_qt_screenshot docs/screenshot.png
//   xvfb-run -s '-screen 0 800x600x24' build/dev/bin/tramelka_ui_qt_screenshot --maximised docs/screenshot-maximised.png

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstring>

#include "ui/qt/Application.h"
#include "ui/qt/UnitFormMain.h"

int main(int argc, char** argv) {
  const bool maximised = argc == 3 && std::strcmp(argv[1], "--maximised") == 0;
  if (argc != 2 && !maximised) {
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[argc - 1]);
  int qtArgc = 1;
  tramelka::qt::TApplication app(qtArgc, argv);
  app.Initialize();
  app.CreateForm(tramelka::qt::FormMain);
  for (const char* name : {"sea_01.bmp", "forest_gate.bmp", "town_07.bmp",
                           "a_long_folder_of_tiles/for_the_second_level/sky_sprites_01.bmp"}) {
    tramelka::qt::FormMain->ListBox->Append(QStringLiteral("/home/mika/Pictures/tiles/") + QLatin1String(name));
  }
  if (maximised) {
    // Without a window manager (Xvfb alone) nothing acts on the request to maximise, so
    // the window is also given the screen's size.
    tramelka::qt::FormMain->setGeometry(tramelka::qt::FormMain->screen()->availableGeometry());
    tramelka::qt::FormMain->showMaximized();
  }
  int status = 1;
  QTimer::singleShot(1500, [&] {
    const QPixmap picture = tramelka::qt::FormMain->screen()->grabWindow(tramelka::qt::FormMain->winId());
    status = picture.save(out, "PNG") ? 0 : 1;
    app.Terminate();
  });
  app.Run();
  return status;
}
