// The run's files taken from the card's file system: listed by the file-system layer before
// the carving, written through the run's own path (counted, hashed, journalled, reported),
// and the bytes they hold passed over by the scan.
#include "engine/Recovery.h"

#include "engine/RecoveryInternal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "engine/DriveReader.h"
#include "engine/FileSystemFiles.h"
#include "filesystem/Walk.h"
#include "platform/BlockSource.h"
#include "platform/Messages.h"

namespace engine {

using namespace runparts;

namespace {

// Names at the target's top that the run keeps for itself: a card file of such a name
// takes a number, so that the report or the journal never replaces it.
bool RunOwnName(const std::string& name) {
  return name == kReportXmlName || name == kReportCsvName || name.rfind(".snapwell", 0) == 0;
}

void NoteOrigin(ReportFile& f, const MappedFile& m) {
  f.Origin = m.entry.deleted ? "deleted entry" : "live entry";
  f.CardPath = m.entry.folder.empty() ? m.entry.name : m.entry.folder + "/" + m.entry.name;
  f.Kind = m.ext;
  f.Offset = static_cast<int64_t>(m.entry.runs[0].offset);
  f.Pieces.clear();
  if (m.entry.runs.size() > 1)
    for (const filesystem::Run& r : m.entry.runs)
      f.Pieces.emplace_back(static_cast<int64_t>(r.offset), static_cast<int64_t>(r.offset + r.length));
}

}  // namespace

std::unique_ptr<OutputStream> RecoveryRun::CreateCardOutput(const std::string& wanted) {
  std::string rel = Below(impl_->folder, wanted);
  const size_t slash = rel.rfind('/');
  int error = 0;
  // A folder of the card's that cannot be made (a file of that name is there) leaves the
  // file at the target's top under its own name.
  if (slash != std::string::npos && !impl_->target->MakeFolders(rel.substr(0, slash), &error))
    rel = rel.substr(slash + 1);
  std::string base, ext;
  SplitName(rel, base, ext);
  for (int n = RunOwnName(rel) ? 1 : 0; n <= 10000; ++n) {
    const std::string name = n == 0 ? rel : base + "-" + std::to_string(n) + ext;
    lastFileName_ = impl_->folder + name;
    std::unique_ptr<OutputStream> out = outputFactory_(lastFileName_, error);
    if (out) {
      impl_->lastWanted.clear();
      impl_->lastNumber = -1;
      JournalPending(lastFileName_);
      host_.FileCreated(lastFileName_);
      return out;
    }
    if (error != EEXIST) throw WriteFailure{error};
  }
  throw WriteFailure{EEXIST};
}

void RecoveryRun::TakeFileSystemFiles() {
  if (!options_.FileSystemFiles || !impl_->target) return;
  platform::BlockSource* source = rda_.Handle();
  if (!source || source->Descriptor() < 0 || sourceSize_ <= 0) return;
  // The reader's own descriptor: the listing's offsets are then the scan's.
  const filesystem::Listing listing =
      filesystem::ReadListingFrom(source->Descriptor(), static_cast<uint64_t>(sourceSize_), {}, [this] {
        platform::ProcessMessages();
        return !stopped_;
      });
  if (stopped_) return;
  impl_->fileSystemNote = listing.Warning();
  const MappedFiles taken = TakeMappedFiles(listing, impl_->readAt, kinds_);
  if (taken.boundReached) {
    if (!impl_->fileSystemNote.empty()) impl_->fileSystemNote += "; ";
    impl_->fileSystemNote += "files the file system lists were not all taken: the bytes read for them reached their bound";
  }
  // A run that goes on from a journal finds the files it listed there by their first byte.
  std::map<int64_t, size_t> listed;
  for (size_t i = 0; i < impl_->files.size(); ++i) listed.emplace(impl_->files[i].Offset, i);
  std::vector<std::pair<int64_t, int64_t>> held;
  auto hold = [&](const MappedFile& m) {
    for (const filesystem::Run& r : m.entry.runs)
      held.emplace_back(static_cast<int64_t>(r.offset), static_cast<int64_t>(r.offset + r.length));
  };
  std::vector<uint8_t> buffer(256 * 1024);
  for (const MappedFile& m : taken.files) {
    const int64_t first = static_cast<int64_t>(m.entry.runs[0].offset);
    if (const auto known = listed.find(first); known != listed.end()) {
      NoteOrigin(impl_->files[known->second], m);
      if (impl_->files[known->second].Skipped.empty()) ++impl_->fromFileSystem;
      hold(m);
      continue;
    }
    if (stopped_ || impl_->driveFailed) break;
    impl_->fileStart = first;
    const formats::ReadAtFn read = ReadThroughRuns(impl_->readAt, m.entry.runs);
    impl_->cardName = true;
    const bool written = WriteImage(m.path.c_str(), [&](OutputStream& out) {
      for (uint64_t at = 0; at < m.entry.size;) {
        const int64_t want = static_cast<int64_t>(std::min<uint64_t>(buffer.size(), m.entry.size - at));
        if (read(static_cast<int64_t>(at), buffer.data(), want) != want || stopped_) return false;
        out.WriteBuffer(buffer.data(), want);
        at += static_cast<uint64_t>(want);
      }
      return true;
    });
    impl_->cardName = false;
    if (!written) {
      // Left out for want of room, or cut short: the carving may still find it.
      leftOut_ = false;
      continue;
    }
    ReportFile& f = impl_->files.back();
    NoteOrigin(f, m);
    hold(m);
    if (!f.Skipped.empty()) continue;
    ++impl_->fromFileSystem;
    if (m.entry.modified > 0 && impl_->target) {
      const std::string name = impl_->target->NameOf(lastFileName_);
      const auto own = impl_->made.find(name);
      const FileDescriptor fd =
          impl_->target->OpenExisting(name, O_RDONLY, own != impl_->made.end() ? &own->second : nullptr);
      const struct timespec times[2] = {{static_cast<time_t>(m.entry.modified), 0},
                                        {static_cast<time_t>(m.entry.modified), 0}};
      if (fd) ::futimens(fd.Get(), times);
    }
    if (impl_->uncommittedFile) CommitJournal(impl_->jstate.Position, false);
  }
  std::sort(held.begin(), held.end());
  for (const auto& r : held) {
    if (!impl_->mapped.empty() && r.first <= impl_->mapped.back().second)
      impl_->mapped.back().second = std::max(impl_->mapped.back().second, r.second);
    else
      impl_->mapped.push_back(r);
  }
  for (const auto& [from, to] : impl_->mapped) impl_->used.Add(from, to);
}

int64_t RecoveryRun::MappedEnd(int64_t at) const {
  const auto& m = impl_->mapped;
  auto it = std::upper_bound(m.begin(), m.end(), at, [](int64_t v, const auto& r) { return v < r.first; });
  if (it == m.begin()) return -1;
  --it;
  return at < it->second ? it->second : -1;
}

}  // namespace engine
