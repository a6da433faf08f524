/*
 * Turns the entries of a file system listing into files written to a target folder.
 * TakeMappedFiles judges each candidate by its content, reading it through its runs, and keeps
 * those whose format and length fit the entry, with a cleaned path. CopyMappedFile then takes one
 * kept file and writes its bytes under that path, or under a numbered variant when the name is
 * taken. Both see a scattered file as one continuous source through ReadThroughRuns, so the format
 * rules and the copy loop work with plain file offsets.
 */
#include "engine/FileSystemFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "engine/TargetFolder.h"

namespace engine {

namespace {

constexpr size_t kMaxPart = 255;
// Keeps the bounds workable on small media: with 1 MiB of media, reads may reach 66 MiB and copies
// 65 MiB.
constexpr uint64_t kSlack = 64ull << 20;

bool Refused(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '"' || c == '*' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '|';
}

}  // namespace

// The flag is set but never cleared here, so one flag can gather changes over a whole path. For
// example "a:b. " becomes "a_b" and sets it.
std::string SafeNamePart(const std::string& raw, bool& escaped) {
  std::string out;
  for (unsigned char c : raw) out.push_back(Refused(c) ? '_' : static_cast<char>(c));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Tests raw, because the stripping above has already emptied out for both names.
  if (raw == "." || raw == "..") out = "_" + raw;
  if (out.empty()) out = "_";
  if (out.size() > kMaxPart) {
    // out[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
    // back, so a two-byte character at 254 and 255 is dropped whole and 254 bytes stay.
    size_t cut = kMaxPart;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out != raw) escaped = true;
  return out;
}

std::string SafeCardPath(const std::string& folder, const std::string& name, bool& escaped) {
  std::string path;
  size_t from = 0;
  while (from <= folder.size()) {
    const size_t slash = std::min(folder.find('/', from), folder.size());
    // Empty parts are skipped, so "/A//B" gives "A/B/" and the result never starts with a slash.
    if (slash > from) path += SafeNamePart(folder.substr(from, slash - from), escaped) + "/";
    from = slash + 1;
  }
  return path + SafeNamePart(name, escaped);
}

// The returned reader owns its copy of the runs. With runs of 4096 and 8192 bytes, a read of 200
// at 4000 takes 96 bytes from the first and 104 from the second. Past the last run it returns what
// it has, or 0.
formats::ReadAtFn ReadThroughRuns(const formats::ReadAtFn& source, std::vector<filesystem::Run> runs) {
  return [source, runs = std::move(runs)](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    if (pos < 0 || n <= 0) return 0;
    int64_t done = 0;
    uint64_t at = 0;  // file offset of the run's first byte
    for (const filesystem::Run& run : runs) {
      const uint64_t want = static_cast<uint64_t>(pos + done);
      if (want < at + run.length) {
        const uint64_t inRun = want - at;
        const int64_t take = static_cast<int64_t>(std::min<uint64_t>(run.length - inRun, static_cast<uint64_t>(n - done)));
        const int64_t got = source(static_cast<int64_t>(run.offset + inRun), out + done, take);
        if (got <= 0) return done;
        done += got;
        // A short read must stop here: going on would place the next run's bytes at the wrong file
        // offset.
        if (got < take || done == n) return done;
      }
      at += run.length;
    }
    return done;
  };
}

MappedFiles TakeMappedFiles(const filesystem::Listing& listing, const formats::ReadAtFn& source,
                            formats::KindSet kinds) {
  MappedFiles result;
  // Entries may share their runs on a hostile card; the reads of the judgement and the
  // bytes to copy are both held to the media's size, so that the work grows with the card.
  const uint64_t readBound = 2 * listing.mediaSize + kSlack, copyBound = listing.mediaSize + kSlack;
  uint64_t readBytes = 0, copyBytes = 0;
  bool spent = false;
  // Charges the bytes asked for, not those delivered. A refused read returns 0, which a format
  // rule can't tell from the end of the file, so spent is checked after each judgement before its
  // result is used.
  const formats::ReadAtFn counted = [&](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    if (n <= 0) return 0;
    if (readBytes + static_cast<uint64_t>(n) > readBound) {
      spent = true;
      return 0;
    }
    readBytes += static_cast<uint64_t>(n);
    return source(pos, out, n);
  };
  // First-byte offsets of accepted files only; a rejected entry does not block a later one that
  // starts at the same place.
  std::set<uint64_t> firsts;
  // Deleted names that share their first byte point at metadata used again (an inode of
  // ext2 freed and taken by a later file): which name the bytes had is not known.
  std::map<uint64_t, int> deletedFirsts;
  for (const filesystem::Entry& e : listing.entries)
    if (e.deleted && e.runsKnown && !e.runs.empty()) ++deletedFirsts[e.runs[0].offset];
  // The live entries first, so that a deleted name whose clusters a live file took again
  // never names that file.
  std::vector<const filesystem::Entry*> order;
  for (const filesystem::Entry& e : listing.entries)
    if (!e.deleted) order.push_back(&e);
  for (const filesystem::Entry& e : listing.entries)
    if (e.deleted) order.push_back(&e);
  for (const filesystem::Entry* entry : order) {
    const filesystem::Entry& e = *entry;
    if (!e.runsKnown || e.size == 0 || e.runs.empty() || firsts.count(e.runs[0].offset)) continue;
    if (e.deleted && deletedFirsts[e.runs[0].offset] > 1) continue;
    const formats::ReadAtFn file = ReadThroughRuns(counted, e.runs);
    const formats::FormatRule* rule = formats::StrongStartAt(file, 0);
    if (spent) break;
    if (rule == nullptr || !(rule->Groups & kinds)) continue;
    const formats::ByteExtent x = rule->Extent(file, 0);
    if (spent) break;
    if (!x.Found() || static_cast<uint64_t>(x.End) > e.size) continue;
    // A live file may carry bytes after its format's end, but a deleted one must match its
    // recorded size exactly, as its clusters may hold other data by now.
    if (e.deleted && static_cast<uint64_t>(x.End) != e.size) continue;
    if (copyBytes + e.size > copyBound) {
      spent = true;
      break;
    }
    copyBytes += e.size;
    firsts.insert(e.runs[0].offset);
    MappedFile m;
    m.entry = e;
    m.path = SafeCardPath(e.folder, e.name, m.escaped);
    m.kind = x.Kind;
    m.ext = x.Ext;
    result.files.push_back(std::move(m));
  }
  result.boundReached = spent;
  return result;
}

bool CopyMappedFile(const TargetFolder& target, const formats::ReadAtFn& source, const MappedFile& file,
                    std::string* written, int* error) {
  int err = 0;
  const size_t slash = file.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : file.path.substr(0, slash);
  if (!folder.empty() && !target.MakeFolders(folder, &err)) {
    if (error) *error = err;
    return false;
  }
  // The create-new rule: IMG_1234.JPG, then IMG_1234-1.JPG, IMG_1234-2.JPG, ...
  const size_t dot = file.path.rfind('.');
  // The dot must come after the last slash: for "A.B/IMG" the number goes after IMG, not into the
  // folder name.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExt ? file.path.substr(0, dot) : file.path;
  const std::string ext = hasExt ? file.path.substr(dot) : "";
  std::string name = file.path;
  FileId id;
  FileDescriptor fd;
  // Only a taken name leads to another try; any other error ends the loop at once.
  for (int n = 1; n <= 10000; ++n) {
    fd = target.CreateNew(name, &err, &id);
    if (fd || err != EEXIST) break;
    name = stem + "-" + std::to_string(n) + ext;
  }
  if (!fd) {
    if (error) *error = err;
    return false;
  }
  const formats::ReadAtFn read = ReadThroughRuns(source, file.entry.runs);
  std::vector<uint8_t> buffer(256 * 1024);
  bool ok = true;
  for (uint64_t at = 0; ok && at < file.entry.size;) {
    const int64_t want = static_cast<int64_t>(std::min<uint64_t>(buffer.size(), file.entry.size - at));
    const int64_t got = read(static_cast<int64_t>(at), buffer.data(), want);
    // Runs that end before the recorded size also land here, so a file is copied whole or counted
    // as failed.
    if (got != want) {
      err = EIO;
      ok = false;
      break;
    }
    for (int64_t put = 0; put < got;) {
      const ssize_t w = write(fd.Get(), buffer.data() + put, static_cast<size_t>(got - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w < 0 ? errno : ENOSPC;
        ok = false;
        break;
      }
      put += w;
    }
    at += static_cast<uint64_t>(got);
  }
  // Set after the last write, since writing would renew the modification time, and before the
  // close, since it needs the descriptor. A failure here does not fail the copy.
  if (ok && file.entry.modified > 0) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(file.entry.modified);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    futimens(fd.Get(), times);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (ok && !fd.Close()) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    target.RemoveOwn(name, id);
    if (error) *error = err;
    return false;
  }
  if (written) *written = name;
  return true;
}

}  // namespace engine
