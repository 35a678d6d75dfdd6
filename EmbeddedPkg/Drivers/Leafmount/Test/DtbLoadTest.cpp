// The default blob's search: the driver's own volume first, then any other volume, so a
// blob that only a second volume holds is found; none anywhere is EFI_NOT_FOUND.
#define FIRMWARE_TEST_MODULE_NAME "Leafmount"
#include "DtbLoad.h"
#include "FirmwareTest.h"
#include "FirmwareVolumeDevice.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Runs DefaultDtbLoad against two firmware volumes built in memory. A test calls Publish first,
// which makes both volumes and installs a loaded-image protocol naming the first as the one the
// driver came from; Load then returns the blob as text. The blobs differ in their text, so a
// comparison shows which volume was read.
constexpr EFI_GUID kDtbFile = {0x25462CDA, 0x221F, 0x47DF, {0xAC, 0x1D, 0x25, 0x9C, 0xFA, 0xA4, 0xE3, 0x26}};
constexpr EFI_GUID kOtherFile = {0x6A1C2E90, 0x11D2, 0x4B7E, {0x9F, 0x03, 0x5C, 0x61, 0xA8, 0x2D, 0x77, 0x10}};
constexpr EFI_GUID kOwnVolume = {0x6A1C2E91, 0x11D2, 0x4B7E, {0x9F, 0x03, 0x5C, 0x61, 0xA8, 0x2D, 0x77, 0x10}};
constexpr EFI_GUID kSecondVolume = {0x6A1C2E92, 0x11D2, 0x4B7E, {0x9F, 0x03, 0x5C, 0x61, 0xA8, 0x2D, 0x77, 0x10}};

std::vector<UINT8> Blob(const std::string &Text)
{
  return std::vector<UINT8>(Text.begin(), Text.end());
}

class DtbLoadTest : public FirmwareTest {
protected:
  ~DtbLoadTest() override
  {
    // Set only once Publish has made the volumes. The protocol points into this object, so it is
    // taken away before the members go.
    if (Loaded_.DeviceHandle != nullptr) {
      gBS->UninstallProtocolInterface(gImageHandle, &gEfiLoadedImageProtocolGuid, &Loaded_);
    }
  }

  // The driver's own volume with OwnFiles, and a second one with SecondFiles.
  void Publish(const std::vector<FvFile> &OwnFiles, const std::vector<FvFile> &SecondFiles)
  {
    Own_.emplace(B(), BuildFirmwareVolume(kOwnVolume, OwnFiles));
    Second_.emplace(B(), BuildFirmwareVolume(kSecondVolume, SecondFiles));
    ASSERT_EQ(Own_->Status(), EFI_SUCCESS);
    ASSERT_EQ(Second_->Status(), EFI_SUCCESS);
    // Makes the first volume the driver's own.
    Loaded_.DeviceHandle = Own_->Handle();
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&gImageHandle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded_),
        EFI_SUCCESS);
  }

  // The loaded blob's text, or the status in Status.
  std::string Load(EFI_STATUS &Status)
  {
    VOID *Data = nullptr;
    UINTN Size = 0;
    Status = DefaultDtbLoad(&Data, &Size);
    if (EFI_ERROR(Status)) {
      return {};
    }
    std::string Text(static_cast<const char *>(Data), Size);
    // The blob is a pool copy owned by the caller, released once its bytes are in Text.
    gBS->FreePool(Data);
    return Text;
  }

  // Optional because the volumes are built in Publish, when their files are known.
  std::optional<FirmwareVolumeDevice> Own_;
  std::optional<FirmwareVolumeDevice> Second_;
  EFI_LOADED_IMAGE_PROTOCOL Loaded_{};
};

TEST_F(DtbLoadTest, BlobOnlyInASecondVolumeIsFound)
{
  // The own volume holds a file with another GUID, so the search has to go on past it.
  Publish({RawFile(kOtherFile, Blob("other"))}, {RawFile(kDtbFile, Blob("second volume's blob"))});
  EFI_STATUS Status = EFI_NOT_FOUND;
  EXPECT_EQ(Load(Status), "second volume's blob");
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(DtbLoadTest, OwnVolumesBlobComesFirst)
{
  Publish({RawFile(kDtbFile, Blob("own blob"))}, {RawFile(kDtbFile, Blob("second volume's blob"))});
  EFI_STATUS Status = EFI_NOT_FOUND;
  EXPECT_EQ(Load(Status), "own blob");
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(DtbLoadTest, NoVolumeWithTheBlobIsNotFound)
{
  Publish({RawFile(kOtherFile, Blob("other"))}, {RawFile(kOtherFile, Blob("other"))});
  // Starts as success, so the check below needs Load to have changed it.
  EFI_STATUS Status = EFI_SUCCESS;
  Load(Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

} // namespace
} // namespace Host::Test
