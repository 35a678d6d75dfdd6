// The host file system driver in the driver model: it starts on host-folder devices
// only, publishes the file system on the device's handle and takes it away on stop.
#include "HostFileSystemDriver.h"

#include "DriverModel.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <fstream>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;

// A vendor-less device path: one hardware node (PCI 0x1F.2) and the end.
std::vector<UINT8> SimplePath(UINT8 Function)
{
  return {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, Function, 0x1F, END_DEVICE_PATH_TYPE,
          END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
}

class HostFileSystemDriverTest : public BoardTest {
protected:
  HostFileSystemDriverTest() : Driver_(B()) {}

  std::unique_ptr<HostFolderDevice> MakeDevice(const fs::path &Path, UINT8 Function, bool ReadOnly = false)
  {
    HostFolderSettings Settings;
    Settings.Folder = Path;
    Settings.ReadOnly = ReadOnly;
    auto Device = std::make_unique<HostFolderDevice>(B(), Settings, SimplePath(Function));
    EXPECT_EQ(Device->InstallStatus(), EFI_SUCCESS);
    return Device;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystemOn(EFI_HANDLE Handle)
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &Interface))) {
      return nullptr;
    }
    return static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  }

  TempDir Folder_;
  HostFileSystemDriver Driver_;
};

TEST_F(HostFileSystemDriverTest, StartsOnHostFoldersAndStopsCleanly)
{
  std::ofstream(Folder_.Path() / "hello.txt") << "hello";
  auto Device = MakeDevice(Folder_.Path(), 2);
  EXPECT_EQ(FileSystemOn(Device->Handle()), nullptr);
  ASSERT_EQ(Bs()->ConnectController(Device->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = FileSystemOn(Device->Handle());
  ASSERT_NE(Fs, nullptr);
  EXPECT_EQ(Driver_.VolumeOn(Device->Handle())->Protocol(), Fs);

  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->Open(Root, &File, u"HELLO.TXT", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Buffer[16] = {};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "hello");

  // The device names its driver and the driver its controller.
  EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
  ASSERT_EQ(
      Bs()->HandleProtocol(Driver_.ImageHandle(), &gEfiComponentName2ProtocolGuid, reinterpret_cast<VOID **>(&Names)),
      EFI_SUCCESS);
  CHAR16 *Name = nullptr;
  ASSERT_EQ(Names->GetControllerName(Names, Device->Handle(), nullptr, "en", &Name), EFI_SUCCESS);
  const std::string Folder = Folder_.Path().string();
  EXPECT_EQ(std::u16string(Name), u"Host folder " + std::u16string(Folder.begin(), Folder.end()));

  // After a stop the file system is gone and its handles are refused.
  const EFI_FILE_PROTOCOL Members = *File;
  ASSERT_EQ(Bs()->DisconnectController(Device->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(FileSystemOn(Device->Handle()), nullptr);
  EXPECT_EQ(Driver_.VolumeOn(Device->Handle()), nullptr);
  Size = sizeof(Buffer);
  EXPECT_EQ(Members.Read(File, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Members.Close(Root), EFI_INVALID_PARAMETER);

  // And it starts again.
  ASSERT_EQ(Bs()->ConnectController(Device->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_NE(FileSystemOn(Device->Handle()), nullptr);
}

TEST_F(HostFileSystemDriverTest, StartsOnEveryVolumeAndRefusesAMissingFolder)
{
  TempDir Second;
  auto First = MakeDevice(Folder_.Path(), 1);
  auto ReadOnly = MakeDevice(Second.Path(), 2, true);
  auto Missing = MakeDevice(Folder_.Path() / "none", 3);
  // A handle without the host folder protocol.
  EFI_HANDLE Other = nullptr;
  std::vector<UINT8> OtherPath = SimplePath(4);
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Other, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, OtherPath.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Driver_.Supported(Other, nullptr), EFI_UNSUPPORTED);
  for (EFI_HANDLE Handle : {First->Handle(), ReadOnly->Handle(), Missing->Handle(), Other}) {
    Bs()->ConnectController(Handle, nullptr, nullptr, TRUE);
  }
  EXPECT_NE(FileSystemOn(First->Handle()), nullptr);
  ASSERT_NE(FileSystemOn(ReadOnly->Handle()), nullptr);
  EXPECT_TRUE(Driver_.VolumeOn(ReadOnly->Handle())->IsReadOnly());
  EXPECT_EQ(FileSystemOn(Missing->Handle()), nullptr);
  EXPECT_EQ(FileSystemOn(Other), nullptr);
  // A started device is taken by the driver: a second start is refused.
  EXPECT_EQ(Driver_.Supported(First->Handle(), nullptr), EFI_ALREADY_STARTED);
  // Removing a device stops its volume first.
  First.reset();
  EXPECT_NE(FileSystemOn(ReadOnly->Handle()), nullptr);
  Bs()->UninstallProtocolInterface(Other, &gEfiDevicePathProtocolGuid, OtherPath.data());
}

} // namespace
} // namespace Host::Test
