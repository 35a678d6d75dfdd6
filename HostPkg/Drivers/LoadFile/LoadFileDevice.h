// A LoadFile (or LoadFile2) provider on the board, as a network boot driver is one: a
// handle with its device path that hands out one file. A file-system image is answered
// with EFI_WARN_FILE_SYSTEM and, once loaded, registered as a RAM disk below the
// provider through the RAM disk protocol, as such a provider does.
#pragma once

#include <Uefi.h>
#include <Protocol/LoadFile.h>

#include <vector>

namespace Host {

class Board;

enum class LoadFileKind {
  Image,           // the file itself
  FileSystemImage, // a disk image that becomes a RAM disk
  // A disk image that is loaded but never registered.
  UnregisteredFileSystemImage,
};

class LoadFileDevice {
public:
  // Protocol: gEfiLoadFileProtocolGuid or gEfiLoadFile2ProtocolGuid.
  LoadFileDevice(Board &B, std::vector<UINT8> DevicePath, std::vector<UINT8> File, LoadFileKind Kind,
                 const EFI_GUID &Protocol);
  ~LoadFileDevice();
  LoadFileDevice(const LoadFileDevice &) = delete;
  LoadFileDevice &operator=(const LoadFileDevice &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  // Calls that delivered the file, and the boot policy of the last call.
  unsigned Loads() const { return Loads_; }
  unsigned Calls() const { return Calls_; }
  bool LastBootPolicy() const { return LastBootPolicy_; }

private:
  struct Instance {
    EFI_LOAD_FILE_PROTOCOL Protocol;
    LoadFileDevice *Device;
  };
  static EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);

  Board &Board_;
  std::vector<UINT8> DevicePath_;
  std::vector<UINT8> File_;
  LoadFileKind Kind_;
  EFI_GUID Protocol_;
  Instance Instance_{};
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
  unsigned Loads_ = 0;
  unsigned Calls_ = 0;
  bool LastBootPolicy_ = false;
};

} // namespace Host
