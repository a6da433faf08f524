#include "engine/Imaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "engine/Sha256.h"
#include "platform/BlockSource.h"
#include "platform/Clock.h"
#include "platform/Drives.h"
#include "platform/TargetPlace.h"
#include "platform/Text.h"

namespace engine {

namespace {

using platform::NowNs;

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The map status a pass reads, and the one it leaves on what it could not read.
char PassInput(int pass) { return pass == ipCopying ? '?' : pass == ipTrimming ? '*' : '/'; }
// Each mark must be what PassInput takes for the next pass, or failed areas would drop out: '?'
// fails to '*', '*' to '/' and '/' to '-'.
char PassFailure(int pass) { return pass == ipCopying ? '*' : pass == ipTrimming ? '/' : '-'; }

const char* PassText(int pass) {
  switch (pass) {
    case ipCopying: return "Copying non-tried blocks...";
    case ipTrimming: return "Trimming failed blocks...";
    default: return "Scraping failed blocks...";
  }
}

// What names the source at the head of its map, as a run's journal names it.
constexpr int64_t kHeadBytes = int64_t{1} << 20;

std::string Sha256Hex(const uint8_t* p, size_t n) {
  Sha256Hasher sha;
  sha.Update(p, n);
  return sha.HexDigest();
}

struct FileKey {
  uint64_t dev = 0, ino = 0;
  bool operator==(const FileKey&) const = default;
};
FileKey KeyOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

std::string FirstLineOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buf[4097];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return {};
  std::string s(buf, static_cast<size_t>(n));
  if (const size_t nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string SysBlockDir(dev_t rdev) {
  return platform::RealPathOr("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files behind a block device: the backing file of a loop device (of the disk, for a
// partition of it), also beneath device-mapper or md devices built on one.
void AddBackingFiles(const std::string& sysDir, std::vector<FileKey>& out, int depth) {
  if (sysDir.empty() || depth > 8) return;
  std::vector<std::string> dirs = {sysDir};
  if (IsDir(sysDir + "/..") && ::access((sysDir + "/partition").c_str(), F_OK) == 0)
    dirs.push_back(platform::DirName(sysDir));
  for (const std::string& d : dirs) {
    std::string file = FirstLineOf(d + "/loop/backing_file");
    const std::string deleted = " (deleted)";
    if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
      file.resize(file.size() - deleted.size());
    struct stat st {};
    if (!file.empty() && ::stat(file.c_str(), &st) == 0) out.push_back(KeyOf(st));
    if (DIR* slaves = ::opendir((d + "/slaves").c_str())) {
      while (dirent* e = ::readdir(slaves))
        if (e->d_name[0] != '.') AddBackingFiles(platform::RealPathOr(d + "/slaves/" + e->d_name), out, depth + 1);
      ::closedir(slaves);
    }
  }
}

std::vector<FileKey> BackingFiles(int sourceFd, const struct stat& sourceSt) {
  std::vector<FileKey> out;
  if (!S_ISBLK(sourceSt.st_mode)) return out;
  // The loop driver names its file by device and inode, whatever path it was set up with.
  loop_info64 info{};
  if (::ioctl(sourceFd, LOOP_GET_STATUS64, &info) == 0) {
    const dev_t dev = static_cast<dev_t>(info.lo_device);
    out.push_back({static_cast<uint64_t>(makedev(major(dev), minor(dev))), static_cast<uint64_t>(info.lo_inode)});
  }
  AddBackingFiles(SysBlockDir(sourceSt.st_rdev), out, 0);
  return out;
}

// The medium as the system knows it (label, file system, model), for a device; empty for an
// image file.
std::string MediumOf(const std::string& sourcePath, const struct stat& sourceSt) {
  if (!S_ISBLK(sourceSt.st_mode)) return {};
  const platform::VolumeIdentity v = platform::ProbeVolumeIdentity(sourcePath);
  std::string dir = SysBlockDir(sourceSt.st_rdev);
  if (!dir.empty() && ::access((dir + "/partition").c_str(), F_OK) == 0) dir = platform::DirName(dir);
  std::string model;
  for (const char* part : {"vendor", "model", "name"}) {
    const std::string text = dir.empty() ? std::string() : FirstLineOf(dir + "/device/" + part);
    if (!text.empty()) model += (model.empty() ? "" : " ") + text;
  }
  return v.label + "|" + v.fsType + "|" + model;
}

// Two media texts (label|file system|model) agree when no part known on both differs: a
// label that could not be read on one of the two runs is no evidence of another card.
bool MediumAgrees(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& s) {
    std::vector<std::string> out;
    for (size_t at = 0;;) {
      const size_t bar = s.find('|', at);
      out.push_back(s.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) return out;
      at = bar + 1;
    }
  };
  const std::vector<std::string> pa = parts(a), pb = parts(b);
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i)
    if (!pa[i].empty() && !pb[i].empty() && pa[i] != pb[i]) return false;
  return true;
}

// pwrite may write less than asked, so the loop goes on from where it stopped. A return of 0 sets
// no errno; EIO is put there because Run reports errno when this fails.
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

// Steps are whole sectors, rounded down but at least one: 512-byte sectors give 1 MiB and then 64
// KiB, 520-byte sectors 2016 * 520 = 1048320 bytes at the first pass. A sector size of 0 or less
// counts as 512.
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

std::string ImageCopy::OtherSource(const RescueMap& loaded, const std::vector<uint8_t>& head,
                                   const std::vector<bool>& headGood, int64_t headStep) {
  if (loaded.Start() != 0 || loaded.Size() != size_ || (loaded.Source.Known && loaded.Source.Size != size_))
    return "it maps " + std::to_string(loaded.Source.Known ? loaded.Source.Size : loaded.Size()) +
           " bytes, the source has " + std::to_string(size_);
  if (loaded.Source.Known && !MediumAgrees(loaded.Source.Medium, medium_))
    return "it was made of '" + loaded.Source.Medium + "', the source is '" + medium_ + "'";
  // The sectors the map calls copied must hold what the source holds now; this asks the
  // image itself, so that sectors unreadable on one of the two reads do not count.
  const int64_t ss = sectorSize_ > 0 ? sectorSize_ : 512;
  int64_t compared = 0;
  std::vector<uint8_t> image(static_cast<size_t>(ss));
  for (int64_t at = 0; imageFd_ >= 0 && at + ss <= static_cast<int64_t>(head.size()); at += ss) {
    if (!headGood[static_cast<size_t>(at / headStep)]) continue;
    if (loaded.StatusAt(at) != '+' || loaded.StatusAt(at + ss - 1) != '+') continue;
    if (::pread(imageFd_, image.data(), static_cast<size_t>(ss), at) != ss) break;
    if (std::memcmp(image.data(), head.data() + at, static_cast<size_t>(ss)) != 0)
      return "the image's sector at byte " + std::to_string(at) + " differs from the source's";
    ++compared;
  }
  if (compared == 0 && !loaded.Source.Head.empty() && !headHash_.empty() && loaded.Source.Head != headHash_)
    return "its first MiB differs from the source's";
  return {};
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

  struct stat sourceSt {};
  if (::fstat(src->Descriptor(), &sourceSt) != 0)
    return stopWith(ImagingEnd::ieSourceError, errno, sourcePath_ + ": " + std::strerror(errno));
  const std::vector<FileKey> backing = BackingFiles(src->Descriptor(), sourceSt);
  // Neither the image nor its map may be the source, the file behind it or lie on it: a
  // write there would overwrite what is being rescued. Asked of the paths before anything
  // is opened or made, and of the opened files again.
  auto sourceItself = [&](const std::string& path, const struct stat& st) {
    std::string why;
    if (S_ISBLK(st.st_mode) && S_ISBLK(sourceSt.st_mode) && st.st_rdev == sourceSt.st_rdev)
      why = path + " is the source itself";
    else if (!S_ISBLK(st.st_mode) && st.st_dev == sourceSt.st_dev && st.st_ino == sourceSt.st_ino)
      why = path + " is the source itself";
    else if (std::find(backing.begin(), backing.end(), KeyOf(st)) != backing.end())
      why = path + " is the file behind the source " + sourcePath_;
    if (why.empty()) return false;
    result.OnSource = true;
    stopWith(ImagingEnd::ieRefused, EEXIST, why);
    return true;
  };
  for (const std::string& path : {imagePath_, mapPath_}) {
    struct stat ps {};
    if (::stat(path.c_str(), &ps) == 0 && sourceItself(path, ps)) return result;
    const platform::TargetCheck place = platform::CheckTargetPlace(ParentFolder(path), sourcePath_);
    result.OnSource = place.place == platform::TargetPlace::OnSource;
    if (result.OnSource)
      return stopWith(ImagingEnd::ieRefused, EXDEV,
                      path + " lies on the source" + (place.detail.empty() ? "" : " (" + place.detail + ")"));
  }

  // An image that is there is opened as it is: never through a link, a FIFO or a device.
  imageFd_ = ::open(imagePath_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  const bool imageExists = imageFd_ >= 0;
  if (const int err = errno; !imageExists && err == ELOOP)
    return stopWith(ImagingEnd::ieRefused, err, imagePath_ + " is a symbolic link");
  else if (!imageExists && err != ENOENT)
    return stopWith(ImagingEnd::ieWriteError, err, imagePath_ + ": " + std::strerror(err));
  struct CloseImage {
    int& fd;
    ~CloseImage() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  } closeImage{imageFd_};
  struct stat imageSt {};
  if (imageExists) {
    if (::fstat(imageFd_, &imageSt) != 0)
      return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
    if (sourceItself(imagePath_, imageSt)) return result;
    if (!S_ISREG(imageSt.st_mode))
      return stopWith(ImagingEnd::ieRefused, EINVAL, imagePath_ + " is not a regular file");
  }

  // A map that is there is taken up only when it is the map of this source; one of another
  // source is set aside (the copy begins anew, and says so); one that is no map, or over the
  // caps a map may have, is left as it is.
  medium_ = MediumOf(sourcePath_, sourceSt);
  headHash_.clear();
  int loadErr = 0;
  RescueMap loaded;
  MapFileId mapId;
  if (LoadRescueMap(mapPath_, loaded, &error, &loadErr, &mapId)) {
    struct stat ms {};
    ms.st_dev = static_cast<dev_t>(mapId.Dev);
    ms.st_ino = static_cast<ino_t>(mapId.Ino);
    ms.st_mode = S_IFREG;
    if (sourceItself(mapPath_, ms)) return result;
    // What names the source: its size, its medium and its first MiB, read here for the
    // map there (a new copy takes its first MiB from its own first read). It is read without
    // the sector-by-sector retries, in the trimming pass's steps, so that a bad sector
    // leaves the rest of it to compare.
    const int64_t headSize = std::min<int64_t>(kHeadBytes, size_);
    const int64_t headStep = ImagingStep(ipTrimming, sectorSize_);
    std::vector<uint8_t> head(static_cast<size_t>(headSize));
    std::vector<bool> headGood;
    for (int64_t at = 0; at < headSize; at += headStep) {
      const int64_t n = std::min(headStep, headSize - at);
      headGood.push_back(src->ReadAt(at, head.data() + at, n, false).complete);
    }
    const bool headWhole = std::find(headGood.begin(), headGood.end(), false) == headGood.end();
    headHash_ = headWhole ? Sha256Hex(head.data(), head.size()) : std::string();
    const std::string other = OtherSource(loaded, head, headGood, headStep);
    // A map made here names its source: the copy of another card is what the same command
    // for the next card finds, and is copied over. A map without those lines comes from
    // another tool (or an older copy) and is not destroyed on such evidence.
    if (!other.empty() && !loaded.Source.Known) {
      return stopWith(
          ImagingEnd::ieRefused, EINVAL,
          mapPath_ + " is not the map of this source (" + other + "): it and " + imagePath_ + " are left as they are");
    } else if (!other.empty()) {
      result.Restarted = true;
      result.Note = mapPath_ + " is the map of another source (" + other + "): it is not taken up, and " + imagePath_ +
                    " is copied anew over it";
      map_.Reset(size_);
    } else if (!imageExists && loaded.Bytes('+') > 0) {
      return stopWith(ImagingEnd::ieRefused, ENOENT, mapPath_ + " is the map of an image that is not there");
    } else {
      map_ = std::move(loaded);
      result.Resumed = true;
    }
  } else if (loadErr == ENOENT) {
    if (imageExists && imageSt.st_size > 0)
      return stopWith(ImagingEnd::ieRefused, EEXIST, imagePath_ + " exists without a map: it is not overwritten");
    map_.Reset(size_);
  } else {
    if (loadErr == EFBIG) error += " (a map over the caps is not read; move it away to copy anew)";
    return stopWith(ImagingEnd::ieRefused, loadErr ? loadErr : EINVAL, error);
  }
  map_.Source = {true, size_, medium_, headHash_.empty() && result.Resumed ? map_.Source.Head : headHash_};

  if (!imageExists) {
    imageFd_ = ::open(imagePath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (imageFd_ < 0) return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
    if (::fstat(imageFd_, &imageSt) != 0)
      return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
  }
  // A copy begun anew keeps nothing of the other source's image: its unread areas are holes,
  // which read as zeros.
  if (result.Restarted && ::ftruncate(imageFd_, 0) != 0)
    return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
  if ((result.Restarted || imageSt.st_size != size_) && ::ftruncate(imageFd_, size_) != 0)
    return stopWith(ImagingEnd::ieWriteError, errno, imagePath_ + ": " + std::strerror(errno));
  if (result.Restarted && OnNote) OnNote(result.Note);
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
    for (std::optional<RescueArea> found; (found = map_.FindFrom(in, pos));) {
      const RescueArea area = *found;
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
          if (p == 0 && good >= std::min(kHeadBytes, size_) && map_.Source.Head.empty())
            map_.Source.Head = Sha256Hex(buf.data(), static_cast<size_t>(std::min(kHeadBytes, size_)));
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
