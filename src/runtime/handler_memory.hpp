#pragma once
// Memory for the one operation a connection has in flight, reused by every
// write. An operation on a socket carries its whole handler chain (for a
// WebSocket write, over a kilobyte): too large for Asio's per-thread recycling
// cache, whose small blocks it would push out on every write. The pattern is
// Asio's own "custom memory allocation" example; Asio ships no such class, so
// it is written here.
//
// An operation may hold more than one block at a time (a WebSocket ping keeps
// its frame while its socket write is pending): blocks are cut one after the
// other, and the storage is used from its start again once every block is
// back. Bound to a completion token with asio::bind_allocator. A block that
// does not fit in what is left goes to the heap as usual.

#include <cstddef>
#include <functional>
#include <new>

namespace rt {

class HandlerMemory {
 public:
  static constexpr std::size_t capacity = 2048;

  HandlerMemory() = default;
  HandlerMemory(const HandlerMemory&) = delete;
  HandlerMemory& operator=(const HandlerMemory&) = delete;

  void* allocate(std::size_t size) {
    const std::size_t rounded = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                alignof(std::max_align_t);
    if (rounded > capacity - used_) return ::operator new(size);
    void* block = storage_ + used_;
    used_ += rounded;
    ++blocks_;
    return block;
  }

  void deallocate(void* pointer) noexcept {
    if (!holds(pointer)) {
      ::operator delete(pointer);
    } else if (--blocks_ == 0) {
      used_ = 0;
    }
  }

  bool in_use() const { return blocks_ != 0; }

 private:
  bool holds(const void* pointer) const noexcept {
    const auto* byte = static_cast<const std::byte*>(pointer);
    return !std::less<>()(byte, storage_) && std::less<>()(byte, storage_ + capacity);
  }

  alignas(std::max_align_t) std::byte storage_[capacity];
  std::size_t used_ = 0;
  std::size_t blocks_ = 0;
};

// The standard allocator interface over one HandlerMemory.
template <class T>
class HandlerAllocator {
 public:
  using value_type = T;

  explicit HandlerAllocator(HandlerMemory& memory) noexcept : memory_(&memory) {}
  template <class U>
  HandlerAllocator(const HandlerAllocator<U>& other) noexcept : memory_(other.memory_) {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the storage is aligned for ordinary types only");
    return static_cast<T*>(memory_->allocate(sizeof(T) * n));
  }
  void deallocate(T* pointer, std::size_t) noexcept { memory_->deallocate(pointer); }

  template <class U>
  bool operator==(const HandlerAllocator<U>& other) const noexcept {
    return memory_ == other.memory_;
  }

 private:
  template <class>
  friend class HandlerAllocator;
  HandlerMemory* memory_;
};

}  // namespace rt
