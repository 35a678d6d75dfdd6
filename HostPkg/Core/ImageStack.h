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

  ImageStack();
  ~ImageStack();
  ImageStack(const ImageStack &) = delete;
  ImageStack &operator=(const ImageStack &) = delete;

  bool IsValid() const { return Base_ != nullptr; }
  // The top of the stack, 16-byte aligned, where a call starts.
  void *Top() const;
  bool Holds(const void *Address) const;

private:
  void *Base_ = nullptr; // the guard page, then the stack
};

extern "C" {
// Calls Entry(ImageHandle, SystemTable) with the UEFI x64 convention, its stack pointer
// at StackTop; returns on the caller's stack. Exit leaves it by a long jump instead.
EFI_STATUS HostCallOnStack(EFI_IMAGE_ENTRY_POINT Entry, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                           void *StackTop);
}

} // namespace Host
