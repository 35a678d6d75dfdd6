// drvcfg's files against a database that fails: an export the database refuses leaves no
// file, an update it refuses is reported, a device without a package list is named.
#include "Driver1Test.h"

#include <Library/HiiLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>

#include <fstream>

// The library's own string package, a package list of some content.
extern const UINT8 UefiShellDriver1CommandsLibStrings[];

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// Identifies the package list that the fixture adds for its controller.
constexpr EFI_GUID kListGuid = {0x6C1D0E5A, 0x3B2A, 0x4F19, {0x9D, 0x2E, 0x71, 0x0A, 0x55, 0xC3, 0x18, 0x42}};

// Fails on the very first call and leaves the size untouched, so a caller that begins by asking
// for the size gets no further.
EFI_STATUS EFIAPI RefuseExport(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *,
                               EFI_HII_PACKAGE_LIST_HEADER *)
{
  return EFI_DEVICE_ERROR;
}

// Uses another error than RefuseExport, so the printed status tells which of the two functions was
// reached.
EFI_STATUS EFIAPI RefuseUpdate(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, const EFI_HII_PACKAGE_LIST_HEADER *)
{
  return EFI_OUT_OF_RESOURCES;
}

// Gives the tests a controller with both config access and a package list. Tests replace single
// functions in the live database table, and Saved_ holds the whole table for putting them back.
class DrvCfgTest : public Driver1Test {
protected:
  DrvCfgTest()
  {
    Controller_ = NewController(7);
    EXPECT_EQ(
        gBS->InstallProtocolInterface(&Controller_, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &Access_),
        EFI_SUCCESS);
    // The list is tied to Controller_, which therefore has to exist already; this is how drvcfg
    // can find a list for the device.
    List_ = AddHiiPackageList(&kListGuid, Controller_, UefiShellDriver1CommandsLibStrings, nullptr);
    EXPECT_NE(List_, nullptr);
  }
  // The table is restored first so that the list is removed through the real functions and the
  // next test does not meet a refusing database.
  ~DrvCfgTest() override
  {
    *Hii_.DatabaseProtocol() = Saved_;
    RemoveHiiPackageList(List_);
    gBS->UninstallProtocolInterface(Controller_, &gEfiHiiConfigAccessProtocolGuid, &Access_);
  }

  EFI_HANDLE Controller_ = nullptr;
  EFI_HII_HANDLE List_ = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access_ = {};
  // A copy by value, made before the constructor body and so before a test can replace a function.
  EFI_HII_DATABASE_PROTOCOL Saved_ = *Hii_.DatabaseProtocol();
};

TEST_F(DrvCfgTest, ExportTheDatabaseRefusesLeavesNoFile)
{
  Hii_.DatabaseProtocol()->ExportPackageLists = RefuseExport;
  // Without a handle only the export itself asks the database.
  EXPECT_EQ(Run({u"drvcfg", u"-o", u"fs0:\\cfg.bin"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Narrow(StdOutText()), "drvcfg: UEFI function 'HiiDatabase->ExportPackageLists' returned: Device Error\r\n");
  // Folder() is the host directory behind fs0:, so a leftover of the failed export would show up
  // here.
  EXPECT_FALSE(std::filesystem::exists(Folder() / "cfg.bin"));
}

// Plain has the config access protocol but no package list, so the failure comes from the missing
// list and not from a missing protocol.
TEST_F(DrvCfgTest, ExportAndImportOfADeviceWithoutPackageListsNameIt)
{
  EFI_HANDLE Plain = NewController(8);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Plain, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &Access_),
            EFI_SUCCESS);
  EXPECT_EQ(Run({u"drvcfg", u"-o", u"fs0:\\cfg.bin", Number(Plain)}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Narrow(StdOutText()), "drvcfg: Handle [" + Number2(Plain) + "] is not a valid Device\r\n");
  EXPECT_FALSE(std::filesystem::exists(Folder() / "cfg.bin"));
  // Access_ belongs to the fixture, so its interface has to go before the fixture is destroyed.
  gBS->UninstallProtocolInterface(Plain, &gEfiHiiConfigAccessProtocolGuid, &Access_);
}

TEST_F(DrvCfgTest, ImportTheDatabaseRefusesIsReported)
{
  // The export has to run while the table is intact: it supplies the valid file that the refused
  // import reads.
  ASSERT_EQ(Run({u"drvcfg", u"-o", u"fs0:\\cfg.bin", Number(Controller_)}), SHELL_SUCCESS);
  ASSERT_TRUE(std::filesystem::exists(Folder() / "cfg.bin"));
  Hii_.DatabaseProtocol()->UpdatePackageList = RefuseUpdate;
  // An import for all devices and one for a named device must both reach UpdatePackageList and
  // report its error alike.
  for (const bool WithHandle : {false, true}) {
    SCOPED_TRACE(WithHandle);
    std::vector<std::u16string> Words = {u"drvcfg", u"-i", u"fs0:\\cfg.bin"};
    if (WithHandle) {
      Words.push_back(Number(Controller_));
    }
    EXPECT_EQ(RunWords(Words), SHELL_DEVICE_ERROR);
    EXPECT_EQ(Narrow(StdOutText()),
              "drvcfg: UEFI function 'HiiDatabase->UpdatePackageList' returned: Out of Resources\r\n");
  }
  // An empty file holds no list.
  std::ofstream(Folder() / "empty.bin").close();
  EXPECT_EQ(Run({u"drvcfg", u"-i", u"fs0:\\empty.bin"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Narrow(StdOutText()), "drvcfg: Read file error - 'fs0:\\empty.bin'\r\n");
}

} // namespace
} // namespace Host::Test
