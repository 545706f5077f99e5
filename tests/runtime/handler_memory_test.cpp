#include "runtime/handler_memory.hpp"

#include <gtest/gtest.h>

namespace {

// The storage serves one block at a time; a second block while it is taken,
// or one too large for it, comes from the heap, and each goes back where it
// came from.
TEST(HandlerMemory, OneBlockInTheStorageTheRestOnTheHeap) {
  rt::HandlerMemory memory;
  rt::HandlerAllocator<char> allocator(memory);

  char* first = allocator.allocate(1000);
  EXPECT_TRUE(memory.in_use());
  char* second = allocator.allocate(1000);  // while the first is in flight
  char* large = allocator.allocate(rt::HandlerMemory::capacity + 1);
  EXPECT_NE(first, second);
  allocator.deallocate(second, 1000);
  allocator.deallocate(large, rt::HandlerMemory::capacity + 1);
  EXPECT_TRUE(memory.in_use());
  allocator.deallocate(first, 1000);
  EXPECT_FALSE(memory.in_use());

  EXPECT_EQ(allocator.allocate(64), first);  // the storage again
  allocator.deallocate(first, 64);
}

TEST(HandlerMemory, AllocatorsOfOneStorageCompareEqual) {
  rt::HandlerMemory a, b;
  EXPECT_EQ(rt::HandlerAllocator<int>(a), rt::HandlerAllocator<char>(a));
  EXPECT_NE(rt::HandlerAllocator<int>(a), rt::HandlerAllocator<int>(b));
}

}  // namespace
