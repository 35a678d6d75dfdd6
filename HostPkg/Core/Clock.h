// The one clock behind every timer event, Stall and the real-time clock's ticking.
#pragma once

#include <Uefi.h>

#include <memory>

namespace Host {

// Time in 100 ns units since the board started.
class Clock {
public:
  virtual ~Clock() = default;
  virtual UINT64 Now() const = 0;
  // Lets time pass until Deadline (or shorter, when the host has input to deliver).
  // A manual clock jumps to Deadline at once.
  virtual void WaitUntil(UINT64 Deadline) = 0;
  virtual bool IsManual() const = 0;
  // Steps a manual clock; a real clock ignores it.
  virtual void Advance(UINT64 Ticks) = 0;

  static std::unique_ptr<Clock> CreateReal();
  static std::unique_ptr<Clock> CreateManual();
};

} // namespace Host
