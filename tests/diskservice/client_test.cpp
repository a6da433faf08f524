// The disk service client against the service double on a private bus: every answer of the
// policy, the descriptor it hands back read as the reader's own by a user who may not open
// the card, the facts it adds to the drive listing, and cards that come and go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "diskservice/DiskService.h"
#include "diskservice/service_double.h"
#include "platform/BlockSource.h"
#include "platform/Drives.h"

namespace {

using diskservice::ServiceAccess;
using servicetest::PrivateBus;
using servicetest::ServiceDouble;

// A card image of distinct sectors, readable by every user until a test takes that away.
std::string MakeCard(const testutil::TempDir& dir, const std::string& name = "card.img", size_t sectors = 64) {
  chmod(dir.Path().c_str(), 0755);
  std::vector<uint8_t> bytes(sectors * 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 512) & 0xFF);
  const std::string path = dir / name;
  testutil::WriteFile(path, bytes);
  return path;
}

// Runs body as a user who may not read the cards: nobody when the tests run as root, else
// this user with the cards' mode taken away. body returns what was wrong ("" when nothing).
std::string AsUserWithoutAccess(const std::vector<std::string>& cards, const std::function<std::string()>& body) {
  const bool root = geteuid() == 0;
  for (const std::string& card : cards) chmod(card.c_str(), root ? 0600 : 0);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::string report;
    if (root) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) report = "cannot become nobody";
    }
    if (report.empty()) report = body();
    if (write(pipeFds[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipeFds[1]);
  const std::string report = testutil::Drain(pipeFds[0]);
  const int status = testutil::WaitStatus(pid);
  for (const std::string& card : cards) chmod(card.c_str(), 0644);
  if (testutil::ExitCode(status) != 0) return "the child ended with status " + std::to_string(status) + ": " + report;
  return report;
}

#define REQUIRE_BUS(bus) \
  if (!(bus).Ready()) GTEST_SKIP() << (bus).Why()

TEST(DiskServiceClient, EachAnswerOfThePolicyIsToldApartAndOnlyReadingIsAsked) {
  PrivateBus bus;
  REQUIRE_BUS(bus);
  testutil::TempDir dir;
  const std::string card = MakeCard(dir);
  struct Case {
    const char* answer;
    ServiceAccess quiet, interactive;
  } cases[] = {
      {"grant", ServiceAccess::Granted, ServiceAccess::Granted},
      {"can-obtain", ServiceAccess::NeedsPassword, ServiceAccess::Granted},
      {"can-obtain-dismiss", ServiceAccess::NeedsPassword, ServiceAccess::Dismissed},
      {"can-obtain-always", ServiceAccess::NeedsPassword, ServiceAccess::NeedsPassword},
      {"not-authorized", ServiceAccess::NotAllowed, ServiceAccess::NotAllowed},
      {"error", ServiceAccess::Failed, ServiceAccess::Failed},
      // A descriptor that could write is never taken for the reader.
      {"read-write", ServiceAccess::Failed, ServiceAccess::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ServiceDouble service({"--answer", c.answer, "--block", "/dev/double0=" + card});
    ASSERT_TRUE(service.Ready()) << service.Why();
    std::string detail;
    EXPECT_EQ(diskservice::RequestSourceAccess("/dev/double0", false, &detail), c.quiet) << detail;
    EXPECT_EQ(diskservice::RequestSourceAccess("/dev/double0", true, &detail), c.interactive) << detail;
    EXPECT_EQ(platform::HasSourceGrant("/dev/double0"), c.interactive == ServiceAccess::Granted);
    platform::RevokeSourceGrants();
    // The first call forbids a prompt, the second allows it; the mode is "r" both times.
    const std::vector<std::string> opens = service.Lines("open ");
    ASSERT_EQ(opens.size(), 2u) << service.Log();
    EXPECT_EQ(opens[0], "open /dev/double0 mode=r no_user_interaction=1 allow_interactive=0");
    EXPECT_EQ(opens[1], "open /dev/double0 mode=r no_user_interaction=0 allow_interactive=1");
  }
  EXPECT_STREQ(diskservice::ServiceOpenMode(), "r");
}

TEST(DiskServiceClient, NoBusNoServiceAndAnUnknownDeviceAreTheirOwnAnswers) {
  {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string keep = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    std::string detail;
    EXPECT_EQ(diskservice::RequestSourceAccess("/dev/sdz", false, &detail), ServiceAccess::NoService) << detail;
    EXPECT_FALSE(diskservice::ListServiceBlocks().available);
    if (saved) setenv("DBUS_SYSTEM_BUS_ADDRESS", keep.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  PrivateBus bus;
  REQUIRE_BUS(bus);
  std::string detail;
  EXPECT_EQ(diskservice::RequestSourceAccess("/dev/sdz", false, &detail), ServiceAccess::NoService) << detail;
  testutil::TempDir dir;
  ServiceDouble service({"--answer", "grant", "--block", "/dev/double0=" + MakeCard(dir)});
  ASSERT_TRUE(service.Ready()) << service.Why();
  EXPECT_EQ(diskservice::RequestSourceAccess("/dev/sdz", false, &detail), ServiceAccess::NotListed) << detail;
  EXPECT_TRUE(service.Lines("open ").empty());
  // Only the refusals the user cannot answer himself come with advice.
  EXPECT_STREQ(diskservice::OutcomeMessageKey(ServiceAccess::NotAllowed), "MsgCardAccessNotAllowed");
  EXPECT_STREQ(diskservice::OutcomeMessageKey(ServiceAccess::NoService), "MsgCardNoDiskService");
  EXPECT_EQ(diskservice::OutcomeMessageKey(ServiceAccess::Dismissed), nullptr);
}

// The card is an image file the double opened before the user lost access to it: the reader
// then reads it through the granted descriptor exactly as through its own open.
TEST(DiskServiceClient, AGrantedCardIsReadThroughTheDescriptorAndCannotBeWritten) {
  PrivateBus bus;
  REQUIRE_BUS(bus);
  testutil::TempDir dir;
  const std::string card = MakeCard(dir);
  const std::vector<uint8_t> bytes = testutil::ReadFile(card);
  const std::string other = MakeCard(dir, "other.img", 8);
  ServiceDouble service({"--answer", "grant", "--block", card + "=" + card, "--block", other + "=" + card});
  ASSERT_TRUE(service.Ready()) << service.Why();
  const std::string report = AsUserWithoutAccess({card, other}, [&]() -> std::string {
    std::string why;
    if (platform::OpenSourceDescriptor(card, &why) >= 0 || errno != EACCES) return "the card opened without a grant";
    if (diskservice::RequestSourceAccess(card, false, &why) != ServiceAccess::Granted) return "not granted: " + why;
    auto src = platform::OpenSource(card, &why);
    if (!src) return "no source after the grant: " + why;
    if (src->Size() != static_cast<int64_t>(bytes.size())) return "size " + std::to_string(src->Size());
    std::vector<uint8_t> got(bytes.size());
    const platform::BlockReadResult r = src->ReadAt(0, got.data(), static_cast<int64_t>(got.size()));
    if (!r.complete || got != bytes) return "the bytes read differ from the card";
    if (::write(src->Descriptor(), "x", 1) >= 0 || errno != EBADF) return "the descriptor took a write";
    if ((fcntl(src->Descriptor(), F_GETFL) & O_ACCMODE) != O_RDONLY) return "the descriptor is not read-only";
    // A grant speaks for its own file only: the other path names another file.
    if (diskservice::RequestSourceAccess(other, false, &why) != ServiceAccess::Granted) return "other: " + why;
    if (platform::OpenSourceDescriptor(other) >= 0) return "a grant for another file was used";
    platform::RevokeSourceGrants();
    if (platform::OpenSourceDescriptor(card) >= 0) return "a revoked grant was used";
    return "";
  });
  EXPECT_EQ(report, "");
}

TEST(DiskServiceClient, TheDriveListingTakesSizesMountsAndSystemDisksFromTheService) {
  PrivateBus bus;
  REQUIRE_BUS(bus);
  testutil::TempDir dir;
  const std::string card = MakeCard(dir), disk = MakeCard(dir, "disk.img");
  ServiceDouble service({"--answer", "grant", "--block", card + "=" + card + ",mounted=/media/card", "--block",
                         disk + "=" + disk + ",system"});
  ASSERT_TRUE(service.Ready()) << service.Why();
  platform::ClearImageDrives();
  const char cardLetter = platform::RegisterImageDrive(card), diskLetter = platform::RegisterImageDrive(disk);
  ASSERT_NE(cardLetter, 0);
  ASSERT_NE(diskLetter, 0);
  EXPECT_FALSE(platform::FindDrive(cardLetter)->listedByService) << "facts without a source";
  diskservice::UseServiceFacts();
  const std::optional<platform::DriveInfo> c = platform::FindDrive(cardLetter), d = platform::FindDrive(diskLetter);
  platform::SetServiceFactsSource({});
  platform::ClearImageDrives();
  ASSERT_TRUE(c && d);
  EXPECT_TRUE(c->listedByService);
  EXPECT_FALSE(c->systemDisk);
  EXPECT_EQ(c->mountPoint, "/media/card");
  EXPECT_TRUE(d->listedByService);
  EXPECT_TRUE(d->systemDisk);
}

bool ChangeArrives(diskservice::ServiceWatch& watch) {
  return servicetest::WaitFor([&] {
    pollfd p{watch.Descriptor(), POLLIN, 0};
    poll(&p, 1, 20);
    return watch.Dispatch();
  });
}

bool Listed(const std::string& device) {
  for (const diskservice::ServiceBlock& b : diskservice::ListServiceBlocks().blocks)
    if (b.device == device) return true;
  return false;
}

TEST(DiskServiceClient, TheWatchSeesACardPutInAndTakenOut) {
  PrivateBus bus;
  REQUIRE_BUS(bus);
  testutil::TempDir dir;
  const std::string card = MakeCard(dir);
  ServiceDouble service({"--answer", "grant", "--later", "/dev/later0=" + card});
  ASSERT_TRUE(service.Ready()) << service.Why();
  diskservice::ServiceWatch watch;
  ASSERT_TRUE(watch.Connected());
  EXPECT_FALSE(Listed("/dev/later0"));
  ASSERT_TRUE(service.Plug(true));
  EXPECT_TRUE(ChangeArrives(watch));
  EXPECT_TRUE(Listed("/dev/later0"));
  ASSERT_TRUE(service.Plug(false));
  EXPECT_TRUE(ChangeArrives(watch));
  EXPECT_FALSE(Listed("/dev/later0"));
}

}  // namespace
