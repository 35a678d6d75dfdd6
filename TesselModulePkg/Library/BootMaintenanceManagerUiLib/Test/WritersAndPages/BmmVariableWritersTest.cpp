// The boot maintenance writers against variable stores made for each case: the order
// writers over menus built from Boot####/Driver####, with hidden options, lists ended
// early and more options than the store has places for; new options read back by Linux's
// efibootmgr; BootNext, deletions, the console variables with terminals, and failing
// writes that leave each variable as it was.
#define FIRMWARE_TEST_MODULE_NAME "Vestibule"
#include "FirmwareTest.h"

#include "Faults.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "Memory.h"
#include "LoadOptionBytes.h"
#include "VariableFolder.h"

#include "BootMaintenanceManager.h"
#include "BootMaintenanceManagerForms.h"
#include "BootMaintenanceManagerStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<UINT8>;

// Put stores variables with these attributes, the set the UEFI specification gives the boot
// manager's persistent variables.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr const char *kEfibootmgr = "/usr/bin/efibootmgr";

// An option's path: a hardware vendor node of its own, then \EFI\<Name>.
Bytes OptionPath(UINT16 Seed, const std::u16string &File = u"\\EFI\\X.EFI")
{
  // Seed goes little-endian into the fourth and fifth bytes of the GUID, so 0x0150 gives 0x50,
  // 0x01. Options with different seeds therefore have different paths even when they name the same
  // file.
  Bytes Vendor = {0x11, 0x22, 0x33, (UINT8)Seed, (UINT8)(Seed >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return Join({Node(1, 4, Vendor), FileNode(File), EndNode()});
}

// A UART terminal's path: Acpi(PNP0501,Uid)/Uart(Baud,8,N,1), as a serial port's handle
// has it.
Bytes TerminalPath(UINT32 Uid, UINT64 Baud = 115200)
{
  // The ACPI payload is the hardware ID and then the UID, four bytes each. PutLe stores 0x050141D0
  // as D0 41 01 05, the compressed form of PNP0501.
  Bytes Acpi;
  PutLe(Acpi, 0x050141D0, 4);
  PutLe(Acpi, Uid, 4);
  Bytes Uart;
  // The UART payload begins with four reserved bytes, then the 64-bit baud rate. The three bytes
  // after that are 8 data bits, parity 1 (none) and stop bits 1 (one).
  PutLe(Uart, 0, 4);
  PutLe(Uart, Baud, 8);
  Uart.insert(Uart.end(), {8, 1, 1});
  return Join({Node(2, 1, Acpi), Node(3, 14, Uart), EndNode()});
}

// A messaging vendor node that carries nothing but its GUID, the form in which a terminal type
// follows the UART node in a console path.
Bytes VendorNode(const EFI_GUID &Guid)
{
  Bytes Payload(sizeof(EFI_GUID));
  std::memcpy(Payload.data(), &Guid, sizeof(EFI_GUID));
  return Node(3, 10, Payload);
}

// Cuts the four bytes of the closing end node so that more nodes or an end-of-instance node can
// follow. The path must end in such a node, because a shorter vector would make the size wrap.
// Path is taken by value, so the caller's bytes stay whole.
Bytes WithoutEnd(Bytes Path)
{
  Path.resize(Path.size() - 4);
  return Path;
}

// Holds one form callback block and the HII services around it for each test. The writers also
// work on global menus, which outlive the fixture, so the destructor empties them before the next
// test starts. A typical test fills variables with Put or PutOptions, builds a menu, edits
// Block_.BmmFakeNvData as a submitted page would, calls a writer and reads the result with Get or
// Order.
class BmmVariableWritersTest : public FirmwareTest {
protected:
  BmmVariableWritersTest() : Hii_(B()), Routing_(B())
  {
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    gRT = Rt();
    // The count is taken after the service setup and before the package list and load context
    // exist. What the setup holds is thus no leak, while all that is allocated from here on must
    // be gone when the destructor compares.
    Baseline_ = PoolBlocks();
    Block_.Signature = BMM_CALLBACK_INFO_SIGNATURE;
    Block_.BmmHiiHandle = AddHiiPackageList(&gBmmFormSetGuid, nullptr, BootMaintenanceManagerStrings,
                                            BootMaintenanceManagerForms, nullptr);
    EXPECT_NE(Block_.BmmHiiHandle, nullptr);
    // Zeroed memory leaves FilePathList null, which stands for "no file chosen" until ChoosePath
    // sets it.
    Block_.CurrentLoadContext = (BMM_LOAD_CONTEXT *)PoolAllocZeroed(sizeof(BMM_LOAD_CONTEXT));
    Block_.PageId = Block_.PreviousPageId = BMM_FORM_MAIN;
  }
  // Everything allocated since the baseline must be released before the pool count is compared.
  // The global service pointers are cleared last, while Hii_ and Routing_ still exist, since
  // members are destroyed only after this body has run.
  ~BmmVariableWritersTest() override
  {
    for (BMM_MENU *Menu :
         {&BootOptionMenu, &DriverOptionMenu, &ConsoleInpMenu, &ConsoleOutMenu, &ConsoleErrMenu, &SerialTerminalMenu}) {
      ClearMenu(Menu);
    }
    // A path still chosen at the end of a test is freed here. Tests that free it earlier set the
    // pointer to null, or it would be freed twice.
    if (Block_.CurrentLoadContext->FilePathList != nullptr) {
      PoolFree(Block_.CurrentLoadContext->FilePathList);
    }
    PoolFree(Block_.CurrentLoadContext);
    RemoveHiiPackageList(Block_.BmmHiiHandle);
    EXPECT_EQ(PoolBlocks(), Baseline_) << "every pool block the writers took is freed";
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
    gRT = nullptr;
  }
  // Counts only the pool records of the current image, so blocks held by other images do not
  // disturb the comparison with Baseline_.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // A failed assertion here leaves only this helper, not the test that called it. Data must not be
  // empty, because SetVariable with size 0 deletes a variable.
  void Put(const char16_t *Name, const Bytes &Data)
  {
    ASSERT_EQ(Rt()->SetVariable(Name, &gEfiGlobalVariableGuid, kNvBsRt, Data.size(), (VOID *)Data.data()), EFI_SUCCESS);
  }
  std::optional<Bytes> Get(const char16_t *Name)
  {
    // The first call offers no space, so a variable that exists answers EFI_BUFFER_TOO_SMALL and
    // its size. Any other status is returned as absent.
    UINTN Size = 0;
    if (Rt()->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    Bytes Data(Size);
    EXPECT_EQ(Rt()->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
  // Decodes an order variable as little-endian 16-bit option numbers, so the bytes 3, 0, 1, 0
  // become {3, 1}. An absent variable gives an empty list, and an odd last byte is ignored. Tests
  // that must tell absent from empty use Get.
  std::vector<UINT16> Order(const char16_t *Name)
  {
    std::optional<Bytes> Data = Get(Name);
    std::vector<UINT16> Out;
    for (size_t Index = 0; Data && Index + 1 < Data->size(); Index += 2) {
      Out.push_back((UINT16)((*Data)[Index] | ((*Data)[Index + 1] << 8)));
    }
    return Out;
  }
  // Boot#### or Driver#### of Number with its own path.
  void PutOption(BOOT_MGR_OPTION_TYPE Type, UINT16 Number, UINT32 Attributes = LOAD_OPTION_ACTIVE)
  {
    // Twenty-four places leave ample room: "Driver000A" needs eleven with its terminator. The size
    // is passed in bytes, not characters.
    char16_t Name[24];
    BootMgrOptionVariableName(Type, Number, (CHAR16 *)Name, sizeof(Name));
    std::u16string Description = u"Option " + std::u16string(Name);
    Put(Name, LoadOptionData(Attributes, Description, OptionPath(Number), {}));
  }
  // Options 0..Count-1 of the type, in that order; Hidden ones carry LOAD_OPTION_HIDDEN.
  void PutOptions(BOOT_MGR_OPTION_TYPE Type, UINT16 Count, std::vector<UINT16> Hidden = {})
  {
    // The order written includes the hidden options: Count 5 with Hidden {4} writes 0, 1, 2, 3, 4.
    // Tests that want another order overwrite it afterwards. Options numbered Count and above from
    // an earlier call are not deleted here, they only drop out of the order.
    std::vector<UINT16> Numbers;
    for (UINT16 Number = 0; Number < Count; Number++) {
      bool IsHidden = std::find(Hidden.begin(), Hidden.end(), Number) != Hidden.end();
      PutOption(Type, Number, LOAD_OPTION_ACTIVE | (IsHidden ? LOAD_OPTION_HIDDEN : 0));
      Numbers.push_back(Number);
    }
    Put(Type == LoadOptionTypeBoot ? u"BootOrder" : u"DriverOrder", OrderBytes(Numbers));
  }
  void ChoosePath(const Bytes &Path)
  {
    // The context gets a pool copy of its own. The old pointer is overwritten without being freed,
    // so a test that chooses a second path must free the first one before.
    Block_.CurrentLoadContext->FilePathList = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Path.size(), Path.data());
  }
  static void SetText(CHAR16 *Field, size_t Places, const std::u16string &Text)
  {
    // Clearing the whole field first removes a longer text left from before. A text that takes up
    // all Places leaves no terminator, which is how a completely filled form field looks.
    std::memset(Field, 0, Places * sizeof(CHAR16));
    std::memcpy(Field, Text.data(), std::min(Text.size(), Places) * sizeof(CHAR16));
  }
  // A console item of the menu for Path.
  static void AddConsole(BMM_MENU &Menu, const Bytes &Path, bool Selected)
  {
    // The item owns a pool copy of Path and is released with the menu by ClearMenu. Its number is
    // the menu's count before it was added, so the first item is number 0.
    BMM_MENU_ITEM *Item = NewMenuItem(BMM_CONSOLE_CONTEXT_KIND);
    ASSERT_NE(Item, nullptr);
    auto *Console = (BMM_CONSOLE_CONTEXT *)Item->Context;
    Console->DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Path.size(), Path.data());
    Console->Selected = Selected;
    Item->OptionNumber = Menu.MenuNumber;
    InsertAtListTail(&Menu.Head, &Item->Link);
    Menu.MenuNumber++;
  }
  // A serial terminal of UART UID Uid with its line settings.
  static BMM_TERMINAL_CONTEXT *AddTerminal(UINT32 Uid, UINT64 Baud, UINT8 Type)
  {
    BMM_MENU_ITEM *Item = NewMenuItem(BMM_TERMINAL_CONTEXT_KIND);
    EXPECT_NE(Item, nullptr);
    auto *Terminal = (BMM_TERMINAL_CONTEXT *)Item->Context;
    // The path is built with the default 115200 while Baud goes only into the context. With Baud
    // 9600 the two differ until a console writer brings the path up to date, which lets a test see
    // that it does.
    const Bytes Path = TerminalPath(Uid);
    Terminal->DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Path.size(), Path.data());
    Terminal->BaudRate = Baud;
    Terminal->DataBits = 8;
    Terminal->Parity = 1;
    Terminal->StopBits = 1;
    Terminal->TerminalType = Type;
    Item->OptionNumber = Uid;
    InsertAtListTail(&SerialTerminalMenu.Head, &Item->Link);
    SerialTerminalMenu.MenuNumber++;
    // The terminal belongs to SerialTerminalMenu, so the pointer is good only until that menu is
    // cleared.
    return Terminal;
  }
  std::string Efibootmgr(const std::string &Arguments)
  {
    // This is an EXPECT because the function returns a value, and ASSERT macros work only in void
    // functions. Without the tool the run goes on and the shell's error text becomes the output.
    EXPECT_TRUE(std::filesystem::exists(kEfibootmgr)) << "efibootmgr is missing: install the Debian package efibootmgr";
    ExportVariables(*Rt(), Vars_.Path());
    // EFIVARFS_PATH points the tool at the exported files instead of the variables of the machine
    // running the test. Standard error is merged in, so a complaint of the tool shows up in the
    // failing match.
    std::string Command = "EFIVARFS_PATH=" + Vars_.Path().string() + "/ " + kEfibootmgr + " " + Arguments + " 2>&1";
    std::string Output;
    std::unique_ptr<FILE, int (*)(FILE *)> Pipe(popen(Command.c_str(), "r"), pclose);
    std::array<char, 512> Chunk;
    // A line longer than the chunk arrives in several pieces, and appending them restores it. If
    // popen fails, the loop is skipped and the output is empty.
    while (Pipe && std::fgets(Chunk.data(), Chunk.size(), Pipe.get()) != nullptr) {
      Output += Chunk.data();
    }
    return Output;
  }

  // Members are built in this order and destroyed in reverse, so the database exists before the
  // routing and outlasts it.
  HiiDatabase Hii_;
  HiiConfigRouting Routing_;
  // Value-initialized, so the form fields and saved settings start as zeros in each test.
  BMM_CALLBACK_INFO Block_{};
  size_t Baseline_ = 0;
  TempDir Vars_;
};

// ---------------------------------------------------------------------------------------
// BootOrder and DriverOrder.

struct OrderCase {
  const char *Name;
  UINT16 Options; // Boot0000.. or Driver0000.. up to this count
  // Only the boot order test hands this to PutOptions. The driver order test leaves it out.
  std::vector<UINT16> Hidden;
  std::vector<UINT16> Initial; // the order variable before
  // The shift by one frees 0 to mean the end of the list: the entry 4 names option 3.
  std::vector<UINT32> Listed;  // option number + 1, as the page's ordered list holds them
  std::vector<UINT16> Expected;
};

TEST_F(BmmVariableWritersTest, BootOrderTakesTheListedOrderAndKeepsTheRestBehind)
{
  // In the first case 4, 2, 3 name options 3, 1, 2. Option 4 is hidden and cannot be listed, so it
  // follows from the old order, and option 0 is not added because BootOrder did not name it. In
  // the second, 2 names option 1, the 0 ends the list, and options 0 and 2 follow in their old
  // order.
  const OrderCase Cases[] = {
      {"hidden option stays behind", 5, {4}, {1, 2, 3, 4}, {4, 2, 3}, {3, 1, 2, 4}},
      {"list ended by 0", 3, {}, {0, 1, 2}, {2, 0, 1}, {1, 0, 2}},
      {"unchanged", 3, {}, {0, 1, 2}, {1, 2, 3}, {0, 1, 2}},
      {"an option missing from the order", 4, {}, {3, 0, 1}, {2, 1, 4}, {1, 0, 3}},
  };
  for (const OrderCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutOptions(LoadOptionTypeBoot, Case.Options, Case.Hidden);
    // Replaces the ascending order that PutOptions has just written, and must come before the menu
    // is built from it.
    Put(u"BootOrder", OrderBytes(Case.Initial));
    ASSERT_EQ(BuildBootOptionMenu(&Block_), EFI_SUCCESS);
    // The field is longer than the list, so entries of the case before would otherwise follow the
    // new ones. The zeros also end the list.
    ZeroBuffer(Block_.BmmFakeNvData.BootOptionOrder, sizeof(Block_.BmmFakeNvData.BootOptionOrder));
    std::copy(Case.Listed.begin(), Case.Listed.end(), Block_.BmmFakeNvData.BootOptionOrder);
    EXPECT_EQ(WriteBootOrderFromForm(&Block_), EFI_SUCCESS);
    EXPECT_EQ(Order(u"BootOrder"), Case.Expected);
  }
  // The first case as efibootmgr reads the store.
  PutOptions(LoadOptionTypeBoot, 5, {4});
  Put(u"BootOrder", OrderBytes({1, 2, 3, 4}));
  ASSERT_EQ(BuildBootOptionMenu(&Block_), EFI_SUCCESS);
  ZeroBuffer(Block_.BmmFakeNvData.BootOptionOrder, sizeof(Block_.BmmFakeNvData.BootOptionOrder));
  const UINT32 Listed[] = {4, 2, 3};
  std::copy(std::begin(Listed), std::end(Listed), Block_.BmmFakeNvData.BootOptionOrder);
  EXPECT_EQ(WriteBootOrderFromForm(&Block_), EFI_SUCCESS);
  // The tool prints option numbers as four hexadecimal digits. The newline in the pattern proves
  // that nothing follows 0004.
  EXPECT_THAT(Efibootmgr("-v"), HasSubstr("BootOrder: 0003,0001,0002,0004\n"));
}

TEST_F(BmmVariableWritersTest, OrderWritersReadOnlyTheHundredPlacesOfTheirField)
{
  // 120 options; the page lists the first 100 reversed. The next field's bytes (the
  // driver list after the boot list, the delete boxes after the driver list) name other
  // options, which a walk past 100 would move.
  std::vector<UINT16> Expected;
  // Comparing before the decrement yields 99 down to 0 without the unsigned counter wrapping
  // inside the loop.
  for (UINT16 Number = 100; Number-- > 0;) {
    Expected.push_back(Number);
  }
  for (UINT16 Number = 100; Number < 120; Number++) {
    Expected.push_back(Number);
  }
  BMM_SETTINGS &Settings = Block_.BmmFakeNvData;

  PutOptions(LoadOptionTypeBoot, 120);
  ASSERT_EQ(BuildBootOptionMenu(&Block_), EFI_SUCCESS);
  ASSERT_EQ(BootOptionMenu.MenuNumber, 120u);
  // The boot list holds 100 down to 1, naming options 99 to 0, with no 0 to end it, so only the
  // size of the field can stop the walk. The neighbouring list holds 120 down to 101. Reading on
  // would put option 119 ahead of option 100, and the order would differ from Expected.
  for (UINTN Index = 0; Index < BMM_MAX_ENTRIES; Index++) {
    Settings.BootOptionOrder[Index] = (UINT32)(100 - Index);
    Settings.DriverOptionOrder[Index] = (UINT32)(120 - Index % 20);
  }
  EXPECT_EQ(WriteBootOrderFromForm(&Block_), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), Expected);

  PutOptions(LoadOptionTypeDriver, 120);
  ASSERT_EQ(BuildDriverOptionMenu(&Block_), EFI_SUCCESS);
  ASSERT_EQ(DriverOptionMenu.MenuNumber, 120u);
  // The driver list now takes the reversed entries, replacing the filler it held for the boot
  // half. Again no entry is 0.
  for (UINTN Index = 0; Index < BMM_MAX_ENTRIES; Index++) {
    Settings.DriverOptionOrder[Index] = (UINT32)(100 - Index);
    Settings.BootOptionDel[Index] = (UINT8)(120 - Index % 20);
  }
  EXPECT_EQ(WriteDriverOrderFromForm(&Block_), EFI_SUCCESS);
  EXPECT_EQ(Order(u"DriverOrder"), Expected);
  EXPECT_EQ(DriverOptionMenu.MenuNumber, 120u) << "the menu is rebuilt from the new order";
}

TEST_F(BmmVariableWritersTest, DriverOrderStopsAtTheFirstZeroAndKeepsTheUnlistedBehind)
{
  // In the second case the 3 after the 0 is never reached: option 1 moves to the front, and
  // options 0 and 2 keep their old order. A list that starts with 0 moves nothing.
  const OrderCase Cases[] = {
      {"reordered", 3, {}, {0, 1, 2}, {3, 1, 2}, {2, 0, 1}},
      {"list ended by 0", 3, {}, {0, 1, 2}, {2, 0, 3}, {1, 0, 2}},
      {"empty list", 2, {}, {0, 1}, {}, {0, 1}},
  };
  for (const OrderCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutOptions(LoadOptionTypeDriver, Case.Options);
    Put(u"DriverOrder", OrderBytes(Case.Initial));
    ASSERT_EQ(BuildDriverOptionMenu(&Block_), EFI_SUCCESS);
    ZeroBuffer(Block_.BmmFakeNvData.DriverOptionOrder, sizeof(Block_.BmmFakeNvData.DriverOptionOrder));
    std::copy(Case.Listed.begin(), Case.Listed.end(), Block_.BmmFakeNvData.DriverOptionOrder);
    EXPECT_EQ(WriteDriverOrderFromForm(&Block_), EFI_SUCCESS);
    EXPECT_EQ(Order(u"DriverOrder"), Case.Expected);
  }
}

TEST_F(BmmVariableWritersTest, DriverOrderWithoutDriverOptionsIsDeleted)
{
  // DriverOrder names an option that is not there: the menu is empty.
  Put(u"DriverOrder", OrderBytes({7}));
  // The status is left unchecked, since this test needs only the empty menu asserted next.
  BuildDriverOptionMenu(&Block_);
  ASSERT_EQ(DriverOptionMenu.MenuNumber, 0u);
  EXPECT_EQ(WriteDriverOrderFromForm(&Block_), EFI_SUCCESS);
  EXPECT_EQ(Get(u"DriverOrder"), std::nullopt);
  // Nothing to delete is no failure either.
  EXPECT_EQ(WriteDriverOrderFromForm(&Block_), EFI_SUCCESS);
}

TEST_F(BmmVariableWritersTest, FailingOrderWritesLeaveTheVariablesAsTheyWere)
{
  PutOptions(LoadOptionTypeDriver, 3);
  ASSERT_EQ(BuildDriverOptionMenu(&Block_), EFI_SUCCESS);
  // Taken before the fault is armed, so the comparison below covers the exact bytes and not just
  // the decoded order.
  const std::optional<Bytes> Before = Get(u"DriverOrder");
  const UINT32 Listed[] = {3, 2, 1};
  std::copy(std::begin(Listed), std::end(Listed), Block_.BmmFakeNvData.DriverOptionOrder);
  // Makes the next SetVariable call fail. Put writes through the same service, so variables must
  // be set up before arming.
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(WriteDriverOrderFromForm(&Block_), EFI_DEVICE_ERROR);
  B().Faults().Clear();
  EXPECT_EQ(Get(u"DriverOrder"), Before);
  // Neither the menu nor the form is rebuilt in between, so the failed attempt must have left both
  // fit for a second one. The entries 3, 2, 1 give options 2, 1, 0.
  EXPECT_EQ(WriteDriverOrderFromForm(&Block_), EFI_SUCCESS) << "the next submission writes it";
  EXPECT_EQ(Order(u"DriverOrder"), (std::vector<UINT16>{2, 1, 0}));

  // BootOrder absent: nothing is written.
  EXPECT_EQ(WriteBootOrderFromForm(&Block_), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Get(u"BootOrder"), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// New options.

TEST_F(BmmVariableWritersTest, NewBootOptionGoesLastWithItsDescriptionAndData)
{
  PutOptions(LoadOptionTypeBoot, 2);
  ASSERT_EQ(BuildBootOptionMenu(&Block_), EFI_SUCCESS);
  // The seed differs from those of options 0 and 1, whose paths are seeded with their own numbers.
  ChoosePath(OptionPath(0x50));
  SetText(Block_.BmmFakeNvData.NewBootDesc, BMM_DESC_CHARS, u"Probe App");
  SetText(Block_.BmmFakeNvData.NewBootData, BMM_DATA_CHARS, u"abc");
  ASSERT_EQ(CreateBootOptionFromForm(&Block_), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{0, 1, 2}));
  ASSERT_EQ(BootOptionMenu.MenuNumber, 3u);
  EXPECT_EQ(MenuItemAt(&BootOptionMenu, 2)->OptionNumber, 2u);

  // In the tool's listing the star marks an active option, and a tab separates the description
  // from the path.
  const std::string Listing = Efibootmgr("-v");
  EXPECT_THAT(Listing, HasSubstr("BootOrder: 0000,0001,0002\n"));
  EXPECT_THAT(Listing, HasSubstr("Boot0002* Probe App\tVenHw("));
  EXPECT_EQ(std::u16string((const char16_t *)Block_.BmmFakeNvData.NewBootDesc), u"Probe App");
  // The tool shows each unprintable byte as a dot. The eight bytes of "abc" with its terminator
  // therefore read a.b.c...
  EXPECT_THAT(Listing, HasSubstr("/File(\\EFI\\X.EFI)a.b.c...\n"));
  // Optional data: three UCS-2 characters and the terminator.
  const std::optional<Bytes> Option = Get(u"Boot0002");
  ASSERT_TRUE(Option);
  // Optional data is the last part of a load option and has no length field of its own, so it is
  // taken from the end: (3 + 1) characters of two bytes make 8.
  const Bytes Data(Option->end() - 8, Option->end());
  EXPECT_EQ(Data, (Bytes{'a', 0, 'b', 0, 'c', 0, 0, 0}));
}

TEST_F(BmmVariableWritersTest, NewOptionWithoutDescriptionIsNamedAfterItsVariable)
{
  struct {
    BOOT_MGR_OPTION_TYPE Type;
    const char *EfibootmgrFlags;
    const char *Listed;
    const char16_t *OrderName;
    std::u16string Name;
  } const Cases[] = {
      {LoadOptionTypeBoot, "-v", "Boot000A* Boot000A\tVenHw(", u"BootOrder", u"Boot000A"},
      {LoadOptionTypeDriver, "-r -v", "Driver000A* Driver000A\tVenHw(", u"DriverOrder", u"Driver000A"},
  };
  for (const auto &Case : Cases) {
    // Variable names carry the number as four hexadecimal digits, so the free number 10 appears as
    // 000A in both names.
    SCOPED_TRACE(Case.Listed);
    // Numbers 0 to 9 taken: the free number is 10.
    PutOptions(Case.Type, 10);
    ChoosePath(OptionPath(0x51));
    CHAR16 *Field =
        Case.Type == LoadOptionTypeBoot ? Block_.BmmFakeNvData.NewBootDesc : Block_.BmmFakeNvData.NewDriverDesc;
    SetText(Field, BMM_DESC_CHARS, u"");
    // The boot writer takes its texts from the block, while the driver writer is handed the fields
    // and the reconnect choice. Both use the path in CurrentLoadContext.
    const EFI_STATUS Status =
        Case.Type == LoadOptionTypeBoot
            ? CreateBootOptionFromForm(&Block_)
            : CreateDriverOptionFromForm(&Block_, Block_.BmmHiiHandle, Field, Block_.BmmFakeNvData.NewDriverData, TRUE);
    ASSERT_EQ(Status, EFI_SUCCESS);
    // The next round's ChoosePath overwrites the pointer, so the path is freed first. Null keeps
    // the destructor from freeing it again if the test stops early.
    PoolFree(Block_.CurrentLoadContext->FilePathList);
    Block_.CurrentLoadContext->FilePathList = nullptr;
    EXPECT_THAT(Efibootmgr(Case.EfibootmgrFlags), HasSubstr(Case.Listed));
    EXPECT_EQ(Order(Case.OrderName).back(), 10);
    // The form's description field takes the name too.
    EXPECT_EQ(std::u16string((const char16_t *)Field), Case.Name);
  }
}

TEST_F(BmmVariableWritersTest, RoutedTextsAreReadOnlyWithinTheirFields)
{
  // Every place of the description filled, no terminator: the description is the 100
  // characters, not the data field after them.
  ChoosePath(OptionPath(0x52));
  std::u16string Long(BMM_DESC_CHARS, u'D');
  SetText(Block_.BmmFakeNvData.NewBootDesc, BMM_DESC_CHARS, Long);
  // The data field is full of another letter, so a description read too far would show x after the
  // 100 D's.
  SetText(Block_.BmmFakeNvData.NewBootData, BMM_DATA_CHARS, std::u16string(BMM_DATA_CHARS, u'x'));
  ASSERT_EQ(CreateBootOptionFromForm(&Block_), EFI_SUCCESS);
  BOOT_MGR_LOAD_OPTION Option;
  // The store held no options before, so the new one is number 0.
  ASSERT_EQ(BootMgrReadOptionVariable(u"Boot0000", &Option), EFI_SUCCESS);
  // This conversion reads up to a terminator, so it also proves that the stored description has
  // one although the form field had none.
  EXPECT_EQ(std::u16string((const char16_t *)Option.Description), Long);
  // The data: its 127 characters and a terminator.
  ASSERT_EQ(Option.OptionalDataLength, (BMM_DATA_CHARS + 1) * sizeof(CHAR16));
  EXPECT_EQ(((CHAR16 *)Option.OptionalData)[BMM_DATA_CHARS], 0);
  // Releases what reading the option allocated.
  BootMgrFreeOption(&Option);
}

TEST_F(BmmVariableWritersTest, NewOptionWithoutAChosenFileWritesNothing)
{
  // ChoosePath is not called, so the context's path is still null. The description is filled in,
  // which leaves the missing file as the only reason to refuse.
  SetText(Block_.BmmFakeNvData.NewBootDesc, BMM_DESC_CHARS, u"Probe App");
  EXPECT_EQ(CreateBootOptionFromForm(&Block_), EFI_INVALID_PARAMETER);
  SetText(Block_.BmmFakeNvData.NewDriverDesc, BMM_DESC_CHARS, u"Driver");
  EXPECT_EQ(CreateDriverOptionFromForm(&Block_, Block_.BmmHiiHandle, Block_.BmmFakeNvData.NewDriverDesc, u"", TRUE),
            EFI_INVALID_PARAMETER);
  // Neither an option nor an order may remain, because an option left behind would take up a
  // number.
  EXPECT_EQ(Get(u"Boot0000"), std::nullopt);
  EXPECT_EQ(Get(u"BootOrder"), std::nullopt);
  EXPECT_EQ(Get(u"Driver0000"), std::nullopt);
  EXPECT_EQ(BootOptionMenu.MenuNumber, 0u);
}

TEST_F(BmmVariableWritersTest, NewDriverOptionCarriesReconnectInItsAttributes)
{
  struct {
    // Attributes 3 is LOAD_OPTION_ACTIVE (1) with LOAD_OPTION_FORCE_RECONNECT (2), and 1 is active
    // alone.
    BOOLEAN Reconnect;
    UINT32 Attributes;
  } const Cases[] = {{TRUE, 3}, {FALSE, 1}};
  // The store starts without driver options, so the rounds create Driver0000 and Driver0001.
  // Number predicts that name and also varies the path.
  UINT16 Number = 0;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Attributes);
    ChoosePath(OptionPath(0x60 + Number));
    SetText(Block_.BmmFakeNvData.NewDriverDesc, BMM_DESC_CHARS, u"Probe Driver");
    ASSERT_EQ(CreateDriverOptionFromForm(&Block_, Block_.BmmHiiHandle, Block_.BmmFakeNvData.NewDriverDesc, u"",
                                         Case.Reconnect),
              EFI_SUCCESS);
    EXPECT_EQ(std::u16string((const char16_t *)Block_.BmmFakeNvData.NewDriverDesc), u"Probe Driver");
    PoolFree(Block_.CurrentLoadContext->FilePathList);
    Block_.CurrentLoadContext->FilePathList = nullptr;
    char16_t Name[24];
    BootMgrOptionVariableName(LoadOptionTypeDriver, Number, (CHAR16 *)Name, sizeof(Name));
    const std::optional<Bytes> Option = Get(Name);
    ASSERT_TRUE(Option);
    // A load option begins with its 32-bit attributes, hence offset 0.
    EXPECT_EQ(LoadUint32(*Option, 0), Case.Attributes);
    Number++;
  }
  EXPECT_EQ(Order(u"DriverOrder"), (std::vector<UINT16>{0, 1}));
  EXPECT_EQ(DriverOptionMenu.MenuNumber, 2u);
}

// ---------------------------------------------------------------------------------------
// BootNext and deletions.

TEST_F(BmmVariableWritersTest, BootNextIsWrittenForAMenuPositionOnly)
{
  PutOptions(LoadOptionTypeBoot, 3, {0});
  ASSERT_EQ(BuildBootOptionMenu(&Block_), EFI_SUCCESS);
  ASSERT_EQ(BootOptionMenu.MenuNumber, 2u);

  // Position 1 is Boot0002 (Boot0000 is hidden).
  Block_.BmmFakeNvData.BootNextIndex = 1;
  EXPECT_EQ(WriteBootNext(&Block_), EFI_SUCCESS);
  // The variable holds the option number 2 as two little-endian bytes, not the menu position 1.
  EXPECT_EQ(Get(u"BootNext"), (Bytes{2, 0}));
  EXPECT_TRUE(((BMM_LOAD_CONTEXT *)MenuItemAt(&BootOptionMenu, 1)->Context)->MarkedBootNext);
  EXPECT_EQ(Block_.SavedSettings.BootNextIndex, 1u);

  // Past the menu: refused, nothing changes.
  for (UINT32 Index : {2u, 3u, 0xFFFFu, 0x10001u}) {
    // 2 is the first position past the menu, and 3 lies past even the count with the hidden
    // option. 0x10001 would become the valid position 1 if it were cut to 16 bits, so the full
    // value must be checked.
    SCOPED_TRACE(Index);
    Block_.BmmFakeNvData.BootNextIndex = Index;
    EXPECT_EQ(WriteBootNext(&Block_), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Get(u"BootNext"), (Bytes{2, 0}));
    EXPECT_TRUE(((BMM_LOAD_CONTEXT *)MenuItemAt(&BootOptionMenu, 1)->Context)->MarkedBootNext);
    EXPECT_EQ(Block_.SavedSettings.BootNextIndex, 1u);
  }

  // None: deleted, no option marked.
  Block_.BmmFakeNvData.BootNextIndex = BMM_BOOT_NEXT_NONE;
  EXPECT_EQ(WriteBootNext(&Block_), EFI_SUCCESS);
  EXPECT_EQ(Get(u"BootNext"), std::nullopt);
  EXPECT_FALSE(((BMM_LOAD_CONTEXT *)MenuItemAt(&BootOptionMenu, 1)->Context)->MarkedBootNext);
}

TEST_F(BmmVariableWritersTest, FailingBootNextWriteIsNotMarkedAndIsRetried)
{
  PutOptions(LoadOptionTypeBoot, 2);
  ASSERT_EQ(BuildBootOptionMenu(&Block_), EFI_SUCCESS);
  // The block starts zeroed, so the saved index would already equal the wanted 0 and an early
  // update would go unseen. A different start value makes it visible.
  Block_.SavedSettings.BootNextIndex = BMM_BOOT_NEXT_NONE;
  Block_.BmmFakeNvData.BootNextIndex = 0;
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(WriteBootNext(&Block_), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get(u"BootNext"), std::nullopt);
  EXPECT_FALSE(((BMM_LOAD_CONTEXT *)MenuItemAt(&BootOptionMenu, 0)->Context)->MarkedBootNext);
  EXPECT_EQ(Block_.SavedSettings.BootNextIndex, (UINT32)BMM_BOOT_NEXT_NONE) << "the item stays to be retried";
  // The fault has been used up by the failed call, so the same form data goes through without a
  // Clear.
  EXPECT_EQ(WriteBootNext(&Block_), EFI_SUCCESS);
  EXPECT_EQ(Get(u"BootNext"), (Bytes{0, 0}));
  EXPECT_TRUE(((BMM_LOAD_CONTEXT *)MenuItemAt(&BootOptionMenu, 0)->Context)->MarkedBootNext);
}

TEST_F(BmmVariableWritersTest, DeletingMarkedOptionsRemovesThemAndTheirBootNext)
{
  PutOptions(LoadOptionTypeBoot, 4);
  // BootNext names option 2, one of the two deleted below, so it must go with it.
  Put(u"BootNext", {2, 0});
  ASSERT_EQ(BuildBootOptionMenu(&Block_), EFI_SUCCESS);
  // With all four options visible in ascending order, positions 1 and 2 are Boot0001 and Boot0002.
  for (UINTN Position : {1u, 2u}) {
    ((BMM_LOAD_CONTEXT *)MenuItemAt(&BootOptionMenu, Position)->Context)->MarkedForDelete = 1;
  }
  EXPECT_EQ(DeleteMarkedBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{0, 3}));
  EXPECT_EQ(Get(u"Boot0001"), std::nullopt);
  EXPECT_EQ(Get(u"Boot0002"), std::nullopt);
  EXPECT_EQ(Get(u"BootNext"), std::nullopt);
  ASSERT_EQ(BootOptionMenu.MenuNumber, 2u);
  // The remaining items close up, so Boot0003 moves from position 3 to 1 and keeps its number.
  EXPECT_EQ(MenuItemAt(&BootOptionMenu, 1)->OptionNumber, 3u);

  PutOptions(LoadOptionTypeDriver, 3);
  ASSERT_EQ(BuildDriverOptionMenu(&Block_), EFI_SUCCESS);
  ((BMM_LOAD_CONTEXT *)MenuItemAt(&DriverOptionMenu, 0)->Context)->MarkedForDelete = 1;
  EXPECT_EQ(DeleteMarkedDriverOptions(), EFI_SUCCESS);
  EXPECT_EQ(Order(u"DriverOrder"), (std::vector<UINT16>{1, 2}));
  EXPECT_EQ(Get(u"Driver0000"), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Console variables.

TEST_F(BmmVariableWritersTest, ConsoleVariableHoldsSelectedConsolesThenTerminals)
{
  const Bytes First = OptionPath(0x70, u"\\con0");
  const Bytes Second = OptionPath(0x71, u"\\con1");
  const Bytes Third = OptionPath(0x72, u"\\con2");
  AddConsole(ConsoleOutMenu, First, true);
  AddConsole(ConsoleOutMenu, Second, false);
  AddConsole(ConsoleOutMenu, Third, true);
  // This terminal is not put on ConOut, and its absence from the expected value shows that merely
  // being in the menu is not enough.
  AddTerminal(0, 115200, 0);
  BMM_TERMINAL_CONTEXT *Utf8 = AddTerminal(1, 9600, 3);
  Utf8->OnConOut = 1;

  EXPECT_EQ(WriteConOut(), EFI_SUCCESS);
  // The terminal's instance: its path with its UART at 9600, then the VT_UTF8 node.
  const Bytes Uart = WithoutEnd(TerminalPath(1, 9600));
  // Instances are parted by end-of-instance nodes, and only the last is closed by the end of the
  // whole path. The unselected second console leaves no gap. Index 3 is the terminal type given to
  // AddTerminal.
  const Bytes Expected = Join({WithoutEnd(First), EndInstanceNode(), WithoutEnd(Third), EndInstanceNode(), Uart,
                               VendorNode(TerminalTypeGuid[3]), EndNode()});
  EXPECT_EQ(Get(u"ConOut"), Expected);
  EXPECT_EQ(PathInstanceCount((EFI_DEVICE_PATH_PROTOCOL *)Expected.data()), 3u);
  // The terminal's own path carries the line settings too.
  const Bytes Own((UINT8 *)Utf8->DevicePath, (UINT8 *)Utf8->DevicePath + DevicePathByteSize(Utf8->DevicePath));
  EXPECT_EQ(Own, TerminalPath(1, 9600));
}

TEST_F(BmmVariableWritersTest, NoConsoleSelectedDeletesTheVariable)
{
  const Bytes Path = OptionPath(0x73, u"\\con");
  Put(u"ConOut", Path);
  // The variable holds this same path, so what removes it is the cleared selection and not an
  // unknown console.
  AddConsole(ConsoleOutMenu, Path, false);
  AddTerminal(0, 115200, 0);
  EXPECT_EQ(WriteConOut(), EFI_SUCCESS);
  EXPECT_EQ(Get(u"ConOut"), std::nullopt);
  // Already absent: done as well.
  EXPECT_EQ(WriteConOut(), EFI_SUCCESS);
  // A delete that fails is reported, the variable kept.
  Put(u"ConIn", Path);
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  // The input menu is empty and the terminal is not on ConIn, so this write is a delete as well.
  EXPECT_EQ(WriteConIn(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get(u"ConIn"), Path);
}

TEST_F(BmmVariableWritersTest, FailingConsoleWriteKeepsTheOldValue)
{
  struct Case {
    const char16_t *Name;
    BMM_MENU *Menu;
    EFI_STATUS(EFIAPI *Write)(VOID);
  };
  const Case Cases[] = {
      {u"ConIn", &ConsoleInpMenu, WriteConIn},
      {u"ConOut", &ConsoleOutMenu, WriteConOut},
      {u"ErrOut", &ConsoleErrMenu, WriteErrOut},
  };
  // Each round takes two seeds, beginning with 0x74 and 0x75, so the old and new values differ
  // within a variable and between variables.
  UINT16 Seed = 0x74;
  for (const Case &C : Cases) {
    // Narrows the name one character at a time for the trace, which works because the names are
    // plain ASCII.
    SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
    const Bytes Old = OptionPath(Seed++, u"\\old");
    const Bytes New = OptionPath(Seed++, u"\\new");
    Put(C.Name, Old);
    AddConsole(*C.Menu, New, true);
    B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(C.Write(), EFI_DEVICE_ERROR);
    EXPECT_EQ(Get(C.Name), Old) << "byte for byte as before";
    EXPECT_EQ(C.Write(), EFI_SUCCESS) << "the next submission writes it";
    EXPECT_EQ(Get(C.Name), New);
  }
}

TEST_F(BmmVariableWritersTest, PathInstanceCountCountsEachInstance)
{
  const Bytes One = OptionPath(1);
  // Two end-of-instance nodes separate three copies, and the last copy keeps its own end node, so
  // the count is 3. A null path counts as 0.
  const Bytes Three = Join({WithoutEnd(One), EndInstanceNode(), WithoutEnd(One), EndInstanceNode(), One});
  EXPECT_EQ(PathInstanceCount(nullptr), 0u);
  EXPECT_EQ(PathInstanceCount((EFI_DEVICE_PATH_PROTOCOL *)One.data()), 1u);
  EXPECT_EQ(PathInstanceCount((EFI_DEVICE_PATH_PROTOCOL *)Three.data()), 3u);
}

} // namespace
} // namespace Host::Test
