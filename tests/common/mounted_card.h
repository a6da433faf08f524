// A card image with an ext4 file system, attached to a loop device and mounted read-write,
// as a user's card would be. Needs root, losetup, mount and mkfs.ext4 (sfdisk for a
// partitioned card); Ready() is false with Why() set when the machine cannot do it, so the
// test can skip. The destructor unmounts and detaches what this object made, and nothing
// else, even when the test failed half-way.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace cardtest {

// Runs a program with an argument vector and optional standard input; returns its exit
// code (-1 when it did not exit) and its standard output. Standard error is dropped.
inline int Run(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = {}) {
  int o[2], i[2];
  if (pipe(o) != 0) return -1;
  if (pipe(i) != 0) {
    close(o[0]);
    close(o[1]);
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(i[0], 0);
    dup2(o[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(i[1]);
    close(o[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(i[0]);
  close(o[1]);
  if (!input.empty() && write(i[1], input.data(), input.size()) < 0) {
  }
  close(i[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(o[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(o[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool IsBlockDevice(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

class MountedCard {
 public:
  enum Layout {
    WholeDisk,    // the file system fills the image
    Partitioned,  // a partition table with two partitions; the file system is on the first
  };

  // Makes dir/card.img (16 MiB) and mounts it at dir/<mountName>.
  MountedCard(const std::string& dir, Layout layout, const std::string& mountName = "mnt")
      : image_(dir + "/card.img"), mount_(dir + "/" + mountName) {
    if (geteuid() != 0) {
      why_ = "loop devices and mounts need root";
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(mount_, ec);
    if (Run({"truncate", "-s", "16M", image_}) != 0) {
      why_ = "cannot make " + image_;
      return;
    }
    if (layout == Partitioned && Run({"sfdisk", "-q", image_}, nullptr, "label: dos\n2048,16384,83\n,,83\n") != 0) {
      why_ = "sfdisk cannot write a partition table (not installed?)";
      return;
    }
    std::string out;
    std::vector<std::string> attach = {"losetup", "-f", "--show"};
    if (layout == Partitioned) attach.push_back("-P");
    attach.push_back(image_);
    if (Run(attach, &out) != 0) {
      why_ = "losetup cannot attach " + image_;
      return;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (!IsBlockDevice(out)) {
      why_ = "no device node for the loop device '" + out + "'";
      if (!out.empty()) Run({"losetup", "-d", out});
      return;
    }
    loop_ = out;
    device_ = loop_;
    if (layout == Partitioned) {
      device_ = loop_ + "p1";
      // Without udev the partitions may need asking for.
      if (!IsBlockDevice(device_)) Run({"partx", "-a", loop_});
      for (int tries = 0; tries < 100 && !IsBlockDevice(device_); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!IsBlockDevice(device_)) {
        why_ = "no partition device " + device_;
        return;
      }
    }
    if (Run({"mkfs.ext4", "-q", "-F", device_}) != 0) {
      why_ = "mkfs.ext4 cannot make a file system on " + device_;
      return;
    }
    if (Run({"mount", device_, mount_}) != 0) {
      why_ = "cannot mount " + device_;
      return;
    }
    mounted_ = true;
  }

  ~MountedCard() {
    if (mounted_ && Run({"umount", mount_}) != 0) Run({"umount", "-l", mount_});
    if (!loop_.empty()) Run({"losetup", "-d", loop_});
  }
  MountedCard(const MountedCard&) = delete;
  MountedCard& operator=(const MountedCard&) = delete;

  bool Ready() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::string& Image() const { return image_; }
  const std::string& Loop() const { return loop_; }      // /dev/loopN
  const std::string& Device() const { return device_; }  // the device mounted: /dev/loopN or /dev/loopNp1
  const std::string& MountPoint() const { return mount_; }

 private:
  std::string image_, mount_, loop_, device_, why_;
  bool mounted_ = false;
};

}  // namespace cardtest
