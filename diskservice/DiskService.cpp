/*
 * Lists block devices, opens one for reading and watches for changes by talking to UDisks2 over
 * the system D-Bus. A listing and an open each make their own connection, fetch the service's
 * whole object tree in one call and parse it. The listing then joins each drive's facts to its
 * blocks, while the open finds the object of the device path and waits for the answer to
 * OpenDevice. RequestSourceAccess passes the resulting descriptor on to the platform layer.
 * ServiceWatch holds a separate, lasting connection, whose signals are handled only when its owner
 * calls Dispatch. Failures come back as outcomes and texts, not as exceptions.
 */
#include "diskservice/DiskService.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/BlockSource.h"
#include "platform/Drives.h"
#include "platform/Messages.h"

namespace diskservice {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kRoot = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";

// A listing is a quick answer of a running service; the open may wait for the password
// dialog, which a user can leave open for a long time.
constexpr uint64_t kListTimeoutUsec = 10ull * 1000 * 1000;
constexpr uint64_t kOpenTimeoutUsec = 30ull * 60 * 1000 * 1000;

// Owns the connection and closes it on every return path. It must not be copied, or two
// destructors would release the same bus; sd-bus accepts null, so one that was never opened may be
// destroyed.
struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

// Strings and descriptors read from a message belong to it, so they must be copied before this
// goes out of scope.
struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

// sd-bus requires an error to be initialised before a call fills it, hence the default value.
struct Error {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~Error() { sd_bus_error_free(&e); }
};

// The system bus (DBUS_SYSTEM_BUS_ADDRESS, else its standard socket); false when there is none.
bool OpenSystemBus(Bus& b, std::string* why) {
  const int r = sd_bus_open_system(&b.bus);
  if (r < 0) {
    b.bus = nullptr;
    if (why) *why = std::string("system bus: ") + std::strerror(-r);
    return false;
  }
  return true;
}

// The errors that mean nobody answers for the service: it cannot be started, has no owner on the
// bus, lacks the object, or the connection is gone.
bool NoServiceError(const sd_bus_error* e) {
  return sd_bus_error_has_name(e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
         sd_bus_error_has_name(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
         sd_bus_error_has_name(e, SD_BUS_ERROR_UNKNOWN_OBJECT) || sd_bus_error_has_name(e, SD_BUS_ERROR_DISCONNECTED);
}

// Prefers the D-Bus error, which says more than an errno. Without one, r may be given with either
// sign.
std::string Describe(const sd_bus_error* e, int r) {
  if (sd_bus_error_is_set(e)) return std::string(e->name) + (e->message ? std::string(": ") + e->message : "");
  return std::strerror(r < 0 ? -r : r);
}

// A NUL-terminated byte string ("ay"), as the service gives device paths.
int ReadByteString(sd_bus_message* m, std::string& out) {
  const void* data = nullptr;
  size_t size = 0;
  // Gives 1 for a string read, 0 at the end of an enclosing array and a negative errno on failure;
  // the list reader's loop depends on the difference.
  const int r = sd_bus_message_read_array(m, 'y', &data, &size);
  if (r <= 0) return r;
  const char* text = static_cast<const char*>(data);
  // The nine bytes of "/dev/sda" with its NUL give eight characters. strnlen stays inside the
  // array when no NUL is there.
  out.assign(text, strnlen(text, size));
  return 1;
}

int ReadByteStringVariant(sd_bus_message* m, std::string& out) {
  int r = sd_bus_message_enter_container(m, 'v', "ay");
  if (r < 0) return r;
  r = ReadByteString(m, out);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Enters the variant, then the outer array, and leaves them in reverse order. Both must be left,
// or the next read would start inside this property.
int ReadByteStringListVariant(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'v', "aay");
  if (r < 0) return r;
  r = sd_bus_message_enter_container(m, 'a', "ay");
  if (r < 0) return r;
  std::string one;
  while ((r = ReadByteString(m, one)) > 0) out.push_back(one);
  if (r < 0) return r;
  r = sd_bus_message_exit_container(m);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Serves strings ('s') and object paths ('o'), which sd-bus both hands out as a char pointer. The
// text lies in the message, so it is copied.
int ReadStringVariant(sd_bus_message* m, char type, std::string& out) {
  const char sig[2] = {type, 0};
  const char* text = nullptr;
  const int r = sd_bus_message_read(m, "v", sig, &text);
  if (r >= 0) out = text ? text : "";
  return r;
}

int ReadBoolVariant(sd_bus_message* m, bool& out) {
  // sd-bus stores a D-Bus boolean as an int; the address of a bool would be too small for it.
  int value = 0;
  const int r = sd_bus_message_read(m, "v", "b", &value);
  if (r >= 0) out = value != 0;
  return r;
}

// The properties of one interface (an a{sv}), into the block or drive fields it fills.
struct DriveFacts {
  // Drives are objects of their own in the reply, so their facts wait here until ListServiceBlocks
  // joins them to blocks by object path.
  std::string model, vendor, connectionBus;
  bool removable = false, mediaRemovable = false;
};

// Walks the name and value pairs of one interface. Each value must be consumed, by a matching
// reader or by a skip, because sd-bus refuses to leave an entry with unread content. A known
// property of an unexpected type therefore fails the whole parse.
int ReadProperties(sd_bus_message* m, const std::string& interface, ServiceBlock* block, DriveFacts* drive,
                   bool* isFilesystem) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* nameText = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &nameText)) < 0) return r;
    const std::string name = nameText ? nameText : "";
    r = 0;
    bool read = true;
    if (interface == kBlock && block) {
      if (name == "Device") r = ReadByteStringVariant(m, block->device);
      else if (name == "Symlinks") r = ReadByteStringListVariant(m, block->symlinks);
      else if (name == "IdLabel") r = ReadStringVariant(m, 's', block->idLabel);
      else if (name == "IdType") r = ReadStringVariant(m, 's', block->idType);
      else if (name == "Drive") r = ReadStringVariant(m, 'o', block->drive);
      else if (name == "HintSystem") r = ReadBoolVariant(m, block->hintSystem);
      else if (name == "HintIgnore") r = ReadBoolVariant(m, block->hintIgnore);
      else if (name == "ReadOnly") r = ReadBoolVariant(m, block->readOnly);
      else if (name == "Size") {
        // sd-bus writes an unsigned 64-bit value, so it is read into one before it becomes the
        // signed field.
        uint64_t size = 0;
        r = sd_bus_message_read(m, "v", "t", &size);
        block->size = static_cast<int64_t>(size);
      } else read = false;
    } else if (interface == kFilesystem && block) {
      if (name == "MountPoints") r = ReadByteStringListVariant(m, block->mountPoints);
      else read = false;
      if (isFilesystem) *isFilesystem = true;
    } else if (interface == kDrive && drive) {
      if (name == "Model") r = ReadStringVariant(m, 's', drive->model);
      else if (name == "Vendor") r = ReadStringVariant(m, 's', drive->vendor);
      else if (name == "ConnectionBus") r = ReadStringVariant(m, 's', drive->connectionBus);
      else if (name == "Removable") r = ReadBoolVariant(m, drive->removable);
      else if (name == "MediaRemovable") r = ReadBoolVariant(m, drive->mediaRemovable);
      else read = false;
    } else {
      read = false;
    }
    if (!read) r = sd_bus_message_skip(m, "v");
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  // The loop ends on 0 at the end of the array or on a negative error; only the first may go on to
  // leave the array.
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

struct ManagedObjects {
  std::vector<ServiceBlock> blocks;
  std::vector<std::pair<std::string, DriveFacts>> drives;
};

// The reply of GetManagedObjects: a{oa{sa{sv}}}.
int ParseManagedObjects(sd_bus_message* reply, ManagedObjects& out) {
  int r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if ((r = sd_bus_message_read_basic(reply, 'o', &path)) < 0) return r;
    // What an object is becomes known only as its interfaces are read, so both records are made
    // ready and the flags decide which is kept.
    ServiceBlock block;
    block.objectPath = path ? path : "";
    DriveFacts drive;
    bool isBlock = false, isDrive = false;
    if ((r = sd_bus_message_enter_container(reply, 'a', "{sa{sv}}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(reply, 'e', "sa{sv}")) > 0) {
      const char* iface = nullptr;
      if ((r = sd_bus_message_read_basic(reply, 's', &iface)) < 0) return r;
      const std::string interface = iface ? iface : "";
      isBlock = isBlock || interface == kBlock;
      isDrive = isDrive || interface == kDrive;
      // All interfaces of an object fill the same block, so the mount points of Filesystem join
      // the device data of Block whichever comes first.
      if ((r = ReadProperties(reply, interface, &block, &drive, nullptr)) < 0) return r;
      if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
    }
    if (r < 0) return r;
    // Leaves the list of interfaces, then the object's own entry.
    if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
    if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
    // Must come before the block is stored, since that moves the object path away.
    if (isDrive) out.drives.emplace_back(block.objectPath, drive);
    if (isBlock) out.blocks.push_back(std::move(block));
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(reply);
}

// On failure the reason is in listing.error, and objects may be partly filled and must not be
// used.
bool FetchManagedObjects(sd_bus* bus, ManagedObjects& objects, ServiceListing& listing) {
  Error error;
  Message reply;
  int r = sd_bus_call_method(bus, kService, kRoot, kObjectManager, "GetManagedObjects", &error.e, &reply.m, "");
  if (r < 0) {
    listing.error = Describe(&error.e, r);
    return false;
  }
  r = ParseManagedObjects(reply.m, objects);
  if (r < 0) {
    listing.error = std::string("GetManagedObjects: ") + std::strerror(-r);
    return false;
  }
  return true;
}

std::string RealPathOf(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  // A path that does not resolve, such as one of a device just unplugged, is compared as given.
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

// The block object of a device path: by its Device, one of its Symlinks, or what either resolves to.
const ServiceBlock* FindBlock(const std::vector<ServiceBlock>& blocks, const std::string& devicePath) {
  // The pointer returned leads into blocks, so it holds only while that vector lives unchanged.
  const std::string real = RealPathOf(devicePath);
  for (const ServiceBlock& b : blocks) {
    // A link the service does not list still matches by its target: if it resolves to "/dev/sdb",
    // the block with that Device is found.
    if (b.device == devicePath || b.device == real) return &b;
    for (const std::string& link : b.symlinks)
      if (link == devicePath) return &b;
  }
  return nullptr;
}

// Names are compared whole, so NotAuthorized does not catch the two longer names that begin with
// it. What no test knows is Failed.
ServiceAccess OutcomeOf(const sd_bus_error* e) {
  if (sd_bus_error_has_name(e, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"))
    return ServiceAccess::NeedsPassword;
  if (sd_bus_error_has_name(e, "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed")) return ServiceAccess::Dismissed;
  if (sd_bus_error_has_name(e, "org.freedesktop.UDisks2.Error.NotAuthorized") ||
      sd_bus_error_has_name(e, SD_BUS_ERROR_ACCESS_DENIED) || sd_bus_error_has_name(e, SD_BUS_ERROR_AUTH_FAILED))
    return ServiceAccess::NotAllowed;
  if (NoServiceError(e)) return ServiceAccess::NoService;
  return ServiceAccess::Failed;
}

// What an asynchronous OpenDevice call answered.
struct PendingOpen {
  bool done = false;
  ServiceOpenResult result;
};

// Runs inside sd_bus_process, in the loop of OpenDeviceThroughService. A timeout arrives here too,
// as an error reply made by sd-bus itself.
int OnOpenReply(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* pending = static_cast<PendingOpen*>(data);
  // Set before anything can fail, so that every kind of answer ends the waiting loop.
  pending->done = true;
  ServiceOpenResult& res = pending->result;
  if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
    res.outcome = OutcomeOf(e);
    res.detail = Describe(e, 0);
    return 0;
  }
  int fd = -1;
  const int r = sd_bus_message_read(reply, "h", &fd);
  if (r < 0 || fd < 0) {
    res.outcome = ServiceAccess::Failed;
    // EBADMSG stands in when the read succeeded but gave no usable descriptor, as there is no
    // errno then.
    res.detail = std::string("OpenDevice reply: ") + std::strerror(r < 0 ? -r : EBADMSG);
    return 0;
  }
  // The descriptor belongs to the message: keep a copy of our own.
  res.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (res.fd < 0) {
    res.outcome = ServiceAccess::Failed;
    res.detail = std::string("dup: ") + std::strerror(errno);
    return 0;
  }
  // The copy is numbered 3 or higher, clear of the standard streams, and is closed on exec. It
  // outlives the message and belongs to whoever receives the result.
  res.outcome = ServiceAccess::Granted;
  return 0;
}

}  // namespace

const char* ServiceOpenMode() { return "r"; }

// Until the last step available stays false, so a caller can tell a service that did not answer
// from one that lists no devices.
ServiceListing ListServiceBlocks() {
  ServiceListing listing;
  Bus bus;
  if (!OpenSystemBus(bus, &listing.error)) return listing;
  // A listing is asked with a shorter timeout than the open: the service runs or it does not.
  sd_bus_set_method_call_timeout(bus.bus, kListTimeoutUsec);
  ManagedObjects objects;
  if (!FetchManagedObjects(bus.bus, objects, listing)) return listing;
  for (ServiceBlock& b : objects.blocks) {
    // A block whose drive path matches none keeps the defaults for model, bus and removability.
    for (const auto& [path, facts] : objects.drives) {
      if (path != b.drive) continue;
      // "Generic" and "SD Card" give "Generic SD Card"; when one is empty the other stands alone,
      // without a stray space.
      b.model = facts.vendor.empty()  ? facts.model
                : facts.model.empty() ? facts.vendor
                                      : facts.vendor + " " + facts.model;
      b.connectionBus = facts.connectionBus;
      b.removable = facts.removable;
      b.mediaRemovable = facts.mediaRemovable;
    }
  }
  listing.blocks = std::move(objects.blocks);
  listing.available = true;
  return listing;
}

// Blocks until the service answers or the bus fails. When interactive is false no password dialog
// is asked for, and a device that needs one comes back as NeedsPassword. The descriptor in the
// result is set only for Granted.
ServiceOpenResult OpenDeviceThroughService(const std::string& devicePath, bool interactive) {
  ServiceOpenResult res;
  Bus bus;
  if (!OpenSystemBus(bus, &res.detail)) {
    res.outcome = ServiceAccess::NoService;
    return res;
  }
  // Covers the listing call; OpenDevice is given its own, longer timeout below.
  sd_bus_set_method_call_timeout(bus.bus, kListTimeoutUsec);
  ManagedObjects objects;
  ServiceListing listing;
  if (!FetchManagedObjects(bus.bus, objects, listing)) {
    res.outcome = ServiceAccess::NoService;
    res.detail = listing.error;
    return res;
  }
  // Points into objects, which must therefore stay untouched until the call is built.
  const ServiceBlock* block = FindBlock(objects.blocks, devicePath);
  if (!block) {
    res.outcome = ServiceAccess::NotListed;
    res.detail = devicePath + " is not among the service's block devices";
    return res;
  }

  Message call;
  int r = sd_bus_message_new_method_call(bus.bus, &call.m, kService, block->objectPath.c_str(), kBlock, "OpenDevice");
  // Each step runs only if the one before succeeded, so a single check after the send covers them
  // all.
  if (r >= 0) r = sd_bus_message_append(call.m, "s", ServiceOpenMode());
  // One option in the dictionary, with its type and value. The boolean is passed as an int, as
  // sd-bus expects of variadic arguments.
  if (r >= 0) r = sd_bus_message_append(call.m, "a{sv}", 1, "auth.no_user_interaction", "b", interactive ? 0 : 1);
  // The message header has its own flag for interactive authorization, and it has to agree with
  // the option above.
  if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call.m, interactive ? 1 : 0);
  PendingOpen pending;
  sd_bus_slot* slot = nullptr;
  // The reply handler writes to pending on this stack frame, so the slot must be released before
  // the function returns.
  if (r >= 0) r = sd_bus_call_async(bus.bus, &slot, call.m, OnOpenReply, &pending, kOpenTimeoutUsec);
  if (r < 0) {
    res.outcome = ServiceAccess::Failed;
    res.detail = std::string("OpenDevice: ") + std::strerror(-r);
    return res;
  }
  // Waits in short steps so that the user interface stays alive behind the password dialog.
  while (!pending.done) {
    r = sd_bus_process(bus.bus, nullptr);
    if (r < 0) break;
    // One call handles at most one step; a positive result means more may be queued, so it goes
    // round again without sleeping.
    if (r > 0) continue;
    // The wait is in microseconds: 50 ms when a user interface has to be served between waits,
    // else one second.
    r = sd_bus_wait(bus.bus, interactive ? 50 * 1000 : 1000 * 1000);
    // A signal to the process only interrupts the wait and does not end the request.
    if (r < 0 && r != -EINTR) break;
    if (interactive) platform::ProcessMessages();
  }
  // Releasing the slot cancels a call still unanswered, so OnOpenReply cannot write to pending any
  // more.
  sd_bus_slot_unref(slot);
  // Reached only through a break, so r holds the negative error.
  if (!pending.done) {
    res.outcome = ServiceAccess::NoService;
    res.detail = std::string("system bus: ") + std::strerror(-r);
    return res;
  }
  return pending.result;
}

ServiceAccess RequestSourceAccess(const std::string& devicePath, bool interactive, std::string* detail) {
  ServiceOpenResult res = OpenDeviceThroughService(devicePath, interactive);
  if (detail) *detail = res.detail;
  // The descriptor is offered to the platform layer only after Granted. If it is refused there,
  // the outcome turns into Failed and the detail is replaced.
  if (res.outcome == ServiceAccess::Granted && !platform::GrantSourceDescriptor(devicePath, res.fd)) {
    if (detail) *detail = "the service handed back a descriptor that is not read-only";
    return ServiceAccess::Failed;
  }
  return res.outcome;
}

// Registers a source that takes a fresh listing each time it is asked, so it can block for as long
// as the listing may take. It returns false and adds nothing when the service gives no answer.
void UseServiceFacts() {
  platform::SetServiceFactsSource([](std::vector<platform::ServiceDriveFacts>& facts) {
    const ServiceListing listing = ListServiceBlocks();
    if (!listing.available) return false;
    for (const ServiceBlock& b : listing.blocks) {
      platform::ServiceDriveFacts f;
      f.device = b.device;
      f.size = b.size;
      f.label = b.idLabel;
      f.fsType = b.idType;
      f.model = b.model;
      f.bus = b.connectionBus;
      f.mountPoints = b.mountPoints;
      f.hintSystem = b.hintSystem;
      facts.push_back(std::move(f));
    }
    return true;
  });
}

// Null means there is no message key for the outcome, so a caller must test for it before looking
// up a text.
const char* OutcomeMessageKey(ServiceAccess outcome) {
  switch (outcome) {
    case ServiceAccess::Granted:
    case ServiceAccess::Dismissed: return nullptr;
    case ServiceAccess::NeedsPassword: return "MsgCardNeedsPassword";
    case ServiceAccess::NotAllowed: return "MsgCardAccessNotAllowed";
    case ServiceAccess::NoService: return "MsgCardNoDiskService";
    case ServiceAccess::NotListed:
    case ServiceAccess::Failed: return nullptr;
  }
  return nullptr;
}

// --- watching ---------------------------------------------------------------------------

namespace {
// Keeps nothing of the signal itself: it only notes that something changed. Returning 0 lets other
// handlers see the message too.
int OnWatchedSignal(sd_bus_message*, void* watch, sd_bus_error*) {
  static_cast<ServiceWatch*>(watch)->NoteChange();
  return 0;
}
}  // namespace

// Without a bus the object is still usable: Descriptor gives -1 and Dispatch gives false.
ServiceWatch::ServiceWatch() {
  if (sd_bus_open_system(&bus_) < 0) {
    bus_ = nullptr;
    return;
  }
  // The three rules cover objects that come or go, changed properties of block devices, and the
  // service itself starting or stopping.
  const char* rules[] = {
      "type='signal',sender='org.freedesktop.UDisks2',path='/org/freedesktop/UDisks2',"
      "interface='org.freedesktop.DBus.ObjectManager'",
      "type='signal',sender='org.freedesktop.UDisks2',interface='org.freedesktop.DBus.Properties',"
      "member='PropertiesChanged',path_namespace='/org/freedesktop/UDisks2/block_devices'",
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
      "arg0='org.freedesktop.UDisks2'",
  };
  for (const char* rule : rules) {
    sd_bus_slot* slot = nullptr;
    // All rules or none: if one is refused, the earlier ones are undone and the bus is closed, so
    // a watch never sees only part of the changes. The matches hold this object's address, so it
    // must not move while they exist.
    if (sd_bus_add_match(bus_, &slot, rule, OnWatchedSignal, this) < 0) {
      for (sd_bus_slot* s : slots_) sd_bus_slot_unref(s);
      slots_.clear();
      bus_ = sd_bus_flush_close_unref(bus_);
      return;
    }
    slots_.push_back(slot);
  }
}

ServiceWatch::~ServiceWatch() {
  // The slots go first, so that no match is left pointing to this object when the connection
  // closes.
  for (sd_bus_slot* s : slots_) sd_bus_slot_unref(s);
  sd_bus_flush_close_unref(bus_);
}

// For the owner's event loop, which calls Dispatch when it becomes readable. Dispatch may close
// it, so it has to be asked for again after a lost bus.
int ServiceWatch::Descriptor() const { return bus_ ? sd_bus_get_fd(bus_) : -1; }

// Tells whether anything changed since the last call; several signals count as one change.
bool ServiceWatch::Dispatch() {
  if (!bus_) return false;
  int r;
  // Runs until nothing is left: messages sd-bus has already read from the socket would not make
  // the descriptor readable again.
  while ((r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (r < 0) {
    // The bus went away: so did the service's signals, and the listing must be taken anew.
    for (sd_bus_slot* s : slots_) sd_bus_slot_unref(s);
    slots_.clear();
    // The call returns null, so a lost bus is reported as a change once and later calls give
    // false.
    bus_ = sd_bus_flush_close_unref(bus_);
    changed_ = true;
  }
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

}  // namespace diskservice
