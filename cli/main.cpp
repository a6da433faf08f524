// snapwell-recover: recovers the photos and videos of a card, block device or disk image
// into a folder, with the same run as the desktop wizard.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/ConsoleHost.h"
#include "cli/ImageCopy.h"
#include "diskservice/DiskService.h"
#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "engine/SearchBuffer.h"
#include "engine/TargetFolder.h"
#include "engine/formats/Registry.h"
#include "platform/Drives.h"
#include "platform/Stream.h"
#include "platform/TargetPlace.h"
#include "platform/Text.h"
#include "support/Language.h"
#include "support/MessageBox.h"
#include "support/Strings.h"

#ifndef SNW_VERSION
// Default for a build that defines no version. It is shown by --version and handed to the run as
// its program version.
#define SNW_VERSION "2.0"
#endif

namespace {

// The help before and after the options.
const char* kUsageHead =
    "Usage: snapwell-recover [OPTIONS] SOURCE OUTDIR\n"
    "       snapwell-recover --image-to FILE [OPTIONS] SOURCE [OUTDIR]\n"
    "       snapwell-recover --list [--all]\n"
    "\n"
    "Reads SOURCE as raw sectors, read-only, finds every photo and video by its own\n"
    "structure and writes each one to a new file in OUTDIR, which is created when it does\n"
    "not exist. Each file takes the first free name of img.jpg, img1.jpg, img2.jpg, ... (and\n"
    "img.tif, img.dng, img.heic, img.mp4, ... by its kind); nothing is ever overwritten.\n"
    "\n"
    "SOURCE is a disk image file, a block device (/dev/sdb1, /dev/mmcblk0p1) or a drive\n"
    "letter from --list (E, E: or E:\\). A single letter is always a drive letter: write\n"
    "./E for a file of that name.\n"
    "\n"
    "Sizes: a JPEG is carved up to 64 MiB; a video (MP4, MOV, 3GP, AVI, MPG, MTS), HEIC, AVIF\n"
    "and CR3 up to 64 GiB; a WebP up to the 4 GiB its header can give; a TIFF and any other\n"
    "file up to 1 GiB. A file that would be larger (a JPEG whose end marker is lost, a TIFF\n"
    "claiming strips far away) is cut there and kept as a short file, and the search goes on\n"
    "right after its start. A JPEG header (its marker segments\n"
    "before the scan data) longer than 1 MiB is not taken for one.\n"
    "A file whose structure claims bytes that hold the start of another file at a sector\n"
    "boundary (one its structure does not point at) ends there and is kept short. An RW2\n"
    "file's raw data has no byte count: it ends at the next file start at a sector boundary,\n"
    "or at the end of SOURCE.\n"
    "\n"
    "Broken photos: every JPEG written is checked down to its coded data. One whose data\n"
    "breaks before its end (overwritten, or in pieces) is cut at the last 512-byte sector\n"
    "before the break, kept, named short on standard error, and the search goes on from\n"
    "there. After the pass its missing pieces are looked for near the break (up to 8 MiB\n"
    "after it, or before the photo) and put together, up to three pieces, where the whole\n"
    "photo then checks complete; it replaces the short file under the same name.\n"
    "\n"
    "Options:\n";

const char* kUsageTail =
    "\n"
    "On a terminal a progress line shows the percent done, bytes read, speed, time left and\n"
    "the images found so far. Ctrl-C asks whether to cancel; a confirmed cancel (or SIGTERM)\n"
    "keeps every image written whole until then.\n"
    "\n"
    "Exit codes:\n"
    "  0  the run ended (whatever the number of images found)\n"
    "  1  the source could not be opened or read (or it vanished or shrank during the run)\n"
    "  2  usage error\n"
    "  3  the output folder, an output file or standard output could not be created or\n"
    "     written\n"
    "  4  cancelled\n"
    "  5  OUTDIR (or the --image-to FILE) lies on the source (the card's own file system, a\n"
    "     partition of it, or a mount of the image): nothing was written\n";

struct Options {
  bool list = false, all = false, quiet = false, keepPartial = false, report = true, noJoin = false, noFs = false;
  std::string commandLine;
  engine::RunOptions::ResumeMode resume = engine::RunOptions::ResumeMode::rsAsk;
  bool sortByDate = false, nameByDate = false;
  int64_t minSize = 0;
  int32_t minWidth = 0, minHeight = 0;
  int sizeIndex = -1;
  uint32_t kinds = engine::formats::AllKinds;
  std::string source, outdir;
  std::string imageTo;  // --image-to FILE
};

// Returned by the steps below when the program should continue. It cannot be 0, because --help and
// --version end the program with kExitOk, and it lies outside the exit codes listed in the help.
constexpr int kGoOn = -1;

// errno of a write to standard output that failed before the final flush (a text longer
// than the stream's buffer is written out on the way).
int gStdoutErrno = 0;

// Returns the exit code, so a caller can report and leave in one return statement. The message
// often quotes an argument as typed, hence Printable before it reaches the terminal.
int Usage(const std::string& message) {
  std::fprintf(stderr, "snapwell-recover: %s\nTry 'snapwell-recover --help'.\n", cli::Printable(message).c_str());
  return cli::kExitUsage;
}

std::string Translate(const char* key) { return Language.Translate(key); }

// Hands the text on as it comes: callers put user-supplied names through Printable before they
// build the message.
void Error(const std::string& text) { cli::ConsoleMessageBox(text, "", IconError, 0, BtnOK); }

// Item index of the size list for a text such as "4.7 GB" or "4.7gb"; -1 when unknown.
int ParseSize(const std::string& text) {
  // Both sides lose their blanks and go to upper case before the comparison, so "4.7gb" and "4.7
  // GB" both become "4.7GB". The match is on text, not on value: "4096 MB" does not find "4 GB".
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

// A byte count: digits with an optional K, M or G (powers of 1024, "KiB" and "kB" alike).
bool ParseBytes(const std::string& text, int64_t& bytes) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 15) return false;
  // Whatever follows the digits has to be a known unit as a whole. For "1.5M" the digits stop at
  // the point, the unit becomes ".5M", and the text is refused rather than read as 1.
  std::string unit = text.substr(digits);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int shift = 0;
  if (unit == "K" || unit == "KB" || unit == "KIB") shift = 10;
  else if (unit == "M" || unit == "MB" || unit == "MIB") shift = 20;
  else if (unit == "G" || unit == "GB" || unit == "GIB") shift = 30;
  else if (!unit.empty() && unit != "B") return false;
  bytes = std::stoll(text.substr(0, digits)) << shift;
  return true;
}

// "640x480" (x, X or the sign ×).
bool ParsePixels(const std::string& text, int32_t& width, int32_t& height) {
  // Both spellings of the separator are rewritten to a small x first, so the rest handles one
  // form. The replacement contains neither searched text, so the inner loop ends. "640X480"
  // becomes "640x480", with the x at index 3, a width of 640 and a height of 480.
  std::string s = text;
  for (const std::string sep : {"\xC3\x97", "X"})
    for (size_t at; (at = s.find(sep)) != std::string::npos;) s.replace(at, sep.size(), "x");
  const size_t x = s.find('x');
  // Refuses a missing separator and an empty side, such as "x480" or "640x". At most nine digits a
  // side keeps the largest value, 999999999, within int32_t, so stoi below cannot throw.
  if (x == std::string::npos || x == 0 || x + 1 >= s.size() || x > 9 || s.size() - x - 1 > 9) return false;
  const std::string w = s.substr(0, x), h = s.substr(x + 1);
  // Also catches a second separator: "1x2x3" splits at the first x, and the height "2x3" fails on
  // its x. Width and height are written only after both parts pass, so a refused text leaves the
  // caller's values alone.
  for (const std::string& part : {w, h})
    for (char c : part)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  width = std::stoi(w);
  height = std::stoi(h);
  return true;
}

const std::string& UsageText();

// Where each option's help begins, and how wide the generated parts of it run.
constexpr size_t kHelpColumn = 19;
constexpr size_t kHelpWidth = 88;

// The words of text in lines of at most width columns.
std::string Wrap(const std::string& text, size_t width) {
  std::string out, line;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    from = to + 1;
  }
  return out + line;
}

// The --kinds help, from the kind groups of the format rules.
std::string KindsHelp() {
  std::string list;
  for (const engine::formats::KindGroupName& g : engine::formats::KindGroups) {
    list += (list.empty() ? "" : ", ") + std::string(g.Name);
    if (*g.Holds) list += " (" + std::string(g.Holds) + ")";
  }
  return "kinds to recover, comma-separated (default: all of them):\n" +
         Wrap(list + ". A file of a kind left out is passed over whole, what it holds included",
              kHelpWidth - kHelpColumn);
}

int TakeResumeMode(Options& o, engine::RunOptions::ResumeMode mode) {
  if (o.resume != engine::RunOptions::ResumeMode::rsAsk) return Usage("--resume and --restart exclude each other");
  o.resume = mode;
  return kGoOn;
}

int TakeDate(const char* option, const char* arg, bool& flag) {
  if (std::string(arg) != "date") return Usage(std::string(option) + " takes 'date', not '" + arg + "'");
  flag = true;
  return kGoOn;
}

// One option of the command line: its names, its help (in the order of --help; lines after
// the first go under it) and what it does with the options, kGoOn or the exit code when
// there is nothing more to do.
struct OptionRow {
  const char* name;           // the long name, without its dashes
  char letter = 0;            // the short name, 0 for none
  const char* arg = nullptr;  // the argument as the help names it, null for none
  const char* needs = "";     // what the error for a missing argument asks for
  std::string help;
  int (*take)(Options& o, const char* arg) = nullptr;
};

const OptionRow kOptions[] = {
    {.name = "size",
     .letter = 's',
     .arg = "SIZE",
     .needs = "a size",
     .help = "card size, for a source that reports no size of its own: one of\n"
             "8 MB, 16 MB, 32 MB, 64 MB, 128 MB, 256 MB, 512 MB, 650 MB, 700 MB,\n"
             "1 GB, 2 GB, 4 GB, 4.7 GB, 8 GB (the blank may be left out)",
     .take =
         [](Options& o, const char* arg) {
           o.sizeIndex = ParseSize(arg);
           return o.sizeIndex < 0 ? Usage("unknown card size '" + std::string(arg) + "'") : kGoOn;
         }},
    {.name = "kinds",
     .letter = 'k',
     .arg = "LIST",
     .needs = "a list of kinds",
     .help = KindsHelp(),
     .take =
         [](Options& o, const char* arg) {
           std::string bad;
           if (engine::formats::ParseKinds(arg, o.kinds, &bad)) return kGoOn;
           return Usage("unknown kind '" + bad + "' (one of " + engine::formats::KindsText(engine::formats::AllKinds) +
                        ")");
         }},
    {.name = "no-report",
     .help = "write no report.xml and report.csv into OUTDIR (by default each run\n"
             "lists every file found there: name, kind, size, offset on SOURCE,\n"
             "byte runs and SHA-256, the XML in the Digital Forensics XML form)",
     .take =
         [](Options& o, const char*) {
           o.report = false;
           return kGoOn;
         }},
    {.name = "resume",
     .help = "go on from where an earlier run from SOURCE into OUTDIR was\n"
             "interrupted (cancelled, killed, the source lost): the journal it left\n"
             "in OUTDIR (.snapwell-run) lists every file it wrote; the run goes on\n"
             "after the last whole one and counts them. Without --resume or\n"
             "--restart a terminal is asked, and without one the run goes on. A\n"
             "journal that is damaged or from another source is not used",
     .take = [](Options& o, const char*) { return TakeResumeMode(o, engine::RunOptions::ResumeMode::rsResume); }},
    {.name = "restart",
     .help = "start again from the beginning, whatever journal OUTDIR holds",
     .take = [](Options& o, const char*) { return TakeResumeMode(o, engine::RunOptions::ResumeMode::rsRestart); }},
    {.name = "sort",
     .arg = "date",
     .needs = "'date'",
     .help = "put each file into YYYY/MM-DD/ by its own capture time (Exif\n"
             "DateTimeOriginal in JPEG, TIFF and raw files, the movie header's\n"
             "creation time in ISO media); files without one go into undated/",
     .take = [](Options& o, const char* arg) { return TakeDate("--sort", arg, o.sortByDate); }},
    {.name = "name",
     .arg = "date",
     .needs = "'date'",
     .help = "name each file YYYY-MM-DD_hhmmss.ext by its capture time (a name\n"
             "that is taken gets -1, -2, ... added); files without one keep img*.*",
     .take = [](Options& o, const char* arg) { return TakeDate("--name", arg, o.nameByDate); }},
    {.name = "min-size",
     .arg = "BYTES",
     .needs = "a number of bytes",
     .help = "do not keep files smaller than BYTES (K, M, G: KiB, MiB, GiB)",
     .take =
         [](Options& o, const char* arg) {
           if (ParseBytes(arg, o.minSize)) return kGoOn;
           return Usage("--min-size needs a number of bytes, not '" + std::string(arg) + "'");
         }},
    {.name = "min-pixels",
     .arg = "WIDTHxHEIGHT",
     .needs = "WIDTHxHEIGHT",
     .help = "do not keep images narrower or lower than that, where the image\n"
             "gives its size. Files left out are counted and listed in the report",
     .take =
         [](Options& o, const char* arg) {
           if (ParsePixels(arg, o.minWidth, o.minHeight)) return kGoOn;
           return Usage("--min-pixels needs WIDTHxHEIGHT, not '" + std::string(arg) + "'");
         }},
    {.name = "keep-partial",
     .help = "keep an image whose copy did not finish (cancelled, source lost,\n"
             "target full) as NAME.partial; without it such a file is removed.\n"
             "Either way it is not counted",
     .take =
         [](Options& o, const char*) {
           o.keepPartial = true;
           return kGoOn;
         }},
    {.name = "no-join",
     .help = "leave broken photos short: no search for their missing pieces",
     .take =
         [](Options& o, const char*) {
           o.noJoin = true;
           return kGoOn;
         }},
    {.name = "no-fs",
     .help = "do not read the card's file system: no files taken whole under their\n"
             "own names and folders (by default every photo and video it still\n"
             "lists, fragmented or not, goes to its folder under OUTDIR), carving only",
     .take =
         [](Options& o, const char*) {
           o.noFs = true;
           return kGoOn;
         }},
    {.name = "image-to",
     .letter = 'i',
     .arg = "FILE",
     .needs = "a FILE",
     .help = "first copy SOURCE, read-only, into the image file FILE, then recover\n"
             "from the image into OUTDIR (without OUTDIR: only the copy). A first\n"
             "pass reads in large steps and skips what fails; later passes retry\n"
             "the skipped areas in smaller steps, down to single sectors.\n"
             "Unreadable sectors stay zero. FILE.map records every pass in the\n"
             "mapfile format of GNU ddrescue: the same command goes on where an\n"
             "interrupted copy stopped. FILE may not lie on SOURCE",
     .take =
         [](Options& o, const char* arg) {
           o.imageTo = arg;
           return o.imageTo.empty() ? Usage("--image-to needs a FILE") : kGoOn;
         }},
    {.name = "list",
     .letter = 'l',
     .help = "list the drives a card can be read from: letter, type, size, label,\n"
             "device",
     .take =
         [](Options& o, const char*) {
           o.list = true;
           return kGoOn;
         }},
    {.name = "all",
     .letter = 'a',
     .help = "with --list: fixed and network drives too",
     .take =
         [](Options& o, const char*) {
           o.all = true;
           return kGoOn;
         }},
    {.name = "quiet",
     .letter = 'q',
     .help = "print nothing but errors",
     .take =
         [](Options& o, const char*) {
           o.quiet = true;
           return kGoOn;
         }},
    {.name = "help",
     .letter = 'h',
     .help = "show this help and exit",
     .take = [](Options&, const char*) -> int {
       if (std::fputs(UsageText().c_str(), stdout) == EOF) gStdoutErrno = errno;
       return cli::kExitOk;
     }},
    {.name = "version",
     .letter = 'V',
     .help = "show the version and exit",
     .take = [](Options&, const char*) -> int {
       std::printf("snapwell-recover %s\n", SNW_VERSION);
       return cli::kExitOk;
     }},
};

// What getopt_long returns for an option: its letter, or a number past every character.
int KeyOf(const OptionRow& row) { return row.letter ? row.letter : 1000 + static_cast<int>(&row - kOptions); }

const OptionRow* RowOf(int key) {
  for (const OptionRow& row : kOptions)
    if (KeyOf(row) == key) return &row;
  return nullptr;
}

const std::string& UsageText() {
  static const std::string text = [] {
    std::string t = kUsageHead;
    for (const OptionRow& row : kOptions) {
      std::string head = std::string("  ") + (row.letter ? std::string("-") + row.letter + ", " : "    ") + "--" +
                         row.name + (row.arg ? std::string(" ") + row.arg : "");
      head += head.size() < kHelpColumn ? std::string(kHelpColumn - head.size(), ' ')
                                        : "\n" + std::string(kHelpColumn, ' ');
      std::string help = row.help;
      for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 1 + kHelpColumn)
        help.insert(at + 1, kHelpColumn, ' ');
      t += head + help + "\n";
    }
    return t + kUsageTail;
  }();
  return text;
}

// The command line, with the conventions of getopt_long: "-s8MB", "-qs 8MB", "--size=8MB",
// options before and after the operands, "--" ending the options. kGoOn, or the exit code
// when there is nothing more to do (help, version, a usage error).
int ParseOptions(int argc, char** argv, Options& o) {
  std::vector<option> longOptions;
  std::string shortOptions = ":";
  for (const OptionRow& row : kOptions) {
    longOptions.push_back({row.name, row.arg ? required_argument : no_argument, nullptr, KeyOf(row)});
    if (row.letter) shortOptions += std::string(1, row.letter) + (row.arg ? ":" : "");
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
    // The argument getopt_long has just passed: the long option in question, when it is one.
    const std::string given = argv[optind - 1];
    const bool isLong = given.rfind("--", 0) == 0;
    if (const OptionRow* row = c == ':' ? RowOf(optopt) : RowOf(c)) {
      if (c == ':')
        return Usage(std::string("option ") +
                     (isLong ? std::string("--") + row->name : std::string("-") + row->letter) + " needs " +
                     row->needs);
      if (const int code = row->take(o, optarg); code != kGoOn) return code;
      continue;
    }
    if (optopt == 0) return Usage("unknown option " + given);
    if (isLong && given.find('=') != std::string::npos)
      return Usage("option " + given.substr(0, given.find('=')) + " takes no value");
    return Usage(std::string("unknown option -") + static_cast<char>(optopt));
  }
  const int operands = argc - optind;
  if (o.list) return operands == 0 ? kGoOn : Usage("--list takes no SOURCE or OUTDIR");
  if (o.all) return Usage("--all goes with --list");
  if (!o.imageTo.empty() && operands == 1) {
    o.source = argv[optind];
    return o.source.empty() ? Usage("SOURCE is empty") : kGoOn;
  }
  if (operands != 2) return Usage(operands < 2 ? "SOURCE and OUTDIR are needed" : "too many arguments");
  o.source = argv[optind];
  o.outdir = argv[optind + 1];
  if (o.source.empty() || o.outdir.empty()) return Usage(o.source.empty() ? "SOURCE is empty" : "OUTDIR is empty");
  return kGoOn;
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
bool PickerShows(platform::DriveType t) { return t != platform::DriveType::Fixed && t != platform::DriveType::Remote; }

// The heading and the rows share the same column widths, so change both together. The size column
// tests its cases in order: no medium, then no permission, then any other open error as "-", and a
// size only when none applies. With a locked but empty card reader, "no medium" therefore wins
// over "no access".
int ListDrives(bool all) {
  std::printf("%-6s %-10s %-12s %-12s %s\n", "DRIVE", "TYPE", "SIZE", "LABEL", "DEVICE");
  for (const platform::DriveInfo& d : platform::ListDrives()) {
    // Filters fixed and network drives unless --all is given; a drive of unknown type stays in the
    // list.
    if (!all && !PickerShows(d.type)) continue;
    // A drive that cannot be opened has no size to show, only why.
    const std::string size = !d.hasMedium || d.openError == ENOMEDIUM        ? "no medium"
                             : d.openError == EACCES || d.openError == EPERM ? "no access"
                             : d.openError != 0                              ? "-"
                                                                             : cli::HumanBytes(d.sizeBytes);
    // A drive without a letter still gets its row, with "-" in place of the letter; its device
    // path in the last column can be used as SOURCE.
    const std::string drive = d.letter ? std::string(1, d.letter) + ":" : "-";
    // A label comes from the card itself: nothing in it reaches the terminal as a control.
    std::printf("%-6s %-10s %-12s %-12s %s\n", drive.c_str(), TypeName(d.type), size.c_str(),
                cli::Printable(d.label).c_str(), cli::Printable(d.devicePath).c_str());
  }
  // An empty list is no error: the heading stands alone and the code is still success.
  return cli::kExitOk;
}

// Refuses an output folder whose writes would land on the source, before anything is made
// there; warns when the folder has less room than the card. Returns the exit code of a
// refusal, or 0 to go on.
int CheckOutputFolder(engine::DriveReader& rda, char letter, int sizeIndex, const std::string& outdir, bool quiet) {
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(letter);
  if (drive && !drive->devicePath.empty() &&
      platform::CheckTargetPlace(outdir, drive->devicePath).place == platform::TargetPlace::OnSource) {
    cli::ConsoleMessageBox(Format(Translate("MsgTargetOnSource"), {cli::Printable(outdir)}), "", IconError, 0, BtnOK);
    return cli::kExitTargetOnSource;
  }
  const int64_t free = platform::FreeBytesAt(outdir);
  const int64_t size = engine::PlannedSourceSize(rda, letter, sizeIndex);
  if (!quiet && free >= 0 && free < size)
    cli::ConsoleMessageBox(
        Format(Translate("MsgLowFreeSpace"), {cli::Printable(outdir), cli::HumanBytes(free), cli::HumanBytes(size)}),
        "", IconExclamation, 0, BtnOK);
  return 0;
}

// A source this user may not open: asks the disk service to open it read-only, first without
// a prompt, then (on a terminal only) with the administrator's password. kGoOn when the
// reader can now read it, else the exit code after a message that names the fix.
int OpenThroughDiskService(const Options& o, engine::DriveReader& rda) {
  using diskservice::ServiceAccess;
  const char letter = rda.LogicalDrive();
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(letter);
  const std::string device = drive ? drive->devicePath : o.source;
  const std::string name = cli::Printable(o.source);
  const int refused = rda.LastOpenError();
  std::string detail;
  ServiceAccess access = diskservice::RequestSourceAccess(device, false, &detail);
  if (access == ServiceAccess::NeedsPassword) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
      Error(Format(Translate("MsgCardPasswordNoTerminal"), {name}));
      return cli::kExitSourceError;
    }
    cli::ConsoleMessageBox(Translate("MsgCardNeedsPassword"), "", IconNone, 0, BtnOK);
    access = diskservice::RequestSourceAccess(device, true, &detail);
  }
  switch (access) {
    case ServiceAccess::Granted:
      rda.SetLogicalDrive(letter);
      if (rda.LastOpenError() == 0) return kGoOn;
      detail = std::strerror(rda.LastOpenError());
      break;
    case ServiceAccess::NeedsPassword:  // a prompt was allowed, and no agent could ask
      Error(Format(Translate("MsgCardNoPasswordAgent"), {name}));
      return cli::kExitSourceError;
    case ServiceAccess::Dismissed:
      Error(Format(Translate("MsgCardPasswordDismissed"), {name}));
      return cli::kExitSourceError;
    case ServiceAccess::NotAllowed:
    case ServiceAccess::NoService:
      Error(Format(Translate("MsgCannotReadDrive"), {name, std::strerror(refused)}) + "\r\n" +
            Format(Translate(diskservice::OutcomeMessageKey(access)), {name}));
      return cli::kExitSourceError;
    case ServiceAccess::NotListed:
    case ServiceAccess::Failed:
      // The service cannot help with this source (an image file, say): the refusal stands.
      detail = std::strerror(refused);
      break;
  }
  Error(Format(Translate("MsgCannotReadDrive"), {name, cli::Printable(detail)}));
  return cli::kExitSourceError;
}

// Selects SOURCE in the reader: a drive letter, or an image or device path registered as a
// drive of its own. A path that exists wins over a letter only when it holds a slash or is
// more than one letter, so a folder "D" in the working folder does not hide drive D.
int SelectSource(const Options& o, engine::DriveReader& rda) {
  char letter = platform::ParseDriveLetter(o.source);
  struct stat st {};
  const bool pathWins = o.source.find('/') != std::string::npos || o.source.size() > 1;
  if (letter == 0 || (pathWins && ::stat(o.source.c_str(), &st) == 0)) {
    std::string error;
    letter = platform::RegisterImageDrive(o.source, &error);
    if (letter == 0) {
      Error(Format(Translate("MsgCannotReadDrive"), {cli::Printable(o.source), cli::Printable(error)}));
      return cli::kExitSourceError;
    }
  }
  rda.SetLogicalDrive(letter);
  if (rda.LogicalDrive() == 0) {
    Error(Format(Translate("MsgCannotReadDrive"), {std::string(1, letter) + ":", "there is no such drive"}));
    return cli::kExitSourceError;
  }
  if (rda.LastOpenError() == EACCES || rda.LastOpenError() == EPERM) {
    if (const int code = OpenThroughDiskService(o, rda); code != kGoOn) return code;
  }
  // A drive that cannot be opened has no size either: say why, not that --size is missing.
  if (rda.Geometry.BytesPerSector == 0 && rda.LastOpenError() != 0) {
    Error(Format(Translate("MsgCannotReadDrive"), {cli::Printable(o.source), std::strerror(rda.LastOpenError())}));
    return cli::kExitSourceError;
  }
  if (rda.Geometry.BytesPerSector == 0 && o.sizeIndex < 0)
    return Usage(o.source + " reports no size of its own; give the card size with --size");
  if (rda.Geometry.BytesPerSector != 0 && o.sizeIndex >= 0 && !o.quiet)
    cli::ConsoleMessageBox("--size is ignored: " + cli::Printable(o.source) + " has a size of its own (" +
                               cli::HumanBytes(rda.Geometry.TotalBytes) + ")",
                           "", IconExclamation, 0, BtnOK);
  return kGoOn;
}

// Makes OUTDIR with every missing parent. Every file-system call here reports its error
// instead of raising it: a folder that cannot be searched, a link loop or an overlong name
// is an answer to give the user.
int MakeOutdir(const std::string& outdir) {
  // Two separate error codes, because the verdict comes from the second call: whatever
  // create_directories reports, an existing directory at the end is success. If there is none, the
  // error from creating is preferred, as it usually lies closer to the cause.
  std::error_code made, looked;
  std::filesystem::create_directories(outdir, made);
  if (std::filesystem::is_directory(outdir, looked)) return kGoOn;
  std::error_code why = made ? made : looked;
  // Neither call needs to report an error when the path exists as something else, such as a plain
  // file, so a reason is supplied and the message never ends with "Success".
  if (!why) why = std::make_error_code(std::errc::not_a_directory);
  Error(Format(Translate("MsgUnableCreateFolder"), {cli::Printable(outdir)}) + "\r\n" + why.message());
  return cli::kExitWriteError;
}

int ExitCodeOf(engine::RecoveryEnd end) {
  switch (end) {
    case engine::RecoveryEnd::reCompleted: return cli::kExitOk;
    case engine::RecoveryEnd::reCancelled: return cli::kExitCancelled;
    case engine::RecoveryEnd::reWriteFailed: return cli::kExitWriteError;
    case engine::RecoveryEnd::reDriveUnreadable:
    case engine::RecoveryEnd::reNoDrive: return cli::kExitSourceError;
  }
  return cli::kExitOk;
}

// The path of SOURCE for a copy: a drive letter's device, or the path itself.
std::string SourcePath(const std::string& source) {
  const char letter = platform::ParseDriveLetter(source);
  struct stat st {};
  const bool pathWins = source.find('/') != std::string::npos || source.size() > 1;
  if (letter == 0 || (pathWins && ::stat(source.c_str(), &st) == 0)) return source;
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(letter);
  return drive ? drive->devicePath : std::string();
}

// Declared ahead because the two functions call each other: Recover hands an --image-to run over,
// and ImageThenRecover calls back for the second step.
int Recover(Options o);

// --image-to: the copy first; then, with OUTDIR, the run over the image.
int ImageThenRecover(Options o) {
  // The copy works on a path, not on a letter, so a drive letter is resolved to its device here.
  // SelectSource is not involved until the image itself is opened.
  const std::string device = SourcePath(o.source);
  if (device.empty()) {
    Error(Format(Translate("MsgCannotReadDrive"), {cli::Printable(o.source), "there is no such drive"}));
    return cli::kExitSourceError;
  }
  // The run writes beside the image, never onto the card it came from.
  if (!o.outdir.empty() && platform::CheckTargetPlace(o.outdir, device).place == platform::TargetPlace::OnSource) {
    cli::ConsoleMessageBox(Format(Translate("MsgTargetOnSource"), {cli::Printable(o.outdir)}), "", IconError, 0, BtnOK);
    return cli::kExitTargetOnSource;
  }
  // Stops here when the copy failed or was cancelled, so recovery never runs over a half-made
  // image, and also when only the copy was wanted.
  if (const int code = cli::CopyToImage(device, o.imageTo, o.quiet); code != cli::kExitOk || o.outdir.empty())
    return code;
  // A bare name gets "./" in front, because SelectSource reads a single letter as a drive: an
  // image called "E" becomes "./E", whose slash makes the path win.
  o.source = o.imageTo.find('/') == std::string::npos ? "./" + o.imageTo : o.imageTo;
  // Clearing this is what ends the mutual calls; with it still set, Recover would come straight
  // back here and copy again.
  o.imageTo.clear();
  // The card size was meant for the original source. The image file has a size of its own, and
  // keeping the index would only bring up the warning that --size is ignored.
  o.sizeIndex = -1;
  return Recover(o);
}

int Recover(Options o) {
  if (!o.imageTo.empty()) return ImageThenRecover(o);
  engine::DriveReader rda;
  engine::WindowSearchBuffer searchBuf;
  if (const int code = SelectSource(o, rda); code != kGoOn) return code;
  if (const int refused = CheckOutputFolder(rda, rda.LogicalDrive(), o.sizeIndex, o.outdir, o.quiet)) return refused;
  // A link named as OUTDIR is the user's choice; one put there once the run began is not.
  const bool outdirLink = engine::TargetFolder::NamesLink(o.outdir);
  if (const int code = MakeOutdir(o.outdir); code != kGoOn) return code;

  cli::ConsoleHost host(std::string(1, rda.LogicalDrive()) + ":\\", o.sizeIndex, o.outdir, o.quiet, o.keepPartial);
  engine::RecoveryRun run(rda, searchBuf, host);
  run.SetKinds(o.kinds);
  run.SetJoinJpegs(!o.noJoin);
  run.Options().FileSystemFiles = !o.noFs;
  run.Options().Report = o.report;
  run.Options().Journal = true;
  run.Options().Resume = o.resume;
  run.Options().SortByDate = o.sortByDate;
  run.Options().NameByDate = o.nameByDate;
  run.Options().MinSize = o.minSize;
  run.Options().MinWidth = o.minWidth;
  run.Options().MinHeight = o.minHeight;
  run.Options().ProgramName = "snapwell-recover";
  run.Options().ProgramVersion = SNW_VERSION;
  run.Options().CommandLine = o.commandLine;
  run.Options().FollowTargetLink = outdirLink;
  host.Attach(&run);
  engine::RecoveryResult result;
  try {
    result = run.RecoverImages();
  } catch (const std::bad_alloc&) {
    host.Detach();
    Error("out of memory: the run cannot go on");
    return cli::kExitSourceError;
  }
  host.Detach();
  if (!o.quiet) std::printf("%s\n", cli::PlainLines(host.FinishLabel()).c_str());
  // Files left out for want of room are output that could not be written.
  if (result.End == engine::RecoveryEnd::reCompleted && result.NotWritten > 0) return cli::kExitWriteError;
  return ExitCodeOf(result.End);
}

// A result that could not be printed is no success: the exit code says so.
int CheckStandardOutput(int code) {
  // Reset so that a value left by earlier calls is not mistaken for the flush's own error. When
  // the flush sets none, the errno saved from the help text is used instead.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno != 0 ? errno : gStdoutErrno;
  // Both tests are needed: the flush can succeed with nothing left to write although an earlier
  // write failed, and then only the stream's error flag remembers it.
  if (flushed && !std::ferror(stdout)) return code;
  // The plain "write error" covers an earlier printf that failed, because only the help text saves
  // its errno.
  std::fprintf(stderr, "snapwell-recover: error: cannot write to standard output: %s\n",
               err != 0 ? std::strerror(err) : "write error");
  // An earlier failure keeps its own code: a cancelled run stays cancelled even if its summary
  // could not be printed. Only success is turned into a write error.
  return code == cli::kExitOk ? cli::kExitWriteError : code;
}

// Puts the built-in table through a memory stream, as the loader reads from streams. The write
// leaves the position at the end, so without Rewind the loader would start behind the text.
// Translate depends on this, so it runs before the options are handled.
void LoadLanguage() {
  platform::MemoryStream table;
  const std::string text = BuiltInEnglishTable();
  table.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  table.Rewind();
  Language.LoadFromStream(table);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit must fail like a full disk, with its message and the
  // count of what was written, not end the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  LoadLanguage();
  SetApplicationTitle("snapwell-recover");
  // Set before the source is touched, so message boxes raised through this hook come out on the
  // console, in the same form as those the functions above show directly.
  MessageBoxProc = cli::ConsoleMessageBox;
  diskservice::UseServiceFacts();

  Options options;
  // Joined with single blanks and without quoting, program name included. It is a record for the
  // run's output: an argument that contains blanks cannot be told apart from two.
  for (int i = 0; i < argc; ++i) options.commandLine += (i ? " " : "") + std::string(argv[i]);
  int code = ParseOptions(argc, argv, options);
  if (code == kGoOn) code = options.list ? ListDrives(options.all) : Recover(options);
  // Every path passes through here, --help, --version and --list included, so lost output is
  // noticed for them as well. kGoOn has been replaced by a real exit code at this point.
  return CheckStandardOutput(code);
}
