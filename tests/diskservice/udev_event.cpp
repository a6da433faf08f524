// Sends one device event in udev's own netlink format (the one udevd sends to its listeners
// after it has handled a kernel event), so that the disk service hears of a device put in or
// taken out on a machine without udevd. Root only; meant for a private network namespace,
// where it reaches only the listeners in it.
//
//   udev_event ACTION SYSFS-DIR [KEY=VALUE...]
//
// The event carries ACTION, DEVPATH, SUBSYSTEM (block), DEVNAME, DEVTYPE, MAJOR, MINOR, SEQNUM
// and USEC_INITIALIZED, taken from SYSFS-DIR, then the KEY=VALUE pairs given.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The header every udev netlink message starts with; its hashes let a listener filter in
// the kernel, so they must be those of the message's subsystem and device type.
struct Header {
  char prefix[8];  // "libudev"
  uint32_t magic;  // 0xfeedcafe, network order
  uint32_t headerSize, propertiesOff, propertiesLen;
  uint32_t subsystemHash, devtypeHash, tagBloomHi, tagBloomLo;  // network order
};

// MurmurHash2 with seed 0, the hash udev's filters use.
uint32_t Murmur2(const std::string& s) {
  const uint32_t m = 0x5bd1e995;
  const int r = 24;
  size_t len = s.size();
  uint32_t h = static_cast<uint32_t>(len);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(s.data());
  while (len >= 4) {
    uint32_t k;
    std::memcpy(&k, data, 4);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    len -= 4;
  }
  switch (len) {
    case 3: h ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: udev_event ACTION SYSFS-DIR [KEY=VALUE...]\n");
    return 2;
  }
  const std::string action = argv[1];
  char real[PATH_MAX];
  if (!realpath(argv[2], real)) {
    std::perror(argv[2]);
    return 1;
  }
  const std::string sysfs = real;
  const std::string devpath = sysfs.substr(std::strlen("/sys"));
  const std::string name = sysfs.substr(sysfs.rfind('/') + 1);
  const std::string dev = ReadLine(sysfs + "/dev");  // "7:3"
  const std::string devtype = access((sysfs + "/partition").c_str(), F_OK) == 0 ? "partition" : "disk";
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::vector<std::string> props = {
      "ACTION=" + action,
      "DEVPATH=" + devpath,
      "SUBSYSTEM=block",
      "DEVNAME=/dev/" + name,
      "DEVTYPE=" + devtype,
      "MAJOR=" + dev.substr(0, dev.find(':')),
      "MINOR=" + dev.substr(dev.find(':') + 1),
      "SEQNUM=" + std::to_string(now.tv_sec * 1000 + now.tv_nsec / 1000000),
      "USEC_INITIALIZED=" + std::to_string(now.tv_sec * 1000000 + now.tv_nsec / 1000),
  };
  for (int i = 3; i < argc; ++i) props.emplace_back(argv[i]);
  std::string body;
  for (const std::string& p : props) body += p + '\0';

  Header h{};
  std::memcpy(h.prefix, "libudev", 8);
  h.magic = htonl(0xfeedcafe);
  h.headerSize = sizeof h;
  h.propertiesOff = sizeof h;
  h.propertiesLen = static_cast<uint32_t>(body.size());
  h.subsystemHash = htonl(Murmur2("block"));
  h.devtypeHash = htonl(Murmur2(devtype));

  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) {
    std::perror("netlink socket");
    return 1;
  }
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_groups = 2;  // udev's listeners (1 is the kernel's)
  std::string msg(reinterpret_cast<const char*>(&h), sizeof h);
  msg += body;
  if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    std::perror("send");
    return 1;
  }
  close(fd);
  return 0;
}
