// The desktop's disk service (udisks2 on the system bus): which block devices it knows, and
// a read-only descriptor of one of them for a user who may not open the device node. The
// service asks the administrator's password through polkit where the site's policy wants it.
//
// The client speaks D-Bus through sd-bus (libsystemd): plain C, no Qt and no main loop of its
// own, so the command-line tool, which has no Qt, uses the same client as the wizard. It sits
// above the platform layer and reaches the reader only through the platform's seams: a
// granted descriptor (platform/BlockSource.h) and the drive facts (platform/Drives.h). A
// routine here never throws; the outcome says what the service answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;
typedef struct sd_bus_message sd_bus_message;

namespace diskservice {

// The only mode a device is ever asked for: read-only, and without O_EXCL, so that a
// mounted card can still be read.
const char* ServiceOpenMode();

enum class ServiceAccess {
  Granted,        // the descriptor is in the result
  NeedsPassword,  // the policy allows it after the administrator's password (asked when interactive)
  Dismissed,      // the user closed the password dialog
  NotAllowed,     // the system's policy does not allow it
  NoService,      // no system bus, or no disk service on it
  NotListed,      // the service does not know this device
  Failed,         // any other error of the service or the bus (detail says which)
};

struct ServiceOpenResult {
  ServiceAccess outcome = ServiceAccess::Failed;
  int fd = -1;         // a descriptor of this process's own (the caller closes it), when Granted
  std::string detail;  // the error name and message of the service, for a report
};

// Opens devicePath read-only through the service. Not interactive: the service answers at
// once (NeedsPassword where a password would be asked). Interactive: the desktop's polkit
// agent may ask, and the call waits for minutes; the message pump (platform/Messages.h)
// runs while it waits, so a window stays painted.
ServiceOpenResult OpenDeviceThroughService(const std::string& devicePath, bool interactive);

// One block device as the service describes it.
struct ServiceBlock {
  std::string objectPath;                // "/org/freedesktop/UDisks2/block_devices/sdb1"
  std::string device;                    // "/dev/sdb1"
  std::vector<std::string> symlinks;     // "/dev/disk/by-id/...", ...
  std::vector<std::string> mountPoints;  // where its file system is mounted
  std::string idLabel, idType;           // file system label and type ("vfat")
  std::string drive;                     // object path of its drive, "/" when none
  int64_t size = 0;                      // 0 when there is no medium
  bool hintSystem = false;               // a disk of the system (not a card a user plugs in)
  bool hintIgnore = false;
  bool readOnly = false;
  // From the drive object, when there is one.
  std::string model, connectionBus;
  bool removable = false, mediaRemovable = false;
};

struct ServiceListing {
  bool available = false;  // false: no bus or no service (blocks empty)
  std::string error;
  std::vector<ServiceBlock> blocks;
};
// Every block device the service exports, in its order.
ServiceListing ListServiceBlocks();

// Watches the service for block devices that come and go (a card put in or taken out, a
// mount) and for the service itself starting or stopping. The caller polls Descriptor() for
// input and then calls Dispatch().
class ServiceWatch {
 public:
  ServiceWatch();
  ~ServiceWatch();
  ServiceWatch(const ServiceWatch&) = delete;
  ServiceWatch& operator=(const ServiceWatch&) = delete;

  // False when there is no system bus to watch.
  bool Connected() const { return bus_ != nullptr; }
  // The bus connection's descriptor (-1 when not connected).
  int Descriptor() const;
  // Handles what arrived; true when something about the block devices or the service changed.
  bool Dispatch();
  // Called by the bus for each signal that matched.
  void NoteChange() { changed_ = true; }

 private:
  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  bool changed_ = false;
};

// Access through the service in one step: opens devicePath through it and, when granted,
// hands the descriptor to the platform (platform::GrantSourceDescriptor), so that every
// later open of that path by the drive namespace and the reader uses it.
ServiceAccess RequestSourceAccess(const std::string& devicePath, bool interactive, std::string* detail = nullptr);

// Makes the drive namespace ask the service of each new listing (sizes the user may not
// read, labels, mount points, system disks); without the service the listing is as before.
void UseServiceFacts();

// The language key of the advice a user is given for an outcome, or null for none: Granted;
// Dismissed, the user's own choice; NotListed and Failed, where the service cannot help and
// the open's own error is the answer. NotAllowed and NoService take the drive (%s) and name
// the fix.
const char* OutcomeMessageKey(ServiceAccess outcome);

}  // namespace diskservice
