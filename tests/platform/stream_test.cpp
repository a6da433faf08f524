/*
 * Exercises three independent parts of the platform layer: a byte stream in memory, a tree of
 * owned components and a replaceable message hook. The stream has one position, shared by reads
 * and writes, so the checks depend on the order of the calls. The hook outlives a test, so the old
 * one is put back.
 */
#include "platform/Stream.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(MemoryStream, ReadWriteSizePosition) {
  MemoryStream s;
  const char text[] = "abcdef";
  s.WriteBuffer(text, 6);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Position(), 6);
  s.SetPosition(2);
  char out[4] = {};
  // From position 2 only 4 of the 6 bytes are left, so a request for 10 gives 4 and no exception.
  EXPECT_EQ(s.Read(out, 10), 4);
  EXPECT_EQ(std::string(out, 4), "cdef");
  EXPECT_EQ(s.Read(out, 1), 0);
  s.SetPosition(4);
  s.WriteBuffer("XYZ", 3);  // overwrites and grows
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 7), "abcdXYZ");
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, ReadingPastTheEndRaisesTheReadError) {
  MemoryStream s(std::vector<uint8_t>{1, 2});
  uint8_t b[3];
  try {
    s.ReadBuffer(b, 3);
    FAIL() << "no exception";
  } catch (const StreamReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  EXPECT_THROW(s.At(2), StreamReadError);
  EXPECT_THROW(s.At(-1), StreamReadError);
  EXPECT_EQ(s.At(1), 2);
}

TEST(Component, OwnerFreesWhatItOwns) {
  static int alive = 0;
  struct Counted : Component {
    explicit Counted(Component* o) : Component(o) { ++alive; }
    ~Counted() override { --alive; }
  };
  {
    Component root;
    auto* a = new Counted(&root);
    a->SetName("A");
    new Counted(a);
    auto* b = new Counted(&root);
    EXPECT_EQ(alive, 3);
    EXPECT_EQ(root.FindComponent("A"), a);
    // Without the unlinking, root would delete b a second time at the end of the block.
    delete b;  // unlinks itself from its owner
    EXPECT_EQ(root.ComponentCount(), 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(Messages, HookIsANoOpUntilInstalled) {
  ProcessMessages();
  int calls = 0;
  auto old = SetMessagePump([&] { ++calls; });
  ProcessMessages();
  ProcessMessages();
  SetMessagePump(old);
  ProcessMessages();
  EXPECT_EQ(calls, 2);
}
