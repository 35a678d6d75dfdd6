// The VLAN configuration form driver on a controller with a VLAN configuration double,
// with the board's HII database, configuration routing and form browser: the driver
// binding and names, the form on its child handle, the list the browser is shown, adding
// and removing VLANs through the browser's callbacks, and refusals.
#define FIRMWARE_TEST_MODULE_NAME "Tagwarden"
#include "FirmwareTest.h"

#include "Events.h"
#include "FormBrowser.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "Memory.h"
#include "PresentationDouble.h"

#include "VlanForm.h"

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleNetwork.h>

#include <map>
#include <new>
#include <string>

namespace {

using namespace Host::Test;

// A controller whose VLAN configuration keeps VLANs as child handles with a VLAN node
// in their device path.
class VlanDouble {
public:
  // Installs the device path, the network interface and the VLAN configuration on one new
  // controller handle. The interfaces point into this object, so it must stay in place while they
  // are installed.
  VlanDouble()
  {
    Path_ = {0x01, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
    Mode_.HwAddressSize = 6;
    const UINT8 Mac[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
    std::memcpy(Mode_.CurrentAddress.Addr, Mac, 6);
    Snp_.Mode = &Mode_;
    Record_.Protocol = {Set, Find, Remove};
    Record_.Self = this;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Controller, &gEfiDevicePathProtocolGuid, Path_.data(),
                                                     &gEfiSimpleNetworkProtocolGuid, &Snp_, &gEfiVlanConfigProtocolGuid,
                                                     &Record_.Protocol, nullptr),
              EFI_SUCCESS);
  }
  ~VlanDouble()
  {
    // Child handles go before the controller, while the path bytes they publish still exist. Drop
    // erases its entry, so the loop always takes the new first one.
    while (!Vlans.empty()) {
      Drop(Vlans.begin()->first);
    }
    gBS->UninstallMultipleProtocolInterfaces(Controller, &gEfiDevicePathProtocolGuid, Path_.data(),
                                             &gEfiSimpleNetworkProtocolGuid, &Snp_, &gEfiVlanConfigProtocolGuid,
                                             &Record_.Protocol, nullptr);
  }
  struct Vlan {
    UINT8 Priority;
    EFI_HANDLE Handle = nullptr;
    // Published as the handle's device path, so these bytes must not move while the VLAN exists.
    // The map keeps its entries in place when others are added or erased.
    Bytes Path;
  };
  std::map<UINT16, Vlan> Vlans;
  // An error set here makes the matching call fail without changing Vlans; the attempt is still
  // recorded.
  EFI_STATUS SetStatus = EFI_SUCCESS;
  EFI_STATUS RemoveStatus = EFI_SUCCESS;
  std::vector<std::pair<UINT16, UINT8>> SetCalls;
  std::vector<UINT16> RemoveCalls;
  EFI_HANDLE Controller = nullptr;

  // Setting an existing ID again changes only its priority and keeps its handle and path.
  EFI_STATUS Add(UINT16 Id, UINT8 Priority)
  {
    if (Vlans.count(Id) != 0) {
      Vlans[Id].Priority = Priority;
      return EFI_SUCCESS;
    }
    Vlan V;
    V.Priority = Priority;
    // The parent's four-byte end node is cut off, and a VLAN node with a new end node is appended.
    // The ID is stored low byte first: 5 gives 5, 0 and 300 gives 0x2C, 0x01.
    V.Path.assign(Path_.begin(), Path_.end() - 4);
    V.Path.insert(V.Path.end(),
                  {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, (UINT8)Id, (UINT8)(Id >> 8), 0x7F, 0xFF, 0x04, 0x00});
    Vlans[Id] = V;
    // The path is installed from the copy kept in the map. The local V has its own buffer, which
    // is freed on return.
    Vlan &Kept = Vlans[Id];
    return gBS->InstallMultipleProtocolInterfaces(&Kept.Handle, &gEfiDevicePathProtocolGuid, Kept.Path.data(), nullptr);
  }
  // Uninstalls before erasing, because the erase frees the path bytes. The ID must be in the map,
  // as both callers make sure.
  void Drop(UINT16 Id)
  {
    Vlan &V = Vlans[Id];
    gBS->UninstallMultipleProtocolInterfaces(V.Handle, &gEfiDevicePathProtocolGuid, V.Path.data(), nullptr);
    Vlans.erase(Id);
  }

private:
  // Protocol has to be the first member: Of casts the protocol pointer straight to the record to
  // find the double.
  struct Record {
    EFI_VLAN_CONFIG_PROTOCOL Protocol;
    VlanDouble *Self;
  };
  Bytes Path_;
  EFI_SIMPLE_NETWORK_MODE Mode_{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp_{};
  Record Record_{};

  static VlanDouble &Of(EFI_VLAN_CONFIG_PROTOCOL *This) { return *reinterpret_cast<Record *>(This)->Self; }
  static EFI_STATUS EFIAPI Set(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority)
  {
    VlanDouble &D = Of(This);
    D.SetCalls.push_back({VlanId, Priority});
    return EFI_ERROR(D.SetStatus) ? D.SetStatus : D.Add(VlanId, Priority);
  }
  static EFI_STATUS EFIAPI Find(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId, UINT16 *Count,
                                EFI_VLAN_FIND_DATA **Entries)
  {
    VlanDouble &D = Of(This);
    *Count = (UINT16)D.Vlans.size();
    *Entries = nullptr;
    if (D.Vlans.empty()) {
      return EFI_NOT_FOUND;
    }
    // Allocated from pool because the caller frees the list. A list left unfreed would show in the
    // fixture's block count.
    auto *List = (EFI_VLAN_FIND_DATA *)PoolAllocZeroed(sizeof(EFI_VLAN_FIND_DATA) * D.Vlans.size());
    size_t Index = 0;
    // The map is ordered by ID, so entries come out ascending whatever the order of adding. The
    // tests rely on this for the order of the checkboxes.
    for (const auto &[Id, V] : D.Vlans) {
      List[Index].VlanId = Id;
      List[Index].Priority = V.Priority;
      Index++;
    }
    *Entries = List;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Remove(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId)
  {
    VlanDouble &D = Of(This);
    D.RemoveCalls.push_back(VlanId);
    if (EFI_ERROR(D.RemoveStatus)) {
      return D.RemoveStatus;
    }
    // An unknown ID is refused before Drop, whose map lookup would otherwise create an entry.
    if (D.Vlans.count(VlanId) == 0) {
      return EFI_NOT_FOUND;
    }
    D.Drop(VlanId);
    return EFI_SUCCESS;
  }
};

// A driver that is asked about every handle a connect reaches, and takes none.
class ConnectWatch {
public:
  // Installing the binding makes this a driver that later connects ask. Tests create it after
  // Start, so Asked holds only what the form's own actions connect.
  ConnectWatch()
  {
    Record_.Binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};
    Record_.Self = this;
    EXPECT_EQ(
        gBS->InstallMultipleProtocolInterfaces(&Handle_, &gEfiDriverBindingProtocolGuid, &Record_.Binding, nullptr),
        EFI_SUCCESS);
    // The handle is known only after the install has created it, so these two fields are filled in
    // afterwards.
    Record_.Binding.ImageHandle = Handle_;
    Record_.Binding.DriverBindingHandle = Handle_;
  }
  ~ConnectWatch()
  {
    gBS->UninstallMultipleProtocolInterfaces(Handle_, &gEfiDriverBindingProtocolGuid, &Record_.Binding, nullptr);
  }
  std::vector<EFI_HANDLE> Asked;

private:
  struct Record {
    EFI_DRIVER_BINDING_PROTOCOL Binding;
    ConnectWatch *Self;
  };
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining)
  {
    // Being asked is the evidence of a connect. Refusing every handle keeps Start from being
    // called and leaves the controller unchanged.
    reinterpret_cast<Record *>(This)->Self->Asked.push_back(Controller);
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining)
  {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE *Children)
  {
    return EFI_SUCCESS;
  }
};

class VlanFormTest : public FirmwareTest {
protected:
  VlanFormTest() : Hii_(B()), Routing_(B())
  {
    // The HII library keeps the browser it found first, as a driver does for its life:
    // each test's browser takes the same place.
    Browser_ = new (BrowserPlace_) Host::FormBrowser(B());
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    gRT = B().RuntimeServices();
    gVlanConfigDriverBinding.ImageHandle = gImageHandle;
    gVlanConfigDriverBinding.DriverBindingHandle = gImageHandle;
    // Taken after the library setup, so blocks from that setup do not count as leaks of the
    // driver.
    Baseline_ = PoolBlocks();
  }
  ~VlanFormTest() override
  {
    // As a disconnect does: the form's child first, then the controller.
    if (Context() != nullptr) {
      EFI_HANDLE Child = Context()->ChildHandle;
      EXPECT_EQ(gVlanConfigDriverBinding.Stop(&gVlanConfigDriverBinding, Nic_.Controller, 1, &Child), EFI_SUCCESS);
      EXPECT_EQ(gVlanConfigDriverBinding.Stop(&gVlanConfigDriverBinding, Nic_.Controller, 0, nullptr), EFI_SUCCESS);
    }
    EXPECT_EQ(Context(), nullptr);
    // A leak check for every test: whatever the driver or the test took from pool must have been
    // given back by now.
    EXPECT_EQ(PoolBlocks(), Baseline_);
    // These globals refer to services of this fixture, which are destroyed with it. They are
    // cleared so that nothing stale is left for the next test.
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
    gRT = nullptr;
    // Placement new needs an explicit destructor call. The storage is static and is not freed.
    Browser_->~FormBrowser();
  }
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  EFI_STATUS Start() { return gVlanConfigDriverBinding.Start(&gVlanConfigDriverBinding, Nic_.Controller, nullptr); }
  // The marker's interface is the driver's context itself, so this reaches its state without a
  // separate lookup. Null means that the driver is not attached.
  VLAN_FORM_CONTEXT *Context()
  {
    VOID *Marker = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Nic_.Controller, const_cast<EFI_GUID *>(&gVlanFormMarkerGuid), &Marker))) {
      return nullptr;
    }
    return static_cast<VLAN_FORM_CONTEXT *>(Marker);
  }
  // Reads the text through the running driver's HII handle, so the driver must be attached. The
  // fetched string is a pool block and is freed here, or the block count at the end would be off.
  std::u16string String(EFI_STRING_ID Id)
  {
    CHAR16 *Text = FetchHiiString(Context()->HiiHandle, Id, "en-US");
    if (Text == nullptr) {
      return u"(none)";
    }
    std::u16string Out((const char16_t *)Text);
    PoolFree(Text);
    return Out;
  }
  // Finds the browser through its protocol and shows the form set from the driver's handle. A
  // PresentationDouble with its answers has to be set up first, since those drive the forms until
  // they exit.
  EFI_STATUS Send(EFI_BROWSER_ACTION_REQUEST *Request)
  {
    EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser), EFI_SUCCESS);
    EFI_HII_HANDLE Handle = Context()->HiiHandle;
    return Browser->SendForm(Browser, &Handle, 1, const_cast<EFI_GUID *>(&gVlanConfigFormSetGuid), 0, nullptr, Request);
  }
  // The list's checkboxes as the engine was shown them: their prompts' texts.
  std::vector<std::u16string> Listed(const SeenForm &Form)
  {
    std::vector<std::u16string> Out;
    for (const SeenStatement &S : Form.Statements) {
      if (S.OpCode == EFI_IFR_CHECKBOX_OP) {
        Out.push_back(String(S.Prompt));
      }
    }
    return Out;
  }

  Host::HiiDatabase Hii_;
  Host::HiiConfigRouting Routing_;
  // Static, so every test's browser has the same address, as the pointer kept by the HII library
  // requires. Only one may live there at a time.
  alignas(Host::FormBrowser) static inline unsigned char BrowserPlace_[sizeof(Host::FormBrowser)];
  Host::FormBrowser *Browser_ = nullptr;
  // Declared after the HII services, so it is destroyed before them, and only after the
  // destructor's body has stopped the driver on it.
  VlanDouble Nic_;
  size_t Baseline_ = 0;
};

// Covers the binding's life: the probe, a first start, a refused second one, the published path
// and strings, an unsuitable controller, and a stop for a foreign child.
TEST_F(VlanFormTest, TheDriverStartsOnceAndPublishesItsFormOnAChildHandle)
{
  // The probe must close what it opened, or the Start that follows would fail.
  EXPECT_EQ(gVlanConfigDriverBinding.Supported(&gVlanConfigDriverBinding, Nic_.Controller, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Start(), EFI_ALREADY_STARTED);
  VLAN_FORM_CONTEXT *C = Context();
  ASSERT_NE(C, nullptr);
  ASSERT_NE(C->ChildHandle, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(C->ChildHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Path), EFI_SUCCESS);
  const UINT8 *Raw = (const UINT8 *)Path;
  // The parent's path without its end node takes 8 bytes, so the child's own node starts at offset
  // 8. Its length of 20 is a 4-byte node header plus the 16-byte GUID, which therefore starts at
  // offset 12.
  EXPECT_EQ(Raw[8], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Raw[9], HW_VENDOR_DP);
  EXPECT_EQ(Raw[10], 20);
  EXPECT_EQ(std::memcmp(Raw + 12, &gVlanConfigFormSetGuid, 16), 0);
  // Strings 3 and 5 carry the controller's address from the network interface double, six bytes as
  // twelve hex digits. String 2 stays without it.
  EXPECT_EQ(String(3), u"VLAN Configuration (MAC:020000000007)");
  EXPECT_EQ(String(5), u"VLAN Configuration (MAC:020000000007)");
  EXPECT_EQ(String(2), u"VLAN Configuration");
  // A controller without VLAN configuration is not managed.
  EFI_HANDLE Other = nullptr;
  Bytes Plain = {0x7F, 0xFF, 0x04, 0x00};
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Other, &gEfiDevicePathProtocolGuid, Plain.data(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(gVlanConfigDriverBinding.Supported(&gVlanConfigDriverBinding, Other, nullptr), EFI_UNSUPPORTED);
  gBS->UninstallMultipleProtocolInterfaces(Other, &gEfiDevicePathProtocolGuid, Plain.data(), nullptr);
  // A stop naming another child is refused.
  EFI_HANDLE Stranger = Other;
  // Stop only compares the value with the form's child handle, so a handle whose protocols are
  // already gone serves as the stranger.
  EXPECT_EQ(gVlanConfigDriverBinding.Stop(&gVlanConfigDriverBinding, Nic_.Controller, 1, &Stranger), EFI_DEVICE_ERROR);
}

TEST_F(VlanFormTest, TheDriverIsNamedInBothLanguageFormsAndNamesNoController)
{
  CHAR16 *Name = nullptr;
  ASSERT_EQ(gVlanConfigComponentName.GetDriverName(&gVlanConfigComponentName, "eng", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((const char16_t *)Name), u"VLAN Configuration Driver");
  // Cleared so that the second lookup has to fill it in itself.
  Name = nullptr;
  ASSERT_EQ(
      gVlanConfigComponentName2.GetDriverName((EFI_COMPONENT_NAME2_PROTOCOL *)&gVlanConfigComponentName2, "en", &Name),
      EFI_SUCCESS);
  EXPECT_EQ(std::u16string((const char16_t *)Name), u"VLAN Configuration Driver");
  EXPECT_EQ(gVlanConfigComponentName.GetDriverName(&gVlanConfigComponentName, "fra", &Name), EFI_UNSUPPORTED);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Controller names are refused both for the controller alone and for the form's child.
  for (EFI_HANDLE Child : {(EFI_HANDLE) nullptr, Context()->ChildHandle}) {
    EXPECT_EQ(
        gVlanConfigComponentName.GetControllerName(&gVlanConfigComponentName, Nic_.Controller, Child, "eng", &Name),
        EFI_UNSUPPORTED);
  }
}

TEST_F(VlanFormTest, AddingThroughTheBrowserListsTheVlanConnectsItAndClearsTheFields)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ConnectWatch Watch;
  PresentationDouble Engine(B());
  // One answer is used for each showing of a form, so Calls[n] is what was shown before answer n.
  // The add is answer 3, and its effect first appears in Calls[4].
  Engine.Answers = {
      {VLAN_ENTER_QUESTION, {}, {}, {}, 0},   {VLAN_ID_QUESTION, 5, {}, {}, 0},
      {VLAN_PRIORITY_QUESTION, 7, {}, {}, 0}, {VLAN_ADD_QUESTION, {}, {}, {}, 0},
      {0, {}, {}, {}, BROWSER_ACTION_EXIT},   {0, {}, {}, {}, BROWSER_ACTION_EXIT},
  };
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  ASSERT_EQ(Send(&Request), EFI_SUCCESS);
  ASSERT_GE(Engine.Calls.size(), 5u);
  EXPECT_EQ(Engine.Calls[0].FormId, kVlanHeadFormId);
  EXPECT_EQ(Engine.Calls[1].FormId, kVlanConfigFormId);
  EXPECT_TRUE(Listed(Engine.Calls[1]).empty());
  EXPECT_EQ(Nic_.SetCalls, (std::vector<std::pair<UINT16, UINT8>>{{5, 7}}));
  // After the add: the list, the fields cleared, the new VLAN's handle connected.
  const SeenForm &After = Engine.Calls[4];
  // The ID is right-aligned in four columns, so 5 is shown after three spaces.
  EXPECT_EQ(Listed(After), std::vector<std::u16string>{u"  VLAN ID:   5, Priority:7"});
  ASSERT_NE(After.Find(VLAN_ID_QUESTION), nullptr);
  EXPECT_EQ(After.Find(VLAN_ID_QUESTION)->Value.Value.u16, 0);
  EXPECT_EQ(After.Find(VLAN_PRIORITY_QUESTION)->Value.Value.u8, 0);
  ASSERT_EQ(Nic_.Vlans.count(5), 1u);
  // The new VLAN's handle was connected and the controller's was not: adding must not reconnect
  // the parent.
  EXPECT_NE(std::find(Watch.Asked.begin(), Watch.Asked.end(), Nic_.Vlans[5].Handle), Watch.Asked.end());
  EXPECT_EQ(std::find(Watch.Asked.begin(), Watch.Asked.end(), Nic_.Controller), Watch.Asked.end());
  EXPECT_EQ(FindVlanChildHandle(Nic_.Controller, 5), Nic_.Vlans[5].Handle);
  EXPECT_EQ(FindVlanChildHandle(Nic_.Controller, 6), nullptr);
}

// Two VLANs are removed one after the other, and the controller may be reconnected only after the
// second removal.
TEST_F(VlanFormTest, RemovingTheLastVlanReconnectsTheController)
{
  ASSERT_EQ(Nic_.Add(5, 7), EFI_SUCCESS);
  ASSERT_EQ(Nic_.Add(9, 1), EFI_SUCCESS);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ConnectWatch Watch;
  PresentationDouble Engine(B());
  // Starts as true, so the test fails if the hook that should clear it never runs.
  bool ReconnectedEarly = true;
  Engine.Answers = {
      {VLAN_ENTER_QUESTION, {}, {}, {}, 0},
      {VLAN_LIST_QUESTION_BASE, 1, {}, {}, 0},
      {VLAN_REMOVE_QUESTION, {}, {}, {}, 0},
      {VLAN_LIST_QUESTION_BASE,
       1,
       {},
       {},
       0,
       [&] {
         // Runs while the form is shown after the first removal, the one moment when a reconnect
         // that came too early can be told from the proper one.
         ReconnectedEarly = std::find(Watch.Asked.begin(), Watch.Asked.end(), Nic_.Controller) != Watch.Asked.end();
       }},
      {VLAN_REMOVE_QUESTION, {}, {}, {}, 0},
      {0, {}, {}, {}, BROWSER_ACTION_EXIT},
      {0, {}, {}, {}, BROWSER_ACTION_EXIT},
  };
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  ASSERT_EQ(Send(&Request), EFI_SUCCESS);
  ASSERT_GE(Engine.Calls.size(), 6u);
  EXPECT_EQ(Listed(Engine.Calls[1]),
            (std::vector<std::u16string>{u"  VLAN ID:   5, Priority:7", u"  VLAN ID:   9, Priority:1"}));
  EXPECT_EQ(Listed(Engine.Calls[3]), std::vector<std::u16string>{u"  VLAN ID:   9, Priority:1"});
  EXPECT_FALSE(ReconnectedEarly) << "one VLAN left: no reconnect";
  EXPECT_TRUE(Listed(Engine.Calls[5]).empty());
  EXPECT_EQ(Nic_.RemoveCalls, (std::vector<UINT16>{5, 9}));
  EXPECT_NE(std::find(Watch.Asked.begin(), Watch.Asked.end(), Nic_.Controller), Watch.Asked.end());
}

// Adds 120 VLANs to pass the limit of the list. The double returns them in ascending order, so IDs
// 1 to 100 are shown and 101 to 120 are left out.
TEST_F(VlanFormTest, AHundredOfTheControllersVlansAreListed)
{
  for (UINT16 Id = 1; Id <= 120; Id++) {
    ASSERT_EQ(Nic_.Add(Id, 0), EFI_SUCCESS);
  }
  ASSERT_EQ(Start(), EFI_SUCCESS);
  PresentationDouble Engine(B());
  Engine.Answers = {
      {VLAN_ENTER_QUESTION, {}, {}, {}, 0}, {0, {}, {}, {}, BROWSER_ACTION_EXIT}, {0, {}, {}, {}, BROWSER_ACTION_EXIT}};
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  ASSERT_EQ(Send(&Request), EFI_SUCCESS);
  ASSERT_GE(Engine.Calls.size(), 2u);
  const std::vector<std::u16string> Shown = Listed(Engine.Calls[1]);
  ASSERT_EQ(Shown.size(), 100u);
  EXPECT_EQ(Shown.back(), u"  VLAN ID: 100, Priority:0");
  // The context's count matches the shown entries, not the number the controller reported.
  EXPECT_EQ(Context()->VlanCount, 100u);
}

TEST_F(VlanFormTest, RefusalsAndAMissingBrowserChangeNothing)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  VLAN_FORM_CONTEXT *C = Context();
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  // No form shown: the browser has nothing to read, nothing is created.
  EXPECT_EQ(
      C->ConfigAccess.Callback(&C->ConfigAccess, EFI_BROWSER_ACTION_CHANGED, VLAN_ADD_QUESTION, 0, nullptr, &Request),
      EFI_NOT_FOUND);
  EXPECT_TRUE(Nic_.SetCalls.empty());
  EXPECT_EQ(Request, 0u);
  EXPECT_EQ(
      C->ConfigAccess.Callback(&C->ConfigAccess, EFI_BROWSER_ACTION_RETRIEVE, VLAN_ADD_QUESTION, 0, nullptr, &Request),
      EFI_UNSUPPORTED);
  EXPECT_EQ(
      C->ConfigAccess.Callback(&C->ConfigAccess, EFI_BROWSER_ACTION_FORM_OPEN, VLAN_ADD_QUESTION, 0, nullptr, &Request),
      EFI_SUCCESS);

  // A refused Set: the list is rebuilt, nothing is connected, the error reaches the
  // browser.
  Nic_.SetStatus = EFI_OUT_OF_RESOURCES;
  // Created before the refused add, so an empty Asked at the end proves that nothing was
  // connected.
  ConnectWatch Watch;
  PresentationDouble Engine(B());
  EFI_STATUS Seen = EFI_SUCCESS;
  EFI_BROWSER_ACTION_REQUEST Asked = 0;
  Engine.Answers = {
      {VLAN_ENTER_QUESTION, {}, {}, {}, 0},
      {VLAN_ID_QUESTION, 8, {}, {}, 0},
      {0,
       {},
       {},
       {},
       0,
       [&] {
         // The callback is called directly while the form is open, so that its status can be kept.
         // The browser then has the typed ID 8 to read, and the priority nobody entered is 0.
         Seen = C->ConfigAccess.Callback(&C->ConfigAccess, EFI_BROWSER_ACTION_CHANGED, VLAN_ADD_QUESTION, 0, nullptr,
                                         &Asked);
       }},
      {0, {}, {}, {}, BROWSER_ACTION_EXIT},
      {0, {}, {}, {}, BROWSER_ACTION_EXIT},
  };
  ASSERT_EQ(Send(&Request), EFI_SUCCESS);
  EXPECT_EQ(Seen, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Asked, 0u) << "no apply asked";
  EXPECT_EQ(Nic_.SetCalls, (std::vector<std::pair<UINT16, UINT8>>{{8, 0}}));
  EXPECT_TRUE(Watch.Asked.empty());

  // ExtractConfig answers zeros whatever was typed; RouteConfig keeps nothing.
  const CHAR16 *Progress = nullptr;
  CHAR16 *Results = nullptr;
  // A null request asks for the whole store. Results is a pool string that the caller must free,
  // which is done further down.
  ASSERT_EQ(C->ConfigAccess.ExtractConfig(&C->ConfigAccess, nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  VLAN_CONFIG_NVDATA NvData;
  // Filled with a nonzero pattern first, so the zeros compared below must have come from the
  // extracted configuration.
  std::memset(&NvData, 0x5A, sizeof(NvData));
  UINTN Size = sizeof(NvData);
  ASSERT_EQ(gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Results, (UINT8 *)&NvData, &Size, &Progress),
            EFI_SUCCESS);
  const VLAN_CONFIG_NVDATA Zero{};
  EXPECT_EQ(std::memcmp(&NvData, &Zero, sizeof(NvData)), 0);
  EXPECT_EQ(C->ConfigAccess.RouteConfig(&C->ConfigAccess, Results, &Progress), EFI_SUCCESS);
  // Progress pointing at the terminating zero means that the whole string was accepted.
  EXPECT_EQ(*Progress, 0);
  PoolFree(Results);
  // A header for another store: both directions must refuse it instead of answering for a form
  // that is not theirs.
  const std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00";
  EXPECT_EQ(C->ConfigAccess.RouteConfig(&C->ConfigAccess, (const CHAR16 *)Other.c_str(), &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(C->ConfigAccess.ExtractConfig(&C->ConfigAccess, (const CHAR16 *)Other.c_str(), &Progress, &Results),
            EFI_NOT_FOUND);
}

} // namespace
