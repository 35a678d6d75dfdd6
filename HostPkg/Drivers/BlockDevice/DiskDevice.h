// A disk of the board over an image file: a controller handle with the device path of
// its bus, the protocols of its kind (SATA: disk information with ATA IDENTIFY data;
// NVMe: disk information with Identify Namespace data, as a namespace of the board's
// NVMe controller; USB: USB I/O) and a board-private protocol that the block-device
// driver starts on. Once started, the handle carries the disk's block I/O and disk I/O.
#pragma once

#include "BlockIoDevice.h"
#include "DiskKinds.h"

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host {

class Board;

// {5C1E9A3E-7B44-4F0D-9E61-2A8D3F4B6C71}
inline constexpr EFI_GUID gHostDiskDeviceProtocolGuid = {
    0x5C1E9A3E, 0x7B44, 0x4F0D, {0x9E, 0x61, 0x2A, 0x8D, 0x3F, 0x4B, 0x6C, 0x71}};

struct DiskOptions {
  std::filesystem::path Image;
  bool ReadOnly = false;
  DiskBus Bus = DiskBus::Sata;
  // The SATA or USB port; the NVMe namespace is Port + 1.
  UINT16 Port = 0;
  UINT32 BlockSize = 512;
  UINT32 IoAlign = 0;
  // What the disk reports of itself; unset, the defaults of its image's name.
  std::optional<std::string> Model;
  std::optional<std::string> Serial;
};

class DiskDevice : public BlockIoDevice {
public:
  // Opens the image and creates the controller handle; nullptr with Error set when the
  // image cannot be used.
  static std::unique_ptr<DiskDevice> Create(Board &B, DiskOptions Options, std::string &Error);
  ~DiskDevice() override;

  EFI_HANDLE Handle() const { return Handle_; }
  const DiskOptions &Options() const { return Options_; }
  const DiskIdentity &Identity() const { return Identity_; }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path_.data()); }

  // The board-private protocol on the controller handle.
  struct PrivateProtocol {
    UINT64 Signature;
    DiskDevice *Device;
  };
  static constexpr UINT64 kSignature = 0x4B53494454534F48ULL; // "HOSTDISK"

  // A removable disk's media taken out and put back: the media id changes and whoever
  // holds the block I/O sees it reinstalled.
  void RemoveMedia();
  void InsertMedia();

protected:
  EFI_STATUS ReadMedia(EFI_LBA Lba, std::span<UINT8> Buffer) override;
  EFI_STATUS WriteMedia(EFI_LBA Lba, std::span<const UINT8> Buffer) override;
  EFI_STATUS FlushMedia() override;

private:
  DiskDevice(Board &B, DiskOptions Options, int Fd, UINT64 Blocks);
  void BuildDevicePath();
  void ReinstallBlockIo();

  Board &Board_;
  DiskOptions Options_;
  int Fd_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<UINT8> Path_;
  PrivateProtocol Private_{kSignature, this};
  DiskIdentity Identity_;
  std::unique_ptr<DiskKindProtocols> Kind_;
};

} // namespace Host
