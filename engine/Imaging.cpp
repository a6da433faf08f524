#include "engine/Imaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/BlockSource.h"
#include "platform/TargetPlace.h"
#include "platform/Text.h"

namespace engine {

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The map status a pass reads, and the one it leaves on what it could not read.
char PassInput(int pass) { return pass == ipCopying ? '?' : pass == ipTrimming ? '*' : '/'; }
char PassFailure(int pass) { return pass == ipCopying ? '*' : pass == ipTrimming ? '/' : '-'; }

const char* PassText(int pass) {
  switch (pass) {
    case ipCopying: return "Copying non-tried blocks...";
    case ipTrimming: return "Trimming failed blocks...";
    default: return "Scraping failed blocks...";
  }
}

bool WriteAll(int fd, const uint8_t* p, int64_t n, int64_t off) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, static_cast<size_t>(n), off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= w;
    off += w;
  }
  return true;
}

}  // namespace

int64_t ImagingStep(int pass, int32_t sectorSize) {
  const int64_t ss = sectorSize > 0 ? sectorSize : 512;
  switch (pass) {
    case ipCopying: return std::max<int64_t>(ss, (int64_t{1} << 20) / ss * ss);
    case ipTrimming: return std::max<int64_t>(ss, (int64_t{64} << 10) / ss * ss);
    default: return ss;
  }
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

ImageCopy::ImageCopy(std::string sourcePath, std::string imagePath, std::string mapPath)
    : sourcePath_(std::move(sourcePath)), imagePath_(std::move(imagePath)), mapPath_(std::move(mapPath)) {
  if (mapPath_.empty()) mapPath_ = imagePath_ + ".map";
}

std::vector<std::string> ImageCopy::HeaderLines() const {
  std::vector<std::string> lines = {"Mapfile. Created by " + ProgramName};
  if (!CommandLine.empty()) lines.push_back("Command line: " + CommandLine);
  lines.push_back("Start time:   " + startTime_);
  lines.push_back("Current time: " + LocalTimeText());
  lines.push_back(map_.CurrentStatus == '+'
                      ? std::string("Finished")
                      : std::string(PassText(pass_)) + " Pass " + std::to_string(pass_) + " (forwards)");
  return lines;
}

bool ImageCopy::SaveMap(ImagingResult& result) {
  // The map may call an area finished only once its bytes are on the disk.
  if (imageFd_ >= 0 && ::fdatasync(imageFd_) != 0 && errno != EINVAL) {
    result.End = ImagingEnd::ieWriteError;
    result.ErrorCode = errno;
    result.Error = imagePath_ + ": " + std::strerror(errno);
    return false;
  }
  std::string error;
  if (!SaveRescueMap(mapPath_, map_, HeaderLines(), &error)) {
    result.End = ImagingEnd::ieWriteError;
    result.ErrorCode = errno;
    result.Error = error;
    return false;
  }
  lastSaveNs_ = NowNs();
  return true;
}

void ImageCopy::Tally(ImagingResult& result) const {
  result.FinishedBytes = map_.Bytes('+');
  result.UnreadableBytes = map_.Bytes('*') + map_.Bytes('/') + map_.Bytes('-');
  result.UnreadableSectors = map_.Bytes('-') / (sectorSize_ > 0 ? sectorSize_ : 512);
}

void ImageCopy::Report(int64_t position) {
  if (!OnProgress) return;
  ImagingProgress p;
  p.Pass = pass_;
  p.Position = position;
  p.Size = size_;
  p.Finished = map_.Bytes('+');
  p.BadSectorBytes = map_.Bytes('-');
  p.Unreadable = map_.Bytes('*') + map_.Bytes('/') + p.BadSectorBytes;
  OnProgress(p);
}

ImagingResult ImageCopy::Run() {
  ImagingResult result;
  auto stopWith = [&](ImagingEnd end, int code, const std::string& why) {
    result.End = end;
    result.ErrorCode = code;
    result.Error = why;
    return result;
  };
  startTime_ = LocalTimeText();
  pass_ = ipCopying;

  std::string error;
  std::unique_ptr<platform::BlockSource> src = platform::OpenSource(sourcePath_, &error);
  if (!src) return stopWith(ImagingEnd::ieSourceError, errno, error);
  size_ = src->Size();
  sectorSize_ = src->SectorSize();
  result.Size = size_;
  if (size_ <= 0) return stopWith(ImagingEnd::ieSourceError, EINVAL, sourcePath_ + ": the source is empty");

  // Neither the image nor its map may be the source or lie on it: a write there would
  // overwrite what is being rescued.
  for (const std::string& path : {imagePath_, mapPath_}) {
    struct stat ps {
    }, ss{};
    if (::stat(path.c_str(), &ps) == 0 && ::fstat(src->Descriptor(), &ss) == 0 &&
        ((ps.st_dev == ss.st_dev && ps.st_ino == ss.st_ino) ||
         (S_ISBLK(ps.st_mode) && S_ISBLK(ss.st_mode) && ps.st_rdev == ss.st_rdev))) {
      result.OnSource = true;
      return stopWith(ImagingEnd::ieRefused, EEXIST, path + " is the source itself");
    }
    const platform::TargetCheck place = platform::CheckTargetPlace(ParentFolder(path), sourcePath_);
    result.OnSource = place.place == platform::TargetPlace::OnSource;
    if (result.OnSource)
      return stopWith(ImagingEnd::ieRefused, EXDEV,
                      path + " lies on the source" + (place.detail.empty() ? "" : " (" + place.detail + ")"));
  }

  struct stat imageSt {};
  const bool imageExists = ::stat(imagePath_.c_str(), &imageSt) == 0;
  if (imageExists && !S_ISREG(imageSt.st_mode))
    return stopWith(ImagingEnd::ieRefused, EINVAL, imagePath_ + " is not a regular file");

  // A map that is there belongs to this copy only when it covers exactly this source;
  // anything else is left as it is.
  int loadErr = 0;
  if (LoadRescueMap(mapPath_, map_, &error, &loadErr)) {
    if (map_.Start() != 0 || map_.Size() != size_)
      return stopWith(ImagingEnd::ieRefused, EINVAL,
                      mapPath_ + " maps " + std::to_string(map_.Size()) + " bytes, the source has " +
                          std::to_string(size_) + ": it is the map of another copy");
    if (!imageExists && map_.Bytes('+') > 0)
      return stopWith(ImagingEnd::ieRefused, ENOENT, mapPath_ + " is the map of an image that is not there");
    result.Resumed = true;
  } else if (loadErr == ENOENT) {
    if (imageExists && imageSt.st_size > 0)
      return stopWith(ImagingEnd::ieRefused, EEXIST, imagePath_ + " exists without a map: it is not overwritten");
    map_.Reset(size_);
  } else {
    return stopWith(ImagingEnd::ieRefused, loadErr ? loadErr : EINVAL, error);
  }

  imageFd_ = ::open(imagePath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (imageFd_ < 0) return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
  struct CloseImage {
    int& fd;
    ~CloseImage() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  } closeImage{imageFd_};
  struct stat opened {};
  if (::fstat(imageFd_, &opened) != 0 || !S_ISREG(opened.st_mode))
    return stopWith(ImagingEnd::ieRefused, EINVAL, imagePath_ + " is not a regular file");
  // Unread areas stay holes, which read as zeros.
  if (opened.st_size != size_ && ::ftruncate(imageFd_, size_) != 0)
    return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
  if (!SaveMap(result)) return result;

  std::vector<uint8_t> buf(static_cast<size_t>(ImagingStep(ipCopying, sectorSize_)));
  auto finish = [&](ImagingEnd end, int code, const std::string& why) {
    result.End = end;
    result.ErrorCode = code;
    result.Error = why;
    SaveMap(result);  // a failed save replaces the reason by its own
    Tally(result);
  };
  for (pass_ = ipCopying; pass_ <= kImagingPassCount; ++pass_) {
    const char in = PassInput(pass_);
    const char failed = PassFailure(pass_);
    const int64_t step = ImagingStep(pass_, sectorSize_);
    map_.CurrentStatus = in;
    map_.CurrentPass = 1;
    int64_t pos = 0;
    for (int index; (index = map_.FindFrom(in, pos)) >= 0;) {
      const RescueArea area = map_.Areas()[static_cast<size_t>(index)];
      const int64_t end = area.Pos + area.Size;
      for (int64_t p = std::max(pos, area.Pos); p < end;) {
        if (stop_) {
          finish(ImagingEnd::ieCancelled, 0, "cancelled");
          return result;
        }
        // Steps keep to a grid of their size, so that a resumed copy reads the same steps.
        const int64_t n = std::min(end, (p / step + 1) * step) - p;
        map_.CurrentPos = p;
        // The last pass lets the reader try the sector on its own, past the page cache.
        const platform::BlockReadResult r = src->ReadAt(p, buf.data(), n, pass_ == ipSectors);
        const int64_t good = pass_ == ipSectors && r.unreadableSectors > 0 ? 0 : r.bytesRead;
        if (good > 0) {
          if (!WriteAll(imageFd_, buf.data(), good, p)) {
            const int err = errno;
            finish(ImagingEnd::ieWriteError, err, imagePath_ + ": " + std::strerror(err));
            return result;
          }
          map_.Mark(p, good, '+');
        }
        if (good < n) {
          if (r.error == EIO || r.unreadableSectors > 0) {
            map_.Mark(p + good, n - good, failed);
          } else if (r.error != 0) {
            finish(ImagingEnd::ieSourceError, r.error, sourcePath_ + ": " + std::strerror(r.error));
            return result;
          } else {
            finish(ImagingEnd::ieSourceError, ENXIO,
                   sourcePath_ + ": the source is shorter than the " + std::to_string(size_) +
                       " bytes it had when the copy began (nothing could be read at byte " + std::to_string(p + good) +
                       ")");
            return result;
          }
        }
        p += n;
        pos = p;
        Report(p);
        if (NowNs() - lastSaveNs_ >= int64_t{SaveIntervalSeconds} * 1000000000 && !SaveMap(result)) return result;
      }
    }
    if (!SaveMap(result)) return result;
  }
  pass_ = kImagingPassCount;
  map_.CurrentStatus = '+';
  map_.CurrentPos = 0;
  map_.CurrentPass = 1;
  if (!SaveMap(result)) return result;
  if (::fsync(imageFd_) != 0 && errno != EINVAL)
    return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
  if (::close(imageFd_) != 0) {
    imageFd_ = -1;
    return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
  }
  imageFd_ = -1;
  result.End = ImagingEnd::ieCompleted;
  Tally(result);
  return result;
}

}  // namespace engine
