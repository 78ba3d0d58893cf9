// Shared blocks within one process: the refusals, fresh names, and two
// mappings of one block seeing each other's bytes (the test with a worker
// process is in WorkerProcessTest.cpp).
#include "hostkit/SharedMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ambrel::hostkit {
namespace {

#ifdef _WIN32
// Selects the expected error texts, the name prefix and the lifetime of a removed name, which
// differ between Windows and POSIX.
constexpr bool kWin32 = true;
#else
constexpr bool kWin32 = false;
#endif

// The block stays open through the loop, so the last case fails for its size, 16384 bytes asked of
// 4096, and not for a missing name.
TEST(SharedMemory, RefusesWhatCannotBeShared) {
  std::string error;
  std::unique_ptr<SharedMemory> block = SharedMemory::Create(4096, error);
  ASSERT_TRUE(block) << error;
  struct Case {
    const char* label;
    bool create;
    std::string name;
    std::size_t bytes;
    std::string error;  // how the reason begins
  };
  const Case cases[] = {
      {"creating 0 bytes", true, "", 0, "a shared block of 0 bytes was asked for"},
      {"opening 0 bytes", false, block->Name(), 0, "a shared block of 0 bytes was asked for"},
      {"a name nobody made", false, block->Name() + "-none", 16,
       kWin32 ? "OpenFileMappingW " : "shm_open "},
      {"more bytes than it holds", false, block->Name(), 4096 * 4,
       kWin32 ? "MapViewOfFile " : "the shared block "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string reason;
    std::unique_ptr<SharedMemory> refused =
        c.create ? SharedMemory::Create(c.bytes, reason) : SharedMemory::Open(c.name, c.bytes, reason);
    EXPECT_FALSE(refused);
    // Only the beginning is compared, and the whole reason is printed on a mismatch.
    EXPECT_EQ(reason.substr(0, c.error.size()), c.error) << reason;
  }
}

// Both blocks are alive at once, so equal names would mean that the second call had met the first
// block.
TEST(SharedMemory, GivesEachBlockAFreshName) {
  std::string error;
  std::unique_ptr<SharedMemory> first = SharedMemory::Create(1, error);
  std::unique_ptr<SharedMemory> second = SharedMemory::Create(1, error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_NE(first->Name(), second->Name());
  const std::string prefix = kWin32 ? "Local\\ambrel-" : "/ambrel-";
  EXPECT_EQ(first->Name().substr(0, prefix.size()), prefix) << first->Name();
  EXPECT_NE(first->Data(), second->Data());
}

TEST(SharedMemory, MapsOneBlockTwice) {
  std::string error;
  std::unique_ptr<SharedMemory> created = SharedMemory::Create(10000, error);
  ASSERT_TRUE(created) << error;
  std::unique_ptr<SharedMemory> opened = SharedMemory::Open(created->Name(), 10000, error);
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(opened->Name(), created->Name());
  EXPECT_EQ(opened->Size(), 10000u);
  // Two separate views: the bytes below can only be seen on the other side through the shared
  // block, not through one common pointer.
  EXPECT_NE(opened->Data(), created->Data());
  // 16 characters and the terminating zero, which the string comparison through the other view
  // needs.
  std::memcpy(created->Data(), "from the creator", 17);
  EXPECT_STREQ(static_cast<const char*>(opened->Data()), "from the creator");
  // Offset 9999 is the last of the 10000 bytes, so the views must agree up to their end.
  std::memcpy(static_cast<char*>(opened->Data()) + 9999, "!", 1);
  EXPECT_EQ(static_cast<const char*>(created->Data())[9999], '!');

  // The name removed, the block stays for both; no third side finds it
  // on POSIX (under Windows the section lives while a handle does).
  const std::string name = created->Name();
  created->RemoveName();
  // The name is already gone on POSIX here; a second removal must leave both mappings usable.
  opened->RemoveName();
  std::memcpy(opened->Data(), "after", 6);
  EXPECT_STREQ(static_cast<const char*>(created->Data()), "after");
  std::unique_ptr<SharedMemory> late = SharedMemory::Open(name, 10000, error);
  // Both mappings are still open at this point, which is why Windows still finds the section by
  // its name.
  EXPECT_EQ(late != nullptr, kWin32);
}

TEST(SharedMemory, LeavesNoNameBehind) {
  std::string error, name;
  {
    std::unique_ptr<SharedMemory> created = SharedMemory::Create(64, error);
    ASSERT_TRUE(created) << error;
    // Copied out because the block is destroyed at the end of this scope. Nothing else holds it,
    // so opening the name must then fail on both systems.
    name = created->Name();
  }
  EXPECT_FALSE(SharedMemory::Open(name, 64, error)) << name << " is left";
}

}  // namespace
}  // namespace ambrel::hostkit
