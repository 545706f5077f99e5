#pragma once
// Memory for the one operation a connection has in flight, reused by every
// write. An operation on a socket carries its whole handler chain (for a
// WebSocket write, over a kilobyte): too large for Asio's per-thread recycling
// cache, whose small blocks it would push out on every write. The pattern is
// Asio's own "custom memory allocation" example; Asio ships no such class, so
// it is written here.
//
// Bound to a completion token with asio::bind_allocator. A block that does not
// fit, or comes while the storage is taken, goes to the heap as usual.

#include <cstddef>
#include <new>

namespace rt {

class HandlerMemory {
 public:
  static constexpr std::size_t capacity = 2048;

  HandlerMemory() = default;
  HandlerMemory(const HandlerMemory&) = delete;
  HandlerMemory& operator=(const HandlerMemory&) = delete;

  void* allocate(std::size_t size) {
    if (!in_use_ && size <= capacity) {
      in_use_ = true;
      return &storage_;
    }
    return ::operator new(size);
  }

  void deallocate(void* pointer) noexcept {
    if (pointer == &storage_) {
      in_use_ = false;
    } else {
      ::operator delete(pointer);
    }
  }

  bool in_use() const { return in_use_; }

 private:
  alignas(std::max_align_t) std::byte storage_[capacity];
  bool in_use_ = false;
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
