// The device manager with the board's HII database: the pages it builds from the
// platform-setup form sets of handles with and without MAC addresses in their paths,
// the MAC texts, the list's growth when the pool refuses it, and form-set opcodes too
// short for the class GUIDs they announce.
#define FIRMWARE_TEST_MODULE_NAME "Vestibule"
#include "FirmwareTest.h"

#include "FormBuilder.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "Memory.h"

#include "DeviceManager.h"
#include "DeviceManagerUiTestStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/PciIo.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Host::Test;
using Host::FormBuilder::FormPackage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Bytes = std::vector<UINT8>;

constexpr EFI_GUID kSetGuid = {0x5A0C1E10, 0x77D1, 0x4E0B, {0x8F, 0x21, 0x3C, 0x54, 0x10, 0x90, 0xAB, 0x01}};
// The device manager's string that titles the page of one network device.
constexpr EFI_STRING_ID kNetworkDeviceTitle = 9;

constexpr EFI_GUID kOtherClass = {0x5A0C1E11, 0x77D1, 0x4E0B, {0x8F, 0x21, 0x3C, 0x54, 0x10, 0x90, 0xAB, 0x01}};

// A path of a hardware vendor node numbered Tag, then the given nodes, then the end node.
Bytes PathOf(UINT8 Tag, const std::vector<Bytes> &Nodes = {})
{
  Bytes Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  EFI_GUID Guid = kSetGuid;
  Guid.Data4[7] = Tag;
  Path.insert(Path.end(), (const UINT8 *)&Guid, (const UINT8 *)&Guid + sizeof(Guid));
  for (const Bytes &Node : Nodes) {
    Path.insert(Path.end(), Node.begin(), Node.end());
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// A MAC node (Length 37 unless cut short) for the address bytes and interface type.
Bytes MacNode(const Bytes &Address, UINT8 IfType = 1, UINT8 Length = sizeof(MAC_ADDR_DEVICE_PATH))
{
  Bytes Node(sizeof(MAC_ADDR_DEVICE_PATH), 0);
  Node[0] = MESSAGING_DEVICE_PATH;
  Node[1] = MSG_MAC_ADDR_DP;
  Node[2] = Length;
  std::memcpy(Node.data() + 4, Address.data(), Address.size());
  Node[36] = IfType;
  Node.resize(Length);
  return Node;
}

Bytes VlanNode(UINT16 Id, UINT8 Length = sizeof(VLAN_DEVICE_PATH))
{
  Bytes Node = {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, Length, 0, UINT8(Id), UINT8(Id >> 8)};
  Node.resize(Length);
  return Node;
}

Bytes Mac(UINT8 Last)
{
  return {0x02, 0x00, 0x5E, 0x10, 0x20, Last};
}

// A forms package of one form set with the classes, titled Title.
Bytes FormSetPackage(const EFI_GUID &Guid, EFI_STRING_ID Title, std::initializer_list<EFI_GUID> Classes)
{
  FormPackage Forms;
  Forms.FormSet(Guid, Title, STR_T_HELP, Classes).Form(1, Title).End().End();
  return Forms.PackageArray();
}

// A forms package of one raw FORM_SET opcode: Length bytes with the GUID, title, help,
// the flags byte and what follows of the class GUIDs, then the form set's END.
Bytes RawFormSetPackage(UINT8 Length, UINT8 Flags, const std::vector<EFI_GUID> &Classes)
{
  Bytes Op(Length, 0);
  Op[0] = EFI_IFR_FORM_SET_OP;
  Op[1] = UINT8(0x80 | Length);
  std::memcpy(Op.data() + 2, &kSetGuid, sizeof(kSetGuid));
  Op[18] = STR_T_SHORT_TITLE;
  Op[20] = STR_T_HELP;
  if (Length > 22) {
    Op[22] = Flags;
  }
  Bytes ClassBytes;
  for (const EFI_GUID &Class : Classes) {
    ClassBytes.insert(ClassBytes.end(), (const UINT8 *)&Class, (const UINT8 *)&Class + sizeof(Class));
  }
  for (UINTN Index = 23; Index < Length && Index - 23 < ClassBytes.size(); Index++) {
    Op[Index] = ClassBytes[Index - 23];
  }
  Bytes Package = {0, 0, 0, 0, 0, 0, 0, EFI_HII_PACKAGE_FORMS};
  Package.insert(Package.end(), Op.begin(), Op.end());
  Package.insert(Package.end(), {EFI_IFR_END_OP, 2});
  const UINT32 ArrayLength = UINT32(Package.size());
  std::memcpy(Package.data(), &ArrayLength, 4);
  const UINT32 PackageLength = ArrayLength - 4;
  std::memcpy(Package.data() + 4, &PackageLength, 3);
  return Package;
}

// One entry of a page's section as the browser would read it.
struct Entry {
  UINT8 OpCode = 0;
  EFI_QUESTION_ID Question = 0;
  std::u16string Prompt;
  std::u16string Help;
  UINT8 Flags = 0;
  EFI_FORM_ID Form = 0;
  EFI_GUID FormSet = {};
  std::u16string Path;
};

// A driver's handle: its device path, and the package list added on it.
struct DriverDouble {
  Bytes Path;
  Bytes Forms;
  Bytes MoreForms; // a second forms package of the list, when not empty
  EFI_HANDLE Handle = nullptr;
  EFI_HII_HANDLE Hii = nullptr;
};

// The pool service in place while one grow of the MAC list is refused.
EFI_ALLOCATE_POOL mOriginalAllocatePool = nullptr;
int mRefusals = 0;

EFI_STATUS EFIAPI RefuseThirtyItems(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer)
{
  if (Size == 30 * sizeof(MAC_DEVICE_ITEM)) {
    mRefusals++;
    return EFI_OUT_OF_RESOURCES;
  }
  return mOriginalAllocatePool(Type, Size, Buffer);
}

class DeviceManagerUiTest : public FirmwareTest {
protected:
  DeviceManagerUiTest() : Hii_(B()), Routing_(B())
  {
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(DxeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    gRT = B().RuntimeServices();
    Baseline_ = PoolBlocks();
  }
  ~DeviceManagerUiTest() override
  {
    if (Started_) {
      EXPECT_EQ(DeviceManagerUiExit(gImageHandle, St()), EFI_SUCCESS);
    }
    for (auto &Driver : Drivers_) {
      if (Driver->Hii != nullptr) {
        RemoveHiiPackageList(Driver->Hii);
      }
      gBS->UninstallProtocolInterface(Driver->Handle, &gEfiDevicePathProtocolGuid, Driver->Path.data());
    }
    EXPECT_EQ(PoolBlocks(), Baseline_) << "every pool block is freed";
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
    gDS = nullptr;
    gRT = nullptr;
  }
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  void Start()
  {
    ASSERT_EQ(DeviceManagerUiInit(gImageHandle, St()), EFI_SUCCESS);
    ASSERT_NE(gDeviceManagerPrivate.HiiHandle, nullptr);
    Started_ = true;
  }

  DriverDouble &AddDriver(const Bytes &Path, const Bytes &Forms, const Bytes &MoreForms = {})
  {
    auto Driver = std::make_unique<DriverDouble>();
    Driver->Path = Path;
    Driver->Forms = Forms;
    Driver->MoreForms = MoreForms;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Driver->Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                            Driver->Path.data()),
              EFI_SUCCESS);
    Driver->Hii = AddHiiPackageList(&kSetGuid, Driver->Handle, DeviceManagerUiTestStrings, Driver->Forms.data(),
                                    MoreForms.empty() ? nullptr : Driver->MoreForms.data(), nullptr);
    EXPECT_NE(Driver->Hii, nullptr);
    Drivers_.push_back(std::move(Driver));
    return *Drivers_.back();
  }

  // A platform-setup form set titled Title on a handle with Path.
  DriverDouble &AddSetupDriver(const Bytes &Path, EFI_STRING_ID Title)
  {
    return AddDriver(Path, FormSetPackage(kSetGuid, Title, {gEfiHiiPlatformSetupFormsetGuid}));
  }

  std::u16string Text(EFI_STRING_ID Id)
  {
    CHAR16 *Fetched = FetchHiiString(gDeviceManagerPrivate.HiiHandle, Id, "en-US");
    if (Fetched == nullptr) {
      return u"(none)";
    }
    std::u16string Out((const char16_t *)Fetched);
    PoolFree(Fetched);
    return Out;
  }

  // What lies between the form's start label and the end label.
  std::vector<Entry> Section(EFI_FORM_ID FormId)
  {
    UINTN Size = 0;
    EXPECT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, gDeviceManagerPrivate.HiiHandle, &Size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    Bytes List(Size);
    EXPECT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, gDeviceManagerPrivate.HiiHandle, &Size,
                                                 (EFI_HII_PACKAGE_LIST_HEADER *)List.data()),
              EFI_SUCCESS);
    std::vector<Entry> Entries;
    UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
    while (Offset + 4 <= List.size()) {
      UINT32 Length = 0;
      std::memcpy(&Length, List.data() + Offset, 3);
      if (List[Offset + 3] == EFI_HII_PACKAGE_FORMS) {
        ReadSection(List.data() + Offset, Length, FormId, &Entries);
      }
      if (Length < 4) {
        break;
      }
      Offset += Length;
    }
    return Entries;
  }

  void ReadSection(const UINT8 *Package, UINT32 Length, EFI_FORM_ID FormId, std::vector<Entry> *Entries)
  {
    EFI_FORM_ID Form = 0;
    bool Inside = false;
    for (UINT32 Offset = 4; Offset + 2 <= Length;) {
      const UINT8 *Op = Package + Offset;
      const UINT8 OpLength = Op[1] & 0x7F;
      if (OpLength < 2) {
        return;
      }
      if (Op[0] == EFI_IFR_FORM_OP) {
        std::memcpy(&Form, Op + 2, 2);
      } else if (Op[0] == EFI_IFR_GUID_OP && OpLength >= sizeof(EFI_IFR_GUID_LABEL) && Form == FormId) {
        EFI_IFR_GUID_LABEL Label;
        std::memcpy(&Label, Op, sizeof(Label));
        if (CompareGuid(&Label.Guid, &gIfrLabelExtensionGuid) && Label.ExtendOpCode == EFI_IFR_EXTEND_OP_LABEL) {
          if (Label.Number == kDeviceManagerEndLabel) {
            Inside = false;
          } else if (Label.Number == FormId + kDeviceManagerLabelOffset) {
            Inside = true;
          }
        }
      } else if (Inside) {
        Entries->push_back(Read(Op, OpLength));
      }
      Offset += OpLength;
    }
  }

  Entry Read(const UINT8 *Op, UINT8 Length)
  {
    Entry E;
    E.OpCode = Op[0];
    if (E.OpCode != EFI_IFR_REF_OP) {
      return E;
    }
    EFI_IFR_REF4 Ref = {};
    std::memcpy(&Ref, Op, std::min<size_t>(Length, sizeof(Ref)));
    E.Question = Ref.Question.QuestionId;
    E.Prompt = Text(Ref.Question.Header.Prompt);
    E.Help = Text(Ref.Question.Header.Help);
    E.Flags = Ref.Question.Flags;
    E.Form = Ref.FormId;
    if (Length >= sizeof(EFI_IFR_REF3)) {
      std::memcpy(&E.FormSet, Op + OFFSET_OF(EFI_IFR_REF3, FormSetId), sizeof(E.FormSet));
    }
    if (Length >= sizeof(EFI_IFR_REF4) && Ref.DevicePath != 0) {
      E.Path = Text(Ref.DevicePath);
    }
    return E;
  }

  std::vector<std::u16string> Prompts(const std::vector<Entry> &Entries)
  {
    std::vector<std::u16string> Out;
    for (const Entry &E : Entries) {
      Out.push_back(E.Prompt);
    }
    return Out;
  }

  // Chooses the network device list, then the MAC entry at Index.
  void OpenMacEntry(UINTN Index)
  {
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    ASSERT_EQ(DeviceManagerCallback(&gDeviceManagerPrivate.ConfigAccess, EFI_BROWSER_ACTION_CHANGING,
                                    kNetworkDeviceListQuestion, EFI_IFR_TYPE_ACTION, &Value, &Request),
              EFI_SUCCESS);
    ASSERT_EQ(DeviceManagerCallback(&gDeviceManagerPrivate.ConfigAccess, EFI_BROWSER_ACTION_CHANGING,
                                    EFI_QUESTION_ID(kMacQuestionBase + Index), EFI_IFR_TYPE_ACTION, &Value, &Request),
              EFI_SUCCESS);
    EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  }

  Host::HiiDatabase Hii_;
  Host::HiiConfigRouting Routing_;
  std::vector<std::unique_ptr<DriverDouble>> Drivers_;
  size_t Baseline_ = 0;
  bool Started_ = false;
};

TEST_F(DeviceManagerUiTest, FirstPageListsSetupFormSetsAndOneNetworkEntry)
{
  AddDriver(PathOf(1), FormSetPackage(kSetGuid, STR_T_OTHER_TITLE, {kOtherClass}));
  AddSetupDriver(PathOf(2), STR_T_PLAIN_TITLE);
  AddSetupDriver(PathOf(3, {MacNode(Mac(1))}), STR_T_NET_A_TITLE);
  AddSetupDriver(PathOf(4, {MacNode(Mac(2))}), STR_T_NET_B_TITLE);
  // A package list without forms and a form set without classes are passed over.
  AddDriver(PathOf(5), FormSetPackage(kSetGuid, STR_T_SHORT_TITLE, {}));
  Start();

  const std::vector<Entry> Page = Section(kDeviceManagerForm);
  ASSERT_EQ(Page.size(), 2u);
  // The plain set by its title, help and driver path, question 0x4000 + its position.
  EXPECT_EQ(Page[0].Prompt, u"Plain Settings");
  EXPECT_EQ(Page[0].Help, u"Settings help");
  EXPECT_EQ(Page[0].Flags, 0);
  EXPECT_EQ(Page[0].Form, 0);
  EXPECT_TRUE(CompareGuid(&Page[0].FormSet, &kSetGuid));
  EXPECT_EQ(Page[0].Path, u"VenHw(5a0c1e10-77d1-4e0b-8f21-3c541090ab02)");
  EFI_HII_HANDLE *Handles = HiiCollectHandles(nullptr);
  ASSERT_NE(Handles, nullptr);
  UINTN Position = 0;
  while (Handles[Position] != nullptr && Handles[Position] != Drivers_[1]->Hii) {
    Position++;
  }
  PoolFree(Handles);
  EXPECT_EQ(Page[0].Question, kDriverFormSetQuestionBase + Position);
  // Both network sets stand behind one entry.
  EXPECT_EQ(Page[1].Prompt, u"Network Device List");
  EXPECT_EQ(Page[1].Help, u"Select the network device according the MAC address");
  EXPECT_EQ(Page[1].Question, kNetworkDeviceListQuestion);
  EXPECT_EQ(Page[1].Flags, EFI_IFR_FLAG_CALLBACK);
  EXPECT_EQ(Page[1].Form, kNetworkDeviceListForm);
}

TEST_F(DeviceManagerUiTest, ATitleTheDriverDoesNotHaveIsShownAsMissingString)
{
  AddSetupDriver(PathOf(1), 99);
  Start();
  const std::vector<Entry> Page = Section(kDeviceManagerForm);
  ASSERT_EQ(Page.size(), 1u);
  EXPECT_EQ(Page[0].Prompt, u"Missing String");
  EXPECT_EQ(Page[0].Help, u"Settings help");
}

// String id 0 names no string: the form set is listed as "Missing String", and nothing
// asserts (which would halt the board).
TEST_F(DeviceManagerUiTest, AFormSetTitledWithStringIdZeroIsShownAsMissingString)
{
  AddSetupDriver(PathOf(1), 0);
  Start();
  const std::vector<Entry> Page = Section(kDeviceManagerForm);
  ASSERT_EQ(Page.size(), 1u);
  EXPECT_EQ(Page[0].Prompt, u"Missing String");
  EXPECT_EQ(Page[0].Help, u"Settings help");
  EXPECT_THAT(Assertions(), ::testing::IsEmpty());
}

TEST_F(DeviceManagerUiTest, FormSetsOfOnePackageListShareTheirQuestionId)
{
  constexpr EFI_GUID kSecondSet = {0x5A0C1E12, 0x77D1, 0x4E0B, {0x8F, 0x21, 0x3C, 0x54, 0x10, 0x90, 0xAB, 0x01}};
  AddDriver(PathOf(1), FormSetPackage(kSetGuid, STR_T_PLAIN_TITLE, {gEfiHiiPlatformSetupFormsetGuid}),
            FormSetPackage(kSecondSet, STR_T_OTHER_TITLE, {gEfiHiiPlatformSetupFormsetGuid}));
  Start();
  const std::vector<Entry> Page = Section(kDeviceManagerForm);
  ASSERT_EQ(Page.size(), 2u);
  EXPECT_EQ(Page[0].Prompt, u"Plain Settings");
  EXPECT_TRUE(CompareGuid(&Page[0].FormSet, &kSetGuid));
  EXPECT_EQ(Page[1].Prompt, u"Other Class Settings");
  EXPECT_TRUE(CompareGuid(&Page[1].FormSet, &kSecondSet));
  EXPECT_EQ(Page[0].Question, Page[1].Question);
  EXPECT_GE(Page[0].Question, kDriverFormSetQuestionBase);
}

TEST_F(DeviceManagerUiTest, NoSetupFormSetsLeaveTheFirstPageEmpty)
{
  AddDriver(PathOf(1), FormSetPackage(kSetGuid, STR_T_OTHER_TITLE, {kOtherClass}));
  Start();
  EXPECT_TRUE(Section(kDeviceManagerForm).empty());
}

TEST_F(DeviceManagerUiTest, NetworkDevicesAreGroupedByMacAndVlan)
{
  // Two sets of one interface, one of its VLAN 100, one of another interface.
  AddSetupDriver(PathOf(1, {MacNode(Mac(1))}), STR_T_NET_A_TITLE);
  AddSetupDriver(PathOf(2, {MacNode(Mac(1))}), STR_T_NET_B_TITLE);
  AddSetupDriver(PathOf(3, {MacNode(Mac(1)), VlanNode(100)}), STR_T_VLAN_TITLE);
  AddSetupDriver(PathOf(4, {MacNode(Mac(2))}), STR_T_PLAIN_TITLE);
  Start();

  OpenMacEntry(0);
  const std::vector<Entry> List = Section(kNetworkDeviceListForm);
  EXPECT_THAT(Prompts(List),
              ElementsAre(u"MAC:02:00:5E:10:20:01", u"MAC:02:00:5E:10:20:01\\0064", u"MAC:02:00:5E:10:20:02"));
  for (UINTN Index = 0; Index < List.size(); Index++) {
    EXPECT_EQ(List[Index].Question, kMacQuestionBase + Index);
    EXPECT_EQ(List[Index].Help, u"Network Device");
    EXPECT_EQ(List[Index].Flags, EFI_IFR_FLAG_CALLBACK);
    EXPECT_EQ(List[Index].Form, kNetworkDeviceForm);
  }

  // The first interface: both of its sets, under its MAC in the title.
  EXPECT_EQ(Text(kNetworkDeviceTitle), u"Network Device MAC:02:00:5E:10:20:01");
  EXPECT_THAT(Prompts(Section(kNetworkDeviceForm)), ElementsAre(u"Net A Settings", u"Net B Settings"));

  OpenMacEntry(1);
  EXPECT_EQ(Text(kNetworkDeviceTitle), u"Network Device MAC:02:00:5E:10:20:01\\0064");
  const std::vector<Entry> Vlan = Section(kNetworkDeviceForm);
  ASSERT_EQ(Vlan.size(), 1u);
  EXPECT_EQ(Vlan[0].Prompt, u"VLAN Settings");
  EXPECT_EQ(Vlan[0].Path, u"VenHw(5a0c1e10-77d1-4e0b-8f21-3c541090ab03)/MAC(02005e102001,0x1)/Vlan(100)");

  // The list is built anew each time it opens: no duplicates.
  OpenMacEntry(2);
  EXPECT_EQ(Section(kNetworkDeviceListForm).size(), 3u);
  EXPECT_THAT(Prompts(Section(kNetworkDeviceForm)), ElementsAre(u"Plain Settings"));
}

TEST_F(DeviceManagerUiTest, ChoosingAMacThatIsNotListedLeavesTheDevicePageAlone)
{
  AddSetupDriver(PathOf(1, {MacNode(Mac(1))}), STR_T_NET_A_TITLE);
  Start();
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Before the list was built no MAC is selected: nothing is formatted or built.
  EXPECT_EQ(DeviceManagerCallback(&gDeviceManagerPrivate.ConfigAccess, EFI_BROWSER_ACTION_CHANGING, kMacQuestionBase,
                                  EFI_IFR_TYPE_ACTION, &Value, &Request),
            EFI_SUCCESS);
  EXPECT_EQ(gSelectedMacText, nullptr);
  EXPECT_EQ(Text(kNetworkDeviceTitle), u"Network Device");
  EXPECT_TRUE(Section(kNetworkDeviceForm).empty());
}

// An entry whose MAC text cannot be fetched: the device chosen before stays selected and
// its page is built again.
TEST_F(DeviceManagerUiTest, AMacEntryWithoutItsTextKeepsTheSelectedDevice)
{
  AddSetupDriver(PathOf(1, {MacNode(Mac(1))}), STR_T_NET_A_TITLE);
  AddSetupDriver(PathOf(2, {MacNode(Mac(2))}), STR_T_NET_B_TITLE);
  Start();
  OpenMacEntry(0);
  ASSERT_EQ(gMacDeviceList.CurListLen, 2u);
  gMacDeviceList.NodeList[1].PromptId = 0x7FFF;
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(DeviceManagerCallback(&gDeviceManagerPrivate.ConfigAccess, EFI_BROWSER_ACTION_CHANGING,
                                  kMacQuestionBase + 1, EFI_IFR_TYPE_ACTION, &Value, &Request),
            EFI_SUCCESS);
  ASSERT_NE(gSelectedMacText, nullptr);
  EXPECT_EQ(std::u16string((const char16_t *)gSelectedMacText), u"MAC:02:00:5E:10:20:01");
  EXPECT_EQ(Text(kNetworkDeviceTitle), u"Network Device MAC:02:00:5E:10:20:01");
  EXPECT_THAT(Prompts(Section(kNetworkDeviceForm)), ElementsAre(u"Net A Settings"));
}

TEST_F(DeviceManagerUiTest, CallbackAnswersOnlyChangingWithItsArguments)
{
  Start();
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = &gDeviceManagerPrivate.ConfigAccess;
  for (EFI_BROWSER_ACTION Action : {EFI_BROWSER_ACTION_CHANGED, EFI_BROWSER_ACTION_RETRIEVE,
                                    EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_FORM_CLOSE}) {
    EXPECT_EQ(DeviceManagerCallback(Access, Action, kNetworkDeviceListQuestion, 0, &Value, &Request), EFI_UNSUPPORTED);
  }
  EXPECT_EQ(
      DeviceManagerCallback(Access, EFI_BROWSER_ACTION_CHANGING, kNetworkDeviceListQuestion, 0, nullptr, &Request),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(DeviceManagerCallback(Access, EFI_BROWSER_ACTION_CHANGING, kNetworkDeviceListQuestion, 0, &Value, nullptr),
            EFI_INVALID_PARAMETER);
  // The pair of a page without storage.
  const CHAR16 *Progress = nullptr;
  CHAR16 *Results = nullptr;
  const CHAR16 Request16[] = u"GUID=00";
  EXPECT_EQ(Access->ExtractConfig(Access, Request16, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Request16);
  EXPECT_EQ(Access->RouteConfig(Access, Request16, &Progress), EFI_NOT_FOUND);
}

// The MAC's text: six bytes for interface types 0 and 1, else 32; the last VLAN node's
// id unless 0; nodes shorter than their layout are no MAC or VLAN.
TEST_F(DeviceManagerUiTest, MacTextFollowsInterfaceTypeAndVlanNodes)
{
  Start();
  std::u16string Long = u"MAC:02:00:5E:10:20:07";
  for (int Index = 6; Index < 32; Index++) {
    Long += u":00";
  }
  struct Case {
    Bytes Path;
    std::u16string Text; // empty: no MAC node
  } Cases[] = {
      {PathOf(1, {MacNode(Mac(7), 0)}), u"MAC:02:00:5E:10:20:07"},
      {PathOf(1, {MacNode(Mac(7), 1)}), u"MAC:02:00:5E:10:20:07"},
      {PathOf(1, {MacNode(Mac(7), 2)}), Long},
      {PathOf(1, {MacNode(Mac(7)), VlanNode(100)}), u"MAC:02:00:5E:10:20:07\\0064"},
      {PathOf(1, {MacNode(Mac(7)), VlanNode(0)}), u"MAC:02:00:5E:10:20:07"},
      {PathOf(1, {MacNode(Mac(7)), VlanNode(0xABC), VlanNode(0x123)}), u"MAC:02:00:5E:10:20:07\\0123"},
      {PathOf(1, {MacNode(Mac(7)), VlanNode(0x123), VlanNode(0)}), u"MAC:02:00:5E:10:20:07"},
      {PathOf(1, {MacNode(Mac(7)), VlanNode(100, 5)}), u"MAC:02:00:5E:10:20:07"},
      {PathOf(1, {VlanNode(100), MacNode(Mac(7))}), u"MAC:02:00:5E:10:20:07"},
      {PathOf(1, {MacNode(Mac(7), 1, 36)}), u""},
      {PathOf(1), u""},
  };
  for (const Case &C : Cases) {
    BOOLEAN Need = TRUE;
    // Form 0x1000 only asks whether there is a MAC.
    const BOOLEAN Found =
        CheckMacDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)C.Path.data(), kDeviceManagerForm, &Need);
    EXPECT_EQ(Found, !C.Text.empty()) << std::string(C.Text.begin(), C.Text.end());
    EXPECT_EQ(Need, Found);
    if (!Found) {
      continue;
    }
    const UINT8 *Node = C.Path.data() + 20;
    while (Node[1] != MSG_MAC_ADDR_DP) {
      Node += Node[2];
    }
    CHAR16 *Made = nullptr;
    ASSERT_TRUE(MacAddressText((const MAC_ADDR_DEVICE_PATH *)Node, &Made));
    EXPECT_EQ(std::u16string((const char16_t *)Made), C.Text);
    PoolFree(Made);
  }
}

// The pool refuses to grow the list from 20 to 30 items: that MAC gets no item, the
// capacity stays that of the array, and later MACs grow it and land inside it.
TEST_F(DeviceManagerUiTest, RefusedGrowAddsNothingAndLaterMacsStayInsideTheList)
{
  Start();
  auto MacText = [](int Number) {
    CHAR16 Text[32];
    UnicodeFormat(Text, sizeof(Text), u"MAC:02:00:5E:10:20:%02x", (UINT32)Number);
    return std::u16string((const char16_t *)Text);
  };
  mOriginalAllocatePool = gBS->AllocatePool;
  mRefusals = 0;
  for (int Number = 1; Number <= 30; Number++) {
    if (Number == 20) {
      gBS->AllocatePool = RefuseThirtyItems;
    }
    const BOOLEAN Added = AddMacToDeviceList((const CHAR16 *)MacText(Number).c_str());
    gBS->AllocatePool = mOriginalAllocatePool;
    EXPECT_EQ(Added, Number != 20) << Number;
    EXPECT_TRUE(
        B().Memory().IsBackedRange(gMacDeviceList.NodeList, gMacDeviceList.MaxListLen * sizeof(MAC_DEVICE_ITEM)))
        << "capacity " << gMacDeviceList.MaxListLen << " after MAC " << Number;
  }
  EXPECT_EQ(mRefusals, 1);
  ASSERT_EQ(gMacDeviceList.CurListLen, 29u);
  for (UINTN Index = 0; Index < gMacDeviceList.CurListLen; Index++) {
    const int Number = int(Index) + (Index < 19 ? 1 : 2);
    EXPECT_EQ(Text(gMacDeviceList.NodeList[Index].PromptId), MacText(Number));
    EXPECT_EQ(gMacDeviceList.NodeList[Index].QuestionId, kMacQuestionBase + Index);
  }
  // A MAC already listed is not added again.
  EXPECT_FALSE(AddMacToDeviceList((const CHAR16 *)MacText(5).c_str()));
  EXPECT_EQ(gMacDeviceList.CurListLen, 29u);
}

// A controller without a MAC of its own whose children on its PCI I/O carry them: every
// new MAC is listed even when the last child repeats an earlier one.
TEST_F(DeviceManagerUiTest, ChildrenMacsAreListedWhenTheLastChildRepeatsOne)
{
  static UINT8 PciIo[64] = {};
  DriverDouble &Controller = AddSetupDriver(PathOf(1), STR_T_NET_A_TITLE);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Controller.Handle, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE, PciIo),
            EFI_SUCCESS);
  std::vector<Bytes> ChildPaths = {PathOf(1, {MacNode(Mac(1))}), PathOf(1, {MacNode(Mac(2))}),
                                   PathOf(1, {MacNode(Mac(1))})};
  std::vector<EFI_HANDLE> Children(ChildPaths.size(), nullptr);
  for (UINTN Index = 0; Index < Children.size(); Index++) {
    ASSERT_EQ(gBS->InstallProtocolInterface(&Children[Index], &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                            ChildPaths[Index].data()),
              EFI_SUCCESS);
    VOID *Interface = nullptr;
    ASSERT_EQ(gBS->OpenProtocol(Controller.Handle, &gEfiPciIoProtocolGuid, &Interface, gImageHandle, Children[Index],
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  Start();
  EXPECT_THAT(Prompts(Section(kDeviceManagerForm)), ElementsAre(u"Network Device List"));
  OpenMacEntry(1);
  EXPECT_THAT(Prompts(Section(kNetworkDeviceListForm)),
              ElementsAre(u"MAC:02:00:5E:10:20:01", u"MAC:02:00:5E:10:20:02"));

  for (UINTN Index = 0; Index < Children.size(); Index++) {
    gBS->CloseProtocol(Controller.Handle, &gEfiPciIoProtocolGuid, gImageHandle, Children[Index]);
    gBS->UninstallProtocolInterface(Children[Index], &gEfiDevicePathProtocolGuid, ChildPaths[Index].data());
  }
  gBS->UninstallProtocolInterface(Controller.Handle, &gEfiPciIoProtocolGuid, PciIo);
}

// Only the class GUIDs that lie inside the opcode count; an opcode of 22 bytes or less
// has none. (The sanitizer build catches a read past the opcode.)
TEST_F(DeviceManagerUiTest, FormSetOpcodesCountOnlyTheClassGuidsInsideThem)
{
  struct Case {
    UINT8 Length;
    UINT8 Flags;
    std::vector<EFI_GUID> Classes;
    bool Listed;
  } Cases[] = {
      {23 + 16, 1, {gEfiHiiPlatformSetupFormsetGuid}, true},
      {23 + 16, 3, {gEfiHiiPlatformSetupFormsetGuid}, true},
      {23 + 16, 2, {kOtherClass}, false},
      {23 + 15, 1, {gEfiHiiPlatformSetupFormsetGuid}, false},
      {23, 3, {}, false},
      {22, 1, {}, false},
  };
  std::vector<std::u16string> Expected;
  UINT8 Tag = 0;
  for (const Case &C : Cases) {
    AddDriver(PathOf(Tag), RawFormSetPackage(C.Length, C.Flags, C.Classes));
    if (C.Listed) {
      const char16_t Digits[] = u"0123456789abcdef";
      Expected.push_back(std::u16string(u"VenHw(5a0c1e10-77d1-4e0b-8f21-3c541090ab") + Digits[Tag >> 4] +
                         Digits[Tag & 0xF] + u")");
    }
    Tag++;
  }
  Start();
  std::vector<std::u16string> Paths;
  for (const Entry &E : Section(kDeviceManagerForm)) {
    EXPECT_EQ(E.Prompt, u"Short Settings");
    Paths.push_back(E.Path);
  }
  EXPECT_THAT(Paths, ElementsAreArray(Expected));
}

} // namespace
