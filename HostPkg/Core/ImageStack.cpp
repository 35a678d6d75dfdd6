#include "ImageStack.h"

#include <sys/mman.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif

#if defined(HOST_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define HOST_NO_ASAN __attribute__((no_sanitize_address))
#else
#define HOST_NO_ASAN
#endif

extern "C" {
EFI_STATUS HostCallOnStack(EFI_IMAGE_ENTRY_POINT Entry, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                           void *StackTop, Host::ImageStack::Switch *State);

// Run on the image's stack: first, and last before going back.
void HostImageStackEntered(Host::ImageStack::Switch *State)
{
#if defined(HOST_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &State->CallerBottom, &State->CallerSize);
#else
  (void)State;
#endif
}

void HostImageStackLeaving(Host::ImageStack::Switch *State)
{
#if defined(HOST_ASAN)
  __sanitizer_start_switch_fiber(nullptr, State->CallerBottom, State->CallerSize);
#else
  (void)State;
#endif
}
}

// rdi Entry, rsi ImageHandle, rdx SystemTable, rcx StackTop, r8 State. On the new stack
// the entry gets rcx and rdx and 32 bytes of home space above its return address; the
// callee-saved registers of both conventions carry the values across the calls.
asm(R"(
  .text
  .globl HostCallOnStack
  .type HostCallOnStack, @function
HostCallOnStack:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  movq %rdi, %rbx
  movq %rsi, %r12
  movq %rdx, %r13
  movq %r8, %r14
  movq %rcx, %rsp
  movq %r14, %rdi
  callq HostImageStackEntered
  subq $32, %rsp
  movq %r12, %rcx
  movq %r13, %rdx
  callq *%rbx
  addq $32, %rsp
  movq %rax, %r12
  movq %r14, %rdi
  callq HostImageStackLeaving
  movq %r12, %rax
  leaq -32(%rbp), %rsp
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  .cfi_def_cfa %rsp, 8
  retq
  .cfi_endproc
  .size HostCallOnStack, .-HostCallOnStack
)");

namespace Host {

ImageStack::ImageStack()
{
  void *Mapping = mmap(nullptr, kGuard + kSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (Mapping == MAP_FAILED) {
    return;
  }
  if (mprotect(Mapping, kGuard, PROT_NONE) != 0) {
    munmap(Mapping, kGuard + kSize);
    return;
  }
  Base_ = Mapping;
}

ImageStack::~ImageStack()
{
  if (Base_ == nullptr) {
    return;
  }
#if defined(HOST_ASAN)
  // Frames an exit jumped over leave their poison behind.
  ASAN_UNPOISON_MEMORY_REGION(static_cast<char *>(Base_) + kGuard, kSize);
#endif
  munmap(Base_, kGuard + kSize);
}

bool ImageStack::Holds(const void *Address) const
{
  const auto At = reinterpret_cast<uintptr_t>(Address);
  const auto Start = reinterpret_cast<uintptr_t>(Base_);
  return Base_ != nullptr && At >= Start && At < Start + kGuard + kSize;
}

// Without redzones: an exit jumps over this frame.
HOST_NO_ASAN EFI_STATUS ImageStack::Call(EFI_IMAGE_ENTRY_POINT Entry, EFI_HANDLE ImageHandle,
                                         EFI_SYSTEM_TABLE *SystemTable, Switch &State)
{
  State.Stack = this;
  char *Bottom = static_cast<char *>(Base_) + kGuard;
#if defined(HOST_ASAN)
  __sanitizer_start_switch_fiber(&State.CallerFakeStack, Bottom, kSize);
#endif
  const EFI_STATUS Status = HostCallOnStack(Entry, ImageHandle, SystemTable, Bottom + kSize, &State);
  Returned(State);
  return Status;
}

void ImageStack::LeaveByJump(Switch &State)
{
  HostImageStackLeaving(&State);
}

void ImageStack::Returned(Switch &State)
{
#if defined(HOST_ASAN)
  __sanitizer_finish_switch_fiber(State.CallerFakeStack, nullptr, nullptr);
#else
  (void)State;
#endif
}

} // namespace Host
