/*
 * Encodes a filesystem listing as one byte stream and decodes such a stream back into a Listing.
 * The stream is a magic followed by records, each a tag byte, a 4-byte length and a payload, with
 * integers little-endian. HandBackWriter gathers records in a buffer and passes it to its sink,
 * while DecodeHandBack takes the whole stream at once. The decoder accepts one image record at
 * most, ahead of the volumes, wants each volume before the entries that index it, and takes the
 * end record only as the last thing in the stream.
 */
#include "filesystem/HandBack.h"

#include <cstring>
#include <utility>

namespace filesystem {

namespace {

constexpr std::string_view kMagic = "SNWFSL1\n";
constexpr uint8_t kTagVolume = 1, kTagEntry = 2, kTagEnd = 3, kTagImage = 4;
constexpr uint8_t kFlagDeleted = 1, kFlagRunsKnown = 2;
// The largest record the reader takes: an entry with every field at its bound.
constexpr size_t kMaxRecord = 4 + 8 + 2 + kMaxFolderBytes + 2 + kMaxNameBytes + 8 + 32 + 1 + 4 + kMaxRuns * 16;
// Tested after a record is appended whole, so no record is split between two sink calls and the
// buffer may grow past this size.
constexpr size_t kFlushAt = 64 * 1024;

// Lowest byte first whatever the host's byte order: 0x1234 in 2 bytes goes out as 34 12.
void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Text past the bound is cut, not refused, and the length written is that of the cut text, so the
// reader's own bound check passes.
void PutText(std::string& out, const std::string& text, size_t bound, int lengthBytes) {
  const size_t n = text.size() < bound ? text.size() : bound;
  Put(out, n, lengthBytes);
  out.append(text, 0, n);
}

// Reads fields from one record's payload; any read past its end fails and stays failed.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Get(int n) {
    // at_ never passes the end, so this subtraction cannot wrap.
    if (!ok_ || bytes_.size() - at_ < static_cast<size_t>(n)) {
      ok_ = false;
      // A failed read looks like a stored zero, so callers must ask Ok() or Whole() before they
      // trust a value.
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += n;
    return value;
  }
  std::string Text(int lengthBytes, size_t bound) {
    const uint64_t n = Get(lengthBytes);
    if (!ok_ || n > bound || bytes_.size() - at_ < n) {
      ok_ = false;
      return {};
    }
    std::string text(bytes_.substr(at_, n));
    at_ += n;
    return text;
  }
  // Whether every read fitted and the payload was used to its last byte.
  bool Whole() const { return ok_ && at_ == bytes_.size(); }
  bool Ok() const { return ok_; }
  size_t Left() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

// The magic only waits in the buffer here and reaches the sink with the first flush.
HandBackWriter::HandBackWriter(std::function<bool(std::string_view)> sink) : sink_(std::move(sink)) {
  buffer_.append(kMagic);
}

bool HandBackWriter::Record(uint8_t tag, const std::string& payload) {
  if (failed_) return false;
  Put(buffer_, tag, 1);
  Put(buffer_, payload.size(), 4);
  buffer_ += payload;
  return buffer_.size() < kFlushAt || Flush();
}

bool HandBackWriter::Flush() {
  if (failed_) return false;
  // A sink failure is final: every later Record and Flush returns false without calling the sink
  // again.
  if (!buffer_.empty() && !sink_(buffer_)) failed_ = true;
  buffer_.clear();
  return !failed_;
}

bool HandBackWriter::SetImage(uint64_t mediaSize, const std::string& imageType) {
  std::string p;
  Put(p, mediaSize, 8);
  PutText(p, imageType, kMaxTypeBytes, 1);
  return Record(kTagImage, p);
}

bool HandBackWriter::AddVolume(const Volume& volume) {
  // A volume over the limit is refused without setting failed_, so records after it can still be
  // written.
  if (volumes_ >= kMaxVolumes) return false;
  ++volumes_;
  std::string p;
  Put(p, volume.offset, 8);
  Put(p, volume.blockSize, 4);
  PutText(p, volume.type, kMaxTypeBytes, 1);
  PutText(p, volume.partition, kMaxPartitionBytes, 2);
  return Record(kTagVolume, p);
}

bool HandBackWriter::AddEntry(const Entry& entry) {
  // An entry with more than kMaxRuns runs is still written, but with a run count of 0 and without
  // kFlagRunsKnown, so the reader does not take the empty list for the real one.
  const bool runsFit = entry.runs.size() <= kMaxRuns;
  std::string p;
  Put(p, entry.volume, 4);
  Put(p, entry.inode, 8);
  PutText(p, entry.folder, kMaxFolderBytes, 2);
  PutText(p, entry.name, kMaxNameBytes, 2);
  Put(p, entry.size, 8);
  for (int64_t t : {entry.modified, entry.accessed, entry.changed, entry.created}) Put(p, static_cast<uint64_t>(t), 8);
  Put(p, (entry.deleted ? kFlagDeleted : 0) | (entry.runsKnown && runsFit ? kFlagRunsKnown : 0), 1);
  Put(p, runsFit ? entry.runs.size() : 0, 4);
  if (runsFit) {
    for (const Run& run : entry.runs) {
      Put(p, run.offset, 8);
      Put(p, run.length, 8);
    }
  }
  return Record(kTagEntry, p);
}

bool HandBackWriter::End(WalkEnd end, uint64_t namesSeen, uint64_t bytesRead) {
  std::string p;
  Put(p, static_cast<uint8_t>(end), 1);
  Put(p, namesSeen, 8);
  Put(p, bytesRead, 8);
  // The flush sends what is still below kFlushAt; without it the end record could stay in the
  // buffer and the reader would report Died.
  return Record(kTagEnd, p) && Flush();
}

Listing DecodeHandBack(std::string_view bytes) {
  Listing listing;
  // Stands until an end record or a malformed one replaces it, so a stream that merely stops early
  // yields Died along with the records decoded so far.
  listing.end = WalkEnd::Died;
  if (bytes.size() < kMagic.size()) return listing;
  if (bytes.substr(0, kMagic.size()) != kMagic) {
    listing.end = WalkEnd::BadHandBack;
    return listing;
  }
  size_t at = kMagic.size();
  bool seenImage = false;
  while (at < bytes.size()) {
    // substr gives fewer than 5 bytes near the end of the stream, which makes Get fail instead of
    // reading past it.
    Fields head(bytes.substr(at, 5));
    const uint8_t tag = static_cast<uint8_t>(head.Get(1));
    const uint64_t length = head.Get(4);
    if (!head.Ok()) return listing;  // cut inside a record's head
    if (tag != kTagVolume && tag != kTagEntry && tag != kTagEnd && tag != kTagImage) {
      listing.end = WalkEnd::BadHandBack;
      return listing;
    }
    // Tested before the cut check below, so an impossible length counts as malformed and not as a
    // stream that stopped early.
    if (length > kMaxRecord) {
      listing.end = WalkEnd::BadHandBack;
      return listing;
    }
    if (bytes.size() - at - 5 < length) return listing;  // cut inside a record's payload
    Fields f(bytes.substr(at + 5, length));
    // Moved on before the payload is decoded, so that the end record can tell from at whether
    // anything follows it.
    at += 5 + length;
    if (tag == kTagImage) {
      listing.mediaSize = f.Get(8);
      listing.imageType = f.Text(1, kMaxTypeBytes);
      if (!f.Whole() || !listing.volumes.empty() || seenImage) {
        listing.end = WalkEnd::BadHandBack;
        return listing;
      }
      seenImage = true;
    } else if (tag == kTagVolume) {
      Volume v;
      v.offset = f.Get(8);
      v.blockSize = static_cast<uint32_t>(f.Get(4));
      v.type = f.Text(1, kMaxTypeBytes);
      v.partition = f.Text(2, kMaxPartitionBytes);
      if (!f.Whole() || listing.volumes.size() >= kMaxVolumes) {
        listing.end = WalkEnd::BadHandBack;
        return listing;
      }
      listing.volumes.push_back(std::move(v));
    } else if (tag == kTagEntry) {
      Entry e;
      e.volume = static_cast<uint32_t>(f.Get(4));
      e.inode = f.Get(8);
      e.folder = f.Text(2, kMaxFolderBytes);
      e.name = f.Text(2, kMaxNameBytes);
      e.size = f.Get(8);
      e.modified = static_cast<int64_t>(f.Get(8));
      e.accessed = static_cast<int64_t>(f.Get(8));
      e.changed = static_cast<int64_t>(f.Get(8));
      e.created = static_cast<int64_t>(f.Get(8));
      const uint64_t flags = f.Get(1);
      const uint64_t runs = f.Get(4);
      // The count must be what the rest of the record holds, before anything is reserved.
      if (!f.Ok() || flags > 3 || e.volume >= listing.volumes.size() || runs > kMaxRuns || f.Left() != runs * 16) {
        listing.end = WalkEnd::BadHandBack;
        return listing;
      }
      e.deleted = flags & kFlagDeleted;
      e.runsKnown = flags & kFlagRunsKnown;
      // The check above left exactly 16 bytes for each run (2 runs need 32), so the reads below
      // cannot fail.
      e.runs.resize(runs);
      for (Run& run : e.runs) {
        run.offset = f.Get(8);
        run.length = f.Get(8);
      }
      listing.entries.push_back(std::move(e));
    } else {
      const uint64_t end = f.Get(1);
      listing.namesSeen = f.Get(8);
      listing.bytesRead = f.Get(8);
      // Died and the ends after it are the parent's to say, never the child's.
      if (!f.Whole() || end >= static_cast<uint64_t>(WalkEnd::Died) || at != bytes.size()) {
        listing.end = WalkEnd::BadHandBack;
        return listing;
      }
      listing.end = static_cast<WalkEnd>(end);
      return listing;
    }
  }
  // Reached when the bytes run out exactly between two records with no end record seen; end is
  // still Died.
  return listing;
}

}  // namespace filesystem
