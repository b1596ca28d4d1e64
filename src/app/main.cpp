// Start-up: the application object, the icon, the one window, the event loop.
#include <csignal>

#include <QIcon>

#include "app/Application.h"
#include "app/UMain.h"

int main(int argc, char** argv) {
  // A write to a closed pipe on standard output is a failed write, not the end.
  std::signal(SIGPIPE, SIG_IGN);

  keldora::TApplication app(argc, argv);
  app.setDesktopFileName(QStringLiteral("keldora-gallery-maker"));
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/keldora-gallery-maker-%1.png").arg(size), QSize(size, size));
  app.setWindowIcon(icon);

  keldora::TForm1 Form1;
  Form1.show();
  app.exec();
  return 0;
}
