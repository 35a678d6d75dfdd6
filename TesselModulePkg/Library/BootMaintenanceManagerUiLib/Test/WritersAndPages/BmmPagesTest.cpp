// The boot maintenance pages as the HII database holds them after each build: question
// ids, store offsets and defaults of the console, COM, delete, order and text-mode pages,
// at most 100 places per array; the main page's items and its links to other drivers'
// form sets of the boot-maintenance class, only by class GUIDs inside their FORM_SET.
#define FIRMWARE_TEST_MODULE_NAME "Vestibule"
#include "FirmwareTest.h"

#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "HiiPackageBuilder.h"
#include "Images.h"
#include "LoadOptionBytes.h"
#include "Memory.h"

#include "BootMaintenanceManager.h"
#include "BootMaintenanceManagerForms.h"
#include "BootMaintenanceManagerStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// One opcode of a form as the database holds it.
struct SeenOp {
  // Fields that an opcode does not have keep these zeros, so a check on one of them sees 0 and not
  // stale data.
  UINT8 OpCode = 0;
  EFI_QUESTION_ID QuestionId = 0;
  UINT16 Offset = 0;
  UINT8 Flags = 0;  // the opcode's own flags byte (check box, one-of, option)
  UINT64 Value = 0; // an option's value
  EFI_STRING_ID Prompt = 0;
  EFI_GUID FormSet = {};        // a cross-form-set link's
  EFI_STRING_ID DevicePath = 0; // a cross-form-set link's
  // A link's form id; Decode fills it when the opcode is long enough to carry one.
  EFI_FORM_ID TargetForm = 0;   // a link's
};

// The opcodes that Decode reads as questions, with a prompt, a question id and a store offset in
// their first 13 bytes. Other opcodes leave those fields at 0, apart from the prompts that Decode
// takes from subtitles and options.
bool IsQuestion(UINT8 OpCode)
{
  switch (OpCode) {
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_ORDERED_LIST_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_REF_OP:
  case EFI_IFR_STRING_OP:
    return true;
  default:
    return false;
  }
}

// A serial terminal of UART UID Uid.
Bytes TerminalPath(UINT32 Uid)
{
  // The same two nodes a real port's path begins with: ACPI with the PNP0501 id and the UID (12
  // bytes), then a UART node of four reserved bytes, the baud rate, 8 data bits, no parity and one
  // stop bit (19 bytes). No terminal-type node follows.
  Bytes Acpi;
  PutLe(Acpi, 0x050141D0, 4);
  PutLe(Acpi, Uid, 4);
  Bytes Uart;
  PutLe(Uart, 0, 4);
  PutLe(Uart, 115200, 8);
  Uart.insert(Uart.end(), {8, 1, 1});
  return Join({Node(2, 1, Acpi), Node(3, 14, Uart), EndNode()});
}

Bytes ConsolePath(UINT16 Seed)
{
  // A vendor hardware path whose GUID differs in its first byte, so seeds below 256 give distinct
  // paths.
  Bytes Vendor(16, 0x44);
  Vendor[0] = (UINT8)Seed;
  return Join({Node(1, 4, Vendor), EndNode()});
}

// A text output whose modes are the given sizes; mode Invalid fails its query.
class TextModes {
public:
  // Puts itself in place of the system table's console for as long as it lives. gST points into
  // this object and the record points back at it, so it must stay where it was built.
  TextModes(std::vector<std::pair<UINTN, UINTN>> Sizes, INT32 Invalid = -1)
      : Sizes_(std::move(Sizes)), Invalid_(Invalid)
  {
    // The count includes the invalid mode, so the code under test meets the failing query on its
    // way through the modes.
    Mode_.MaxMode = (INT32)Sizes_.size();
    Record_.Protocol.QueryMode = Query;
    Record_.Protocol.Mode = &Mode_;
    Record_.Self = this;
    Saved_ = gST->ConOut;
    gST->ConOut = &Record_.Protocol;
  }
  ~TextModes() { gST->ConOut = Saved_; }

private:
  struct Record {
    // Must stay the first member: Query receives a pointer to the protocol and casts it to the
    // whole record to find its object.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    TextModes *Self;
  };
  static EFI_STATUS EFIAPI Query(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows)
  {
    TextModes &Self = *reinterpret_cast<Record *>(This)->Self;
    // The size check comes first, so the default Invalid of -1 matches no mode and every listed
    // size is answered.
    if (Mode >= Self.Sizes_.size() || (INT32)Mode == Self.Invalid_) {
      return EFI_UNSUPPORTED;
    }
    *Columns = Self.Sizes_[Mode].first;
    *Rows = Self.Sizes_[Mode].second;
    return EFI_SUCCESS;
  }
  std::vector<std::pair<UINTN, UINTN>> Sizes_;
  INT32 Invalid_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  Record Record_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Saved_ = nullptr;
};

// Sets up the HII services and the form set's package list with empty menus. Tests fill the global
// menus by hand, build a page and read it back with Form, so they check what the database holds
// and not what the builder meant to write.
class BmmPagesTest : public FirmwareTest {
protected:
  BmmPagesTest() : Hii_(B()), Routing_(B())
  {
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    gRT = Rt();
    // Counted after the services are set up and before the package list and page buffers are made;
    // whatever is allocated from here on must be gone when the destructor counts again.
    Baseline_ = PoolBlocks();
    Block_.Signature = BMM_CALLBACK_INFO_SIGNATURE;
    Block_.BmmHiiHandle = AddHiiPackageList(&gBmmFormSetGuid, nullptr, BootMaintenanceManagerStrings,
                                            BootMaintenanceManagerForms, nullptr);
    EXPECT_NE(Block_.BmmHiiHandle, nullptr);
    // Both page ids start at the main page, which is where the page-tracking test counts its first
    // step from.
    Block_.PageId = Block_.PreviousPageId = BMM_FORM_MAIN;
    CreatePageBuffers();
  }
  ~BmmPagesTest() override
  {
    // The menus are globals and would carry their items into the next test. Clearing them also
    // frees the device paths that the helpers copied from the pool.
    for (BMM_MENU *Menu :
         {&BootOptionMenu, &DriverOptionMenu, &ConsoleInpMenu, &ConsoleOutMenu, &ConsoleErrMenu, &SerialTerminalMenu}) {
      ClearMenu(Menu);
    }
    HiiOpBufferDelete(mStartOpCodeHandle);
    HiiOpBufferDelete(mEndOpCodeHandle);
    mStartOpCodeHandle = mEndOpCodeHandle = nullptr;
    for (EFI_HII_HANDLE Handle : Foreign_) {
      RemoveHiiPackageList(Handle);
    }
    RemoveHiiPackageList(Block_.BmmHiiHandle);
    // Compared after the menus, opcode buffers and package lists are gone, but while the HII
    // protocol pointers are still set, since removing the lists needs them.
    EXPECT_EQ(PoolBlocks(), Baseline_) << "every pool block the pages took is freed";
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
    gRT = nullptr;
  }
  // Counts the pool records of the current image alone, so blocks of other images do not disturb
  // the comparison.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // The opcodes of form FormId in the list of Handle.
  std::vector<SeenOp> Form(EFI_FORM_ID FormId, EFI_HII_HANDLE Handle = nullptr)
  {
    Handle = Handle != nullptr ? Handle : Block_.BmmHiiHandle;
    // The first call, with size 0, fails on purpose and reports the size needed; the second fills
    // a buffer of that size.
    UINTN Size = 0;
    EXPECT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes List(Size);
    EXPECT_EQ(
        gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)List.data()),
        EFI_SUCCESS);
    std::vector<SeenOp> Ops;
    size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
    while (Offset + 4 <= List.size()) {
      UINT32 Header;
      std::memcpy(&Header, &List[Offset], 4);
      // A package header is four bytes: the length in the low 24 bits and the type in the top 8.
      const size_t Length = Header & 0xFFFFFF;
      const UINT8 Type = Header >> 24;
      // A length below the header's own size would hardly move the walk forward, or not at all, so
      // it ends here.
      if (Length < 4) {
        break;
      }
      if (Type == EFI_HII_PACKAGE_FORMS) {
        // Form ids start at 1, so the opcodes before the first form, such as the form set itself,
        // match no form asked for.
        EFI_FORM_ID Current = 0;
        for (size_t At = Offset + 4; At + 2 <= Offset + Length;) {
          const UINT8 *Op = &List[At];
          // The low seven bits are the opcode's length; the top bit says that it opens a scope.
          const UINT8 OpLength = Op[1] & 0x7F;
          if (OpLength < 2) {
            break;
          }
          // A form opcode only switches the current form and is not part of the result. What
          // follows it, END opcodes included, belongs to that form until the next form opcode.
          if (Op[0] == EFI_IFR_FORM_OP) {
            std::memcpy(&Current, Op + 2, 2);
          } else if (Current == FormId) {
            Ops.push_back(Decode(Op, OpLength));
          }
          At += OpLength;
        }
      }
      Offset += Length;
    }
    return Ops;
  }
  static SeenOp Decode(const UINT8 *Op, UINT8 Length)
  {
    SeenOp Seen;
    Seen.OpCode = Op[0];
    // 13 bytes cover the opcode header, prompt, help, question id, store id, offset and question
    // flags. The byte after them is the opcode's own flags in a check box or a one-of. In a link
    // the same byte begins the target form's id, so Flags means nothing there.
    if (IsQuestion(Op[0]) && Length >= 13) {
      std::memcpy(&Seen.Prompt, Op + 2, 2);
      std::memcpy(&Seen.QuestionId, Op + 6, 2);
      std::memcpy(&Seen.Offset, Op + 10, 2);
      if (Length > 13) {
        Seen.Flags = Op[13];
      }
    }
    if (Op[0] == EFI_IFR_REF_OP && Length >= 15) {
      std::memcpy(&Seen.TargetForm, Op + 13, 2);
    }
    // A link into another form set without a device path is 33 bytes, with one 35.
    if (Op[0] == EFI_IFR_REF_OP && Length >= 33) {
      // Bytes 15 and 16 are the target question's id, so the form set's GUID starts at 17 and ends
      // at byte 32.
      std::memcpy(&Seen.FormSet, Op + 17, sizeof(EFI_GUID));
    }
    if (Op[0] == EFI_IFR_REF_OP && Length >= 35) {
      std::memcpy(&Seen.DevicePath, Op + 33, 2);
    }
    if (Op[0] == EFI_IFR_SUBTITLE_OP) {
      std::memcpy(&Seen.Prompt, Op + 2, 2);
    }
    if (Op[0] == EFI_IFR_ONE_OF_OPTION_OP) {
      std::memcpy(&Seen.Prompt, Op + 2, 2);
      Seen.Flags = Op[4];
      // The value starts behind the six bytes of header, text, flags and type, and its width
      // depends on the option's type. Value was zeroed before, so a one-byte option of 7 bytes
      // fills just the low byte.
      std::memcpy(&Seen.Value, Op + 6, std::min<size_t>(8, Length - 6));
    }
    return Seen;
  }
  // Keeps the order of the page, which the tests rely on when they compare positions.
  static std::vector<SeenOp> Only(const std::vector<SeenOp> &Ops, UINT8 OpCode)
  {
    std::vector<SeenOp> Out;
    for (const SeenOp &Op : Ops) {
      if (Op.OpCode == OpCode) {
        Out.push_back(Op);
      }
    }
    return Out;
  }
  static std::vector<EFI_QUESTION_ID> QuestionIds(const std::vector<SeenOp> &Ops, UINT8 OpCode)
  {
    std::vector<EFI_QUESTION_ID> Ids;
    for (const SeenOp &Op : Only(Ops, OpCode)) {
      Ids.push_back(Op.QuestionId);
    }
    return Ids;
  }
  std::u16string Text(EFI_STRING_ID Id)
  {
    // Looks the id up in the maintenance form set's own list and nowhere else. The returned string
    // is a pool block and is freed below, or the fixture's count would not balance.
    CHAR16 *Found = FetchHiiString(Block_.BmmHiiHandle, Id, "en-US");
    if (Found == nullptr) {
      return u"(none)";
    }
    std::u16string Out((const char16_t *)Found);
    PoolFree(Found);
    return Out;
  }

  // An item of a load menu; Legacy ones start with a BBS node.
  static BMM_MENU_ITEM *AddOption(BMM_MENU &Menu, UINTN Number, bool Legacy = false)
  {
    // Appends to the menu, so an item's position is the order of the calls, whatever its option
    // number. MenuNumber is kept by hand and must grow with the list.
    BMM_MENU_ITEM *Item = NewMenuItem(BMM_LOAD_CONTEXT_KIND);
    EXPECT_NE(Item, nullptr);
    auto *Load = (BMM_LOAD_CONTEXT *)Item->Context;
    Load->LegacyBbs = Legacy;
    Item->OptionNumber = Number;
    // A recognisable token value; no string is stored under it here, so tests compare option
    // values and not these texts.
    Item->DisplayToken = (EFI_STRING_ID)(0x4000 + Number);
    InsertAtListTail(&Menu.Head, &Item->Link);
    Menu.MenuNumber++;
    return Item;
  }
  static void AddConsole(BMM_MENU &Menu, UINT16 Seed, bool Selected)
  {
    BMM_MENU_ITEM *Item = NewMenuItem(BMM_CONSOLE_CONTEXT_KIND);
    // A fatal assertion needs a function that returns nothing, which is why the helpers that
    // return an item use EXPECT_NE instead.
    ASSERT_NE(Item, nullptr);
    auto *Console = (BMM_CONSOLE_CONTEXT *)Item->Context;
    const Bytes Path = ConsolePath(Seed);
    // The item needs a pool block of its own: Path ends with this call, and clearing the menu
    // frees the item's path.
    Console->DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Path.size(), Path.data());
    Console->Selected = Selected;
    Item->OptionNumber = Menu.MenuNumber;
    InsertAtListTail(&Menu.Head, &Item->Link);
    Menu.MenuNumber++;
  }
  static BMM_TERMINAL_CONTEXT *AddTerminal(UINT32 Uid)
  {
    BMM_MENU_ITEM *Item = NewMenuItem(BMM_TERMINAL_CONTEXT_KIND);
    EXPECT_NE(Item, nullptr);
    auto *Terminal = (BMM_TERMINAL_CONTEXT *)Item->Context;
    const Bytes Path = TerminalPath(Uid);
    Terminal->DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Path.size(), Path.data());
    // The UID is the option number, as in the menu built from real ports. The context is returned
    // so that a test can put the terminal on a console.
    Item->OptionNumber = Uid;
    Item->DisplayToken = (EFI_STRING_ID)(0x5000 + Uid);
    InsertAtListTail(&SerialTerminalMenu.Head, &Item->Link);
    SerialTerminalMenu.MenuNumber++;
    return Terminal;
  }

  // A package list of a forms package whose one FORM_SET is Op, with a title string; a
  // list GUID of the test's own when ListGuid is NULL.
  EFI_HII_HANDLE AddForeignSet(const Bytes &FormSetOp, EFI_HANDLE DriverHandle = nullptr,
                               const EFI_GUID *ListGuid = nullptr)
  {
    Bytes Forms;
    // The package's length is its four-byte header, the form-set opcode and the two bytes of the
    // END opcode that closes its scope.
    PackageHeader(Forms, 4 + FormSetOp.size() + 2, EFI_HII_PACKAGE_FORMS);
    Append(Forms, FormSetOp.data(), FormSetOp.size());
    Forms.insert(Forms.end(), {EFI_IFR_END_OP, 2});
    // String ids count from 1, which is the language's name, so the title is 2 and the help 3, the
    // ids the callers give to FormSetOp.
    const Bytes Strings = StringPackage("en-US", {u"English", u"Probe Driver Set", u"Probe driver help"});
    // Kept in the fixture so that the bytes live as long as the test; growing the vector moves the
    // entries but not their buffers.
    Arrays_.push_back(PackageArray({Forms, Strings}));
    static const EFI_GUID TestList = {0x7A1D0E55, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
    EFI_HII_HANDLE Handle =
        AddHiiPackageList(ListGuid != nullptr ? ListGuid : &TestList, DriverHandle, Arrays_.back().data(), nullptr);
    EXPECT_NE(Handle, nullptr);
    // Registers the handle for removal by the destructor. A test that removes the list itself must
    // take the handle out of here.
    Foreign_.push_back(Handle);
    return Handle;
  }
  // The cross-form-set links of a main page built now.
  std::vector<SeenOp> MainPageLinks()
  {
    VOID *Start = HiiOpBufferNew();
    AddMainPageItems(Block_.BmmHiiHandle, Start);
    std::vector<SeenOp> Links;
    for (size_t At = 0; At < HiiOpBufferUsed(Start);) {
      const UINT8 *Op = HiiOpBufferData(Start) + At;
      const SeenOp Seen = Decode(Op, Op[1] & 0x7F);
      // A link of the page's own has a question id; a link into another driver's form set is
      // recognised by id 0.
      if (Seen.OpCode == EFI_IFR_REF_OP && Seen.QuestionId == 0) {
        Links.push_back(Seen);
      }
      At += Op[1] & 0x7F;
    }
    HiiOpBufferDelete(Start);
    return Links;
  }
  static Bytes FormSetOp(const EFI_GUID &Guid, EFI_STRING_ID Title, EFI_STRING_ID Help, UINT8 Flags,
                         const std::vector<EFI_GUID> &Classes)
  {
    // 23 bytes come before the class GUIDs: header 2, GUID 16, title 2, help 2 and flags 1. Each
    // class adds 16, and 0x80 marks the open scope. The length has seven bits, so six classes (119
    // bytes) are the most that fit.
    Bytes Op = {EFI_IFR_FORM_SET_OP, (UINT8)(0x80 | (23 + 16 * Classes.size()))};
    Append(Op, &Guid, sizeof(Guid));
    Append(Op, &Title, 2);
    Append(Op, &Help, 2);
    // Written as given and not worked out from Classes, so a test can claim more class GUIDs than
    // the opcode holds.
    Op.push_back(Flags);
    for (const EFI_GUID &Class : Classes) {
      Append(Op, &Class, sizeof(Class));
    }
    return Op;
  }

  HiiDatabase Hii_;
  HiiConfigRouting Routing_;
  BMM_CALLBACK_INFO Block_{};
  size_t Baseline_ = 0;
  std::vector<EFI_HII_HANDLE> Foreign_;
  std::vector<Bytes> Arrays_;
};

// ---------------------------------------------------------------------------------------
// Console and COM pages.

TEST_F(BmmPagesTest, ConsoleBoxesCountConsolesThenTerminals)
{
  struct Case {
    const char *Name;
    UINT16 FormId;
    BMM_MENU *Menu;
    EFI_QUESTION_ID Base;
    UINT16 OffsetBase;
  };
  // A question id is 0x1200 plus the field's store offset: 526 is 0x20E and gives 0x140E, 626
  // gives 0x1472 and 726 gives 0x14D6.
  const Case Cases[] = {
      {"input", BMM_FORM_CON_IN, &ConsoleInpMenu, 0x140E, 526},
      {"output", BMM_FORM_CON_OUT, &ConsoleOutMenu, 0x1472, 626},
      {"standard error", BMM_FORM_ERR_OUT, &ConsoleErrMenu, 0x14D6, 726},
  };
  // Ten consoles, the third selected, and two terminals, the second on every console.
  for (const Case &C : Cases) {
    for (UINT16 Index = 0; Index < 10; Index++) {
      AddConsole(*C.Menu, Index, Index == 2);
    }
  }
  AddTerminal(0);
  BMM_TERMINAL_CONTEXT *Second = AddTerminal(1);
  // The terminals have one menu for all three pages, so this one setting must tick the last box on
  // each of them.
  Second->OnConIn = Second->OnConOut = Second->OnErrOut = 1;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TrackPageId(&Block_, C.FormId);
    BuildPageBody(C.FormId, &Block_);
    const std::vector<SeenOp> Boxes = Only(Form(C.FormId), EFI_IFR_CHECKBOX_OP);
    // Ten consoles and two terminals. The consoles take positions 0 to 9, so the second terminal
    // is at 11.
    ASSERT_EQ(Boxes.size(), 12u);
    for (size_t Position = 0; Position < Boxes.size(); Position++) {
      EXPECT_EQ(Boxes[Position].QuestionId, C.Base + Position);
      EXPECT_EQ(Boxes[Position].Offset, C.OffsetBase + Position);
      const bool Set = Position == 2 || Position == 11;
      EXPECT_EQ(Boxes[Position].Flags & EFI_IFR_CHECKBOX_DEFAULT, Set ? EFI_IFR_CHECKBOX_DEFAULT : 0) << Position;
      // The store must agree with the box's default flag, or the page would show a state other
      // than the one the settings hold.
      EXPECT_EQ(((UINT8 *)&Block_.BmmFakeNvData)[C.OffsetBase + Position], Set ? 1 : 0);
    }
    // The page's frame: commit and discard.
    EXPECT_THAT(QuestionIds(Form(C.FormId), EFI_IFR_ACTION_OP), ElementsAre(BMM_Q_PAGE_COMMIT, BMM_Q_PAGE_DISCARD));
  }
  // The output page's terminals, as the issue names them.
  const std::vector<SeenOp> Out = Only(Form(BMM_FORM_CON_OUT), EFI_IFR_CHECKBOX_OP);
  // Ten consoles come first, so the terminals start at 0x1472 + 10.
  EXPECT_EQ(Out[10].QuestionId, 0x147C);
  EXPECT_EQ(Out[11].QuestionId, 0x147D);
}

TEST_F(BmmPagesTest, ConsolePageStopsAtTheArraysHundredPlaces)
{
  // 90 consoles and 20 terminals make 110 boxes for 100 places, so the last ten terminals must be
  // left out.
  for (UINT16 Index = 0; Index < 90; Index++) {
    AddConsole(ConsoleOutMenu, Index, true);
  }
  for (UINT32 Uid = 0; Uid < 20; Uid++) {
    AddTerminal(Uid)->OnConOut = 1;
  }
  // The check array's neighbour keeps its bytes.
  std::memset(Block_.BmmFakeNvData.ErrOutCheck, 0x5A, sizeof(Block_.BmmFakeNvData.ErrOutCheck));
  TrackPageId(&Block_, BMM_FORM_CON_OUT);
  BuildPageBody(BMM_FORM_CON_OUT, &Block_);
  const std::vector<SeenOp> Boxes = Only(Form(BMM_FORM_CON_OUT), EFI_IFR_CHECKBOX_OP);
  ASSERT_EQ(Boxes.size(), 100u);
  // The last box has id 0x14D5. One more would get 0x14D6, the first id of the standard-error
  // page, and its byte at offset 726 would be ErrOutCheck[0], which the next check watches.
  EXPECT_EQ(Boxes.back().QuestionId, 0x1472 + 99);
  EXPECT_EQ(Block_.BmmFakeNvData.ErrOutCheck[0], 0x5A);
}

TEST_F(BmmPagesTest, ComSettingsOfTheSecondTerminal)
{
  AddTerminal(0);
  AddTerminal(1);
  TrackPageId(&Block_, BMM_Q_COM_LINK_BASE + 1);
  // The link's question id gives the page; the terminal it stands for is set here by hand.
  Block_.CurrentTerminalIndex = 1;
  ASSERT_EQ(Block_.PageId, BMM_FORM_COM_SETTINGS);
  BuildComSettingsPage(&Block_);
  const std::vector<SeenOp> Ops = Form(BMM_FORM_COM_SETTINGS);
  const std::vector<SeenOp> OneOfs = Only(Ops, EFI_IFR_ONE_OF_OP);
  // The ids in page order, each the second place of its array. Parity is shown before stop bits
  // although its array lies behind theirs in the store, so the fourth id is lower than the third,
  // and the offsets below follow the same order.
  EXPECT_THAT(QuestionIds(Ops, EFI_IFR_ONE_OF_OP), ElementsAre(0x19ED, 0x1A51, 0x1B19, 0x1AB5, 0x1B7D, 0x1BE1));
  ASSERT_EQ(OneOfs.size(), 6u);
  const UINT16 Offsets[] = {2029, 2129, 2329, 2229, 2429, 2529};
  const std::u16string Prompts[] = {u"Set COM Baud Rate", u"Set COM Data Bits",     u"Set COM Parity",
                                    u"Set COM Stop Bits", u"Set COM Terminal Type", u"Set COM Flow Control"};
  for (size_t Index = 0; Index < 6; Index++) {
    EXPECT_EQ(OneOfs[Index].Offset, Offsets[Index]);
    EXPECT_EQ(Text(OneOfs[Index].Prompt), Prompts[Index]);
  }
  // The options and their defaults: 19 rates with 115200, "8", "None", "One", PC_ANSI, "None".
  std::vector<std::vector<SeenOp>> Options(1);
  // Sorts the options by the one-of before them. The first one-of finds the first group still
  // empty and opens none, so six questions give six groups and not seven.
  for (const SeenOp &Op : Ops) {
    if (Op.OpCode == EFI_IFR_ONE_OF_OPTION_OP) {
      Options.back().push_back(Op);
    } else if (Op.OpCode == EFI_IFR_ONE_OF_OP && !Options.back().empty()) {
      Options.emplace_back();
    }
  }
  ASSERT_EQ(Options.size(), 6u);
  const size_t Counts[] = {19, 4, 5, 3, 9, 2};
  const std::u16string Defaults[] = {u"115200", u"8", u"None", u"One", u"PC_ANSI", u"None"};
  for (size_t Index = 0; Index < 6; Index++) {
    ASSERT_EQ(Options[Index].size(), Counts[Index]) << Index;
    // Collects every option flagged as default; the comparison then demands exactly one for each
    // question.
    std::vector<std::u16string> Flagged;
    for (const SeenOp &Option : Options[Index]) {
      if (Option.Flags & EFI_IFR_OPTION_DEFAULT) {
        Flagged.push_back(Text(Option.Prompt));
      }
    }
    EXPECT_THAT(Flagged, ElementsAre(Defaults[Index])) << Index;
  }
  EXPECT_EQ(Text(Options[4][3].Prompt), u"VT_UTF8");
  // The option's value equals its place in the list, so VT_UTF8 is 3 here as it is in a terminal's
  // type.
  EXPECT_EQ(Options[4][3].Value, 3u);

  // No terminal at the index: the page is not built.
  ClearPage(BMM_FORM_COM_SETTINGS, &Block_);
  // Two terminals take places 0 and 1, so 2 is just past the end. The page was cleared first, or
  // the questions of the earlier build would still be found.
  Block_.CurrentTerminalIndex = 2;
  BuildComSettingsPage(&Block_);
  EXPECT_TRUE(Only(Form(BMM_FORM_COM_SETTINGS), EFI_IFR_ONE_OF_OP).empty());
}

TEST_F(BmmPagesTest, ComListLinksAtMostAHundredTerminals)
{
  for (UINT32 Uid = 0; Uid < 101; Uid++) {
    AddTerminal(Uid);
  }
  TrackPageId(&Block_, BMM_FORM_COM_LIST);
  BuildComListPage(&Block_);
  const std::vector<SeenOp> Links = Only(Form(BMM_FORM_COM_LIST), EFI_IFR_REF_OP);
  ASSERT_EQ(Links.size(), 100u);
  for (size_t Index = 0; Index < Links.size(); Index++) {
    // All links lead to the same form; the question id is what tells the terminals apart.
    EXPECT_EQ(Links[Index].QuestionId, BMM_Q_COM_LINK_BASE + Index);
    EXPECT_EQ(Links[Index].TargetForm, BMM_FORM_COM_SETTINGS);
  }
  // The hundred-and-first has no place in the COM arrays: its settings page is not built.
  Block_.CurrentTerminalIndex = 100;
  TrackPageId(&Block_, BMM_Q_COM_LINK_BASE + 100);
  BuildComSettingsPage(&Block_);
  EXPECT_TRUE(Only(Form(BMM_FORM_COM_SETTINGS), EFI_IFR_ONE_OF_OP).empty());
}

// ---------------------------------------------------------------------------------------
// Option pages.

TEST_F(BmmPagesTest, DeletePageNeverOffersALegacyOption)
{
  // Places are counted over the whole menu, skipped options included: the legacy option in the
  // middle gets no box but keeps 0x185D, so the boxes are 0x185C and 0x185E, and the second one's
  // offset is 1628 + 2.
  AddOption(BootOptionMenu, 0);
  AddOption(BootOptionMenu, 1, true);
  AddOption(BootOptionMenu, 2);
  // An unconfirmed tick is dropped from both copies; a confirmed one stays.
  Block_.BmmFakeNvData.BootOptionDel[0] = Block_.SavedSettings.BootOptionDel[0] = 1;
  Block_.BmmFakeNvData.BootOptionDel[2] = 1;
  Block_.BmmFakeNvData.BootOptionDelConfirm[2] = 1;
  TrackPageId(&Block_, BMM_FORM_BOOT_DELETE);
  BuildBootDeletePage(&Block_);
  const std::vector<SeenOp> Boxes = Only(Form(BMM_FORM_BOOT_DELETE), EFI_IFR_CHECKBOX_OP);
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].QuestionId, 0x185C);
  EXPECT_EQ(Boxes[1].QuestionId, 0x185E);
  EXPECT_EQ(Boxes[1].Offset, 1630);
  // Had the saved copy kept the tick, the two copies would differ and the dropped tick would look
  // like a pending change.
  EXPECT_EQ(Block_.BmmFakeNvData.BootOptionDel[0], 0);
  EXPECT_EQ(Block_.SavedSettings.BootOptionDel[0], 0);
  EXPECT_EQ(Block_.BmmFakeNvData.BootOptionDel[2], 1);

  // Driver options have no legacy kind: every one is offered.
  AddOption(DriverOptionMenu, 0);
  // The legacy flag is set here just to show that the driver page does not look at it.
  AddOption(DriverOptionMenu, 1, true);
  TrackPageId(&Block_, BMM_FORM_DRIVER_DELETE);
  BuildDriverDeletePage(&Block_);
  EXPECT_THAT(QuestionIds(Form(BMM_FORM_DRIVER_DELETE), EFI_IFR_CHECKBOX_OP), ElementsAre(0x18C0, 0x18C1));
}

TEST_F(BmmPagesTest, OrderPageShowsAnUncommittedEditAndOtherwiseTheMenusOrder)
{
  // An order entry is the option number plus one, so these options have the values 2, 3 and 4.
  for (UINTN Number : {1, 2, 3}) {
    AddOption(BootOptionMenu, Number);
  }
  // Edited since the last submission: the edit is shown.
  const UINT32 Edited[] = {4, 2, 3};
  // Puts option 3 first, then 1 and 2. The saved list is still all zero, so the difference marks
  // this as an edit that was not submitted.
  std::copy(std::begin(Edited), std::end(Edited), Block_.BmmFakeNvData.BootOptionOrder);
  TrackPageId(&Block_, BMM_FORM_BOOT_ORDER);
  BuildPageBody(BMM_FORM_BOOT_ORDER, &Block_);
  std::vector<SeenOp> Ops = Form(BMM_FORM_BOOT_ORDER);
  const std::vector<SeenOp> Lists = Only(Ops, EFI_IFR_ORDERED_LIST_OP);
  ASSERT_EQ(Lists.size(), 1u);
  EXPECT_EQ(Lists[0].QuestionId, 0x153C);
  EXPECT_EQ(Lists[0].Offset, 828);
  std::vector<UINT64> Values;
  for (const SeenOp &Option : Only(Ops, EFI_IFR_ONE_OF_OPTION_OP)) {
    Values.push_back(Option.Value);
  }
  EXPECT_THAT(Values, ElementsAre(4u, 2u, 3u)) << "4 names no option and is left out";

  // Equal to the saved list: derived from the menu.
  std::memcpy(Block_.SavedSettings.BootOptionOrder, Block_.BmmFakeNvData.BootOptionOrder,
              sizeof(Block_.SavedSettings.BootOptionOrder));
  // Nothing but the saved list has changed since the first build, so the new result comes from
  // that comparison alone.
  BuildPageBody(BMM_FORM_BOOT_ORDER, &Block_);
  Values.clear();
  for (const SeenOp &Option : Only(Form(BMM_FORM_BOOT_ORDER), EFI_IFR_ONE_OF_OPTION_OP)) {
    Values.push_back(Option.Value);
  }
  EXPECT_THAT(Values, ElementsAre(2u, 3u, 4u));
}

TEST_F(BmmPagesTest, OrderPageOffersTheHundredPlacesOfItsList)
{
  for (UINTN Number = 0; Number < 120; Number++) {
    AddOption(DriverOptionMenu, Number);
  }
  TrackPageId(&Block_, BMM_FORM_DRIVER_ORDER);
  BuildPageBody(BMM_FORM_DRIVER_ORDER, &Block_);
  const std::vector<SeenOp> Options = Only(Form(BMM_FORM_DRIVER_ORDER), EFI_IFR_ONE_OF_OPTION_OP);
  ASSERT_EQ(Options.size(), 100u);
  // Options 0 to 99 have the values 1 to 100; the last twenty have no place in the list.
  EXPECT_EQ(Options.front().Value, 1u);
  EXPECT_EQ(Options.back().Value, 100u);
}

TEST_F(BmmPagesTest, EmptyOptionMenuHasNoOrderList)
{
  TrackPageId(&Block_, BMM_FORM_DRIVER_ORDER);
  BuildPageBody(BMM_FORM_DRIVER_ORDER, &Block_);
  const std::vector<SeenOp> Ops = Form(BMM_FORM_DRIVER_ORDER);
  EXPECT_TRUE(Only(Ops, EFI_IFR_ORDERED_LIST_OP).empty());
  // The commit and discard actions are there even when the page has nothing to order.
  EXPECT_EQ(Only(Ops, EFI_IFR_ACTION_OP).size(), 2u);
}

// ---------------------------------------------------------------------------------------
// Text modes.

TEST_F(BmmPagesTest, TextModesAreOfferedWithTheCurrentOneDefault)
{
  // Mode 3 fails its query in the middle of the list, which must drop that mode and not end the
  // search: mode 4 is still offered.
  TextModes Modes({{80, 25}, {80, 50}, {100, 31}, {0, 0}, {132, 43}}, 3);
  Block_.BmmFakeNvData.ConOutModeIndex = 2;
  // The stored index and the setup size both name mode 2, so they agree on the default.
  mBmmSetupTextColumns = 100;
  mBmmSetupTextRows = 31;
  TrackPageId(&Block_, BMM_FORM_TEXT_MODE);
  ClearPage(BMM_FORM_TEXT_MODE, &Block_);
  BuildTextModePage(&Block_);
  const std::vector<SeenOp> Ops = Form(BMM_FORM_TEXT_MODE);
  const std::vector<SeenOp> OneOf = Only(Ops, EFI_IFR_ONE_OF_OP);
  ASSERT_EQ(OneOf.size(), 1u);
  EXPECT_EQ(OneOf[0].QuestionId, 0x1C64);
  EXPECT_EQ(OneOf[0].Offset, 2660);
  std::vector<std::u16string> Texts;
  std::vector<UINT64> Values;
  std::vector<std::u16string> Defaults;
  for (const SeenOp &Option : Only(Ops, EFI_IFR_ONE_OF_OPTION_OP)) {
    Texts.push_back(Text(Option.Prompt));
    Values.push_back(Option.Value);
    if (Option.Flags & EFI_IFR_OPTION_DEFAULT) {
      Defaults.push_back(Text(Option.Prompt));
    }
  }
  EXPECT_THAT(Texts, ElementsAre(u"80 x 25", u"80 x 50", u"100 x 31", u"132 x 43"));
  // An option's value is the mode's number, not its place on the page, so the failed mode leaves a
  // gap between 2 and 4.
  EXPECT_THAT(Values, ElementsAre(0u, 1u, 2u, 4u));
  EXPECT_THAT(Defaults, ElementsAre(u"100 x 31"));
  // These two are globals and outlive the fixture, so the size is put back for the tests that
  // follow.
  mBmmSetupTextColumns = 80;
  mBmmSetupTextRows = 25;
}

TEST_F(BmmPagesTest, NoTextModeLeavesThePageEmpty)
{
  // The console has a single mode and it fails, so there is nothing to offer and the question
  // itself is left out.
  TextModes Modes({{80, 25}}, 0);
  TrackPageId(&Block_, BMM_FORM_TEXT_MODE);
  ClearPage(BMM_FORM_TEXT_MODE, &Block_);
  BuildTextModePage(&Block_);
  EXPECT_TRUE(Only(Form(BMM_FORM_TEXT_MODE), EFI_IFR_ONE_OF_OP).empty());
}

TEST_F(BmmPagesTest, RecordedTextModeIsTheSetupSizeInMemory)
{
  TextModes Modes({{80, 25}, {80, 50}, {100, 31}});
  Block_.BmmFakeNvData.ConOutModeIndex = 2;
  EXPECT_EQ(RecordTextMode(&Block_), EFI_SUCCESS);
  EXPECT_EQ(mBmmSetupTextColumns, 100u);
  EXPECT_EQ(mBmmSetupTextRows, 31u);
  Block_.BmmFakeNvData.ConOutModeIndex = 7;
  // 7 is past the three modes, so the query fails. The check after it shows that the recorded size
  // is not touched by the failure.
  EXPECT_EQ(RecordTextMode(&Block_), EFI_UNSUPPORTED);
  EXPECT_EQ(mBmmSetupTextColumns, 100u);
  mBmmSetupTextColumns = 80;
  mBmmSetupTextRows = 25;
}

// ---------------------------------------------------------------------------------------
// The main page.

TEST_F(BmmPagesTest, MainPageOffersBootNextOnlyWithBootOptions)
{
  VOID *Start = HiiOpBufferNew();
  AddMainPageItems(Block_.BmmHiiHandle, Start);
  std::vector<EFI_QUESTION_ID> Ids;
  std::vector<UINT8> Codes;
  // The buffer holds opcodes end to end, so each one's length, without the scope bit, leads to the
  // next.
  for (size_t At = 0; At < HiiOpBufferUsed(Start);) {
    const UINT8 *Op = HiiOpBufferData(Start) + At;
    const SeenOp Seen = Decode(Op, Op[1] & 0x7F);
    if (IsQuestion(Seen.OpCode)) {
      Ids.push_back(Seen.QuestionId);
    }
    At += Op[1] & 0x7F;
  }
  HiiOpBufferDelete(Start);
  // The five questions of the page without boot options; the BootNext question, 0x1204, is not
  // among them.
  EXPECT_THAT(Ids, ElementsAre(0x1014, 0x1015, 0x1008, 0x110D, 0x1012));

  // The option numbers are 5 and 6, but the BootNext values below are the positions 0 and 1.
  BMM_MENU_ITEM *Marked = AddOption(BootOptionMenu, 5);
  AddOption(BootOptionMenu, 6);
  Start = HiiOpBufferNew();
  AddMainPageItems(Block_.BmmHiiHandle, Start);
  std::vector<SeenOp> Ops;
  for (size_t At = 0; At < HiiOpBufferUsed(Start);) {
    const UINT8 *Op = HiiOpBufferData(Start) + At;
    Ops.push_back(Decode(Op, Op[1] & 0x7F));
    At += Op[1] & 0x7F;
  }
  HiiOpBufferDelete(Start);
  const std::vector<SeenOp> OneOf = Only(Ops, EFI_IFR_ONE_OF_OP);
  ASSERT_EQ(OneOf.size(), 1u);
  EXPECT_EQ(OneOf[0].QuestionId, 0x1204);
  EXPECT_EQ(OneOf[0].Offset, 4);
  EXPECT_EQ(Text(OneOf[0].Prompt), u"Boot Next Value");
  std::vector<UINT64> Values;
  std::vector<UINT64> Defaults;
  for (const SeenOp &Option : Only(Ops, EFI_IFR_ONE_OF_OPTION_OP)) {
    Values.push_back(Option.Value);
    if (Option.Flags & EFI_IFR_OPTION_DEFAULT) {
      Defaults.push_back(Option.Value);
    }
  }
  // 0x10000 stands for no BootNext. It lies above every 16-bit number, so it cannot be mistaken
  // for an option.
  EXPECT_THAT(Values, ElementsAre(0u, 1u, 0x10000u));
  EXPECT_THAT(Defaults, ElementsAre(0x10000u)) << "NONE when no option is BootNext";
  // The marked option is the default instead.
  ((BMM_LOAD_CONTEXT *)Marked->Context)->MarkedBootNext = 1;
  // The buffer is built anew, because the default flags are set while the options are written.
  Start = HiiOpBufferNew();
  AddMainPageItems(Block_.BmmHiiHandle, Start);
  Defaults.clear();
  for (size_t At = 0; At < HiiOpBufferUsed(Start);) {
    const UINT8 *Op = HiiOpBufferData(Start) + At;
    const SeenOp Seen = Decode(Op, Op[1] & 0x7F);
    if (Seen.OpCode == EFI_IFR_ONE_OF_OPTION_OP && (Seen.Flags & EFI_IFR_OPTION_DEFAULT)) {
      Defaults.push_back(Seen.Value);
    }
    At += Op[1] & 0x7F;
  }
  HiiOpBufferDelete(Start);
  EXPECT_THAT(Defaults, ElementsAre(0u));
}

TEST_F(BmmPagesTest, MainPageLinksFormSetsOfTheClassByTheGuidsInsideTheirFormSet)
{
  const EFI_GUID Other = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
  const EFI_GUID Linked = {0x7A1D0E55, 0xAAAA, 0x4BBB, {0x8C, 0xCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xFF, 0x01}};
  // The boot-maintenance class second, on a handle with a device path.
  const Bytes DriverPath = Join({Node(1, 4, Bytes(16, 0x3C)), EndNode()});
  EFI_HANDLE Driver = nullptr;
  // The protocol database keeps the pointer to DriverPath, so the bytes must live until the
  // interface is uninstalled at the end of the test.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Driver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          (VOID *)DriverPath.data()),
            EFI_SUCCESS);
  AddForeignSet(FormSetOp(Linked, 2, 3, 2, {Other, gBmmBootMaintenanceClassGuid}), Driver);
  // A FORM_SET whose flags claim three class GUIDs but that holds one. Its copy is
  // followed by the next set's, whose bytes 16..31 spell the class GUID: a count taken
  // from the flags would match it there.
  const UINT8 *Class = (const UINT8 *)&gBmmBootMaintenanceClassGuid;
  // The next opcode has its GUID in bytes 2 to 17, title in 18 and 19, help in 20 and 21, flags in
  // 22 and classes from 23. The class GUID's 16 bytes are spread over bytes 16 to 31: two end this
  // GUID, two are the title, two the help, one the flags, and nine begin the first class.
  EFI_GUID Crafted;
  std::memcpy(&Crafted, Bytes(16, 0x77).data(), 16);
  ((UINT8 *)&Crafted)[14] = Class[0];
  ((UINT8 *)&Crafted)[15] = Class[1];
  EFI_GUID Tail;
  std::memcpy(&Tail, Bytes(16, 0x66).data(), 16);
  std::memcpy(&Tail, Class + 7, 9);
  // Put together low byte first, so that FormSetOp writes the two bytes back in their original
  // order.
  const UINT16 Title = (UINT16)(Class[2] | Class[3] << 8);
  const UINT16 Help = (UINT16)(Class[4] | Class[5] << 8);
  // One class makes this opcode 23 + 16 = 39 bytes long. The third class its flags claim would
  // start at byte 55, which is byte 16 of the opcode that follows.
  Bytes Short = FormSetOp(Other, 2, 3, 3, {Other});
  Bytes Next = FormSetOp(Crafted, Title, Help, Class[6], {Tail, Other});
  // Both in one list, two forms packages.
  Bytes FormsA;
  PackageHeader(FormsA, 4 + Short.size() + 2, EFI_HII_PACKAGE_FORMS);
  Append(FormsA, Short.data(), Short.size());
  FormsA.insert(FormsA.end(), {EFI_IFR_END_OP, 2});
  Bytes FormsB;
  PackageHeader(FormsB, 4 + Next.size() + 2, EFI_HII_PACKAGE_FORMS);
  Append(FormsB, Next.data(), Next.size());
  FormsB.insert(FormsB.end(), {EFI_IFR_END_OP, 2});
  Arrays_.push_back(PackageArray({FormsA, FormsB, StringPackage("en-US", {u"English", u"Short", u"Help"})}));
  static const EFI_GUID ShortList = {0x7A1D0E56, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x67}};
  EFI_HII_HANDLE ShortHandle = AddHiiPackageList(&ShortList, nullptr, Arrays_.back().data(), nullptr);
  ASSERT_NE(ShortHandle, nullptr);
  Foreign_.push_back(ShortHandle);
  // The crafted bytes are where a flags count would look.
  EFI_IFR_FORM_SET *Collected = nullptr;
  UINTN CollectedSize = 0;
  ASSERT_EQ(HiiCollectFormSetOps(ShortHandle, &Collected, &CollectedSize), EFI_SUCCESS);
  // The opcodes are collected without a gap, 39 and 55 bytes, 94 in all. The check below depends
  // on that: it looks for the class GUID at 39 + 16.
  ASSERT_EQ(CollectedSize, Short.size() + Next.size());
  EXPECT_EQ(std::memcmp((UINT8 *)Collected + Short.size() + 16, Class, 16), 0);
  PoolFree(Collected);

  EFI_STRING_ID TitleId = 0;
  EFI_STRING_ID HelpId = 0;
  EFI_GUID Found = {};
  // Neither set names the class within its own length, so the search must find nothing although
  // the bytes are there.
  EXPECT_FALSE(FindClassFormSet(ShortHandle, &gBmmBootMaintenanceClassGuid, &TitleId, &HelpId, &Found));

  const std::vector<SeenOp> Links = MainPageLinks();
  ASSERT_EQ(Links.size(), 1u);
  EXPECT_TRUE(CompareGuid(&Links[0].FormSet, &Linked));
  // Text searches the maintenance list alone, so finding the title and the path's text shows that
  // the main page put copies of both into its own list.
  EXPECT_EQ(Text(Links[0].Prompt), u"Probe Driver Set");
  EXPECT_EQ(Text(Links[0].DevicePath), u"VenHw(3c3c3c3c-3c3c-3c3c-3c3c-3c3c3c3c3c3c)");
  RemoveHiiPackageList(Foreign_.front());
  // Taken out of the fixture's list because the handle was removed just above; the destructor
  // would otherwise remove it a second time.
  Foreign_.erase(Foreign_.begin());
  gBS->UninstallProtocolInterface(Driver, &gEfiDevicePathProtocolGuid, (VOID *)DriverPath.data());
}

TEST_F(BmmPagesTest, MainPageLinksEveryFormSetOfTheClassPastTheListsFirstBlock)
{
  // More sets than the list's first block holds: the list grows, each set is linked once,
  // and the list is freed (the fixture counts the pool).
  std::vector<std::string> Sets;
  // Every set gets its own form-set GUID and its own list GUID, both ending in the index, so that
  // the eleven lists stay apart.
  for (UINT8 Index = 0; Index < 11; Index++) {
    const EFI_GUID Guid = {0x7A1D0E60u + Index, 0xAAAA, 0x4BBB, {0x8C, 0xCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xFF, Index}};
    const EFI_GUID List = {0x7A1D0E70u + Index, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, Index}};
    // Held as a string of the 16 raw bytes, because EFI_GUID has no ordering of its own to sort
    // by.
    Sets.emplace_back((const char *)&Guid, sizeof(Guid));
    AddForeignSet(FormSetOp(Guid, 2, 3, 1, {gBmmBootMaintenanceClassGuid}), nullptr, &List);
  }
  std::vector<std::string> Linked;
  for (const SeenOp &Link : MainPageLinks()) {
    Linked.emplace_back((const char *)&Link.FormSet, sizeof(Link.FormSet));
    EXPECT_EQ(Text(Link.Prompt), u"Probe Driver Set");
  }
  // The order of the links is not part of the check. Comparing the sorted lists still finds a
  // missing set as well as one linked twice.
  std::sort(Sets.begin(), Sets.end());
  std::sort(Linked.begin(), Linked.end());
  EXPECT_EQ(Linked, Sets);
}

// ---------------------------------------------------------------------------------------
// Page ids and the description pages.

TEST_F(BmmPagesTest, PageIdsFollowTheChangingQuestions)
{
  struct Step {
    EFI_QUESTION_ID Question;
    UINT16 Page;
    UINT16 Previous;
  };
  // Each step starts from the page ids the one before it left, so the rows cannot be reordered.
  // Commit and discard lead back to the main page and make the page just left the previous one.
  // The last two questions stand for no page and must change neither id.
  const Step Steps[] = {
      {BMM_FORM_BOOT_OPTIONS, BMM_FORM_BOOT_OPTIONS, BMM_FORM_MAIN},
      {BMM_FORM_BOOT_ORDER, BMM_FORM_BOOT_ORDER, BMM_FORM_BOOT_OPTIONS},
      {BMM_Q_PAGE_COMMIT, BMM_FORM_MAIN, BMM_FORM_BOOT_ORDER},
      {BMM_Q_COM_LINK_BASE + 7, BMM_FORM_COM_SETTINGS, BMM_FORM_MAIN},
      {BMM_Q_PAGE_DISCARD, BMM_FORM_MAIN, BMM_FORM_COM_SETTINGS},
      {0x1204, BMM_FORM_MAIN, BMM_FORM_COM_SETTINGS}, // a store question: no page
      {0x8123, BMM_FORM_MAIN, BMM_FORM_COM_SETTINGS}, // the explorer's: none either
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Question);
    TrackPageId(&Block_, S.Question);
    EXPECT_EQ(Block_.PageId, S.Page);
    EXPECT_EQ(Block_.PreviousPageId, S.Previous);
  }
}

TEST_F(BmmPagesTest, DescriptionPageIsHeadedByTheFileAndClearsUneditedFields)
{
  const Bytes Path = Join({Node(1, 4, Bytes(16, 0x21)), FileNode(u"\\EFI\\X.EFI"), EndNode()});
  // The byte counts include the terminator: "Old" is four 16-bit characters, "Kept" five and
  // "Probe" six.
  std::memcpy(Block_.BmmFakeNvData.NewBootDesc, u"Old", 8);
  std::memcpy(Block_.SavedSettings.NewBootDesc, u"Old", 8);
  std::memcpy(Block_.BmmFakeNvData.NewDriverDesc, u"Kept", 10);
  BuildOptionDescriptionPage(&Block_, BMM_FORM_BOOT_DESCRIPTION, (EFI_DEVICE_PATH_PROTOCOL *)Path.data());
  const std::vector<SeenOp> Ops = Form(BMM_FORM_BOOT_DESCRIPTION);
  ASSERT_FALSE(Ops.empty());
  std::vector<std::u16string> Subtitles;
  for (const SeenOp &Op : Only(Ops, EFI_IFR_SUBTITLE_OP)) {
    Subtitles.push_back(Text(Op.Prompt));
  }
  // Looked for among the subtitles and not at a fixed place. It is the bare name, without the
  // folder and without the hardware node in front of it.
  EXPECT_THAT(Subtitles, ::testing::Contains(u"X.EFI"));
  EXPECT_EQ(Block_.BmmFakeNvData.NewBootDesc[0], 0);
  // Both copies are cleared together, so the emptied field does not count as a change by the user.
  EXPECT_EQ(Block_.SavedSettings.NewBootDesc[0], 0);
  EXPECT_EQ(Block_.BmmFakeNvData.NewDriverDesc[0], u'K') << "the other form's fields are left";
  // An edited description survives a second visit.
  std::memcpy(Block_.BmmFakeNvData.NewBootDesc, u"Probe", 12);
  // This flag is what keeps the text: the same call without it cleared "Old" above.
  Block_.BmmFakeNvData.BootOptionEdited = 1;
  BuildOptionDescriptionPage(&Block_, BMM_FORM_BOOT_DESCRIPTION, (EFI_DEVICE_PATH_PROTOCOL *)Path.data());
  EXPECT_EQ(std::u16string((const char16_t *)Block_.BmmFakeNvData.NewBootDesc), u"Probe");
}

} // namespace
} // namespace Host::Test
