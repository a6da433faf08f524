#include "filesystem/TskWalk.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include <tsk/base/tsk_base.h>
#include <tsk/img/tsk_img.h>
#include <tsk/vs/tsk_vs.h>
#include <tsk/fs/tsk_fs.h>

// The library exports these for external image kinds, which must be allocated by it,
// but its public headers leave them out.
extern "C" void* tsk_img_malloc(size_t length);
extern "C" void tsk_img_free(void* image);

namespace filesystem::tsk {

namespace {

// The library reads the image through one function pointer of its image structure; the
// walk puts its own in front of it to count the bytes and stop at the bound. One walk runs
// in each child process, so the counter is the process's.
struct ReadCounter {
  ssize_t (*read)(TSK_IMG_INFO*, TSK_OFF_T, char*, size_t) = nullptr;
  uint64_t bytes = 0;
  uint64_t limit = 0;
  bool reached = false;
};
ReadCounter gCounter;

ssize_t CountedRead(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
  if (gCounter.bytes + len > gCounter.limit) {
    gCounter.reached = true;
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ);
    return -1;
  }
  gCounter.bytes += len;
  return gCounter.read(img, off, buf, len);
}

// A source given as a descriptor: an image of the library's "external" kind, read with
// pread. The structure starts with the library's own, as that kind requires.
struct DescriptorImage {
  TSK_IMG_INFO img;
  int fd;
};

ssize_t DescriptorRead(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
  const int fd = reinterpret_cast<DescriptorImage*>(img)->fd;
  size_t done = 0;
  while (done < len) {
    const ssize_t n = pread(fd, buf + done, len - done, off + static_cast<TSK_OFF_T>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done > 0 || len == 0 ? static_cast<ssize_t>(done) : -1;
}

void DescriptorClose(TSK_IMG_INFO* img) { tsk_img_free(img); }
void DescriptorStat(TSK_IMG_INFO*, FILE*) {}

struct WalkState {
  const WalkLimits* limits = nullptr;
  HandBackWriter* writer = nullptr;
  TSK_FS_INFO* fs = nullptr;
  uint64_t mediaSize = 0;
  uint32_t volume = 0;
  uint64_t names = 0;
  bool namesReached = false;
  bool writerGone = false;
  bool outOfMemory = false;
};

// The file system's own files, which TSK lists as regular files.
bool IsSystemFile(const TSK_FS_INFO* fs, const TSK_FS_FILE* file, const char* path) {
  // exFAT's allocation bitmap, up-case table and the like, as TSK names them in the root.
  if (fs->ftype == TSK_FS_TYPE_EXFAT) return *path == '\0' && file->name->name[0] == '$';
  if (!TSK_FS_TYPE_ISNTFS(fs->ftype)) return false;
  // The first MFT records are the file system's own ($MFT, $Bitmap, ...), and $Extend holds
  // the rest of them.
  if (file->name->meta_addr < 27) return true;
  return std::strncmp(path, "$Extend", 7) == 0;
}

// The runs of the file's default data, exactly size bytes in the media, or false.
bool DataRuns(const TSK_FS_INFO* fs, TSK_FS_FILE* file, uint64_t mediaSize, std::vector<Run>& runs) {
  const TSK_FS_ATTR* attr = tsk_fs_file_attr_get(file);
  if (attr == nullptr) {
    tsk_error_reset();
    return false;
  }
  if (!(attr->flags & TSK_FS_ATTR_NONRES) || (attr->flags & (TSK_FS_ATTR_COMP | TSK_FS_ATTR_ENC))) return false;
  if (attr->size < 0 || static_cast<uint64_t>(attr->size) != static_cast<uint64_t>(file->meta->size)) return false;
  if (attr->nrd.initsize < attr->size) return false;  // the tail reads as zeros, not as the blocks
  const uint64_t blockSize = fs->block_size;
  if (blockSize == 0) return false;
  uint64_t want = static_cast<uint64_t>(attr->size);
  uint64_t nextBlock = 0;
  for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run != nullptr && want > 0; run = run->next) {
    if (run->len == 0) continue;
    if (run->flags != TSK_FS_ATTR_RUN_FLAG_NONE || run->offset != nextBlock) return false;
    if (runs.size() > kMaxRuns) return false;
    if (run->addr > (UINT64_MAX - static_cast<uint64_t>(fs->offset)) / blockSize ||
        run->len > UINT64_MAX / blockSize)
      return false;
    const uint64_t offset = static_cast<uint64_t>(fs->offset) + run->addr * blockSize;
    uint64_t length = run->len * blockSize;
    if (length > want) length = want;
    if (offset > mediaSize || mediaSize - offset < length) return false;
    if (!runs.empty() && runs.back().offset + runs.back().length == offset)
      runs.back().length += length;
    else
      runs.push_back({offset, length});
    want -= length;
    nextBlock += run->len;
  }
  return want == 0 && runs.size() <= kMaxRuns;
}

TSK_WALK_RET_ENUM Visit(WalkState& s, TSK_FS_FILE* file, const char* path);

// The library's C frames lie between the walk and this callback: nothing may be thrown
// through them.
TSK_WALK_RET_ENUM OnName(TSK_FS_FILE* file, const char* path, void* ptr) {
  WalkState& s = *static_cast<WalkState*>(ptr);
  try {
    return Visit(s, file, path);
  } catch (const std::bad_alloc&) {
    s.outOfMemory = true;
    return TSK_WALK_STOP;
  } catch (const std::length_error&) {
    s.outOfMemory = true;
    return TSK_WALK_STOP;
  }
}

TSK_WALK_RET_ENUM Visit(WalkState& s, TSK_FS_FILE* file, const char* path) {
  if (++s.names > s.limits->maxNames) {
    s.namesReached = true;
    return TSK_WALK_STOP;
  }
  if (file->name == nullptr || file->name->name == nullptr) return TSK_WALK_CONT;
  const char* name = file->name->name;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return TSK_WALK_CONT;
  const bool regular = file->meta ? file->meta->type == TSK_FS_META_TYPE_REG : file->name->type == TSK_FS_NAME_TYPE_REG;
  if (!regular || IsSystemFile(s.fs, file, path)) return TSK_WALK_CONT;

  Entry e;
  e.volume = s.volume;
  e.inode = file->name->meta_addr;
  e.folder = path;
  while (!e.folder.empty() && e.folder.back() == '/') e.folder.pop_back();
  while (!e.folder.empty() && e.folder.front() == '/') e.folder.erase(0, 1);
  e.name = name;
  const bool nameFree = file->name->flags & TSK_FS_NAME_FLAG_UNALLOC;
  const bool metaFree = file->meta && (file->meta->flags & TSK_FS_META_FLAG_UNALLOC);
  e.deleted = nameFree || metaFree;
  if (file->meta) {
    e.size = file->meta->size > 0 ? static_cast<uint64_t>(file->meta->size) : 0;
    e.modified = file->meta->mtime;
    e.accessed = file->meta->atime;
    e.changed = file->meta->ctime;
    e.created = file->meta->crtime;
    // A free name over metadata in use: the metadata is another file's now.
    if (!(nameFree && !metaFree)) e.runsKnown = DataRuns(s.fs, file, s.mediaSize, e.runs);
    if (!e.runsKnown) e.runs.clear();
  }
  if (!s.writer->AddEntry(e)) {
    s.writerGone = true;
    return TSK_WALK_STOP;
  }
  return TSK_WALK_CONT;
}

struct Part {
  uint64_t offset;
  std::string desc;
};

TSK_WALK_RET_ENUM OnPart(TSK_VS_INFO* vs, const TSK_VS_PART_INFO* part, void* ptr) {
  auto& parts = *static_cast<std::vector<Part>*>(ptr);
  if (parts.size() >= kMaxVolumes) return TSK_WALK_STOP;
  try {
    parts.push_back({static_cast<uint64_t>(part->start) * vs->block_size, part->desc ? part->desc : ""});
  } catch (const std::bad_alloc&) {
    return TSK_WALK_STOP;
  }
  return TSK_WALK_CONT;
}

}  // namespace

void Walk(const std::string& path, int fd, uint64_t size, const WalkLimits& limits, HandBackWriter& writer) {
  TSK_IMG_INFO* img = nullptr;
  if (!path.empty()) {
    img = tsk_img_open_utf8_sing(path.c_str(), TSK_IMG_TYPE_DETECT, 0);
  } else {
    auto* ext = static_cast<DescriptorImage*>(tsk_img_malloc(sizeof(DescriptorImage)));
    if (ext != nullptr) {
      ext->fd = fd;
      img = tsk_img_open_external(ext, static_cast<TSK_OFF_T>(size), 512, DescriptorRead, DescriptorClose,
                                  DescriptorStat);
    }
  }
  if (img == nullptr) {
    writer.End(tsk_error_get_errno() == TSK_ERR_AUX_MALLOC ? WalkEnd::OutOfMemory : WalkEnd::WalkError, 0, 0);
    return;
  }
  gCounter.read = img->read;
  gCounter.limit = limits.maxBytesRead;
  img->read = CountedRead;
  const uint64_t mediaSize = img->size > 0 ? static_cast<uint64_t>(img->size) : 0;
  writer.SetImage(mediaSize, tsk_img_type_toname(img->itype) ? tsk_img_type_toname(img->itype) : "");

  std::vector<Part> parts;
  if (TSK_VS_INFO* vs = tsk_vs_open(img, 0, TSK_VS_TYPE_DETECT)) {
    tsk_vs_part_walk(vs, 0, vs->part_count > 0 ? vs->part_count - 1 : 0, TSK_VS_PART_FLAG_ALLOC, OnPart, &parts);
    tsk_vs_close(vs);
  }
  tsk_error_reset();
  if (parts.empty()) parts.push_back({0, ""});

  WalkState state;
  state.limits = &limits;
  state.writer = &writer;
  state.mediaSize = mediaSize;
  bool failed = false, outOfMemory = false, opened = false;
  uint32_t volumes = 0;
  for (const Part& part : parts) {
    if (state.namesReached || gCounter.reached || state.writerGone || state.outOfMemory) break;
    TSK_FS_INFO* fs = tsk_fs_open_img(img, static_cast<TSK_OFF_T>(part.offset), TSK_FS_TYPE_DETECT);
    if (fs == nullptr) {
      if (tsk_error_get_errno() == TSK_ERR_AUX_MALLOC) outOfMemory = true;
      tsk_error_reset();
      continue;
    }
    opened = true;
    Volume v;
    v.offset = part.offset;
    v.blockSize = fs->block_size;
    v.type = tsk_fs_type_toname(fs->ftype) ? tsk_fs_type_toname(fs->ftype) : "";
    v.partition = part.desc;
    if (!writer.AddVolume(v)) {
      tsk_fs_close(fs);
      break;
    }
    state.fs = fs;
    state.volume = volumes++;
    int flags = TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE;
    if (!limits.orphans) flags |= TSK_FS_DIR_WALK_FLAG_NOORPHAN;
    if (tsk_fs_dir_walk(fs, fs->root_inum, static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(flags), OnName, &state) != 0 &&
        !state.namesReached && !state.writerGone && !state.outOfMemory) {
      failed = true;
      if (tsk_error_get_errno() == TSK_ERR_AUX_MALLOC) outOfMemory = true;
    }
    tsk_error_reset();
    tsk_fs_close(fs);
  }
  const uint64_t bytes = gCounter.bytes;
  const bool bytesReached = gCounter.reached;
  tsk_img_close(img);

  WalkEnd end = WalkEnd::Complete;
  if (state.namesReached)
    end = WalkEnd::EntriesLimit;
  else if (bytesReached)
    end = WalkEnd::BytesLimit;
  else if (outOfMemory || state.outOfMemory)
    end = WalkEnd::OutOfMemory;
  else if (failed)
    end = WalkEnd::WalkError;
  else if (!opened)
    end = WalkEnd::NoFileSystem;
  writer.End(end, state.names, bytes);
}

}  // namespace filesystem::tsk
