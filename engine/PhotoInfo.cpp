/*
 * Extracts pixel size and capture time from a photo or video by walking its header structures.
 * ReadPhotoInfo picks the JPEG, TIFF or ISO media reader from the first eight bytes, and the JPEG
 * reader hands an embedded Exif block to the TIFF reader. The readers go through FileBytes, whose
 * failed reads end a walk early, leaving in PhotoInfo what was found so far. ISO media files yield
 * only a time.
 */
#include "engine/PhotoInfo.h"

#include "engine/TargetFolder.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace engine {

namespace {

// Positioned reads of the file, each checked against its size.
class FileBytes {
 public:
  // The descriptor is borrowed and not closed here. If it is invalid or fstat fails, the size
  // stays 0 and reads of one byte or more fail.
  explicit FileBytes(int fd) : fd_(fd) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = st.st_size;
  }
  int64_t Size() const { return size_; }
  bool Read(int64_t at, void* buf, int64_t n) const {
    // Subtracting n from the size avoids the overflow that at + n could have. In a file of 100
    // bytes, 8 bytes can be read at 92 but not at 93.
    if (fd_ < 0 || at < 0 || n < 0 || at > size_ - n) return false;
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, static_cast<size_t>(n), at);
      if (got < 0 && errno == EINTR) continue;
      // Zero here means the file became shorter after its size was taken.
      if (got <= 0) return false;
      p += got;
      at += got;
      n -= got;
    }
    return true;
  }
  bool U8(int64_t at, uint32_t& v) const {
    uint8_t b = 0;
    if (!Read(at, &b, 1)) return false;
    v = b;
    return true;
  }
  bool U16(int64_t at, bool le, uint32_t& v) const {
    uint8_t b[2];
    if (!Read(at, b, 2)) return false;
    v = le ? (b[0] | b[1] << 8) : (b[0] << 8 | b[1]);
    return true;
  }
  bool U32(int64_t at, bool le, uint32_t& v) const {
    uint8_t b[4];
    if (!Read(at, b, 4)) return false;
    // Each byte is widened before the shift, since a plain int would overflow with a top byte of
    // 0x80 or more.
    v = le ? (uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24)
           : (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]});
    return true;
  }

 private:
  int fd_;
  int64_t size_ = 0;
};

// The TIFF structure at base (offsets count from there) within [base, end): the first IFD's
// pixel size and the Exif IFD's DateTimeOriginal.
void ReadTiff(const FileBytes& f, int64_t base, int64_t end, PhotoInfo& info) {
  uint8_t order[2];
  if (!f.Read(base, order, 2)) return;
  const bool le = order[0] == 'I' && order[1] == 'I';
  if (!le && !(order[0] == 'M' && order[1] == 'M')) return;
  uint32_t magic = 0, ifd = 0;
  if (!f.U16(base + 2, le, magic) || magic != 42 || !f.U32(base + 4, le, ifd)) return;
  // Reads one directory and returns the offset of the Exif directory it names, or 0. The flag
  // selects which tags count, so width and height come only from the first directory and the date
  // only from the Exif one.
  auto walk = [&](uint32_t at, bool exif) -> uint32_t {
    uint32_t count = 0, exifAt = 0;
    if (base + at + 2 > end || !f.U16(base + at, le, count) || count > 1000) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      // Entries of 12 bytes follow the two-byte count: with base 0 and a directory at 8, they
      // start at 10, 22, 34.
      const int64_t e = base + at + 2 + 12 * int64_t{i};
      uint32_t tag = 0, type = 0, n = 0, value = 0;
      if (e + 12 > end || !f.U16(e, le, tag) || !f.U16(e + 2, le, type) || !f.U32(e + 4, le, n)) return exifAt;
      // A 16-bit value fills only the first two bytes of the four-byte field. Read as 32 bits in
      // big-endian order, a width of 4000 would become 262144000.
      if (type == 3) {
        f.U16(e + 8, le, value);
      } else {
        f.U32(e + 8, le, value);
      }
      if (!exif && (tag == 256 || tag == 257) && (type == 3 || type == 4) && n == 1) {
        (tag == 256 ? info.Width : info.Height) = static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
      } else if (!exif && tag == 34665 && (type == 4 || type == 13) && n == 1) {
        exifAt = value;
      } else if (exif && tag == 36867 && type == 2 && n >= 19 && n <= 64) {
        // Nineteen characters of date and time plus the terminator. Text this long does not fit in
        // the entry, so value is its offset from base.
        char text[20] = {};
        if (base + value + 19 <= end && f.Read(base + value, text, 19)) info.CaptureTime = ExifDateToIso(text);
      }
    }
    return exifAt;
  };
  const uint32_t exif = walk(ifd, false);
  if (exif != 0) walk(exif, true);
}

// Steps from marker to marker after the two opening bytes and stops at the image data, the end
// marker or the first malformed segment. The first frame header with a nonzero width and the first
// usable date win.
void ReadJpeg(const FileBytes& f, PhotoInfo& info) {
  int64_t pos = 2;
  for (int segments = 0; segments < 1000 && pos + 4 <= f.Size(); ++segments) {
    uint32_t ff = 0, marker = 0, length = 0;
    if (!f.U8(pos, ff) || ff != 0xFF || !f.U8(pos + 1, marker)) return;
    if (marker == 0xFF) {  // a fill byte
      // Advancing by one lets the second 0xFF serve as the start of the next marker.
      ++pos;
      continue;
    }
    // These markers carry no length, so reading one would misread the bytes that follow.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA || !f.U16(pos + 2, false, length) || length < 2) return;
    const int64_t payload = pos + 4;
    if (marker == 0xE1 && info.CaptureTime.empty() && length >= 8) {
      char id[6];
      if (f.Read(payload, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0) {
        // A separate result keeps the Exif block's own pixel size out of info. A width set from
        // there would make the frame header below be ignored.
        PhotoInfo exif;
        ReadTiff(f, payload + 6, pos + 2 + length, exif);
        info.CaptureTime = exif.CaptureTime;
      }
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
               info.Width == 0) {
      // The frame header holds one precision byte, then height before width. The three codes left
      // out above lie in the same range but are not frame headers.
      uint32_t h = 0, w = 0;
      if (f.U16(payload + 1, false, h) && f.U16(payload + 3, false, w)) {
        info.Width = static_cast<int32_t>(w);
        info.Height = static_cast<int32_t>(h);
      }
    }
    // The length includes its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 20.
    pos += 2 + length;
  }
}

// The creation time of an ISO media file's movie header (seconds since 1904, UTC).
void ReadIsoMedia(const FileBytes& f, PhotoInfo& info) {
  // Searches the sibling boxes in a range for the first of the given type and returns the bounds
  // of its content, so a second call can search inside it.
  auto find = [&](int64_t from, int64_t end, const char* type, int64_t& body, int64_t& bodyEnd) {
    for (int boxes = 0; boxes < 10000 && from + 8 <= end; ++boxes) {
      uint32_t size32 = 0;
      char name[4];
      if (!f.U32(from, false, size32) || !f.Read(from + 4, name, 4)) return false;
      int64_t size = size32, header = 8;
      // A size of 1 means that a 64-bit size follows the name, and 0 that the box runs to the end
      // of the range.
      if (size32 == 1) {
        uint32_t hi = 0, lo = 0;
        if (!f.U32(from + 8, false, hi) || !f.U32(from + 12, false, lo)) return false;
        size = static_cast<int64_t>(uint64_t{hi} << 32 | lo);
        header = 16;
      } else if (size32 == 0) {
        size = end - from;
      }
      // A size below the header would stall the walk or turn it back. This also stops 64-bit sizes
      // that became negative.
      if (size < header || size > end - from) return false;
      if (std::memcmp(name, type, 4) == 0) {
        body = from + header;
        bodyEnd = from + size;
        return true;
      }
      from += size;
    }
    return false;
  };
  int64_t moov = 0, moovEnd = 0, mvhd = 0, mvhdEnd = 0;
  if (!find(0, f.Size(), "moov", moov, moovEnd) || !find(moov, moovEnd, "mvhd", mvhd, mvhdEnd)) return;
  uint32_t version = 0, hi = 0, lo = 0;
  if (!f.U8(mvhd, version)) return;
  uint64_t seconds = 0;
  // Version 1 stores 64-bit times. In both versions the creation time follows one version byte and
  // three flag bytes.
  if (version == 1) {
    if (!f.U32(mvhd + 4, false, hi) || !f.U32(mvhd + 8, false, lo)) return;
    seconds = uint64_t{hi} << 32 | lo;
  } else {
    if (!f.U32(mvhd + 4, false, lo)) return;
    seconds = lo;
  }
  // The seconds between the two epochs: a stored 2082931200 is 86400 more and gives
  // 1970-01-02T00:00:00. The upper bound below falls in the year 2223, so the year keeps four
  // digits.
  constexpr uint64_t k1904To1970 = 2082844800;
  if (seconds <= k1904To1970 || seconds > k1904To1970 + 8000000000ULL) return;  // unset, or no real date
  const time_t t = static_cast<time_t>(seconds - k1904To1970);
  tm utc{};
  if (!gmtime_r(&t, &utc)) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  info.CaptureTime = buf;
}

}  // namespace

std::string ExifDateToIso(const std::string& exif) {
  if (exif.size() < 19) return std::string();
  // Checking the shape first leaves only digits for stoi, which would otherwise throw on other
  // text. Characters after the nineteenth are ignored.
  static const char kShape[] = "dddd:dd:dd dd:dd:dd";
  for (size_t i = 0; i < 19; ++i) {
    const char c = exif[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return std::string();
  }
  auto num = [&](size_t at, size_t n) { return std::stoi(exif.substr(at, n)); };
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
            second = num(17, 2);
  // A date the calendar does not have (February 31st, a 60th second) is no capture time.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // So 2000 is a leap year and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // An all-zero date has the right shape but is refused here by its year.
  if (year < 1900 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 || second > 59)
    return std::string();
  std::string iso = exif.substr(0, 19);
  iso[4] = iso[7] = '-';
  iso[10] = 'T';
  return iso;
}

PhotoInfo ReadPhotoInfo(const std::string& path) {
  const FileDescriptor fd = OpenRegularFile(path);
  return ReadPhotoInfo(fd.Get());
}

PhotoInfo ReadPhotoInfo(int fd) {
  PhotoInfo info;
  const FileBytes f(fd);
  uint8_t head[8];
  // A file shorter than eight bytes, or one that cannot be read, gives an empty result.
  if (!f.Read(0, head, 8)) return info;
  if (head[0] == 0xFF && head[1] == 0xD8) {
    ReadJpeg(f, info);
  } else if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) {
    ReadTiff(f, 0, f.Size(), info);
  } else if (std::memcmp(head + 4, "ftyp", 4) == 0) {
    // The type name is at offset 4 because the size of the first box comes before it.
    ReadIsoMedia(f, info);
  }
  return info;
}

}  // namespace engine
