// Image loading and execution: PE32+ images whose payload section holds the code.
#pragma once

#include <Uefi.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include "CpuExceptions.h"
#include "ImageObjectFiles.h"

#include <csetjmp>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Host {

class Board;
class ResidentVolume;
namespace PeCoff {
struct PeLayout;
}

class Images {
public:
  explicit Images(Board &B);
  ~Images();
  void Install(EFI_BOOT_SERVICES &Bs);
  // Drivers still resident: their unload routines run, newest first, and they go. The
  // board calls it before the services those routines use are taken down.
  void UnloadResidentDrivers();

  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                       VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
  // The exit data taken goes to Starter, the image that asked for it (null: the image
  // running once this one has ended).
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData, EFI_HANDLE Starter = nullptr);
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);
  EFI_STATUS ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);

  // The image whose code runs now: the innermost started image, else the board's own.
  EFI_HANDLE CurrentImage() const;
  // The loaded image whose code holds Address (a return address into it); null when no
  // image's does (the board's own code, or code linked into a test).
  EFI_HANDLE ImageAt(const void *Address) const;
  // The image that made a call returning to ReturnAddress: the one whose code holds it,
  // else the current image.
  EFI_HANDLE CallerImage(const void *ReturnAddress) const;
  // The handle that stands for the board's firmware core (it owns the platform drivers).
  EFI_HANDLE BoardImage() const { return BoardImage_; }
  bool IsImage(EFI_HANDLE Handle) const;
  // A loaded image of the application subsystem (not a driver, not the board's own).
  bool IsApplication(EFI_HANDLE Handle) const;
  // The image's file name, for reports ("Shell.efi"); empty for an unknown handle.
  std::string NameOf(EFI_HANDLE Handle) const;
  // The image whose code holds Address, by name, and the offset of Address from the base
  // its code was linked for (a plain image's base, a board image's object's); false when
  // no image's code holds it.
  bool DescribeCode(const void *Address, std::string &Name, uintptr_t &Offset) const;
  CpuExceptions &Exceptions() { return Exceptions_; }

  // The board's volumes whose files a load reads in place, by their protocol interface;
  // the look-up gives null for any other interface.
  void AddResidentVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol, const ResidentVolume &Volume);
  void RemoveResidentVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol);
  const ResidentVolume *ResidentVolumeOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol) const;

  struct LoadedImage;

private:
  EFI_STATUS PlaceWrappedImage(std::span<const UINT8> File, const PeCoff::PeLayout &Layout, LoadedImage &Image);
  EFI_STATUS PlacePlainImage(std::span<const UINT8> File, const PeCoff::PeLayout &Layout, EFI_MEMORY_TYPE CodeType,
                             LoadedImage &Image);
  // ReportHeld: what the image still holds is reported on standard error.
  EFI_STATUS Unload(LoadedImage &Image, bool ReportHeld = true);
  LoadedImage *Find(EFI_HANDLE Handle) const;
  // Rebuilds CodeIndex_ from the loaded images' code ranges.
  void IndexCode();

  Board &Board_;
  CpuExceptions Exceptions_;
  ImageObjectFiles ObjectFiles_; // outlives Loaded_, whose objects are its files
  EFI_HANDLE BoardImage_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL BoardLoadedImage_{};
  std::map<EFI_HANDLE, std::unique_ptr<LoadedImage>> Loaded_;
  struct IndexedCode {
    uintptr_t Start;
    uintptr_t End;
    EFI_HANDLE Handle;
  };
  std::vector<IndexedCode> CodeIndex_; // every image's code ranges, by start address
  // The range ImageAt found last: most calls come from the image that called before.
  mutable IndexedCode LastFound_{};
  std::vector<LoadedImage *> Running_;
  std::unordered_map<const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const ResidentVolume *> ResidentVolumes_;
  UINT64 LoadCount_ = 0;
};

} // namespace Host
