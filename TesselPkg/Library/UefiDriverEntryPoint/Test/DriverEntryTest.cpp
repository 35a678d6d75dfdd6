// The shared driver entry: the revision test before any constructor, and an unload that
// runs the destructors only after the module's routine succeeded.
#include "FirmwareTest.h"
#include "Images.h"

#include <Protocol/DriverBinding.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Loads small probe driver images from the build folder, starts and unloads them, and tells from
// the serial log which of their stages ran. Start covers both loading and starting, so either
// failure comes back as its status. SetUnloadStatus stores in a variable the answer for the next
// unload and has to be called before UnloadImage. Clearing the log first keeps earlier messages
// out of the comparison.
constexpr EFI_GUID kProbeGuid = {0x5D0E7A41, 0x93B2, 0x4C6F, {0x8A, 0x17, 0x2E, 0x64, 0xB1, 0x0C, 0x9D, 0x33}};

class DriverEntryTest : public FirmwareTest {
protected:
  EFI_STATUS Start(const std::string &Name, EFI_HANDLE *Image)
  {
    std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/" + Name + ".efi", std::ios::binary);
    std::vector<char> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(File.empty()) << "the image is built";
    EFI_STATUS Status = Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), Image);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    return Bs()->StartImage(*Image, nullptr, nullptr);
  }
  void SetUnloadStatus(EFI_STATUS Status)
  {
    // A size of 0 deletes the variable, so success is expressed by its absence. Deleting a
    // variable that does not exist fails, so ask for success only after an error has been stored.
    ASSERT_EQ(Rt()->SetVariable(u"DriverEntryProbeUnloadStatus", &kProbeGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                Status == EFI_SUCCESS ? 0 : sizeof(Status), &Status),
              EFI_SUCCESS);
  }
};

TEST_F(DriverEntryTest, NewerRequiredRevisionRunsNoConstructor)
{
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Start("DriverEntryProbeNewer", &Image), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(SerialLog(), "");
}

TEST_F(DriverEntryTest, FailedUnloadKeepsTheImageAndRunsNoDestructor)
{
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Start("DriverEntryProbe", &Image), EFI_SUCCESS);
  ClearSerialLog();

  SetUnloadStatus(EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_ACCESS_DENIED);
  EXPECT_EQ(SerialLog(), "DriverEntryProbe: unload\r\n");
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  // The refused unload must leave the image handle usable, with its driver binding still
  // installed.
  EXPECT_EQ(Bs()->HandleProtocol(Image, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding)),
            EFI_SUCCESS);

  ClearSerialLog();
  SetUnloadStatus(EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(SerialLog(), "DriverEntryProbe: unload\r\nDriverEntryProbe: destructor\r\n");
  // The handle itself is gone now, hence an invalid parameter and not a missing protocol.
  EXPECT_EQ(Bs()->HandleProtocol(Image, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding)),
            EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace Host::Test
