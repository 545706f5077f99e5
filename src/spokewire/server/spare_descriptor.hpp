#pragma once
// One file descriptor held in reserve. When the process has none left, the
// listener lets the spare go to take the next connection: a new game gets in
// while the oldest silent connection or the idlest game is closed to make
// room, and when none can be, the new connection is closed at once rather
// than left queued to wake the listener again and again.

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
