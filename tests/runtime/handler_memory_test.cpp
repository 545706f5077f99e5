#include "runtime/handler_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Blocks are cut from the storage one after the other while they fit (a
// WebSocket ping holds its frame, about 200 bytes, and its socket write,
// about 500, together); the rest comes from the heap, and each goes back where
// it came from. The storage is used from its start again only once every
// block is back.
TEST(HandlerMemory, BlocksFromTheStorageWhileTheyFitTheRestFromTheHeap) {
  rt::HandlerMemory memory;
  rt::HandlerAllocator<char> allocator(memory);
  const auto inside = [&](const char* p) {
    const auto* start = reinterpret_cast<const char*>(&memory);
    return p >= start && p < start + sizeof(memory);
  };

  char* frame = allocator.allocate(208);
  char* write = allocator.allocate(536);  // while the frame is held
  EXPECT_TRUE(inside(frame));
  EXPECT_TRUE(inside(write));
  EXPECT_GE(write, frame + 208);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(write) % alignof(std::max_align_t), 0U);
  std::memset(frame, 1, 208);  // the blocks do not overlap (the sanitizer build)
  std::memset(write, 2, 536);

  char* too_many = allocator.allocate(rt::HandlerMemory::capacity - 600);  // does not fit in what is left
  char* large = allocator.allocate(rt::HandlerMemory::capacity + 1);
  EXPECT_FALSE(inside(too_many));
  EXPECT_FALSE(inside(large));
  std::memset(too_many, 3, rt::HandlerMemory::capacity - 600);
  allocator.deallocate(too_many, rt::HandlerMemory::capacity - 600);
  allocator.deallocate(large, rt::HandlerMemory::capacity + 1);
  EXPECT_EQ(frame[207], 1);

  allocator.deallocate(write, 536);
  EXPECT_TRUE(memory.in_use());
  char* while_frame_held = allocator.allocate(64);  // after the others, not over the frame
  EXPECT_GE(while_frame_held, frame + 208);
  allocator.deallocate(while_frame_held, 64);
  allocator.deallocate(frame, 208);
  EXPECT_FALSE(memory.in_use());

  char* whole = allocator.allocate(rt::HandlerMemory::capacity);  // a write's chain: the storage again, whole
  EXPECT_EQ(whole, frame);
  allocator.deallocate(whole, rt::HandlerMemory::capacity);
  EXPECT_FALSE(memory.in_use());
}

TEST(HandlerMemory, AllocatorsOfOneStorageCompareEqual) {
  rt::HandlerMemory a, b;
  EXPECT_EQ(rt::HandlerAllocator<int>(a), rt::HandlerAllocator<char>(a));
  EXPECT_NE(rt::HandlerAllocator<int>(a), rt::HandlerAllocator<int>(b));
}

}  // namespace
