// A stand-in for the disk service on a private bus (DBUS_SYSTEM_BUS_ADDRESS): the same
// name, paths, interfaces and OpenDevice method, with real read-only descriptors of image
// files, and each answer of polkit on demand.
//
//   disk_service_double --log FILE --answer ANSWER [--block DEVICE=IMAGE[,system][,mounted=DIR]]...
//                       [--later DEVICE=IMAGE]...
//
// ANSWER: grant | can-obtain (asks a password: granted when the call allows interaction) |
// can-obtain-dismiss (the dialog is closed) | can-obtain-always (no agent could ask) | not-authorized | read-write
// (hands back a descriptor open for writing too) | error. DEVICE is the path the client asks for; the image is opened
// at start, so a later chmod does not keep it from being served. SIGUSR1 adds the
// --later blocks, SIGUSR2 removes them. Each OpenDevice call is logged as one line:
// "open DEVICE mode=MODE no_user_interaction=0|1 allow_interactive=0|1"; "ready" once the
// name is owned.
#include <fcntl.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Serves image files as block devices on the bus from a single event loop. Each Block's address is
// registered with sd-bus as the user data of its vtables, so property reads and OpenDevice calls
// come back with the Block they concern. main parses the options into gBlocks and gLater, exports
// the first list, takes the bus name and then runs the loop. After that, requests and signals
// alike arrive as callbacks of that loop, so the shared globals need no lock.
struct Block {
  std::string device, image, objectPath;
  bool system = false;
  std::string mountPoint;
  // Stays open as long as the process runs, because every granted call is answered from it.
  int fd = -1;
  int64_t size = 0;
  // Null means the block is not on the bus; OnSignal relies on this to ignore a repeated signal.
  sd_bus_slot* slot = nullptr;
};

// Held by pointer because sd-bus keeps raw Block addresses, which must not move when a vector
// grows.
std::vector<std::unique_ptr<Block>> gBlocks, gLater;
std::string gAnswer = "grant";
FILE* gLog = nullptr;
sd_bus* gBus = nullptr;
// Never reused: a block taken out and put in again gets a new object path, such as double1 after
// double0.
int gNext = 0;

// Flushed line by line, since a log file is otherwise buffered and its reader would see entries
// late.
void Log(const std::string& line) {
  std::fprintf(gLog, "%s\n", line.c_str());
  std::fflush(gLog);
}

// Paths travel as byte arrays with their closing NUL, hence the extra one: "/dev/double0" is sent
// as 13 bytes.
int AppendByteString(sd_bus_message* reply, const std::string& s) {
  return sd_bus_message_append_array(reply, 'y', s.c_str(), s.size() + 1);
}

// One getter serves both vtables and tells properties apart by name. The type appended must match
// the signature in the vtable, and a property added there needs a branch here, or reading it fails
// with -ENOENT.
int GetProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data,
                sd_bus_error*) {
  const Block& b = *static_cast<Block*>(data);
  const std::string p = property;
  if (p == "Device" || p == "PreferredDevice") return AppendByteString(reply, b.device);
  if (p == "Symlinks") {
    int r = sd_bus_message_open_container(reply, 'a', "ay");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  if (p == "Size") return sd_bus_message_append(reply, "t", static_cast<uint64_t>(b.size));
  if (p == "IdLabel") return sd_bus_message_append(reply, "s", "DOUBLE");
  if (p == "IdType") return sd_bus_message_append(reply, "s", "vfat");
  if (p == "Drive") return sd_bus_message_append(reply, "o", "/");
  if (p == "HintSystem") return sd_bus_message_append(reply, "b", b.system ? 1 : 0);
  if (p == "HintIgnore") return sd_bus_message_append(reply, "b", 0);
  if (p == "ReadOnly") return sd_bus_message_append(reply, "b", 1);
  if (p == "MountPoints") {
    int r = sd_bus_message_open_container(reply, 'a', "ay");
    // Without a mount point the array is still opened and closed, which yields a valid empty list.
    if (r >= 0 && !b.mountPoint.empty()) r = AppendByteString(reply, b.mountPoint);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  return -ENOENT;
}

int OpenDevice(sd_bus_message* m, void* data, sd_bus_error* error) {
  const Block& b = *static_cast<Block*>(data);
  const char* mode = nullptr;
  int r = sd_bus_message_read(m, "s", &mode);
  if (r < 0) return r;
  int noInteraction = 0;
  if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
  // Entering returns 0 at the end of the array and a negative value on a malformed message, so r
  // is checked again after the loop.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    // The value has to be read or skipped in full, because an entry with unread content cannot be
    // exited.
    if (std::strcmp(key, "auth.no_user_interaction") == 0) r = sd_bus_message_read(m, "v", "b", &noInteraction);
    else r = sd_bus_message_skip(m, "v");
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  const int allowInteractive = sd_bus_message_get_allow_interactive_authorization(m) > 0 ? 1 : 0;
  // Logged before the answer is chosen, so refused calls leave a line too.
  Log("open " + b.device + " mode=" + mode + " no_user_interaction=" + std::to_string(noInteraction ? 1 : 0) +
      " allow_interactive=" + std::to_string(allowInteractive));
  // Both the option and the message header flag must permit a prompt. With "can-obtain",
  // no_user_interaction=0 and allow_interactive=1 leave denied null and the call is granted; any
  // other pair gets NotAuthorizedCanObtain.
  const bool interactive = !noInteraction && allowInteractive;
  const char* denied = nullptr;
  if (gAnswer == "not-authorized") denied = "org.freedesktop.UDisks2.Error.NotAuthorized";
  if (gAnswer == "error") denied = "org.freedesktop.UDisks2.Error.Failed";
  if (((gAnswer == "can-obtain" || gAnswer == "can-obtain-dismiss") && !interactive) || gAnswer == "can-obtain-always")
    denied = "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain";
  if (gAnswer == "can-obtain-dismiss" && interactive) denied = "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed";
  if (denied) return sd_bus_error_set(error, denied, "Not authorized to perform operation");
  if (std::strcmp(mode, "r") != 0) return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.Failed", "mode");
  int fd = b.fd;
  // Opened by path at call time, so unlike b.fd this depends on the image's permissions at that
  // moment.
  if (gAnswer == "read-write") fd = ::open(b.image.c_str(), O_RDWR | O_CLOEXEC);
  r = sd_bus_reply_method_return(m, "h", fd);
  // The reply carries its own duplicate, so the extra descriptor is closed here while b.fd is kept
  // for later calls.
  if (fd != b.fd) ::close(fd);
  return r;
}

// OpenDevice is marked unprivileged because sd-bus otherwise refuses callers that lack the needed
// capability.
const sd_bus_vtable kBlockVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Device", "ay", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("PreferredDevice", "ay", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Symlinks", "aay", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Size", "t", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IdLabel", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IdType", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Drive", "o", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HintSystem", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HintIgnore", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ReadOnly", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("OpenDevice", "sa{sv}", "h", OpenDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// A separate table, so that just the blocks with a mount point carry this interface.
const sd_bus_vtable kFilesystemVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("MountPoints", "aay", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Splits at the first '=', so "/dev/double0=card.img,mounted=/media/card" gives the device
// "/dev/double0", the image "card.img" and the mount point "/media/card". Returns null when there
// is no '=' or the image cannot be opened.
std::unique_ptr<Block> ParseBlock(const std::string& spec) {
  auto b = std::make_unique<Block>();
  const size_t eq = spec.find('=');
  if (eq == std::string::npos) return nullptr;
  b->device = spec.substr(0, eq);
  std::string rest = spec.substr(eq + 1);
  size_t comma;
  // comma is set inside the call; when no comma is left it is npos, substr takes the whole rest
  // and the loop ends.
  b->image = rest.substr(0, comma = rest.find(','));
  while (comma != std::string::npos) {
    rest = rest.substr(comma + 1);
    const std::string flag = rest.substr(0, comma = rest.find(','));
    if (flag == "system") b->system = true;
    if (flag.rfind("mounted=", 0) == 0) b->mountPoint = flag.substr(8);
  }
  b->fd = ::open(b->image.c_str(), O_RDONLY | O_CLOEXEC);
  if (b->fd < 0) return nullptr;
  // The offset left at the end is shared with the descriptors handed out; positioned reads do not
  // depend on it.
  b->size = ::lseek(b->fd, 0, SEEK_END);
  return b;
}

int Export(Block& b) {
  b.objectPath = "/org/freedesktop/UDisks2/block_devices/double" + std::to_string(gNext++);
  int r =
      sd_bus_add_object_vtable(gBus, &b.slot, b.objectPath.c_str(), "org.freedesktop.UDisks2.Block", kBlockVtable, &b);
  if (r >= 0 && !b.mountPoint.empty())
    r = sd_bus_add_object_vtable(gBus, nullptr, b.objectPath.c_str(), "org.freedesktop.UDisks2.Filesystem",
                                 kFilesystemVtable, &b);
  return r;
}

int OnSignal(sd_event_source*, const struct signalfd_siginfo* si, void*) {
  if (si->ssi_signo == SIGUSR1) {
    for (auto& b : gLater) {
      if (b->slot) continue;
      // Announced after the export, since the signal lists the interfaces registered at that path.
      if (Export(*b) >= 0) sd_bus_emit_object_added(gBus, b->objectPath.c_str());
    }
    Log("added");
  } else if (si->ssi_signo == SIGUSR2) {
    for (auto& b : gLater) {
      if (!b->slot) continue;
      // Sent while the vtable is still registered, for the same reason; dropping the slot then
      // withdraws the interface.
      sd_bus_emit_object_removed(gBus, b->objectPath.c_str());
      b->slot = sd_bus_slot_unref(b->slot);
    }
    Log("removed");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string logPath;
  // Options come in pairs; an unknown one is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], value = argv[i + 1];
    if (opt == "--log") logPath = value;
    else if (opt == "--answer") gAnswer = value;
    else if (opt == "--block" || opt == "--later") {
      auto b = ParseBlock(value);
      if (!b) {
        std::fprintf(stderr, "double: cannot serve %s\n", value.c_str());
        return 2;
      }
      (opt == "--block" ? gBlocks : gLater).push_back(std::move(b));
    }
  }
  gLog = logPath.empty() ? stderr : std::fopen(logPath.c_str(), "a");
  if (!gLog) return 2;
  sd_event* event = nullptr;
  if (sd_event_default(&event) < 0 || sd_bus_open_system(&gBus) < 0) {
    std::fprintf(stderr, "double: no bus\n");
    return 2;
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM}) sigaddset(&mask, s);
  // The signals must be blocked before they are added as event sources, which sd-event requires,
  // and so that they do not end the process by default.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  for (int s : {SIGUSR1, SIGUSR2}) sd_event_add_signal(event, nullptr, s, OnSignal, nullptr);
  sd_event_add_signal(event, nullptr, SIGTERM, nullptr, nullptr);  // ends the loop
  // The object manager lets clients list the blocks and is needed for the added and removed
  // signals.
  int r = sd_bus_add_object_manager(gBus, nullptr, "/org/freedesktop/UDisks2");
  for (auto& b : gBlocks)
    if (r >= 0) r = Export(*b);
  if (r >= 0) r = sd_bus_attach_event(gBus, event, 0);
  // Requested last, so a client that sees the name owned already finds the --block devices.
  if (r >= 0) r = sd_bus_request_name(gBus, "org.freedesktop.UDisks2", 0);
  if (r < 0) {
    std::fprintf(stderr, "double: %s\n", std::strerror(-r));
    return 2;
  }
  Log("ready");
  sd_event_loop(event);
  sd_bus_flush_close_unref(gBus);
  return 0;
}
