// snapwell-recover: recovers the JPEG and TIFF photos of a card, block device or disk image
// into a folder, with the same run as the desktop wizard.
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/ConsoleHost.h"
#include "engine/KelClasses.h"
#include "engine/KelDisk.h"
#include "engine/Recovery.h"
#include "platform/Drives.h"
#include "platform/Stream.h"
#include "platform/TargetPlace.h"
#include "support/KelMessages.h"
#include "support/KelString.h"
#include "support/KelXLang.h"

#ifndef SNW_VERSION
#define SNW_VERSION "2.0"
#endif

namespace {

const char* kUsage =
    "Usage: snapwell-recover [OPTIONS] SOURCE OUTDIR\n"
    "       snapwell-recover --list [--all]\n"
    "\n"
    "Reads SOURCE as raw sectors, read-only, finds every JPEG and TIFF image by its own\n"
    "structure and writes each one to a new file (img.jpg, img1.jpg, ..., img.tif, ...) in\n"
    "OUTDIR, which is created when it does not exist. Nothing is ever overwritten.\n"
    "\n"
    "SOURCE is a disk image file, a block device (/dev/sdb1, /dev/mmcblk0p1) or a drive\n"
    "letter from --list (E, E: or E:\\).\n"
    "\n"
    "Options:\n"
    "  -s, --size SIZE  card size, for a source that reports no size of its own: one of\n"
    "                   8 MB, 16 MB, 32 MB, 64 MB, 128 MB, 256 MB, 512 MB, 650 MB, 700 MB,\n"
    "                   1 GB, 2 GB, 4 GB, 4.7 GB, 8 GB (the blank may be left out)\n"
    "  -l, --list       list the drives a card can be read from: letter, type, size, label,\n"
    "                   device\n"
    "  -a, --all        with --list: fixed and network drives too\n"
    "  -q, --quiet      print nothing but errors\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "On a terminal a progress line shows the percent done, bytes read, speed, time left and\n"
    "the images found so far. Ctrl-C asks whether to cancel; a confirmed cancel (or SIGTERM)\n"
    "keeps every image written until then.\n"
    "\n"
    "Exit codes:\n"
    "  0  the run ended (whatever the number of images found)\n"
    "  1  the source could not be opened or read\n"
    "  2  usage error\n"
    "  3  the output folder or an output file could not be created or written\n"
    "  4  cancelled\n"
    "  5  OUTDIR lies on the source (the card's own file system, a partition of it, or a\n"
    "     mount of the image): nothing was written\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "snapwell-recover: %s\nTry 'snapwell-recover --help'.\n", message.c_str());
  return cli::kExitUsage;
}

// Item index of the size list for a text such as "4.7 GB" or "4.7gb"; -1 when unknown.
int ParseSize(const std::string& text) {
  auto squash = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string want = squash(text);
  for (int i = 0; i < engine::CardSizeCount; ++i)
    if (squash(engine::CardSizeNames[i]) == want) return i;
  return -1;
}

const char* TypeName(platform::DriveType t) {
  switch (t) {
    case platform::DriveType::NoRoot: return "no root";
    case platform::DriveType::Removable: return "removable";
    case platform::DriveType::Fixed: return "fixed";
    case platform::DriveType::Remote: return "network";
    case platform::DriveType::CdRom: return "cd-rom";
    case platform::DriveType::RamDisk: return "ram disk";
    default: return "unknown";
  }
}

// The drive picker lists every kind of drive but fixed and network drives.
bool PickerShows(platform::DriveType t) {
  return t != platform::DriveType::Fixed && t != platform::DriveType::Remote;
}

int ListDrives(bool all) {
  std::printf("%-6s %-10s %-12s %-12s %s\n", "DRIVE", "TYPE", "SIZE", "LABEL", "DEVICE");
  for (const platform::DriveInfo& d : platform::ListDrives()) {
    if (!all && !PickerShows(d.type)) continue;
    const std::string size = !d.hasMedium ? "no medium" : cli::HumanBytes(d.sizeBytes);
    std::printf("%-6s %-10s %-12s %-12s %s\n", (std::string(1, d.letter) + ":").c_str(), TypeName(d.type),
                size.c_str(), d.label.c_str(), d.devicePath.c_str());
  }
  return cli::kExitOk;
}

// "E", "e:", "E:\" or "E:/" name a drive letter.
char LetterOf(const std::string& s) {
  if (s.empty() || s.size() > 3 || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  if (s.size() >= 2 && s[1] != ':') return 0;
  if (s.size() == 3 && s[2] != '\\' && s[2] != '/') return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

std::string Translate(const char* key) { return Language.Translate(key); }

// Refuses an output folder whose writes would land on the source, before anything is made
// there; warns when the folder has less room than the card. Returns the exit code of a
// refusal, or 0 to go on.
int CheckOutputFolder(engine::TKelDiskAccess& rda, char letter, int sizeIndex, const std::string& outdir,
                      bool quiet) {
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(letter);
  if (drive && !drive->devicePath.empty() &&
      platform::CheckTargetPlace(outdir, drive->devicePath).place == platform::TargetPlace::OnSource) {
    cli::ConsoleMessageBox(Format(Translate("MsgTargetOnSource"), {outdir}), "", IconError, 0, BtnOK);
    return cli::kExitTargetOnSource;
  }
  const int64_t free = platform::FreeBytesAt(outdir);
  const int64_t size = engine::PlannedSourceSize(rda, letter, sizeIndex);
  if (!quiet && free >= 0 && free < size)
    cli::ConsoleMessageBox(
        Format(Translate("MsgLowFreeSpace"), {outdir, cli::HumanBytes(free), cli::HumanBytes(size)}), "",
        IconExclamation, 0, BtnOK);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit must fail like a full disk, with its message and the
  // count of what was written, not end the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  {
    platform::MemoryStream table;
    const std::string text = BuiltInEnglishTable();
    table.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    table.Rewind();
    Language.LoadFromStream(table);
  }
  SetApplicationTitle("snapwell-recover");
  MessageBoxProc = cli::ConsoleMessageBox;

  bool list = false, all = false, quiet = false;
  int sizeIndex = -1;
  std::vector<std::string> args;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
      args.push_back(a);
    } else if (a == "--") {
      optionsDone = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return cli::kExitOk;
    } else if (a == "-V" || a == "--version") {
      std::printf("snapwell-recover %s\n", SNW_VERSION);
      return cli::kExitOk;
    } else if (a == "-l" || a == "--list") {
      list = true;
    } else if (a == "-a" || a == "--all") {
      all = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (a == "-s" || a == "--size" || a.rfind("--size=", 0) == 0) {
      std::string value;
      if (a.rfind("--size=", 0) == 0) {
        value = a.substr(7);
      } else {
        if (i + 1 >= argc) return Usage("option " + a + " needs a size");
        value = argv[++i];
      }
      sizeIndex = ParseSize(value);
      if (sizeIndex < 0) return Usage("unknown card size '" + value + "'");
    } else {
      return Usage("unknown option " + a);
    }
  }
  if (list) {
    if (!args.empty()) return Usage("--list takes no SOURCE or OUTDIR");
    return ListDrives(all);
  }
  if (all) return Usage("--all goes with --list");
  if (args.size() != 2) return Usage(args.size() < 2 ? "SOURCE and OUTDIR are needed" : "too many arguments");
  const std::string& source = args[0];
  const std::string& outdir = args[1];

  // An image or device path becomes a drive of its own; a letter names one already there.
  struct stat st {};
  char letter = LetterOf(source);
  if (letter == 0 || ::stat(source.c_str(), &st) == 0) {
    std::string error;
    letter = platform::RegisterImageDrive(source, &error);
    if (letter == 0) {
      cli::ConsoleMessageBox(Format(Translate("MsgCannotReadDrive"), {source, error}), "", IconError, 0, BtnOK);
      return cli::kExitSourceError;
    }
  }

  engine::TKelDiskAccess rda;
  engine::TKelWindowSearchBuffer searchBuf;
  rda.SetLogicalDrive(letter);
  if (rda.LogicalDrive() != 0 && rda.Geometry.BytesPerSector == 0 && sizeIndex < 0)
    return Usage(source + " reports no size of its own; give the card size with --size");

  if (const int refused = CheckOutputFolder(rda, letter, sizeIndex, outdir, quiet)) return refused;

  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (!std::filesystem::is_directory(outdir)) {
    cli::ConsoleMessageBox(Format(Translate("MsgUnableCreateFolder"), {outdir}), "", IconExclamation, 0, BtnOK);
    return cli::kExitWriteError;
  }

  cli::ConsoleHost host(std::string(1, letter) + ":\\", sizeIndex, outdir, quiet);
  engine::TRecoveryRun run(rda, searchBuf, host);
  host.Attach(&run);
  const engine::TRecoveryResult result = run.RecoverImages();
  host.Detach();
  if (!quiet) std::printf("%s\n", cli::PlainLines(host.FinishLabel()).c_str());
  switch (result.End) {
    case engine::TRecoveryEnd::reCompleted: return cli::kExitOk;
    case engine::TRecoveryEnd::reCancelled: return cli::kExitCancelled;
    case engine::TRecoveryEnd::reWriteFailed: return cli::kExitWriteError;
    case engine::TRecoveryEnd::reDriveUnreadable:
    case engine::TRecoveryEnd::reNoDrive: return cli::kExitSourceError;
  }
  return cli::kExitOk;
}
