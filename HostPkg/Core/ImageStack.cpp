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
#endif

// rdi Entry, rsi ImageHandle, rdx SystemTable, rcx StackTop. The callee gets rcx and rdx
// and 32 bytes of home space above its return address; rbp keeps the caller's stack.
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
  movq %rcx, %rsp
  subq $32, %rsp
  movq %rdi, %rax
  movq %rsi, %rcx
  callq *%rax
  movq %rbp, %rsp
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

void *ImageStack::Top() const
{
  return static_cast<char *>(Base_) + kGuard + kSize;
}

bool ImageStack::Holds(const void *Address) const
{
  const auto At = reinterpret_cast<uintptr_t>(Address);
  const auto Start = reinterpret_cast<uintptr_t>(Base_);
  return Base_ != nullptr && At >= Start && At < Start + kGuard + kSize;
}

} // namespace Host
