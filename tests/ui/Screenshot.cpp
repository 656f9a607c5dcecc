// Takes the picture of the main window for the README: the window as the program builds
// it, with three files queued, saved as the PNG named on the command line. Run it on an X
// server (Xvfb): the picture is what the server shows.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "ui/Application.h"
#include "ui/UnitFormMain.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  int qtArgc = 1;
  tramelka::TApplication app(qtArgc, argv);
  app.CreateForm(tramelka::FormMain);
  for (const char* name : {"sea.bmp", "forest.bmp", "town.bmp"}) {
    tramelka::FormMain->ListBox->Append(QStringLiteral("/home/mika/Pictures/tiles/") + QLatin1String(name));
  }
  int status = 1;
  QTimer::singleShot(1500, [&] {
    const QPixmap picture = tramelka::FormMain->screen()->grabWindow(tramelka::FormMain->winId());
    status = picture.save(out, "PNG") ? 0 : 1;
    app.Terminate();
  });
  app.Run();
  return status;
}
