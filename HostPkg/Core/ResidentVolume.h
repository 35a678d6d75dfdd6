// A volume of the board whose files lie in the board's memory: a load of one of its
// files takes the image's bytes where they lie, without the copy the protocol makes.
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>

#include <span>

namespace Host {

class ResidentVolume {
public:
  // The data of the file's first section of Type (EFI_SECTION_ALL: the whole file);
  // false when the volume holds no such file or section.
  virtual bool ResidentSection(const EFI_GUID &Name, EFI_SECTION_TYPE Type, std::span<const UINT8> &Data) const = 0;

protected:
  ~ResidentVolume() = default;
};

} // namespace Host
