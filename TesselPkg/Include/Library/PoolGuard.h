// A scope guard for one pool block: the block goes back to the pool when the guard's
// scope ends, on every path, unless Release hands it on. Move-only; no exceptions.
// FreeIfSet frees by hand a block that may not have been allocated.
#pragma once

#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>

template <typename T> class POOL_GUARD {
public:
  POOL_GUARD() = default;
  explicit POOL_GUARD(T *Block) : Block_(Block) {}
  ~POOL_GUARD() { Reset(); }

  POOL_GUARD(const POOL_GUARD &) = delete;
  POOL_GUARD &operator=(const POOL_GUARD &) = delete;
  POOL_GUARD(POOL_GUARD &&Other) : Block_(Other.Release()) {}
  POOL_GUARD &operator=(POOL_GUARD &&Other)
  {
    if (this != &Other) {
      Reset(Other.Release());
    }
    return *this;
  }

  T *Get() const { return Block_; }
  T *operator->() const { return Block_; }
  template <typename U = T> U &operator[](UINTN Index) const { return Block_[Index]; }
  explicit operator bool() const { return Block_ != nullptr; }

  // The block, no longer the guard's: its new owner frees it.
  T *Release()
  {
    T *Block = Block_;
    Block_ = nullptr;
    return Block;
  }

  // Moves the block held into a zero-filled block of NewSize bytes (its first OldSize
  // bytes copied); without pool, FALSE and the block held stays as it was.
  BOOLEAN Grow(UINTN OldSize, UINTN NewSize)
  {
    T *Grown = (T *)PoolRealloc(OldSize, NewSize, (VOID *)Block_);
    if (Grown == nullptr) {
      return FALSE;
    }
    Block_ = Grown;
    return TRUE;
  }

  // Frees the block held (if any) and holds Block instead.
  VOID Reset(T *Block = nullptr)
  {
    if (Block_ != nullptr && Block_ != Block) {
      PoolFree((VOID *)Block_);
    }
    Block_ = Block;
  }

private:
  T *Block_ = nullptr;
};

// Frees a pool buffer that may not have been allocated.
inline VOID FreeIfSet(VOID *Buffer)
{
  if (Buffer != NULL) {
    PoolFree(Buffer);
  }
}
