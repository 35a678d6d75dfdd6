// The ModelDriver image: its protocols and names, its bus binding with two children per
// controller, its package list on its first controller, and what its plan makes it do.
#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "ModelDriverPlan.h"
#include "ProtocolDatabase.h"
#include "UefiData.h"

#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// A null string becomes readable text, so a missing name fails a comparison instead of crashing
// the test.
std::u16string Text(const CHAR16 *String)
{
  return String == nullptr ? u"(null)" : std::u16string(String);
}

// Fixture for one loaded ModelDriver. A test writes its plan first, if it has one, then calls
// Start, which fills Image_ and Controllers_; the other helpers read those two. Starting the image
// does not start its controllers: tests do that with ConnectController.
class ModelDriverTest : public FirmwareTest {
protected:
  ModelDriverTest() : Database_(B()), Routing_(B()) {}
  // The driver's unload uses the HII database: it runs while the database is there.
  ~ModelDriverTest() override { B().Images().UnloadResidentDrivers(); }

  // Must be called before Start, so that the variable exists when the image runs. The cast is
  // needed because SetVariable takes a pointer to non-const data.
  void Plan(const MODEL_DRIVER_PLAN &Plan)
  {
    ASSERT_EQ(Rt()->SetVariable(MODEL_DRIVER_PLAN_VARIABLE, &gModelDriverGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                sizeof(Plan), const_cast<MODEL_DRIVER_PLAN *>(&Plan)),
              EFI_SUCCESS);
  }

  // Loads and starts the image; its controllers are found by their device paths.
  void Start()
  {
    std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/ModelDriver.efi", std::ios::binary);
    std::vector<char> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty, so this check names the cause before LoadImage
    // would fail on it.
    ASSERT_FALSE(File.empty()) << "the image is built";
    // The image comes from memory, so it has no device path; the board's own image is its parent.
    ASSERT_EQ(Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), &Image_),
              EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Image_, nullptr, nullptr), EFI_SUCCESS) << SerialLog();
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    for (UINTN Index = 0; Index < Count; Index++) {
      const UINT8 *Path = static_cast<const UINT8 *>(Protocol(Handles[Index], gEfiDevicePathProtocolGuid));
      // The vendor node is 21 bytes: a 4-byte header, the 16-byte GUID and the controller number
      // at offset 20. Requiring the end node right after it, at 21, keeps out the children, whose
      // paths go on with a controller node there. The number is checked against the array size
      // before it is used as an index.
      if (Path[0] == HARDWARE_DEVICE_PATH && Path[1] == HW_VENDOR_DP && Path[2] == 21 &&
          SameGuid(reinterpret_cast<const VENDOR_DEVICE_PATH *>(Path)->Guid, gModelDriverGuid) &&
          Path[21] == END_DEVICE_PATH_TYPE && Path[20] < MODEL_DRIVER_CONTROLLERS) {
        Controllers_[Path[20]] = Handles[Index];
      }
    }
    // LocateHandleBuffer allocates the buffer and leaves freeing it to the caller.
    Bs()->FreePool(Handles);
    // Both must have been found, since the tests use the handles without checking them again.
    ASSERT_NE(Controllers_[0], nullptr);
    ASSERT_NE(Controllers_[1], nullptr);
  }

  // Null means that the handle lacks the protocol, which lets tests check presence and absence
  // with one comparison.
  VOID *Protocol(EFI_HANDLE Handle, const EFI_GUID &Guid)
  {
    VOID *Interface = nullptr;
    return EFI_ERROR(Bs()->HandleProtocol(Handle, &Guid, &Interface)) ? nullptr : Interface;
  }

  // The handles that opened a protocol of Controller as its children.
  std::vector<EFI_HANDLE> Children(EFI_HANDLE Controller)
  {
    std::vector<EFI_HANDLE> Found;
    EFI_GUID **Guids = nullptr;
    UINTN GuidCount = 0;
    // A handle whose protocols cannot be listed gives an empty result, the same as one without
    // children.
    if (EFI_ERROR(Bs()->ProtocolsPerHandle(Controller, &Guids, &GuidCount))) {
      return Found;
    }
    for (UINTN G = 0; G < GuidCount; G++) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
      UINTN Count = 0;
      if (EFI_ERROR(Bs()->OpenProtocolInformation(Controller, Guids[G], &Entries, &Count))) {
        continue;
      }
      for (UINTN Index = 0; Index < Count; Index++) {
        // Drivers that opened the protocol for themselves are listed here too. In an entry with
        // this attribute, ControllerHandle is the child. A child that opened two protocols of the
        // controller would be found twice.
        if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
          Found.push_back(Entries[Index].ControllerHandle);
        }
      }
      // The entries are a new allocation for each protocol, so they are freed within the loop.
      Bs()->FreePool(Entries);
    }
    Bs()->FreePool(Guids);
    return Found;
  }

  // Judged by the number of children, so a controller that was started on an empty bus would read
  // as not started.
  bool Started(UINTN Index) { return Children(Controllers_[Index]).size() == MODEL_DRIVER_CHILDREN; }

  // Both component name protocols share one layout, so the older one can be read through the newer
  // type as well.
  EFI_COMPONENT_NAME2_PROTOCOL *Names(const EFI_GUID &Guid)
  {
    return static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Protocol(Image_, Guid));
  }

  // Members are destroyed after the destructor's body has run, so the database and the routing
  // outlive the unload made there.
  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  // Null until Start has run.
  EFI_HANDLE Image_ = nullptr;
  // Indexed by the number in the controller's device path, not by the order in which the handles
  // were found.
  EFI_HANDLE Controllers_[MODEL_DRIVER_CONTROLLERS] = {};
};

TEST_F(ModelDriverTest, EveryDriverModelProtocolIsOnTheImageHandleUnderItsGuid)
{
  Start();
  // Spelled out here so that the check does not rest on the header's constant alone; the
  // comparison below ties the two together.
  constexpr EFI_GUID kDriverConfiguration2 = {
      0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};
  const EFI_GUID *Guids[] = {
      &gEfiDriverBindingProtocolGuid,       &gEfiComponentNameProtocolGuid, &gEfiComponentName2ProtocolGuid,
      &gEfiDriverConfigurationProtocolGuid, &kDriverConfiguration2,         &gEfiDriverDiagnosticsProtocolGuid,
      &gEfiDriverDiagnostics2ProtocolGuid,  &gEfiDriverHealthProtocolGuid};
  for (const EFI_GUID *Guid : Guids) {
    EXPECT_NE(Protocol(Image_, *Guid), nullptr) << Guid->Data1;
  }
  EXPECT_EQ(std::memcmp(&gEfiDriverConfiguration2ProtocolGuid, &kDriverConfiguration2, sizeof(EFI_GUID)), 0);
  auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Protocol(Image_, gEfiDriverBindingProtocolGuid));
  // The binding sits on the image handle itself, so both of its handle members name the image.
  EXPECT_EQ(Binding->ImageHandle, Image_);
  EXPECT_EQ(Binding->DriverBindingHandle, Image_);
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: entry -> Success\r\n"));
}

TEST_F(ModelDriverTest, ConnectMakesTwoChildrenOfEachControllerWithTheirNames)
{
  Start();
  // Drops the lines of the image's entry, so what is matched below comes from the connects.
  ClearSerialLog();
  for (EFI_HANDLE Controller : Controllers_) {
    EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  }
  // One string for two lines: Start has to follow directly on Supported, with no other report
  // between them.
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: Supported C0 -> Success\r\n"
                                                "ModelDriver: Start C0 -> Success\r\n"));
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: Start C1 -> Success\r\n"));

  struct NameCase {
    const EFI_GUID *Protocol;
    const CHAR8 *Language;
    EFI_STATUS Expected;
  };
  // Each protocol takes its own code form and refuses the other's; a well-formed tag for another
  // language is refused as well.
  const NameCase Cases[] = {
      {&gEfiComponentNameProtocolGuid, "eng", EFI_SUCCESS},
      {&gEfiComponentName2ProtocolGuid, "en-US", EFI_SUCCESS},
      {&gEfiComponentNameProtocolGuid, "en-US", EFI_UNSUPPORTED},
      {&gEfiComponentName2ProtocolGuid, "eng", EFI_UNSUPPORTED},
      {&gEfiComponentName2ProtocolGuid, "fr-FR", EFI_UNSUPPORTED},
  };
  for (const NameCase &C : Cases) {
    EFI_COMPONENT_NAME2_PROTOCOL *Names = this->Names(*C.Protocol);
    CHAR16 *Name = nullptr;
    EXPECT_EQ(Names->GetDriverName(Names, C.Language, &Name), C.Expected) << C.Language;
    // The controller and child lookups are tried with the accepted languages, so a failure there
    // is about the handles.
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Text(Name), u"Model Driver");
      ASSERT_EQ(Names->GetControllerName(Names, Controllers_[1], nullptr, C.Language, &Name), EFI_SUCCESS);
      EXPECT_EQ(Text(Name), u"Model Controller 1");
      // Child 1 is taken by its place among the open entries; the name expected below confirms
      // that it is the right one.
      const auto Kids = Children(Controllers_[1]);
      ASSERT_EQ(Kids.size(), 2u);
      ASSERT_EQ(Names->GetControllerName(Names, Controllers_[1], Kids[1], C.Language, &Name), EFI_SUCCESS);
      EXPECT_EQ(Text(Name), u"Model Child 1.1");
      // A child of the other controller is not this one's.
      EXPECT_EQ(Names->GetControllerName(Names, Controllers_[0], Kids[1], C.Language, &Name), EFI_UNSUPPORTED);
    }
  }
  // Each child's path is its controller's with a controller node.
  for (EFI_HANDLE Child : Children(Controllers_[0])) {
    // The controller's vendor node fills bytes 0 to 20. The controller node follows at 21 with 8
    // bytes, a 4-byte header and a 4-byte number, which puts the end node at 29.
    const UINT8 *Path = static_cast<const UINT8 *>(Protocol(Child, gEfiDevicePathProtocolGuid));
    ASSERT_NE(Path, nullptr);
    EXPECT_EQ(Path[21], HARDWARE_DEVICE_PATH);
    EXPECT_EQ(Path[22], HW_CONTROLLER_DP);
    EXPECT_EQ(Path[29], END_DEVICE_PATH_TYPE);
  }
}

TEST_F(ModelDriverTest, PackageListOfTheFirstControllerCarriesItsDevicePath)
{
  Start();
  EFI_HII_DATABASE_PROTOCOL *Hii = Database_.DatabaseProtocol();
  UINTN Size = 0;
  // The first call has no buffer and just learns the size. The null handle asks for the lists of
  // the whole database, so the driver's own have to be picked out below.
  ASSERT_EQ(Hii->ExportPackageLists(Hii, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Lists(Size);
  ASSERT_EQ(Hii->ExportPackageLists(Hii, nullptr, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Lists.data())),
            EFI_SUCCESS);
  const UINT8 *Controller0 = static_cast<const UINT8 *>(Protocol(Controllers_[0], gEfiDevicePathProtocolGuid));
  unsigned DevicePathPackages = 0;
  // Walks the exported lists back to back. The condition makes sure that a whole list header is
  // left before it is copied.
  for (size_t At = 0; At + sizeof(EFI_HII_PACKAGE_LIST_HEADER) <= Lists.size();) {
    EFI_HII_PACKAGE_LIST_HEADER List;
    // Copied out because a list may start at any byte of the vector, aligned or not.
    std::memcpy(&List, Lists.data() + At, sizeof(List));
    // Also keeps the walk moving: a length below the header's 20 bytes, such as 0, could otherwise
    // repeat the same list forever.
    ASSERT_GE(List.PackageLength, sizeof(List));
    if (SameGuid(List.PackageListGuid, gModelDriverGuid)) {
      // Packages follow the list header, and each begins with a 4-byte header that must lie within
      // the list.
      for (size_t P = At + sizeof(List); P + 4 <= At + List.PackageLength;) {
        EFI_HII_PACKAGE_HEADER Package;
        std::memcpy(&Package, Lists.data() + P, sizeof(Package));
        if (Package.Type == EFI_HII_PACKAGE_DEVICE_PATH) {
          DevicePathPackages++;
          // The package header, the 21-byte vendor node and the 4-byte end node: 29 bytes.
          ASSERT_EQ(Package.Length, 4u + 21u + 4u);
          // Skips the package header and compares 25 bytes, the vendor node and the end node, with
          // the path on the controller's handle.
          EXPECT_EQ(std::memcmp(Lists.data() + P + 4, Controller0, 25), 0);
        }
        // The end package closes the list. A length of 0 would not advance, so it ends the loop
        // too.
        if (Package.Type == EFI_HII_PACKAGE_END || Package.Length == 0) {
          break;
        }
        P += Package.Length;
      }
    }
    At += List.PackageLength;
  }
  // Counted over all lists with the driver's GUID, so a second device path package in any of them
  // would fail here.
  EXPECT_EQ(DevicePathPackages, 1u);
}

TEST_F(ModelDriverTest, FirstControllerAnswersConfigurationStringsOfItsStore)
{
  Start();
  auto *Access =
      static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Protocol(Controllers_[0], gEfiHiiConfigAccessProtocolGuid));
  ASSERT_NE(Access, nullptr);
  // The second controller offers no configuration access.
  EXPECT_EQ(Protocol(Controllers_[1], gEfiHiiConfigAccessProtocolGuid), nullptr);
  const CHAR16 *Progress = nullptr;
  CHAR16 *Results = nullptr;
  // A null request asks for the whole configuration.
  ASSERT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  ASSERT_NE(Results, nullptr);
  // Copied before the buffer is freed, as the later requests are built from this answer.
  const std::u16string All = Text(Results);
  Bs()->FreePool(Results);
  // NAME is written as four hex digits per character: 004d is M, 006f is o.
  EXPECT_NE(All.find(u"NAME=004d006f00640065006c0044006100740061"), std::u16string::npos) << "ModelData";
  // VALUE is written as one number, so the byte at offset 0 comes last: it is 4d here, and the
  // change below replaces it. A width of 8 bytes makes 16 digits.
  const size_t Values = All.find(u"&OFFSET=0&WIDTH=0000000000000008&VALUE=0100006c65646f4d");
  ASSERT_NE(Values, std::u16string::npos) << std::string(All.begin(), All.end());
  // The text before the first &OFFSET holds GUID, NAME and PATH, the part by which a request is
  // matched to this store.
  const std::u16string Header = All.substr(0, All.find(u"&OFFSET"));

  // A new value routed in is what the next request reads.
  const std::u16string Change = Header + u"&OFFSET=0&WIDTH=0001&VALUE=5a";
  ASSERT_EQ(Access->RouteConfig(Access, Change.c_str(), &Progress), EFI_SUCCESS);
  const std::u16string One = Header + u"&OFFSET=0&WIDTH=0001";
  ASSERT_EQ(Access->ExtractConfig(Access, One.c_str(), &Progress, &Results), EFI_SUCCESS);
  // The answer repeats the request and appends the value, here the byte just routed in.
  EXPECT_EQ(Text(Results), One + u"&VALUE=5a");
  Bs()->FreePool(Results);

  // Well formed, but with another GUID and name, so both directions must answer that it is not
  // theirs.
  const std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00&OFFSET=0&WIDTH=0001";
  EXPECT_EQ(Access->ExtractConfig(Access, Other.c_str(), &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Access->RouteConfig(Access, (Other + u"&VALUE=00").c_str(), &Progress), EFI_NOT_FOUND);
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: RouteConfig C0 -> Success\r\n"));
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: ExtractConfig C0 -> Not Found\r\n"));
}

TEST_F(ModelDriverTest, IsoOnlyPlanLeavesTheRfcConfigurationProtocolOut)
{
  // The zeroed plan means success, no action and healthy, so a test sets just the fields it is
  // about.
  MODEL_DRIVER_PLAN P{};
  P.Flags = MODEL_DRIVER_PLAN_ISO_CONFIGURATION_ONLY;
  Plan(P);
  Start();
  EXPECT_NE(Protocol(Image_, gEfiDriverConfigurationProtocolGuid), nullptr);
  EXPECT_EQ(Protocol(Image_, gEfiDriverConfiguration2ProtocolGuid), nullptr);
  auto *Configuration =
      static_cast<EFI_DRIVER_CONFIGURATION_PROTOCOL *>(Protocol(Image_, gEfiDriverConfigurationProtocolGuid));
  EXPECT_EQ(std::string(Configuration->SupportedLanguages), "eng");
  // Needed first: the configuration members refuse a controller that is not started.
  EXPECT_EQ(Bs()->ConnectController(Controllers_[0], nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Starts at a value that the plan does not ask for, so finding None afterwards proves that the
  // call wrote it.
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionMaximum;
  // Type 2 lies within the accepted range of 0 to 3.
  EXPECT_EQ(Configuration->ForceDefaults(Configuration, Controllers_[0], nullptr, 2, &Action), EFI_SUCCESS);
  EXPECT_EQ(Action, EfiDriverConfigurationActionNone);
  EXPECT_EQ(Configuration->SetOptions(Configuration, Controllers_[0], nullptr, "eng", &Action), EFI_SUCCESS);
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: ForceDefaults(type 0x2) C0 -> Success\r\n"));
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: SetOptions(eng) C0 -> Success\r\n"));
}

TEST_F(ModelDriverTest, PlanRefusesAControllerAndSetsHealthAndActions)
{
  MODEL_DRIVER_PLAN P{};
  // Bit 1 stands for controller 1, so controller 0 can still be started.
  P.RefusedControllers = 0x2;
  P.Health[0] = EfiDriverHealthStatusConfigurationRequired;
  P.SetOptionsAction = EfiDriverConfigurationActionRestartController;
  P.SetOptionsStatus = EFI_SUCCESS;
  P.DiagnosticsStatus = EFI_DEVICE_ERROR;
  Plan(P);
  Start();
  EXPECT_EQ(Bs()->ConnectController(Controllers_[0], nullptr, nullptr, FALSE), EFI_SUCCESS);
  // With the one driver for it refusing, nothing starts on the controller, and the connect reports
  // that as not found.
  EXPECT_EQ(Bs()->ConnectController(Controllers_[1], nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_TRUE(Started(0));
  EXPECT_FALSE(Started(1));
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: Supported C1 -> Unsupported\r\n"));

  auto *Health = static_cast<EFI_DRIVER_HEALTH_PROTOCOL *>(Protocol(Image_, gEfiDriverHealthProtocolGuid));
  // Starts as healthy, so the state expected below must come from the call.
  EFI_DRIVER_HEALTH_STATUS State = EfiDriverHealthStatusHealthy;
  EFI_DRIVER_HEALTH_HII_MESSAGE *Messages = nullptr;
  EFI_HII_HANDLE Form = nullptr;
  ASSERT_EQ(Health->GetHealthStatus(Health, Controllers_[0], nullptr, &State, &Messages, &Form), EFI_SUCCESS);
  EXPECT_EQ(State, EfiDriverHealthStatusConfigurationRequired);
  ASSERT_NE(Messages, nullptr);
  EXPECT_NE(Messages[0].HiiHandle, nullptr);
  // The entry after the message is the terminator, with a null handle.
  EXPECT_EQ(Messages[1].HiiHandle, nullptr);
  // The form and the message come from the same package list.
  EXPECT_EQ(Form, Messages[0].HiiHandle);
  Bs()->FreePool(Messages);
  // Without a controller the call is about the driver, which takes over the state of controller 0,
  // the one that is started.
  ASSERT_EQ(Health->GetHealthStatus(Health, nullptr, nullptr, &State, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(State, EfiDriverHealthStatusConfigurationRequired);
  // The repair is made on the controller; the next question is to the driver, so the two must
  // share the state.
  EXPECT_EQ(Health->Repair(Health, Controllers_[0], nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Health->GetHealthStatus(Health, nullptr, nullptr, &State, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(State, EfiDriverHealthStatusHealthy);
  // Controller 1 was refused and not started, so its health cannot be asked for.
  EXPECT_EQ(Health->GetHealthStatus(Health, Controllers_[1], nullptr, &State, nullptr, nullptr), EFI_UNSUPPORTED);

  auto *Configuration =
      static_cast<EFI_DRIVER_CONFIGURATION2_PROTOCOL *>(Protocol(Image_, gEfiDriverConfiguration2ProtocolGuid));
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  EXPECT_EQ(Configuration->SetOptions(Configuration, Controllers_[0], nullptr, "en-US", &Action), EFI_SUCCESS);
  EXPECT_EQ(Action, EfiDriverConfigurationActionRestartController);

  auto *Diagnostics =
      static_cast<EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *>(Protocol(Image_, gEfiDriverDiagnostics2ProtocolGuid));
  EFI_GUID *ErrorType = nullptr;
  UINTN Size = 0;
  CHAR16 *Result = nullptr;
  // The planned error comes back together with a text and an error type; the test frees the text.
  EXPECT_EQ(Diagnostics->RunDiagnostics(Diagnostics, Controllers_[0], nullptr, EfiDriverDiagnosticTypeStandard, "en-US",
                                        &ErrorType, &Size, &Result),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(Text(Result), u"Model diagnostics failed");
  ASSERT_NE(ErrorType, nullptr);
  EXPECT_EQ(std::memcmp(ErrorType, &gModelDriverGuid, sizeof(EFI_GUID)), 0);
  Bs()->FreePool(Result);
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: RunDiagnostics(en-US) C0 -> Device Error\r\n"));
}

TEST_F(ModelDriverTest, LoopingChildrenNameTheirControllerAsAChild)
{
  MODEL_DRIVER_PLAN P{};
  P.Flags = MODEL_DRIVER_PLAN_LOOPING_CHILDREN;
  Plan(P);
  Start();
  // The recursive connect goes down through the children. Child 0 leads back to its controller, so
  // the walk has to end in spite of the loop.
  EXPECT_EQ(Bs()->ConnectController(Controllers_[0], nullptr, nullptr, TRUE), EFI_SUCCESS);
  const auto Kids = Children(Controllers_[0]);
  ASSERT_EQ(Kids.size(), 2u);
  // Asked as if it were a controller, child 0 names its own parent as its single child.
  EXPECT_EQ(Children(Kids[0]), std::vector<EFI_HANDLE>{Controllers_[0]});
  // The loop ends with the children.
  EXPECT_EQ(Bs()->DisconnectController(Controllers_[0], nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Children(Controllers_[0]).empty());
}

TEST_F(ModelDriverTest, FailingStopKeepsTheDriverThroughItsUnload)
{
  MODEL_DRIVER_PLAN P{};
  P.StopStatus = EFI_DEVICE_ERROR;
  Plan(P);
  Start();
  ASSERT_EQ(Bs()->ConnectController(Controllers_[0], nullptr, nullptr, FALSE), EFI_SUCCESS);
  // The unload has to stop the started controller first, so the error planned for Stop becomes the
  // result of the unload.
  EXPECT_EQ(Bs()->UnloadImage(Image_), EFI_DEVICE_ERROR);
  // After the refused unload the driver must still be usable: its binding is installed and the
  // controller keeps both children.
  EXPECT_NE(Protocol(Image_, gEfiDriverBindingProtocolGuid), nullptr);
  EXPECT_TRUE(Started(0));
}

TEST_F(ModelDriverTest, UnloadStopsTheControllersAndTakesEverythingAway)
{
  Start();
  // One controller is started and the other is not, so the unload meets both cases.
  ASSERT_EQ(Bs()->ConnectController(Controllers_[0], nullptr, nullptr, FALSE), EFI_SUCCESS);
  ClearSerialLog();
  EXPECT_EQ(Bs()->UnloadImage(Image_), EFI_SUCCESS);
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ModelDriver: unload -> Success\r\n"));
  // A handle ceases to exist when its last protocol is removed, so an invalid handle shows that
  // nothing was left on it.
  EXPECT_FALSE(B().Protocols().IsValidHandle(Controllers_[0]));
  EXPECT_FALSE(B().Protocols().IsValidHandle(Image_));
}

} // namespace
} // namespace Host::Test
