// A firmware volume of the board: its image in board memory, and a handle with the
// volume's device path and the firmware volume protocol. Volumes are produced by the
// platform, so no driver binds to them. The board's loader reads their images in place.
#pragma once

#include "FirmwareVolumeImage.h"
#include "ResidentVolume.h"

#include <Protocol/FirmwareVolume2.h>

#include <functional>
#include <optional>
#include <vector>

namespace Host {

class Board;

class FirmwareVolumeDevice final : public ResidentVolume {
public:
  // The volume's device path is MemoryMapped(0xB,start,end)/FvVol(name of the volume).
  // With Base the image is placed at that address, else anywhere in the page heap.
  FirmwareVolumeDevice(Board &B, std::span<const UINT8> Image, std::optional<EFI_PHYSICAL_ADDRESS> Base = {});
  // The image of Size bytes is written by Write straight into the volume's pages; a false
  // Write leaves the volume unpublished (EFI_LOAD_ERROR).
  using ImageWriter = std::function<bool(std::span<UINT8> Pages)>;
  FirmwareVolumeDevice(Board &B, UINT64 Size, const ImageWriter &Write, std::optional<EFI_PHYSICAL_ADDRESS> Base = {});
  ~FirmwareVolumeDevice();
  FirmwareVolumeDevice(const FirmwareVolumeDevice &) = delete;
  FirmwareVolumeDevice &operator=(const FirmwareVolumeDevice &) = delete;

  // EFI_SUCCESS once the handle is published; the first failure otherwise.
  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  const EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol() const { return &Record_.Protocol; }
  const std::vector<UINT8> &DevicePath() const { return DevicePath_; }
  const FirmwareVolumeImage &Volume() const { return *Volume_; }

  // Members of the protocol, reached from its thunks.
  EFI_STATUS ReadFile(const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                      EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  EFI_STATUS ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                         UINTN *BufferSize, UINT32 *AuthenticationStatus);
  EFI_STATUS GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes,
                         UINTN *Size);

  bool ResidentSection(const EFI_GUID &Name, EFI_SECTION_TYPE Type, std::span<const UINT8> &Data) const override;

  struct Record {
    EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
    FirmwareVolumeDevice *Owner;
  };

private:
  // Returns Data in the caller's buffer (truncated with a warning) or in a new pool one.
  EFI_STATUS CopyOut(std::span<const UINT8> Data, VOID **Buffer, UINTN *BufferSize);

  Board &Board_;
  EFI_PHYSICAL_ADDRESS Memory_ = 0;
  UINTN Pages_ = 0;
  std::optional<FirmwareVolumeImage> Volume_;
  std::vector<UINT8> DevicePath_;
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host
