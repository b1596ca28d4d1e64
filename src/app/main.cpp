// Start-up: the application object, the icon, the one window, the event loop.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <QIcon>

#include "app/Application.h"
#include "app/UMain.h"
#include "Version.h"

namespace {

constexpr char kWindowUsage[] =
    "Usage: keldora-gallery-maker [--help | --version]\n"
    "\n"
    "Opens the Keldora Gallery Maker window: name a catalogue's text export and an output\n"
    "folder, press Create Gallery, and an HTML picture gallery is written into the folder.\n"
    "The same build for scripts and terminals: keldora-gallery (see keldora-gallery --help).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Other arguments go to the Qt toolkit (for example -platform NAME).\n";

// --help and --version are answered before the toolkit starts, so they need no display.
// Returns the exit code when one of them was given.
int AnswerInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kWindowUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("keldora-gallery-maker %s\n", keldora::kVersion);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe on standard output is a failed write, not the end.
  std::signal(SIGPIPE, SIG_IGN);
  if (int code = AnswerInfoOption(argc, argv); code >= 0) return code;

  keldora::Application app(argc, argv);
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
