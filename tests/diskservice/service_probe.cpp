// Asks the disk service on the system bus about one device, as the program would, and prints
// what it saw, one "key=value" a line: whether the service lists it and its size, the answer
// to a quiet open, and, when granted, whether the first sector read through the reader equals
// the image's and whether a write through the descriptor is refused.
//
//   service_probe DEVICE IMAGE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diskservice/DiskService.h"
#include "platform/BlockSource.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string device = argv[1], image = argv[2];
  const diskservice::ServiceListing listing = diskservice::ListServiceBlocks();
  std::printf("available=%d\n", listing.available ? 1 : 0);
  for (const diskservice::ServiceBlock& b : listing.blocks)
    if (b.device == device)
      std::printf("listed size=%lld label=%s\n", static_cast<long long>(b.size), b.idLabel.c_str());
  std::printf("direct=%s\n", platform::OpenSourceDescriptor(device) >= 0 ? "opened" : std::strerror(errno));
  std::string detail;
  const diskservice::ServiceAccess access = diskservice::RequestSourceAccess(device, false, &detail);
  static const char* const kNames[] = {"Granted",   "NeedsPassword", "Dismissed", "NotAllowed",
                                       "NoService", "NotListed",     "Failed"};
  std::printf("access=%s\n", kNames[static_cast<int>(access)]);
  if (access != diskservice::ServiceAccess::Granted) return 0;
  auto src = platform::OpenSource(device, &detail);
  if (!src) {
    std::printf("source=%s\n", detail.c_str());
    return 0;
  }
  std::vector<uint8_t> got(512), want(512);
  const int fd = ::open(image.c_str(), O_RDONLY);
  const bool wantRead = fd >= 0 && ::pread(fd, want.data(), want.size(), 0) == 512;
  if (fd >= 0) ::close(fd);
  const platform::BlockReadResult r = src->ReadAt(0, got.data(), 512);
  std::printf("size=%lld\n", static_cast<long long>(src->Size()));
  std::printf("first_sector=%s\n", !wantRead ? "image unreadable" : r.complete && got == want ? "same" : "different");
  errno = 0;
  const ssize_t wrote = ::pwrite(src->Descriptor(), got.data(), 512, 0);
  std::printf("write=%s\n", wrote >= 0 ? "accepted" : std::strerror(errno));
  return 0;
}
