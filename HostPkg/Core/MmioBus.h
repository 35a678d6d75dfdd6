// The board's memory-mapped bus: devices and RAM windows claim address ranges.
#pragma once

#include <Uefi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Host {

// A device's registers (or a RAM window) on the bus. Offsets are from the region's base.
class Region {
public:
  virtual ~Region() = default;
  virtual std::string Name() const = 0;
  virtual UINT64 Size() const = 0;
  // Width is 1, 2, 4 or 8. A width the device does not decode is its own error.
  virtual EFI_STATUS Read(UINT64 Offset, UINT32 Width, UINT64 &Value) = 0;
  virtual EFI_STATUS Write(UINT64 Offset, UINT32 Width, UINT64 Value) = 0;
  // How the memory map describes the region's pages: device registers by default.
  virtual UINT32 MemoryMapType() const { return EfiMemoryMappedIO; }
  // True for memory mapped in the board process at the region's own board address, so a
  // pointer to it is a pointer to the same bytes.
  virtual bool IsDirectMemory() const { return false; }
};

// Plain memory at a fixed board address, for the commands that address memory.
class RamRegion final : public Region {
public:
  RamRegion(std::string Name, UINT64 Size) : Name_(std::move(Name)), Bytes_(Size, 0) {}
  std::string Name() const override { return Name_; }
  UINT64 Size() const override { return Bytes_.size(); }
  EFI_STATUS Read(UINT64 Offset, UINT32 Width, UINT64 &Value) override;
  EFI_STATUS Write(UINT64 Offset, UINT32 Width, UINT64 Value) override;
  UINT8 *Data() { return Bytes_.data(); }

private:
  std::string Name_;
  std::vector<UINT8> Bytes_;
};

class MmioBus {
public:
  // Claims [Base, Base + Region.Size()); false when it overlaps a claimed range.
  bool Map(UINT64 Base, std::unique_ptr<Region> Device);
  // EFI_NO_MAPPING when no region claims the whole access; EFI_INVALID_PARAMETER for a
  // width other than 1, 2, 4 or 8.
  EFI_STATUS Read(UINT64 Address, UINT32 Width, UINT64 &Value);
  EFI_STATUS Write(UINT64 Address, UINT32 Width, UINT64 Value);
  // Removes the region mapped at exactly Base; false when there is none.
  bool Unmap(UINT64 Base);
  // The region mapped at exactly Base, or nullptr.
  Region *Find(UINT64 Base) const;
  // Each mapped region with its base, in the order of mapping.
  void ForEachRegion(const std::function<void(UINT64 Base, const Region &Device)> &Visit) const;
  // TRUE when one region claims the whole of [Address, Address + Size).
  bool Claims(UINT64 Address, UINT64 Size) const;
  // TRUE when one region of direct memory claims the whole of [Address, Address + Size).
  bool ClaimsDirectMemory(UINT64 Address, UINT64 Size) const;

private:
  struct Mapping {
    UINT64 Base;
    std::unique_ptr<Region> Device;
  };
  Mapping *Claim(UINT64 Address, UINT64 Width);
  std::vector<Mapping> Mappings_;
};

} // namespace Host
