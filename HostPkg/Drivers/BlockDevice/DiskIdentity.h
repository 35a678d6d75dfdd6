// What a disk says of itself: its model and serial strings, and the identify data of
// its kind (ATA IDENTIFY for SATA, Identify Controller and Namespace for NVMe).
#pragma once

#include <Uefi.h>
#include <IndustryStandard/Atapi.h>
#include <IndustryStandard/Nvme.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Host {

// Field widths of ATA IDENTIFY and NVMe Identify Controller, which the strings must fit.
inline constexpr size_t kDiskModelLength = 40;
inline constexpr size_t kDiskSerialLength = 20;

// The board's own PCI and USB vendor id.
inline constexpr UINT16 kBoardPciVendorId = 0xF055;

struct DiskIdentity {
  std::string Model;
  std::string Serial;
};

// Nullopt when Text is not printable ASCII or is longer than MaxLength; Error then says
// why, naming the setting.
std::optional<std::string> CheckDiskString(std::string_view Setting, std::string_view Text, size_t MaxLength,
                                           std::string &Error);

// The defaults for an image: the model is the image's file name (clipped, characters
// outside printable ASCII made '_'), the serial 16 hexadecimal digits of a hash of its
// absolute path, so a disk keeps its serial from run to run.
std::string DefaultDiskModel(const std::filesystem::path &Image);
std::string DefaultDiskSerial(const std::filesystem::path &Image);

ATA_IDENTIFY_DATA BuildAtaIdentify(const DiskIdentity &Identity, UINT64 Blocks, UINT32 BlockSize);
NVME_ADMIN_CONTROLLER_DATA BuildNvmeControllerData(const DiskIdentity &Identity, UINT32 Namespaces);
NVME_ADMIN_NAMESPACE_DATA BuildNvmeNamespaceData(UINT64 Blocks, UINT32 BlockSize);

} // namespace Host
