#pragma once
// One file descriptor held in reserve. When the process has none left and no
// connection can be closed to make room, the listener lets the spare go for a
// moment to take the next connection and close it at once; otherwise that
// connection would stay queued and wake the listener again and again.

namespace spokewire {

class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  bool held() const { return fd_ >= 0; }
  void release();
  // Takes a descriptor again, if one is free.
  void restore();

 private:
  int fd_ = -1;
};

}  // namespace spokewire
