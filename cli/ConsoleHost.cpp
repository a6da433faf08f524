/*
 * Connects a recovery run to a terminal: messages, questions and a progress line go to standard
 * error, and signals can stop the run. The signal handlers only set flags; Pump, which Attach
 * installs as the message pump, acts on them in normal context and redraws the progress. Attach
 * must come before the run and Detach after it, while both the host and the run still exist.
 * Notices first clear the progress line, and paths pass through Printable so that control
 * characters in a name cannot act on the terminal. Where nobody can answer, questions get a fixed
 * answer instead of blocking.
 */
#include "cli/ConsoleHost.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "support/Language.h"
#include "support/Paths.h"

namespace cli {

namespace {

// A handler may interrupt any code, so it touches nothing but these flags. They belong to the
// process, not to a host, so only one host can be attached at a time.
volatile sig_atomic_t gInterrupts = 0;
volatile sig_atomic_t gTerminate = 0;

extern "C" void OnInterrupt(int) { gInterrupts = gInterrupts + 1; }
extern "C" void OnTerminate(int) { gTerminate = 1; }

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a second Ctrl-C interrupts the question's read
  sigaction(sig, &sa, nullptr);
}

using platform::NowNs;

// Questions are written to standard error and answered on standard input, so both must be
// terminals. Standard output may be redirected.
bool Interactive() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

// 125 gives "2:05" and 3725 gives "1:02:05"; the hours appear only from 3600 seconds on.
std::string Clock(int64_t seconds) {
  char buf[32];
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return buf;
}

}  // namespace

// Turns a lone CR and a CR LF pair alike into one line feed: "a\r\nb\rc" becomes "a\nb\nc".
std::string PlainLines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

bool IsControl(const std::string& s, size_t i, size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x20 || c == 0x7F) return true;
  if (c == 0xC2 && i + 1 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    len = 2;
    return d >= 0x80 && d <= 0x9F;
  }
  return false;
}

// Escapes like Printable, but keeps line breaks.
std::string PrintableLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out += Printable(text.substr(start, nl - start)) + "\n";
  return out + Printable(text.substr(start));
}

}  // namespace

// Writes each byte of a control character as \xNN, so an escape byte becomes the four characters
// \x1B. Line breaks are escaped too, which keeps a file name on one line; other UTF-8 text passes
// unchanged.
std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    if (!IsControl(text, i, len)) {
      out += text[i++];
      continue;
    }
    for (size_t k = 0; k < len; ++k) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[i + k]));
      out += buf;
    }
    i += len;
  }
  return out;
}

std::string HumanBytes(int64_t bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  // Stops at TiB, so larger sizes only get larger numbers. 1536 gives "1.5 KiB"; 1048575 stays
  // below the step to MiB and rounds to "1024.0 KiB".
  while (v >= 1024.0 && u < 4) {
    v /= 1024.0;
    ++u;
  }
  char buf[32];
  if (u == 0) std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  else std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

int32_t ConsoleMessageBox(const std::string& text, const std::string&, int icon, int defaultIndex,
                          const MsgButtons& buttons) {
  // The answer when none is given: the default button, the first one if the index is out of range,
  // or ModalCancel without buttons.
  const int32_t fallback = buttons.empty() ? ModalCancel
                           : (defaultIndex >= 0 && defaultIndex < static_cast<int>(buttons.size()))
                               ? buttons[static_cast<size_t>(defaultIndex)].ModalResult
                               : buttons[0].ModalResult;
  // PlainLines has to run first; otherwise a CR would still be there to be escaped and would show
  // as \x0D.
  const std::string body = PrintableLines(PlainLines(text));
  if (icon != IconQuestion || buttons.size() < 2 || !Interactive()) {
    const char* kind = icon == IconError ? "error: " : icon == IconExclamation ? "warning: " : "";
    std::fprintf(stderr, "snapwell-recover: %s%s\n", kind, body.c_str());
    return fallback;
  }
  // A question on the terminal: "text [y/N] ", letters taken from the buttons' captions.
  std::string choices;
  // The default's letter is the capital one: captions Yes and No with defaultIndex 1 give "y/N".
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (i) choices += '/';
    char c = buttons[i].Caption.empty() ? '?' : buttons[i].Caption[0];
    choices += static_cast<int>(i) == defaultIndex ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                                   : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::fprintf(stderr, "%s [%s] ", body.c_str(), choices.c_str());
  std::fflush(stderr);
  char line[64];
  // Reads the descriptor directly, so that a signal shows up as EINTR. One byte is held back for
  // the terminator written at line[n].
  ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
  if (n < 0 && errno == EINTR) {
    // Ctrl-C at the question: the first button (Yes) is the answer.
    std::fprintf(stderr, "\n");
    return buttons[0].ModalResult;
  }
  // End of input, such as Ctrl-D, or another read error counts as no answer.
  if (n <= 0) {
    std::fprintf(stderr, "\n");
    return fallback;
  }
  line[n] = 0;
  char answer = 0;
  // Only the first character that is not a space counts, so "  Yes" gives 'y'. An empty line
  // leaves answer at 0, which matches no caption and leads to the fallback.
  for (ssize_t i = 0; i < n; ++i)
    if (!std::isspace(static_cast<unsigned char>(line[i]))) {
      answer = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
      break;
    }
  for (const MsgButton& b : buttons)
    if (!b.Caption.empty() && std::tolower(static_cast<unsigned char>(b.Caption[0])) == answer) return b.ModalResult;
  return fallback;
}

ConsoleHost::ConsoleHost(std::string root, int sizeIndex, std::string folder, bool quiet, bool keepPartial)
    : root_(std::move(root)),
      sizeIndex_(sizeIndex),
      folder_(std::move(folder)),
      quiet_(quiet),
      keepPartial_(keepPartial) {}

// The flags are cleared before the handlers are installed, so a signal noted in an earlier run
// cannot stop this one. run is not owned and must stay valid until Detach.
void ConsoleHost::Attach(engine::RecoveryRun* run) {
  run_ = run;
  showProgress_ = !quiet_ && isatty(STDERR_FILENO);
  startNs_ = NowNs();
  lastDrawNs_ = 0;
  gInterrupts = 0;
  gTerminate = 0;
  SetHandler(SIGINT, OnInterrupt);
  SetHandler(SIGTERM, OnTerminate);
  platform::SetMessagePump([this] { Pump(); });
}

void ConsoleHost::Detach() {
  // The pump goes first, since it captures this object and must not be called once the host is
  // gone. The signals then return to their default action, which ends the process.
  platform::SetMessagePump(nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  ClearProgressLine();
  run_ = nullptr;
}

void ConsoleHost::Pump() {
  // A termination request stops the run without a question, even at a terminal.
  if (gTerminate && run_ && !run_->Stopped()) run_->Stop();
  if (gInterrupts && run_) {
    gInterrupts = 0;
    if (!run_->Stopped() && ConfirmCancel()) run_->Stop();
    // Drops interrupts that arrived while the question was open; otherwise the next call would ask
    // again.
    gInterrupts = 0;
  }
  if (showProgress_) DrawProgress();
}

bool ConsoleHost::ConfirmCancel() {
  if (!Interactive()) return true;  // nobody to ask: the interrupt is the answer
  ClearProgressLine();
  // Index 1 makes No the default, so a bare Enter lets the run go on.
  const bool yes = MessageBoxProc(Translate("MsgDoYouReallyWantCancel"), "", IconQuestion, 1, BtnYesNo) == ModalYes;
  // Lets the next Pump redraw the line at once instead of waiting out the 200 ms limit.
  lastDrawNs_ = 0;
  return yes;
}

void ConsoleHost::DrawProgress() {
  const int64_t now = NowNs();
  // Pump may be called very often; this keeps drawing to about five times a second.
  if (now - lastDrawNs_ < 200000000) return;
  lastDrawNs_ = now;
  const double seconds = static_cast<double>(now - startNs_) / 1e9;
  // The average since Attach, not the current speed, so time spent at a question lowers it.
  const double rate = seconds > 0 ? static_cast<double>(readPos_) / seconds : 0;
  // Before the first progress event the run already knows the size it will scan.
  const int64_t size = sourceSize_ > 0 ? sourceSize_ : run_ ? run_->SourceSize() : 0;
  std::string left = "--:--";
  // With 600 MiB left at 20 MiB/s this shows "0:30". Without a rate, or with nothing left, the
  // dashes stay, which also avoids a division by zero.
  if (rate > 0 && size > readPos_) left = Clock(static_cast<int64_t>((size - readPos_) / rate));
  char line[160];
  // The line ends without a line feed so that the next one can overwrite it; \033[K erases what a
  // longer earlier line left behind.
  std::snprintf(line, sizeof line, "\r%3d%%  %s of %s  %.1f MiB/s  %s left  %d images\033[K", percent_,
                HumanBytes(readPos_).c_str(), HumanBytes(size).c_str(), rate / 1048576.0, left.c_str(),
                run_ ? run_->Count() : 0);
  std::fputs(line, stderr);
  std::fflush(stderr);
  lineShown_ = true;
}

void ConsoleHost::ClearProgressLine() {
  if (!lineShown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  lineShown_ = false;
}

std::string ConsoleHost::WithPrintableFolder(const std::string& text) const {
  const std::string shown = Printable(folder_);
  // An empty folder must return here: find would match it at the same place each time and the loop
  // below would never end.
  if (folder_.empty() || shown == folder_) return text;
  std::string out;
  size_t start = 0;
  // Escapes the folder inside a finished message, whose own line breaks must survive. A line feed
  // in the folder's name would otherwise pass for one of them.
  for (size_t at; (at = text.find(folder_, start)) != std::string::npos; start = at + folder_.size())
    out += text.substr(start, at - start) + shown;
  return out + text.substr(start);
}

void ConsoleHost::ShowErrorBox(const std::string& text) {
  ClearProgressLine();
  MessageBoxProc(WithPrintableFolder(text), "", IconError, 0, BtnOK);
}

void ConsoleHost::FileDiscarded(const std::string& path, const std::string& keptAs) {
  // An empty keptAs means there is no kept file to name, so nothing is printed.
  if (quiet_ || keptAs.empty()) return;
  ClearProgressLine();
  std::fprintf(stderr, "snapwell-recover: %s did not finish; kept as %s\n", Printable(path).c_str(),
               Printable(keptAs).c_str());
}

void ConsoleHost::FileShortened(const std::string& path, int64_t size) {
  if (quiet_) return;
  ClearProgressLine();
  std::fprintf(stderr, "snapwell-recover: %s is short: its data breaks before its end; kept its first %lld bytes\n",
               Printable(path).c_str(), static_cast<long long>(size));
}

void ConsoleHost::FileNotWritten(const std::string& path, int error) {
  // Unlike the other file notices this one ignores quiet_, because a file is missing from the
  // results.
  ClearProgressLine();
  std::fprintf(stderr, "snapwell-recover: %s could not be written: %s; left out, the run goes on\n",
               Printable(path).c_str(), std::strerror(error));
}

void ConsoleHost::FileDamaged(const std::string& path, int64_t at) {
  if (quiet_) return;
  ClearProgressLine();
  std::fprintf(stderr,
               "snapwell-recover: %s is damaged in itself: its data breaks at byte %lld, but its own structure goes "
               "on to its end; kept whole\n",
               Printable(path).c_str(), static_cast<long long>(at));
}

void ConsoleHost::FileJoined(const std::string& path, int pieces) {
  if (quiet_) return;
  ClearProgressLine();
  std::fprintf(stderr, "snapwell-recover: %s is whole again: put together from %d pieces\n", Printable(path).c_str(),
               pieces);
}

void ConsoleHost::JoinLimitReached(const std::string& path) {
  if (quiet_) return;
  ClearProgressLine();
  std::fprintf(stderr, "snapwell-recover: %s: the search for its missing pieces reached its limit; it stays short\n",
               Printable(path).c_str());
}

bool ConsoleHost::AskResume(const std::string& question) {
  ClearProgressLine();
  // Index 0 makes Yes the default here, the opposite of ConfirmCancel, so Enter resumes the
  // earlier run.
  if (Interactive()) return MessageBoxProc(question, "", IconQuestion, 0, BtnYesNo) == ModalYes;
  // Nobody to ask: an interrupted run goes on.
  if (!quiet_)
    std::fprintf(stderr,
                 "snapwell-recover: an earlier run into %s did not finish: going on from where it stopped "
                 "(--restart starts again)\n",
                 Printable(folder_).c_str());
  return true;
}

std::string ConsoleHost::Translate(const std::string& key) { return Language.Translate(key); }

std::string ConsoleHost::UniqueFileName(const std::string& wanted) { return GetUniqueFileName(wanted); }

}  // namespace cli
