/*
 * Runs one image copy from start to exit code. CopyToImage sets up the engine's copy object, gives
 * it callbacks that draw on stderr, and points the signal handlers at it through a global for as
 * long as Run lasts. Then it turns the result into a message and an exit code, which
 * ImageThenRecover reads to decide whether recovery may start.
 */
#include "cli/ImageCopy.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "cli/ConsoleHost.h"
#include "engine/Imaging.h"
#include "platform/Clock.h"

namespace cli {

namespace {

// A signal handler receives only the signal number, so it finds the running copy here; null means
// there is nothing to stop.
engine::ImageCopy* volatile gCopy = nullptr;

extern "C" void OnStopSignal(int) {
  // Stop only sets an atomic flag: safe in a handler.
  if (engine::ImageCopy* c = gCopy) c->Stop();
}

using platform::NowNs;

const char* PassName(int pass) {
  switch (pass) {
    case engine::ipCopying: return "copying";
    case engine::ipTrimming: return "retrying in smaller steps";
    default: return "retrying sector by sector";
  }
}

}  // namespace

int CopyToImage(const std::string& sourcePath, const std::string& image, bool quiet) {
  engine::ImageCopy copy(sourcePath, image);
  // Rebuilt from the two paths, so other options the user gave are absent, and a drive letter
  // appears as its device path.
  copy.CommandLine = "snapwell-recover --image-to " + image + " " + sourcePath;
  const bool showProgress = !quiet && isatty(STDERR_FILENO);
  int64_t lastDraw = 0;
  int lastPass = 0;
  const int64_t startNs = NowNs();
  int64_t startFinished = -1;  // bytes an earlier copy had done (a copy resumed from its map)
  bool lineShown = false;
  copy.OnProgress = [&](const engine::ImagingProgress& p) {
    if (!showProgress) return;
    // Times are in nanoseconds: within one pass the line is redrawn at most once per 0.2 s.
    const int64_t now = NowNs();
    // Every pass shows, however short it is.
    if (now - lastDraw < 200000000 && p.Pass == lastPass) return;
    lastDraw = now;
    lastPass = p.Pass;
    // The first report drawn sets the baseline, so the rate leaves out bytes from an earlier copy.
    // Resumed at 4 GiB and now at 5 GiB after 100 s, it shows 10.2 MiB/s, not 51.2.
    if (startFinished < 0) startFinished = p.Finished;
    const int percent = p.Size > 0 ? static_cast<int>(p.Finished * 100 / p.Size) : 0;
    const double seconds = static_cast<double>(now - startNs) / 1e9;
    const double rate = seconds > 0 ? static_cast<double>(p.Finished - startFinished) / seconds : 0;
    std::fprintf(stderr, "\rimage: pass %d of %d (%s)  %3d%%  %s of %s copied  %.1f MiB/s  %s unreadable so far\033[K",
                 p.Pass, engine::kImagingPassCount, PassName(p.Pass), percent, HumanBytes(p.Finished).c_str(),
                 HumanBytes(p.Size).c_str(), rate / 1048576.0, HumanBytes(p.Unreadable).c_str());
    std::fflush(stderr);
    lineShown = true;
  };
  // A map of another card set aside is said before the copy overwrites its image.
  copy.OnNote = [&](const std::string& note) {
    std::fprintf(stderr, "snapwell-recover: note: %s\n", Printable(note).c_str());
    std::fflush(stderr);
  };
  // Set before the handlers go in and cleared only after the old ones are back, so the handler
  // never sees a pointer to a finished copy.
  gCopy = &copy;
  struct sigaction sa {
  }, oldInt{}, oldTerm{};
  // The flags stay zero: without SA_RESTART, a blocked system call can return EINTR when the
  // signal arrives.
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &oldInt);
  sigaction(SIGTERM, &sa, &oldTerm);
  const engine::ImagingResult r = copy.Run();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  gCopy = nullptr;
  if (lineShown) std::fputs("\r\033[K", stderr);

  const std::string shownImage = Printable(image);
  switch (r.End) {
    case engine::ImagingEnd::ieCompleted:
      if (!quiet) {
        std::printf("Image %s: %s copied%s.\n", shownImage.c_str(), HumanBytes(r.FinishedBytes).c_str(),
                    r.Resumed     ? " (resumed from its map)"
                    : r.Restarted ? " (anew: the map there was of another source)"
                                  : "");
        if (r.UnreadableSectors > 0)
          std::printf("%lld unreadable sectors (%s) are zero in the image; the map %s lists them as bad.\n",
                      static_cast<long long>(r.UnreadableSectors), HumanBytes(r.UnreadableBytes).c_str(),
                      Printable(copy.MapPath()).c_str());
      }
      // Unreadable sectors do not change the exit code, so recovery still goes ahead on an image
      // with gaps.
      return kExitOk;
    case engine::ImagingEnd::ieCancelled:
      std::fprintf(stderr,
                   "snapwell-recover: the copy was stopped with %s of %s copied; the same command goes on from "
                   "its map %s\n",
                   HumanBytes(r.FinishedBytes).c_str(), HumanBytes(r.Size).c_str(), Printable(copy.MapPath()).c_str());
      return kExitCancelled;
    case engine::ImagingEnd::ieSourceError:
      std::fprintf(stderr, "snapwell-recover: error: the copy stopped: %s%s\n", Printable(r.Error).c_str(),
                   r.Size > 0 ? "; the same command goes on from the map once the source reads again" : "");
      return kExitSourceError;
    case engine::ImagingEnd::ieWriteError:
      std::fprintf(stderr, "snapwell-recover: error: the image cannot be written: %s\n", Printable(r.Error).c_str());
      return kExitWriteError;
    case engine::ImagingEnd::ieRefused:
      std::fprintf(stderr, "snapwell-recover: error: %s\n", Printable(r.Error).c_str());
      // Only a refusal because the image lies on the source gets code 5; any other refusal counts
      // as a write error.
      return r.OnSource ? kExitTargetOnSource : kExitWriteError;
  }
  return kExitOk;
}

}  // namespace cli
