// The desktop program: one instance per user and display; a later start passes its images
// to the running one, brings it forward and ends. Disk images named on the command line
// become drives of the drive picker.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diskservice/DiskService.h"
#include "platform/Drives.h"
#include "support/Language.h"
#include "support/MessageBox.h"
#include "support/gui/SingleInstance.h"
#include "support/gui/GuiStartup.h"
#include "wizard/Launcher.h"

namespace {

constexpr const char* kTitle = "Kelvane Snapwell";

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: snapwell [--language CODE] [IMAGE...]\n"
               "Opens the launcher of the photo recovery wizard. Each IMAGE (a disk image file or a\n"
               "block device) is offered as one more drive on the wizard's Drive page; when the program\n"
               "already runs on this display, the images go to the running copy.\n"
               "  --language CODE  the language of the program's texts in place of the desktop's:\n"
               "                  ");
  for (const BuiltInLanguage& l : BuiltInLanguages()) std::fprintf(to, " %s", l.Code);
  std::fprintf(to, "\n");
}

// SNW_INSTANCE_TRACE=1 makes the program say on standard output when its launcher is up and
// when a later start brought it forward (for scripts and tests that run two copies).
bool Trace() {
  const char* v = std::getenv("SNW_INSTANCE_TRACE");
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit must fail like a full disk, with its message and the
  // count of what was written, not end the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  std::vector<std::string> images;
  std::string language = DesktopLanguage();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
      Usage(stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--language") || !std::strncmp(argv[i], "--language=", 11)) {
      const char* code = argv[i][10] == '=' ? argv[i] + 11 : i + 1 < argc ? argv[++i] : "";
      language = BuiltInLanguageOf(code);
      if (language.empty()) {
        std::fprintf(stderr, "snapwell: no language %s is built in\n", code);
        Usage(stderr);
        return 2;
      }
      continue;
    }
    if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "snapwell: unknown option %s\n", argv[i]);
      Usage(stderr);
      return 2;
    }
    images.emplace_back(argv[i]);
  }

  SetProgramTitle(kTitle);

  if (!CreateInstanceLock(kTitle)) {
    // The running copy has another working folder: it gets the paths whole.
    std::vector<std::string> absolute;
    for (const std::string& path : images) {
      std::error_code ec;
      const std::filesystem::path a = std::filesystem::absolute(path, ec);
      absolute.push_back(ec ? path : a.string());
    }
    if (!ActivatePreviousInstance(kTitle, absolute) && !absolute.empty())
      std::fprintf(stderr, "snapwell: the running copy did not answer; the images were not passed to it\n");
    return 0;
  }

  // Sizes, mount points and system disks the user could not read himself.
  diskservice::UseServiceFacts();
  for (const std::string& path : images) {
    std::string error;
    if (!platform::RegisterImageDrive(path, &error))
      std::fprintf(stderr, "snapwell: %s: %s\n", path.c_str(), error.c_str());
  }

  InitSupportGui();
  const bool trace = Trace();
  LauncherWindow form;
  // Over the English table the launcher loads, before any window shows a text.
  LoadBuiltInLanguage(language);
  // Qt's own dialogs (the file dialog of Open Disk Image) speak it too where the system has
  // Qt's translations.
  QTranslator qtTexts;
  if (language != "en" &&
      qtTexts.load(QString::fromStdString("qtbase_" + language), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);
  SetInstanceMainWindow(&form);
  SetInstanceArgumentsHandler([&form, trace](const std::vector<std::string>& paths) {
    std::vector<std::string> errors;
    form.OpenImages(paths, &errors);
    for (const std::string& e : errors) std::fprintf(stderr, "snapwell: %s\n", e.c_str());
    if (trace) {
      for (const platform::DriveInfo& d : platform::ListDrives())
        if (d.isImage) std::printf("drive %c: %s\n", d.letter, d.devicePath.c_str());
      std::fflush(stdout);
    }
  });
  if (trace) {
    SetInstanceActivatedHandler([] {
      std::printf("activated\n");
      std::fflush(stdout);
    });
  }
  form.show();
  if (trace) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  app.exec();
  return 0;
}
