// Driver health before a boot: which reports are collected, repairs and their bound,
// configuration forms, reconnects and their nesting limit, and the reset.
#include "DriverHealthDoubles.h"
#include "CapturedOutput.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName2.h>

#include <string>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// The form set a health request should open; the test that shows a form compares the browser's
// first recorded request with it.
constexpr EFI_GUID kHealthFormSet = {0x4296D9F4, 0xF6FC, 0x4DDE, {0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0}};
// Serves two purposes: a protocol with a null interface whose installation brings a bare handle
// into being, and the GUID of the package list.
constexpr EFI_GUID kMarker = {0x1E0C3A51, 0x22B4, 0x4C9D, {0x81, 0x70, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A}};

// Fixture for driving BootMgrGetDriverHealthInfo, BmRepairAllControllers and
// BootMgrControllerLabel against scripted drivers. A test fills HealthDriver.States, keyed by
// {controller, child} with {nullptr, nullptr} for the driver as a whole, installs the driver, then
// makes the call and checks the records, counters, browser requests or log. Database_ and Routing_
// are members, so both are constructed before the constructor body runs HiiServicesSetup.
class BmDriverHealthTest : public FirmwareTest {
protected:
  BmDriverHealthTest() : Database_(B()), Routing_(B())
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    St()->ConOut = Console_.Protocol();
  }
  // Console_ dies with the fixture, so the system table must stop pointing at its protocol first.
  ~BmDriverHealthTest() override { St()->ConOut = nullptr; }

  // Passing a null handle makes InstallProtocolInterface create one, so each call yields a
  // distinct handle that can stand for a controller or child.
  EFI_HANDLE NewHandle()
  {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &kMarker, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    return Handle;
  }

  // A package list, so that a configuration request has a form to show.
  VOID AddFormsList()
  {
    // The leading length counts its own 4 bytes plus the 6-byte forms package, 10 in all. The
    // package is a 4-byte header and a two-byte end opcode, which makes the 6.
    const UINT8 Array[] = {4 + 6, 0, 0, 0, 6, 0, 0, EFI_HII_PACKAGE_FORMS, EFI_IFR_END_OP, 2};
    EXPECT_NE(AddHiiPackageList(&kMarker, NewHandle(), Array, nullptr), nullptr);
  }

  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  CapturedOutput Console_;
};

TEST_F(BmDriverHealthTest, HealthyDriverIsRecordedOnceAndItsControllersAreNotAsked)
{
  const EFI_HANDLE Controller = NewHandle();
  const EFI_HANDLE Child = NewHandle();
  HealthDriver Healthy;
  Healthy.States[{nullptr, nullptr}] = EfiDriverHealthStatusHealthy;
  // Contradicts the healthy driver-wide answer on purpose: if the collector asked about this
  // controller, ControllerQueries would rise above 0 and an extra record would appear.
  Healthy.States[{Controller, nullptr}] = EfiDriverHealthStatusRepairRequired;
  HealthDriver Unhealthy;
  Unhealthy.States[{nullptr, nullptr}] = EfiDriverHealthStatusFailed;
  Unhealthy.States[{Controller, nullptr}] = EfiDriverHealthStatusFailed;
  Unhealthy.States[{Controller, Child}] = EfiDriverHealthStatusReconnectRequired;
  // The expected indexes rely on this order of installation: the healthy driver's record is at 0,
  // the other driver's follow.
  ASSERT_EQ(Healthy.Install(), EFI_SUCCESS);
  ASSERT_EQ(Unhealthy.Install(), EFI_SUCCESS);

  UINTN Count = 0;
  BOOT_MGR_HEALTH_RECORD *Records = BootMgrGetDriverHealthInfo(&Count);
  // One record for the healthy driver, plus one for the controller and one for the child of the
  // failed driver. The failed driver-wide status only leads to those two; it gets no record of its
  // own.
  ASSERT_EQ(Count, 3U);
  EXPECT_EQ(Records[0].DriverHealthHandle, Healthy.Handle);
  EXPECT_EQ(Records[0].ControllerHandle, nullptr);
  EXPECT_EQ(Records[0].HealthStatus, EfiDriverHealthStatusHealthy);
  EXPECT_EQ(Healthy.ControllerQueries, 0U);
  EXPECT_EQ(Records[1].DriverHealthHandle, Unhealthy.Handle);
  EXPECT_EQ(Records[1].ControllerHandle, Controller);
  EXPECT_EQ(Records[1].ChildHandle, nullptr);
  EXPECT_EQ(Records[2].ChildHandle, Child);
  EXPECT_EQ(Records[2].HealthStatus, EfiDriverHealthStatusReconnectRequired);
  EXPECT_EQ(BootMgrFreeDriverHealthInfo(Records, Count), EFI_SUCCESS);
}

TEST_F(BmDriverHealthTest, NoDriversMeansNothingToRepair)
{
  RecordingBrowser Browser;
  ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
  // Starts at a nonzero value so that the 0 expected below proves the call wrote the count even
  // though it returned null.
  UINTN Count = 7;
  EXPECT_EQ(BootMgrGetDriverHealthInfo(&Count), nullptr);
  EXPECT_EQ(Count, 0U);
  BmRepairAllControllers(0);
  EXPECT_TRUE(Browser.FormSets.empty());
}

TEST_F(BmDriverHealthTest, RepairThatLeavesConfigurationShowsTheHealthFormSetOnce)
{
  RecordingBrowser Browser;
  ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
  AddFormsList();
  const EFI_HANDLE Controller = NewHandle();
  HealthDriver Driver;
  Driver.States[{nullptr, nullptr}] = EfiDriverHealthStatusRepairRequired;
  Driver.States[{Controller, nullptr}] = EfiDriverHealthStatusRepairRequired;
  // After its one repair the controller asks for configuration instead, so Repairs and NotifyCalls
  // stay at 1 however many passes follow.
  Driver.AfterRepair[{Controller, nullptr}] = EfiDriverHealthStatusConfigurationRequired;
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);

  BmRepairAllControllers(0);
  EXPECT_EQ(Driver.Repairs, 1U);
  EXPECT_EQ(Driver.NotifyCalls, 1U);
  EXPECT_NE(Console_.Text().find(u"[BDS]RepairNotify: 1/1"), std::u16string::npos);
  // Pass 1 repairs and shows the form; pass 2 sees configuration still wanted and shows
  // it again; the passes go on while configuration is asked for, up to the bound.
  ASSERT_FALSE(Browser.FormSets.empty());
  // Later requests are not compared, since the number of passes that show the form is not what
  // this test fixes.
  EXPECT_TRUE(CompareGuid(&Browser.FormSets[0], &kHealthFormSet));
}

// A driver that wants a repair after every repair does not hold the boot for ever.
TEST_F(BmDriverHealthTest, EndlessRepairRequestsStopAtTheBound)
{
  RecordingBrowser Browser;
  ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
  const EFI_HANDLE Controller = NewHandle();
  HealthDriver Driver;
  Driver.States[{nullptr, nullptr}] = EfiDriverHealthStatusRepairRequired;
  // With no AfterRepair entry the controller keeps wanting a repair, so every pass repairs it
  // once.
  Driver.States[{Controller, nullptr}] = EfiDriverHealthStatusRepairRequired;
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  BmRepairAllControllers(0);
  // One controller repaired once per pass makes this the number of passes. The limit comes from
  // the image's configuration: the program that defines PcdMaxRepairCount as 3 expects 3 repairs
  // from the same states.
  EXPECT_EQ(Driver.Repairs, 16U);
  // Running into the bound is an ordinary way to finish, not an assertion failure.
  EXPECT_THAT(SerialLog(), ::testing::Not(HasSubstr("ASSERT")));
}

TEST_F(BmDriverHealthTest, ReconnectRunsNestTenTimesThenReport)
{
  RecordingBrowser Browser;
  ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
  const EFI_HANDLE Controller = NewHandle();
  HealthDriver Driver;
  Driver.States[{nullptr, nullptr}] = EfiDriverHealthStatusReconnectRequired;
  // The state never changes, so each reconnect finds the same request again and starts another
  // nested run until the limit ends it.
  Driver.States[{Controller, nullptr}] = EfiDriverHealthStatusReconnectRequired;
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  BmRepairAllControllers(0);
  // The source line in the log prefix is matched as any digits, so edits to the library do not
  // break the test.
  EXPECT_THAT(SerialLog(),
              ::testing::ContainsRegex(R"(\[BmRepairAllControllers:[0-9]+\] Repair failed after 10 retries\.)"));
  // Eleven runs in all: the first and ten nested ones, each asking once per pass.
  EXPECT_EQ(Driver.Repairs, 0U);
}

TEST_F(BmDriverHealthTest, RebootRequestResetsTheBoard)
{
  RecordingBrowser Browser;
  ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
  const EFI_HANDLE Controller = NewHandle();
  HealthDriver Driver;
  Driver.States[{nullptr, nullptr}] = EfiDriverHealthStatusRebootRequired;
  Driver.States[{Controller, nullptr}] = EfiDriverHealthStatusRebootRequired;
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  // In this style the death test's child process starts the program afresh and runs this test
  // again up to EXPECT_EXIT, so the setup above must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The reset ends the process, so it has to happen in a child. Both the exit code and the message
  // on standard error must match.
  EXPECT_EXIT(BmRepairAllControllers(0), ::testing::ExitedWithCode(kImageOtherStopExitCode),
              HasSubstr("board stopped: reset"));
}

// ---- Naming controllers ----

struct NamingDriver {
  EFI_COMPONENT_NAME2_PROTOCOL Protocol{};
  static EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *, CHAR16 **)
  {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE Child,
                                          const CHAR8 *Language, CHAR16 **Name)
  {
    // Static, because the caller receives a bare pointer that must outlive this call.
    static CHAR16 Whole[] = u"Test Controller";
    static CHAR16 OfChild[] = u"Test Child";
    if (std::string(Language) != "en-US") {
      return EFI_UNSUPPORTED;
    }
    *Name = Child != nullptr ? OfChild : Whole;
    return EFI_SUCCESS;
  }
  NamingDriver()
  {
    Protocol.GetDriverName = DriverName;
    Protocol.GetControllerName = ControllerName;
    // French comes first although ControllerName accepts only en-US: a caller that just took the
    // first listed language would get EFI_UNSUPPORTED and no name.
    Protocol.SupportedLanguages = (CHAR8 *)"fr-FR;en-US";
  }
};

TEST_F(BmDriverHealthTest, ControllerIsNamedByItsDriverElseByItsPath)
{
  HealthDriver Named;
  ASSERT_EQ(Named.Install(), EFI_SUCCESS);
  NamingDriver Naming;
  // The name protocol goes on the same handle as the health protocol, because that driver handle
  // is all BootMgrControllerLabel is given to find a name with.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Named.Handle, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &Naming.Protocol),
            EFI_SUCCESS);
  HealthDriver Unnamed;
  ASSERT_EQ(Unnamed.Install(), EFI_SUCCESS);

  EFI_DEVICE_PATH_PROTOCOL *Path = TextAsDevicePath(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)");
  ASSERT_NE(Path, nullptr);
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path),
            EFI_SUCCESS);

  // The fallback label is built from the binary path, not from the text above, so the hex digits
  // return in lower case: 0x1F becomes 0x1f and 0xFFFF becomes 0xffff.
  const std::pair<HealthDriver *, std::u16string> kCases[] = {
      {&Named, u"Test Controller"}, {&Unnamed, u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x1,0xffff,0x0)"}};
  for (const auto &[Driver, Expected] : kCases) {
    CHAR16 *Label = BootMgrControllerLabel(Driver->Handle, Controller, nullptr);
    ASSERT_NE(Label, nullptr);
    EXPECT_EQ(std::u16string(Label), Expected);
    // The label belongs to the caller in both cases, named or derived from the path.
    PoolFree(Label);
  }
  PoolFree(Path);
}

} // namespace
} // namespace Host::Test
