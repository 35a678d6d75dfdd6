/*
 * Routes each access of 1, 2, 4 or 8 bytes to the region that claims all of it, as an offset from
 * that region's base. Map refuses overlaps, so at most one region can match an address and the
 * order of the linear search does not matter. RamRegion copies without a bounds check and relies
 * on the bus having checked the range first.
 */
#include "MmioBus.h"

#include <cstring>

namespace Host {

namespace {
bool IsValidWidth(UINT32 Width)
{
  return Width == 1 || Width == 2 || Width == 4 || Width == 8;
}
} // namespace

EFI_STATUS RamRegion::Read(UINT64 Offset, UINT32 Width, UINT64 &Value)
{
  Value = 0;
  // A narrow read fills only the low bytes of the zeroed Value on a little-endian host, so the
  // result is zero-extended.
  std::memcpy(&Value, Bytes_.data() + Offset, Width);
  return EFI_SUCCESS;
}

EFI_STATUS RamRegion::Write(UINT64 Offset, UINT32 Width, UINT64 Value)
{
  std::memcpy(Bytes_.data() + Offset, &Value, Width);
  return EFI_SUCCESS;
}

bool MmioBus::Map(UINT64 Base, std::unique_ptr<Region> Device)
{
  const UINT64 Size = Device->Size();
  // A wrapped end would defeat the overlap test below. A range ending at exactly 2^64 is refused
  // as well, since its end computes to 0.
  if (Size == 0 || Base + Size < Base) {
    return false;
  }
  for (const auto &M : Mappings_) {
    const UINT64 End = M.Base + M.Device->Size();
    if (Base < End && M.Base < Base + Size) {
      return false;
    }
  }
  Mappings_.push_back({Base, std::move(Device)});
  return true;
}

MmioBus::Mapping *MmioBus::Claim(UINT64 Address, UINT64 Width)
{
  for (auto &M : Mappings_) {
    const UINT64 Size = M.Device->Size();
    // Subtracting instead of adding Width to Address avoids a wrap. In a region of 0x100 bytes,
    // offset 0xFC leaves 4 bytes: width 4 fits, width 8 does not.
    if (Address >= M.Base && Address - M.Base < Size && Size - (Address - M.Base) >= Width) {
      return &M;
    }
  }
  return nullptr;
}

EFI_STATUS MmioBus::Read(UINT64 Address, UINT32 Width, UINT64 &Value)
{
  Value = 0;
  if (!IsValidWidth(Width)) {
    return EFI_INVALID_PARAMETER;
  }
  Mapping *M = Claim(Address, Width);
  if (M == nullptr) {
    return EFI_NO_MAPPING;
  }
  return M->Device->Read(Address - M->Base, Width, Value);
}

EFI_STATUS MmioBus::Write(UINT64 Address, UINT32 Width, UINT64 Value)
{
  if (!IsValidWidth(Width)) {
    return EFI_INVALID_PARAMETER;
  }
  Mapping *M = Claim(Address, Width);
  if (M == nullptr) {
    return EFI_NO_MAPPING;
  }
  return M->Device->Write(Address - M->Base, Width, Value);
}

bool MmioBus::Unmap(UINT64 Base)
{
  for (auto It = Mappings_.begin(); It != Mappings_.end(); ++It) {
    if (It->Base == Base) {
      // The mapping owns its device, so this destroys it and ends the life of pointers Find
      // returned for it.
      Mappings_.erase(It);
      return true;
    }
  }
  return false;
}

void MmioBus::ForEachRegion(const std::function<void(UINT64 Base, const Region &Device)> &Visit) const
{
  for (const auto &M : Mappings_) {
    Visit(M.Base, *M.Device);
  }
}

bool MmioBus::Claims(UINT64 Address, UINT64 Size) const
{
  return const_cast<MmioBus *>(this)->Claim(Address, Size) != nullptr;
}

bool MmioBus::ClaimsDirectMemory(UINT64 Address, UINT64 Size) const
{
  const Mapping *M = const_cast<MmioBus *>(this)->Claim(Address, Size);
  return M != nullptr && M->Device->IsDirectMemory();
}

Region *MmioBus::Find(UINT64 Base) const
{
  for (const auto &M : Mappings_) {
    if (M.Base == Base) {
      return M.Device.get();
    }
  }
  return nullptr;
}

} // namespace Host
