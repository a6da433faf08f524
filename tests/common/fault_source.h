// Failing cards for tests: an opener whose sources wrap real ones and fail as a failing
// card would. SetSourceFaults(path, ...) installs it; sources opened from other paths are
// plain. Sectors are counted in sectorSize units from byte 0.
#pragma once

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/BlockSource.h"
#include "platform/Text.h"

namespace testutil {

struct SourceFaults {
  int32_t sectorSize = 512;
  std::set<int64_t> badSectors;   // any read touching one of them fails with EIO
  int64_t vanishAfterReads = -1;  // after this many reads every read and open fails (-1: never)
  int vanishError = ENODEV;       // errno of a vanished source
};

namespace faults_detail {

struct State {
  std::mutex mutex;
  SourceFaults faults;
  int64_t reads = 0;
  bool Vanished() const { return faults.vanishAfterReads >= 0 && reads >= faults.vanishAfterReads; }
};

struct Table {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<State>> byPath;  // by real path
  bool installed = false;
};

inline Table& TheTable() {
  static Table table;
  return table;
}

inline std::shared_ptr<State> Find(const std::string& path) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byPath.find(platform::RealPathOr(path));
  return it == t.byPath.end() ? nullptr : it->second;
}

class FaultySource : public platform::BlockSource {
 public:
  explicit FaultySource(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool Open(const std::string& path, std::string* error) { return Attach(path, error); }

 protected:
  ssize_t RawRead(bool direct, void* buf, size_t n, int64_t off) override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      const SourceFaults& f = state_->faults;
      if (state_->Vanished()) {
        errno = f.vanishError;
        return -1;
      }
      ++state_->reads;
      if (n > 0 && !f.badSectors.empty() && f.sectorSize > 0) {
        const int64_t first = off / f.sectorSize;
        const int64_t last = (off + static_cast<int64_t>(n) - 1) / f.sectorSize;
        auto bad = f.badSectors.lower_bound(first);
        if (bad != f.badSectors.end() && *bad <= last && *bad * f.sectorSize < Size()) {
          errno = EIO;
          return -1;
        }
      }
    }
    return BlockSource::RawRead(direct, buf, n, off);
  }

 private:
  std::shared_ptr<State> state_;
};

inline std::unique_ptr<platform::BlockSource> OpenWithFaults(const std::string& path, std::string* error) {
  std::shared_ptr<State> state = Find(path);
  if (!state) return platform::BlockSource::Open(path, error);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->Vanished()) {
      if (error) *error = path + ": " + std::strerror(state->faults.vanishError);
      errno = state->faults.vanishError;
      return nullptr;
    }
  }
  auto src = std::make_unique<FaultySource>(state);
  if (!src->Open(path, error)) return nullptr;
  return src;
}

}  // namespace faults_detail

// Reads of a source opened from this path from now on fail as given.
inline void SetSourceFaults(const std::string& path, const SourceFaults& faults) {
  faults_detail::Table& t = faults_detail::TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto state = std::make_shared<faults_detail::State>();
  state->faults = faults;
  t.byPath[platform::RealPathOr(path)] = state;
  if (!t.installed) {
    platform::SetSourceOpener(faults_detail::OpenWithFaults);
    t.installed = true;
  }
}

inline void ClearSourceFaults(const std::string& path) {
  faults_detail::Table& t = faults_detail::TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.byPath.erase(platform::RealPathOr(path));
}

// Forgets every faulted path and puts the plain opener back.
inline void ClearAllSourceFaults() {
  faults_detail::Table& t = faults_detail::TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.byPath.clear();
  if (t.installed) platform::SetSourceOpener(nullptr);
  t.installed = false;
}

// Reads issued so far against a faulted path.
inline int64_t SourceFaultReads(const std::string& path) {
  std::shared_ptr<faults_detail::State> state = faults_detail::Find(path);
  if (!state) return 0;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->reads;
}

}  // namespace testutil
