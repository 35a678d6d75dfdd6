// An image's bytes for LoadImage: a pool buffer the firmware handed out, bytes read into
// memory of its own, or the caller's buffer, borrowed for the call; nothing is copied.
#pragma once

#include <Uefi.h>

#include <span>
#include <vector>

namespace Host {

class ImageFile {
public:
  ImageFile() = default;
  ImageFile(const ImageFile &) = delete;
  ImageFile &operator=(const ImageFile &) = delete;
  ~ImageFile() { ReleasePool(); }

  // The caller's bytes, which outlive this object.
  void Borrow(const VOID *Buffer, UINTN Size)
  {
    ReleasePool();
    Bytes_ = {static_cast<const UINT8 *>(Buffer), Size};
  }
  // A pool buffer, freed through Services when this object goes or takes other bytes.
  void TakePool(EFI_BOOT_SERVICES *Services, VOID *Buffer, UINTN Size)
  {
    ReleasePool();
    Pool_ = Buffer;
    PoolServices_ = Services;
    Bytes_ = {static_cast<const UINT8 *>(Buffer), Size};
  }
  // Memory of its own, Size bytes to read into; Keep then says how many were read.
  UINT8 *Reserve(UINTN Size)
  {
    ReleasePool();
    Owned_.resize(Size);
    Bytes_ = Owned_;
    return Owned_.data();
  }
  void Keep(UINTN Size) { Bytes_ = Bytes_.first(Size < Bytes_.size() ? Size : Bytes_.size()); }

  std::span<const UINT8> Bytes() const { return Bytes_; }

private:
  void ReleasePool()
  {
    if (Pool_ != nullptr) {
      PoolServices_->FreePool(Pool_);
      Pool_ = nullptr;
    }
  }

  std::span<const UINT8> Bytes_;
  std::vector<UINT8> Owned_;
  VOID *Pool_ = nullptr;
  EFI_BOOT_SERVICES *PoolServices_ = nullptr;
};

} // namespace Host
