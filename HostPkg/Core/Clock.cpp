/*
 * Keeps time in 100 ns units in two ways: one clock follows the host's steady clock and really
 * sleeps, the other is a counter that moves only through WaitUntil and Advance.
 */
#include "Clock.h"

#include <chrono>
#include <thread>

namespace Host {

namespace {

class RealClock final : public Clock {
public:
  UINT64 Now() const override
  {
    const auto Elapsed = std::chrono::steady_clock::now() - Start_;
    return UINT64(std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count() / 100);
  }
  void WaitUntil(UINT64 Deadline) override
  {
    // The subtraction below is unsigned, so a deadline already passed must be caught before it: it
    // would wrap into a huge sleep.
    const UINT64 Current = Now();
    if (Deadline > Current) {
      std::this_thread::sleep_for(std::chrono::nanoseconds((Deadline - Current) * 100));
    }
  }
  bool IsManual() const override { return false; }
  void Advance(UINT64) override {}

private:
  std::chrono::steady_clock::time_point Start_ = std::chrono::steady_clock::now();
};

class ManualClock final : public Clock {
public:
  UINT64 Now() const override { return Now_; }
  void WaitUntil(UINT64 Deadline) override
  {
    // An earlier deadline must not turn time back.
    if (Deadline > Now_) {
      Now_ = Deadline;
    }
  }
  bool IsManual() const override { return true; }
  void Advance(UINT64 Ticks) override { Now_ += Ticks; }

private:
  UINT64 Now_ = 0;
};

} // namespace

std::unique_ptr<Clock> Clock::CreateReal()
{
  return std::make_unique<RealClock>();
}

std::unique_ptr<Clock> Clock::CreateManual()
{
  return std::make_unique<ManualClock>();
}

} // namespace Host
