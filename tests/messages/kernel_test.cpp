/*
 * Checks the memory, interlocked, thread and module calls of the kernel layer by their effects.
 * The two memory tests follow VirtualAlloc and VirtualFree with MappingAt, which reads the
 * protection from /proc/self/maps, so they see the real mapping and not just a return value. The
 * tests share no state, and the memory tests release their ranges at the end.
 */
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/messages/memory_map.h"

namespace {

TEST(kernel, CommitDecommitKeepsTheRangeReservedAndRecommitReadsZero) {
  auto* p = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
  EXPECT_EQ(MappingAt(p), "rwxp");
  EXPECT_EQ(p[100], 0);
  // Dirties the page, so that the zero read after the recommit proves the contents were dropped
  // and not merely hidden.
  p[100] = 0xAB;
  ASSERT_TRUE(VirtualFree(p, 4096, MEM_DECOMMIT));
  EXPECT_EQ(MappingAt(p), "---p");  // still reserved, not accessible
  // A new allocation never lands on the reserved range.
  void* q = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_EQ(VirtualAlloc(p, 4096, MEM_COMMIT, PAGE_READWRITE), p);
  EXPECT_EQ(p[100], 0);  // memory was given back
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(MappingAt(p), "");
  EXPECT_TRUE(VirtualFree(q, 0, MEM_RELEASE));
}

TEST(kernel, ReserveThenCommitPartOfIt) {
  auto* r = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 3 * 4096, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(MappingAt(r + 4096), "---p");
  // The request is widened to whole pages: bytes 4106 to 4125 lie in the second page, so that page
  // alone is committed and its start is returned.
  EXPECT_EQ(VirtualAlloc(r + 4096 + 10, 20, MEM_COMMIT, PAGE_READWRITE), r + 4096);
  EXPECT_EQ(MappingAt(r + 4096), "rw-p");
  EXPECT_EQ(MappingAt(r), "---p");
  EXPECT_EQ(MappingAt(r + 2 * 4096), "---p");
  r[4096 + 5] = 1;
  // Commit outside any reservation, and bad arguments, fail.
  EXPECT_EQ(VirtualAlloc(r + 3 * 4096, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, 0x12345), nullptr);
  EXPECT_FALSE(VirtualFree(r + 4096, 4096, MEM_RELEASE));  // not the start
  EXPECT_FALSE(VirtualFree(r, 4096, MEM_RELEASE));         // size must be 0
  EXPECT_FALSE(VirtualFree(nullptr, 0, MEM_DECOMMIT));
  EXPECT_TRUE(VirtualFree(r, 0, MEM_RELEASE));
}

TEST(kernel, InterlockedCountsFromManyThreads) {
  volatile LONG Count = 0;
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t)
    Threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) {
        // Each pass adds 1 net in three atomic steps, so 4 threads of 100000 passes must end at
        // 400000.
        InterlockedIncrement(&Count);
        InterlockedIncrement(&Count);
        InterlockedDecrement(&Count);
      }
    });
  for (auto& t : Threads) t.join();
  EXPECT_EQ(Count, 400000);
  EXPECT_EQ(InterlockedIncrement(&Count), 400001);
  EXPECT_EQ(InterlockedDecrement(&Count), 400000);
}

TEST(kernel, ThreadAndModuleIdentity) {
  const DWORD Main = GetCurrentThreadId();
  EXPECT_NE(Main, 0u);
  DWORD Other = 0;
  // The join orders the write to Other before the comparison below.
  std::thread([&] { Other = GetCurrentThreadId(); }).join();
  EXPECT_NE(Other, Main);
  EXPECT_NE(GetModuleHandleA(nullptr), 0u);
  EXPECT_EQ(GetModuleHandleA("other.dll"), 0u);
}

}  // namespace
