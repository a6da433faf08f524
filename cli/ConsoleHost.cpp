#include "cli/ConsoleHost.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/Messages.h"
#include "support/KelSysUtils.h"
#include "support/KelXLang.h"

namespace cli {

namespace {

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

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

bool Interactive() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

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

std::string HumanBytes(int64_t bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024.0 && u < 4) {
    v /= 1024.0;
    ++u;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

int32_t ConsoleMessageBox(const std::string& text, const std::string&, int icon, int defaultIndex,
                          const TKelMsgButtons& buttons) {
  const int32_t fallback = buttons.empty() ? ModalCancel
                           : (defaultIndex >= 0 && defaultIndex < static_cast<int>(buttons.size()))
                               ? buttons[static_cast<size_t>(defaultIndex)].ModalResult
                               : buttons[0].ModalResult;
  const std::string body = PlainLines(text);
  if (icon != IconQuestion || buttons.size() < 2 || !Interactive()) {
    const char* kind = icon == IconError ? "error: " : icon == IconExclamation ? "warning: " : "";
    std::fprintf(stderr, "snapwell-recover: %s%s\n", kind, body.c_str());
    return fallback;
  }
  // A question on the terminal: "text [y/N] ", letters taken from the buttons' captions.
  std::string choices;
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (i) choices += '/';
    char c = buttons[i].Caption.empty() ? '?' : buttons[i].Caption[0];
    choices += static_cast<int>(i) == defaultIndex ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                                   : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::fprintf(stderr, "%s [%s] ", body.c_str(), choices.c_str());
  std::fflush(stderr);
  char line[64];
  ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
  if (n < 0 && errno == EINTR) {
    // Ctrl-C at the question: the first button (Yes) is the answer.
    std::fprintf(stderr, "\n");
    return buttons[0].ModalResult;
  }
  if (n <= 0) {
    std::fprintf(stderr, "\n");
    return fallback;
  }
  line[n] = 0;
  char answer = 0;
  for (ssize_t i = 0; i < n; ++i)
    if (!std::isspace(static_cast<unsigned char>(line[i]))) {
      answer = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
      break;
    }
  for (const TKelMsgButton& b : buttons)
    if (!b.Caption.empty() && std::tolower(static_cast<unsigned char>(b.Caption[0])) == answer) return b.ModalResult;
  return fallback;
}

ConsoleHost::ConsoleHost(std::string root, int sizeIndex, std::string folder, bool quiet)
    : root_(std::move(root)), sizeIndex_(sizeIndex), folder_(std::move(folder)), quiet_(quiet) {}

void ConsoleHost::Attach(engine::TRecoveryRun* run) {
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
  platform::SetMessagePump(nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  ClearProgressLine();
  run_ = nullptr;
}

void ConsoleHost::Pump() {
  if (gTerminate && run_ && !run_->Stopped()) run_->Stop();
  if (gInterrupts && run_) {
    gInterrupts = 0;
    if (!run_->Stopped() && ConfirmCancel()) run_->Stop();
    gInterrupts = 0;
  }
  if (showProgress_) DrawProgress();
}

bool ConsoleHost::ConfirmCancel() {
  if (!Interactive()) return true;  // nobody to ask: the interrupt is the answer
  ClearProgressLine();
  const bool yes = MessageBoxProc(Translate("MsgDoYouReallyWantCancel"), "", IconQuestion, 1, BtnYesNo) == ModalYes;
  lastDrawNs_ = 0;
  return yes;
}

void ConsoleHost::DrawProgress() {
  const int64_t now = NowNs();
  if (now - lastDrawNs_ < 200000000) return;
  lastDrawNs_ = now;
  const double seconds = static_cast<double>(now - startNs_) / 1e9;
  const double rate = seconds > 0 ? static_cast<double>(readPos_) / seconds : 0;
  std::string left = "--:--";
  if (rate > 0 && sourceSize_ > readPos_) left = Clock(static_cast<int64_t>((sourceSize_ - readPos_) / rate));
  char line[160];
  std::snprintf(line, sizeof line, "\r%3d%%  %s of %s  %.1f MB/s  %s left  %d images\033[K", percent_,
                HumanBytes(readPos_).c_str(), HumanBytes(sourceSize_).c_str(), rate / 1e6, left.c_str(),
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

void ConsoleHost::ShowErrorBox(const std::string& text) {
  ClearProgressLine();
  MessageBoxProc(text, "", IconError, 0, BtnOK);
}

std::string ConsoleHost::Translate(const std::string& key) { return Language.Translate(key); }

std::string ConsoleHost::UniqueFileName(const std::string& wanted) { return GetUniqueFileName(wanted); }

}  // namespace cli
