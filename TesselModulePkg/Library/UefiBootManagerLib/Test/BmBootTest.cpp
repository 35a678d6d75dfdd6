// Booting load options of a board volume, the memory-type information kept for the
// next boot, and automatic boot options refreshed from the board's devices.
#include "CapturedOutput.h"
#include "Faults.h"
#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "HostFileSystemDriver.h"
#include "Images.h"
#include "Platform.h"

#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;

// Boots load options from a folder served as a volume and checks what each boot leaves behind:
// status, console text, variables, events and watchdog calls. The fixture sets up the service
// tables, captures the console and swaps the watchdog service for a recorder that forwards to the
// board's own. Other tests refresh automatic boot options while volumes come and go or variable
// reads fail, and check the page counts stored for the next boot. The recorder finds the fixture
// through two file-level pointers, so they must be set before the swap, and one fixture at a time
// can use them.
std::vector<std::pair<UINTN, UINT64>> *mWatchdogCalls = nullptr;
// The board's own service, saved before the swap. RecordWatchdog forwards to it, and the
// destructor puts it back into the table.
EFI_SET_WATCHDOG_TIMER mBoardSetWatchdog = nullptr;

// Boot services are plain functions without a context argument, which is why the recorder reaches
// its list through a file-level pointer.
EFI_STATUS EFIAPI RecordWatchdog(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data)
{
  // Recorded before forwarding, so the call is kept whatever status the board's service returns.
  mWatchdogCalls->push_back({Timeout, Code});
  return mBoardSetWatchdog(Timeout, Code, DataSize, Data);
}

VOID EFIAPI CountSignal(EFI_EVENT, VOID *Context)
{
  (*static_cast<int *>(Context))++;
}

class BmBootTest : public FirmwareTest {
protected:
  // The initialisers run before the body, so the HII database and routing objects exist by the
  // time HiiServicesSetup is called.
  BmBootTest() : Database_(B()), Routing_(B()), Driver_(B())
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(DxeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    St()->ConOut = Console_.Protocol();
    // Images are started by the board's own image, as the boot manager's image would.
    SavedImage_ = gImageHandle;
    gImageHandle = B().Images().BoardImage();
    mWatchdogCalls = &Watchdog_;
    // Must come before the next line: read after the swap, it would hold RecordWatchdog itself,
    // and the recorder would call itself without end.
    mBoardSetWatchdog = Bs()->SetWatchdogTimer;
    Bs()->SetWatchdogTimer = RecordWatchdog;
    fs::copy_file(fs::path(TESSEL_IMAGE_DIR) / "BootProbe.efi", Volume_.Path() / "BootProbe.efi");
    // The first volume becomes Devices_.front(), the one FilePath builds every path from, so the
    // probe image has to lie in this folder.
    Volume(Volume_.Path(), 1);
  }
  ~BmBootTest() override
  {
    // Put back before mWatchdogCalls is cleared, since the recorder would write through a null
    // pointer if it were called in between.
    Bs()->SetWatchdogTimer = mBoardSetWatchdog;
    mWatchdogCalls = nullptr;
    gImageHandle = SavedImage_;
    // Console_ is destroyed after this body, so the system table must not keep pointing at its
    // protocol.
    St()->ConOut = nullptr;
  }

  // A volume over Folder at VenHw-like node Index.
  HostFolderDevice &Volume(const fs::path &Folder, UINT8 Index)
  {
    HostFolderSettings Settings;
    Settings.Folder = Folder;
    // A vendor node: its length 20 is the 4-byte header plus the 16-byte GUID that is appended
    // below.
    std::vector<UINT8> Path = {0x01, 0x04, 20, 0};
    // Index is the last byte of the GUID, so volumes 1 and 2 get different device paths; a
    // repeated index would make two volumes look alike.
    const EFI_GUID Vendor = {0x7B0D4C5A, 0x1E2F, 0x4A3B, {0x9C, 0x8D, 0x7E, 0x6F, 0x5A, 0x4B, 0x3C, Index}};
    Path.insert(Path.end(), (const UINT8 *)&Vendor, (const UINT8 *)&Vendor + 16);
    Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
    // Held by pointer, so the reference returned below stays valid when the vector grows with
    // later volumes.
    Devices_.push_back(std::make_unique<HostFolderDevice>(B(), Settings, Path));
    EXPECT_EQ(Bs()->ConnectController(Devices_.back()->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    return *Devices_.back();
  }

  // The first volume's path followed by a file-path node.
  EFI_DEVICE_PATH_PROTOCOL *FilePath(const CHAR16 *Name)
  {
    // The path is a pool allocation that the caller frees, as Option does.
    EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(Devices_.front()->Handle(), Name);
    EXPECT_NE(Path, nullptr);
    return Path;
  }

  // Builds an active option named "Probe" for a file on the first volume. The default number
  // 0x10000 is one above the largest 16-bit value, so it cannot be a Boot#### number and the
  // option counts as having none.
  BOOT_MGR_LOAD_OPTION Option(const CHAR16 *File, const std::u16string &Options, UINTN Number = 0x10000,
                              BOOT_MGR_OPTION_TYPE Type = LoadOptionTypeBoot)
  {
    EFI_DEVICE_PATH_PROTOCOL *Path = FilePath(File);
    BOOT_MGR_LOAD_OPTION Record = {};
    EXPECT_EQ(BootMgrInitOption(&Record, Number, Type, LOAD_OPTION_ACTIVE, u"Probe", Path,
                                Options.empty() ? nullptr : (const UINT8 *)Options.c_str(),
                                UINT32(Options.size() * sizeof(CHAR16))),
              EFI_SUCCESS);
    // The record is used after this, so it must not refer to this path but hold its own.
    PoolFree(Path);
    return Record;
  }

  std::optional<UINT16> Variable16(const CHAR16 *Name)
  {
    UINT16 Value = 0;
    UINTN Size = sizeof(Value);
    if (EFI_ERROR(gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, &Value))) {
      return std::nullopt;
    }
    return Value;
  }

  bool VariableExists(const CHAR16 *Name)
  {
    // With a size of 0 a variable that has data answers "buffer too small". Every other status,
    // read errors included, counts as absent.
    UINTN Size = 0;
    return gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
  }

  std::vector<UINT16> BootOrder()
  {
    UINT16 Order[64] = {};
    UINTN Size = sizeof(Order);
    if (EFI_ERROR(gRT->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &Size, Order))) {
      return {};
    }
    // Size comes back in bytes and each number takes two, so 6 bytes give three entries.
    return std::vector<UINT16>(Order, Order + Size / 2);
  }

  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  HostFileSystemDriver Driver_;
  CapturedOutput Console_;
  TempDir Volume_;
  // Members are destroyed in reverse order, so the devices go before the folder in Volume_ and
  // before the driver that serves them.
  std::vector<std::unique_ptr<HostFolderDevice>> Devices_;
  std::vector<std::pair<UINTN, UINT64>> Watchdog_;
  EFI_HANDLE SavedImage_ = nullptr;
};

TEST_F(BmBootTest, NumberedOptionBootsUnderTheWatchdogWithBootCurrentAndReadyToBoot)
{
  int ReadyToBoot = 0;
  EFI_EVENT Ready = nullptr;
  ASSERT_EQ(
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &ReadyToBoot, &gEfiEventReadyToBootGuid, &Ready),
      EFI_SUCCESS);
  BOOT_MGR_LOAD_OPTION Record = Option(u"\\BootProbe.efi", u"hello");
  // The position (UINTN)-1 puts the option at the end of the order. The call also stores the
  // number it chose in the record, which is why Number is read only afterwards.
  ASSERT_EQ(BootMgrAddOptionVariable(&Record, (UINTN)-1), EFI_SUCCESS);
  const UINTN Number = Record.OptionNumber;

  BootMgrBoot(&Record);
  EXPECT_EQ(Record.Status, EFI_SUCCESS);
  CHAR16 Expected[32];
  UnicodeFormat(Expected, sizeof(Expected), u"BootCurrent %04X", (UINT32)Number);
  EXPECT_NE(Console_.Text().find(Expected), std::u16string::npos)
      << std::string(Console_.Text().begin(), Console_.Text().end());
  EXPECT_NE(Console_.Text().find(u"options [hello]"), std::u16string::npos);
  EXPECT_FALSE(VariableExists(u"BootCurrent")) << "gone once the image returned";
  EXPECT_EQ(ReadyToBoot, 1);
  // Only the last two calls are checked, so earlier ones do not matter: 300 seconds is set for the
  // boot, and 0 switches the timer off once the image has returned.
  ASSERT_GE(Watchdog_.size(), 2U);
  EXPECT_EQ(Watchdog_[Watchdog_.size() - 2].first, 300U);
  EXPECT_EQ(Watchdog_.back().first, 0U);
  BootMgrFreeOption(&Record);
  // The event's context is the local ReadyToBoot, so the event must be closed before the test body
  // ends.
  gBS->CloseEvent(Ready);
}

TEST_F(BmBootTest, OptionWithoutANumberIsWrittenUnderTheLowestFreeOneOutsideTheOrder)
{
  BOOT_MGR_LOAD_OPTION Record = Option(u"\\BootProbe.efi", u"x");
  BootMgrBoot(&Record);
  EXPECT_EQ(Record.Status, EFI_SUCCESS);
  // No option is stored yet, so the lowest free number is 0.
  EXPECT_NE(Console_.Text().find(u"BootCurrent 0000"), std::u16string::npos);
  EXPECT_TRUE(VariableExists(u"Boot0000")) << "the temporary option stays";
  EXPECT_TRUE(BootOrder().empty());
  BootMgrFreeOption(&Record);
}

TEST_F(BmBootTest, FailedBootsLeaveTheirStatusAndNoBootCurrent)
{
  struct Case {
    const char *What;
    const CHAR16 *File;
    std::u16string Options;
    BOOT_MGR_OPTION_TYPE Type;
    EFI_STATUS Expected;
  };
  std::error_code Error;
  fs::copy_file(fs::path(TESSEL_IMAGE_DIR) / "TestDriver.efi", Volume_.Path() / "Driver.efi", Error);
  // The three cases fail at different stages: the file is not found, the started image returns an
  // error of its own, and the option type is refused.
  const Case kCases[] = {
      {"missing image", u"\\Missing.efi", u"", LoadOptionTypeBoot, EFI_NOT_FOUND},
      {"image that fails", u"\\BootProbe.efi", u"fail", LoadOptionTypeBoot, EFI_DEVICE_ERROR},
      {"driver option given to boot", u"\\BootProbe.efi", u"", LoadOptionTypeDriver, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    BOOT_MGR_LOAD_OPTION Record = Option(C.File, C.Options, 0x10000, C.Type);
    BootMgrBoot(&Record);
    EXPECT_EQ(Record.Status, C.Expected);
    EXPECT_FALSE(VariableExists(u"BootCurrent"));
    // Exit data is a pool buffer left in the record; it is freed here, apart from the option
    // itself.
    if (Record.ExitData != nullptr) {
      PoolFree(Record.ExitData);
    }
    BootMgrFreeOption(&Record);
  }
}

TEST_F(BmBootTest, AutomaticOptionsFollowTheDevicesAndUserOptionsStay)
{
  TempDir Second;
  HostFolderDevice &Removed = Volume(Second.Path(), 2);
  BOOT_MGR_LOAD_OPTION User = Option(u"\\BootProbe.efi", u"mine");
  ASSERT_EQ(BootMgrAddOptionVariable(&User, (UINTN)-1), EFI_SUCCESS);

  BootMgrRefreshBootOptions();
  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
  ASSERT_EQ(Count, 3U) << "the user's option and one per volume";
  UINTN Automatic = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (BootMgrIsAutoCreated(&Options[Index])) {
      Automatic++;
      // rfind with position 0 can match only at the start, so this tests for the prefix.
      EXPECT_EQ(std::u16string(Options[Index].Description).rfind(u"UEFI ", 0), 0U);
    }
  }
  EXPECT_EQ(Automatic, 2U);
  BootMgrFreeOptions(Options, Count);
  const std::vector<UINT16> Order = BootOrder();

  BootMgrRefreshBootOptions();
  EXPECT_EQ(BootOrder(), Order) << "nothing changes when the devices stay";

  // The second volume goes: its automatic option goes with it, the user's stays.
  const EFI_HANDLE Gone = Removed.Handle();
  // The handle is disconnected while its device still exists; pop_back then destroys the device,
  // and Removed must not be used from there on.
  ASSERT_EQ(Bs()->DisconnectController(Gone, nullptr, nullptr), EFI_SUCCESS);
  Devices_.pop_back();
  BootMgrRefreshBootOptions();
  Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
  ASSERT_EQ(Count, 2U);
  // The user's option was stored before the first refresh, so it stands first in the list.
  EXPECT_FALSE(BootMgrIsAutoCreated(&Options[0]));
  EXPECT_EQ(Options[0].OptionNumber, User.OptionNumber);
  BootMgrFreeOptions(Options, Count);
  BootMgrFreeOption(&User);
}

TEST_F(BmBootTest, RefreshThatCannotReadTheOptionsAddsNoSecondOptionForADevice)
{
  TempDir Second;
  Volume(Second.Path(), 2);
  BootMgrRefreshBootOptions();
  const std::vector<UINT16> Order = BootOrder();
  ASSERT_EQ(Order.size(), 2U);
  // Makes each of the first 12 variable reads fail in turn. A refresh that misses an existing
  // option could add it again, so the order is compared right after the failure and again after an
  // undisturbed refresh.
  for (unsigned Nth = 1; Nth <= 12; Nth++) {
    B().Faults().Arm("GetVariable", Nth, EFI_DEVICE_ERROR);
    BootMgrRefreshBootOptions();
    // Cleared before BootOrder, which reads a variable itself and could otherwise run into the
    // fault.
    B().Faults().Clear();
    EXPECT_EQ(BootOrder(), Order) << "read " << Nth << " failed";
    BootMgrRefreshBootOptions();
    EXPECT_EQ(BootOrder(), Order) << "after read " << Nth << " failed, then a refresh";
  }
}

TEST_F(BmBootTest, MemoryTypeInformationGrowsWithUseAndKeepsItsFloor)
{
  const EFI_MEMORY_TYPE_INFORMATION Previous[] = {{EfiBootServicesData, 200},
                                                  {EfiRuntimeServicesData, 200},
                                                  {EfiACPIReclaimMemory, 1},
                                                  {EfiReservedMemoryType, 0},
                                                  {EFI_MEMORY_TYPE_INFORMATION_END, 0}};
  // Static because the configuration table keeps the pointer, not a copy.
  static EFI_MEMORY_TYPE_INFORMATION Current[] = {{EfiBootServicesData, 100},
                                                  {EfiRuntimeServicesData, 300},
                                                  {EfiACPIReclaimMemory, 2},
                                                  {EfiReservedMemoryType, 0},
                                                  {EFI_MEMORY_TYPE_INFORMATION_END, 0}};
  B().Platform().AddGuidHob(gEfiMemoryTypeInformationGuid, Previous, sizeof(Previous));
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, Current), EFI_SUCCESS);

  BootMgrUpdateMemoryTypeInfo(TRUE);
  EFI_MEMORY_TYPE_INFORMATION Stored[5] = {};
  UINTN Size = sizeof(Stored);
  UINT32 Attributes = 0;
  ASSERT_EQ(gRT->GetVariable(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &gEfiMemoryTypeInformationGuid, &Attributes,
                             &Size, Stored),
            EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(Previous));
  EXPECT_EQ(Attributes, UINT32(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
  // 100 pages plus a quarter is 125, below the earlier 200, so 200 stays. The next entry used 300,
  // and 300 + 75 = 375 is above 200, so it is raised.
  EXPECT_EQ(Stored[0].NumberOfPages, 200U) << "use fell well below: the old count stays";
  EXPECT_EQ(Stored[1].NumberOfPages, 375U) << "more used: a quarter more";
  EXPECT_EQ(Stored[2].NumberOfPages, 4U) << "a few pages become four";
  EXPECT_EQ(Stored[3].NumberOfPages, 0U);
  // Installing null removes the table entry, so the system table no longer refers to Current.
  gBS->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, nullptr);
}

TEST_F(BmBootTest, AutomaticMarkIsExactlyTheSixteenBytes)
{
  const EFI_GUID Mark = {0x8108AC4E, 0x9F11, 0x4D59, {0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2}};
  // The first 16 bytes equal the mark, so only the length can make the longer data fail.
  UINT8 Longer[17] = {};
  CopyBuffer(Longer, &Mark, 16);
  BOOT_MGR_LOAD_OPTION Record = {};
  // The data belongs to the test's own variables, so this record must not go to BootMgrFreeOption.
  Record.OptionalData = (UINT8 *)&Mark;
  Record.OptionalDataLength = 16;
  EXPECT_TRUE(BootMgrIsAutoCreated(&Record));
  Record.OptionalData = Longer;
  Record.OptionalDataLength = 17;
  EXPECT_FALSE(BootMgrIsAutoCreated(&Record));
  Record.OptionalDataLength = 0;
  Record.OptionalData = nullptr;
  EXPECT_FALSE(BootMgrIsAutoCreated(&Record));
}

} // namespace
} // namespace Host::Test
