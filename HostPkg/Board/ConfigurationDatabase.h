// What the board hands the configuration database driver as its earlier boot phase: the
// PEI database of the image folder's hostboard.pcd in a first GUID HOB (its image with
// the zeroed storage after it, the chosen SKU's record applied), the whole file (image
// and SKU delta records) in a second, and the read-only VPD region at a fixed address,
// filled with hostboard.vpd and reserved in the memory map.
#pragma once

#include "Board.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Host {

inline constexpr EFI_GUID kPcdDatabaseHobGuid = {
    0xEA296D92, 0x0B69, 0x423C, {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}};
inline constexpr UINT64 kVpdRegionBase = 0x03100000;
inline constexpr UINT64 kVpdRegionSize = 0x10000;

class ConfigurationDatabase {
public:
  // Without hostboard.pcd no HOB is made (and a SKU is refused). nullptr with Error when
  // a file cannot be read, is no database or does not fit, or the SKU is not the
  // database's.
  static std::unique_ptr<ConfigurationDatabase> Publish(Board &B, const std::filesystem::path &ImageDir,
                                                        std::optional<UINT64> Sku, std::string &Error);
  ~ConfigurationDatabase();
  ConfigurationDatabase(const ConfigurationDatabase &) = delete;
  ConfigurationDatabase &operator=(const ConfigurationDatabase &) = delete;

private:
  class VpdRegion;
  explicit ConfigurationDatabase(Board &B) : Board_(B) {}

  Board &Board_;
  void *Vpd_ = nullptr;
};

} // namespace Host
