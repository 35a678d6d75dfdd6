/*
 * Prepares the configuration data that the firmware expects to find when its drivers start.
 * Publish first turns the database file, if there is one, into two HOBs, then maps host memory at
 * the fixed VPD address, fills it, makes it read-only and puts it on the bus. Code can thus read
 * the region by a plain pointer or through the bus and get the same bytes. The returned object
 * owns the mapping, and destroying it removes the region.
 */
#include "ConfigurationDatabase.h"

#include "FileBytes.h"
#include "MmioBus.h"
#include "PcdDatabaseImage.h"
#include "Platform.h"

#include <Pi/PiHob.h>

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace Host {

namespace {

// The data a GUID HOB holds at most: a 16-bit, 8-byte aligned length less its header.
constexpr size_t kHobDataLimit = 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE);

} // namespace

// The region on the bus: read as memory, never written.
class ConfigurationDatabase::VpdRegion final : public Region {
public:
  // Data is borrowed: the mapping belongs to the ConfigurationDatabase and has to outlive this
  // region.
  explicit VpdRegion(const UINT8 *Data) : Data_(Data) {}
  std::string Name() const override { return "VPD region"; }
  UINT64 Size() const override { return kVpdRegionSize; }
  UINT32 MemoryMapType() const override { return EfiReservedMemoryType; }
  EFI_STATUS Read(UINT64 Offset, UINT32 Width, UINT64 &Value) override
  {
    Value = 0;
    // Value is zeroed first, so a narrow read leaves the upper bytes 0: the bytes 34 12 read with
    // width 2 give 0x1234 on a little-endian host.
    std::memcpy(&Value, Data_ + Offset, Width);
    return EFI_SUCCESS;
  }
  EFI_STATUS Write(UINT64, UINT32, UINT64) override { return EFI_WRITE_PROTECTED; }

private:
  const UINT8 *Data_;
};

std::unique_ptr<ConfigurationDatabase> ConfigurationDatabase::Publish(Board &B, const std::filesystem::path &ImageDir,
                                                                      std::optional<UINT64> Sku, std::string &Error)
{
  std::unique_ptr<ConfigurationDatabase> Published(new ConfigurationDatabase(B));
  const std::filesystem::path PeiFile = ImageDir / "hostboard.pcd";
  std::error_code Missing;
  if (std::filesystem::exists(PeiFile, Missing)) {
    const std::optional<std::vector<UINT8>> Carrier = ReadFileBytes(PeiFile);
    if (!Carrier) {
      Error = "cannot read the configuration database " + PeiFile.string();
      return nullptr;
    }
    std::string Why;
    // Without --sku the database is asked for SKU 0; the option otherwise changes only the wording
    // of the error.
    const auto Database = Tools::PcdDatabaseForSku(*Carrier, Sku.value_or(0), Why);
    if (!Database) {
      Error = Sku ? "--sku " + std::to_string(*Sku) + ": " + Why : PeiFile.string() + ": " + Why;
      return nullptr;
    }
    // A HOB's length field has 16 bits. With a 24-byte header at most 65504 bytes of data fit, and
    // both HOBs are checked before either is added.
    if (Database->size() > kHobDataLimit || Carrier->size() > kHobDataLimit) {
      Error = PeiFile.string() + " does not fit a HOB";
      return nullptr;
    }
    B.Platform().AddGuidHob(kPcdDatabaseHobGuid, Database->data(), Database->size());
    B.Platform().AddGuidHob(kPcdDatabaseHobGuid, Carrier->data(), Carrier->size());
  } else if (Sku) {
    Error = "--sku " + std::to_string(*Sku) + ": the image folder has no configuration database";
    return nullptr;
  }

  std::vector<UINT8> VpdBytes;
  const std::filesystem::path VpdFile = ImageDir / "hostboard.vpd";
  if (std::filesystem::exists(VpdFile, Missing)) {
    std::optional<std::vector<UINT8>> Read = ReadFileBytes(VpdFile);
    if (!Read || Read->size() > kVpdRegionSize) {
      Error = "cannot use the VPD bytes of " + VpdFile.string();
      return nullptr;
    }
    VpdBytes = std::move(*Read);
  }
  void *Address = reinterpret_cast<void *>(static_cast<uintptr_t>(kVpdRegionBase));
  // MAP_FIXED_NOREPLACE fails rather than replacing a mapping already there. A kernel that does
  // not know the flag takes the address as a hint, so the result is compared with it as well.
  void *Mapped = mmap(Address, kVpdRegionSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (Mapped == MAP_FAILED || Mapped != Address) {
    if (Mapped != MAP_FAILED) {
      munmap(Mapped, kVpdRegionSize);
    }
    Error = std::string("the VPD region cannot be mapped at its address: ") + std::strerror(errno);
    return nullptr;
  }
  // Anonymous memory starts zeroed: what lies beyond the file's bytes, or the whole region without
  // a file, reads as 0. The copy has to come before the pages turn read-only.
  std::memcpy(Mapped, VpdBytes.data(), VpdBytes.size());
  if (mprotect(Mapped, kVpdRegionSize, PROT_READ) != 0) {
    munmap(Mapped, kVpdRegionSize);
    Error = std::string("the VPD region cannot be made read-only: ") + std::strerror(errno);
    return nullptr;
  }
  if (!B.Bus().Map(kVpdRegionBase, std::make_unique<VpdRegion>(static_cast<const UINT8 *>(Mapped)))) {
    munmap(Mapped, kVpdRegionSize);
    Error = "the VPD region's address range is already taken on the bus";
    return nullptr;
  }
  // Set last: the failure paths above unmap the memory themselves, and with Vpd_ still null the
  // destructor does not do it again.
  Published->Vpd_ = Mapped;
  return Published;
}

ConfigurationDatabase::~ConfigurationDatabase()
{
  if (Vpd_ != nullptr) {
    // The bus lets go of the region first, since its reads go to the memory unmapped next.
    Board_.Bus().Unmap(kVpdRegionBase);
    munmap(Vpd_, kVpdRegionSize);
  }
}

} // namespace Host
