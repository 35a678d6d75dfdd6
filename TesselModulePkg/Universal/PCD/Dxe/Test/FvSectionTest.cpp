// Sections read from a firmware volume handle: a missing TE section is read as the
// file's PE32 one, and a handle that is no volume finds nothing.
#include "FirmwareTest.h"
#include "FirmwareVolumeDevice.h"
#include "FvSection.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

constexpr EFI_GUID kImageFileGuid = {0x5E1A3C90, 0x2B47, 0x4D18, {0x9A, 0x6C, 0x31, 0x0F, 0x7E, 0x84, 0xC2, 0x55}};
constexpr EFI_GUID kRawFileGuid = {0x5E1A3C91, 0x2B47, 0x4D18, {0x9A, 0x6C, 0x31, 0x0F, 0x7E, 0x84, 0xC2, 0x55}};

class FvSectionTest : public FirmwareTest {
protected:
  FvSectionTest()
  {
    const std::vector<FvFile> Files = {
        ImageFile(kImageFileGuid, EFI_FV_FILETYPE_DRIVER, {'P', 'E', '3', '2'}, u"Image.efi"),
        RawFile(kRawFileGuid, {'r', 'a', 'w'}),
    };
    const EFI_GUID VolumeName = {0x5E1A3C92, 0x2B47, 0x4D18, {0x9A, 0x6C, 0x31, 0x0F, 0x7E, 0x84, 0xC2, 0x55}};
    Volume_.emplace(B(), BuildFirmwareVolume(VolumeName, Files));
    EXPECT_EQ(Volume_->Status(), EFI_SUCCESS);
  }

  // The section's bytes, or the status of the read in Status.
  std::string Read(EFI_HANDLE Handle, const EFI_GUID &File, EFI_SECTION_TYPE Type, EFI_STATUS &Status)
  {
    VOID *Buffer = reinterpret_cast<VOID *>(1);
    UINTN Size = 99;
    Status = FvSectionRead(Handle, &File, Type, 0, &Buffer, &Size);
    std::string Data;
    if (!EFI_ERROR(Status)) {
      Data.assign(static_cast<const char *>(Buffer), Size);
      gBS->FreePool(Buffer);
    }
    return Data;
  }

  std::optional<FirmwareVolumeDevice> Volume_;
};

TEST_F(FvSectionTest, ReadsSectionsAndFallsBackFromTeToPe32)
{
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(Read(Volume_->Handle(), kRawFileGuid, EFI_SECTION_RAW, Status), "raw");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Read(Volume_->Handle(), kImageFileGuid, EFI_SECTION_TE, Status), "PE32");
  EXPECT_EQ(Status, EFI_SUCCESS);
  // Only a TE read tries PE32: a missing raw section stays missing.
  Read(Volume_->Handle(), kImageFileGuid, EFI_SECTION_RAW, Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  Read(Volume_->Handle(), kRawFileGuid, EFI_SECTION_TE, Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(FvSectionTest, HandleThatIsNoVolumeFindsNothing)
{
  EFI_STATUS Status = EFI_SUCCESS;
  Read(nullptr, kRawFileGuid, EFI_SECTION_RAW, Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // The image handle carries no firmware volume protocol.
  Read(gImageHandle, kRawFileGuid, EFI_SECTION_RAW, Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(FvSectionTest, ImageVolumeIsItsLoadedImagesDevice)
{
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage = {};
  LoadedImage.DeviceHandle = Volume_->Handle();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &LoadedImage),
            EFI_SUCCESS);
  EXPECT_EQ(FvHandleOfImage(Image), Volume_->Handle());
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(Read(FvHandleOfImage(Image), kRawFileGuid, EFI_SECTION_RAW, Status), "raw");
  EXPECT_EQ(gBS->UninstallProtocolInterface(Image, &gEfiLoadedImageProtocolGuid, &LoadedImage), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test
