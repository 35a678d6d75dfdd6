// The stack a plain image's entry runs on: fresh and zeroed for each start, as a
// firmware's own stack is, with a guard page below it so an overflow faults.
#pragma once

#include <Uefi.h>

#include <cstddef>

namespace Host {

class ImageStack {
public:
  static constexpr size_t kSize = 8u << 20; // touched pages only are backed
  static constexpr size_t kGuard = 4096;

  // What the address sanitizer must be told of a switch to the stack and back: it keeps
  // the bounds of the stack code runs on.
  struct Switch {
    const ImageStack *Stack = nullptr;
    void *CallerFakeStack = nullptr;
    const void *CallerBottom = nullptr;
    size_t CallerSize = 0;
  };

  ImageStack();
  ~ImageStack();
  ImageStack(const ImageStack &) = delete;
  ImageStack &operator=(const ImageStack &) = delete;

  bool IsValid() const { return Base_ != nullptr; }
  bool Holds(const void *Address) const;

  // Calls Entry(ImageHandle, SystemTable) with the UEFI x64 convention on this stack;
  // returns on the caller's. Exit leaves it by a long jump instead, after LeaveByJump.
  EFI_STATUS Call(EFI_IMAGE_ENTRY_POINT Entry, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, Switch &State);
  // Before a long jump from this stack back to the caller's; Returned once there.
  static void LeaveByJump(Switch &State);
  static void Returned(Switch &State);

private:
  void *Base_ = nullptr; // the guard page, then the stack
};

} // namespace Host
