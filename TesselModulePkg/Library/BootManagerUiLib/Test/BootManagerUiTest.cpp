// The boot manager menu with the board's variables and HII database: the option list it
// builds when the form opens (hidden options counted, legacy options grouped under their
// device type), the grouping of BootOrder, and a selection whose option is gone.
#define FIRMWARE_TEST_MODULE_NAME "Vestibule"
#include "FirmwareTest.h"

#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "Memory.h"

#include "BootManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Host::Test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Bytes = std::vector<UINT8>;

constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A UEFI option's path; a BBS node's device type otherwise.
constexpr int kUefi = -1;
// A BBS node one byte short of its fixed fields.
constexpr int kShortBbs = -2;

// Text is stored low byte first and ends in two zero bytes, as load options and file path nodes
// hold it: u"A" becomes 41 00 00 00.
Bytes Utf16(const std::u16string &Text)
{
  Bytes Out;
  for (char16_t C : Text) {
    Out.push_back(UINT8(C));
    Out.push_back(UINT8(C >> 8));
  }
  Out.insert(Out.end(), {0, 0});
  return Out;
}

// A UEFI option's path: a vendor node and a file node; a BBS node otherwise.
Bytes PathFor(int Kind)
{
  Bytes Path;
  if (Kind == kUefi) {
    // The node length of 20 is a 4-byte header and a 16-byte GUID. kUefiHelp spells out the same
    // GUID as text, so the two have to change together.
    Path = {HARDWARE_DEVICE_PATH,
            HW_VENDOR_DP,
            20,
            0,
            0x15,
            0xBE,
            0xDD,
            0x1D,
            0x1D,
            0x48,
            0x2B,
            0x4D,
            0x82,
            0x77,
            0xB1,
            0x91,
            0xEA,
            0xF6,
            0x65,
            0x26};
    const Bytes Name = Utf16(u"\\EFI\\probe.efi");
    // The 14 characters of the name and its terminator take 30 bytes, so the node length is 34.
    // The high length byte is fixed at 0, which limits the name to 251 bytes.
    Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(4 + Name.size()), 0});
    Path.insert(Path.end(), Name.begin(), Name.end());
  } else if (Kind == kShortBbs) {
    // The type field says 1, the same as the floppies of the tests, so the node's length of 7 is
    // what keeps it from being grouped with them.
    Path = {BBS_DEVICE_PATH, BBS_BBS_DP, 7, 0, 1, 0, 0};
  } else {
    Path = {BBS_DEVICE_PATH, BBS_BBS_DP, 12, 0, UINT8(Kind), UINT8(Kind >> 8), 0, 0, 'B', 'B', 'S', 0};
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// Builds the variable's layout: 4 bytes of attributes, a 2-byte path length, the description with
// its terminator, then the path, with no optional data behind it. The path length includes the end
// node.
Bytes LoadOption(const std::u16string &Description, int Kind, UINT32 Attributes = LOAD_OPTION_ACTIVE)
{
  const Bytes Path = PathFor(Kind);
  Bytes Option(4);
  std::memcpy(Option.data(), &Attributes, 4);
  Option.push_back(UINT8(Path.size()));
  Option.push_back(UINT8(Path.size() >> 8));
  const Bytes Text = Utf16(Description);
  Option.insert(Option.end(), Text.begin(), Text.end());
  Option.insert(Option.end(), Path.begin(), Path.end());
  return Option;
}

// Emits four uppercase hexadecimal digits, highest first, as the names of Boot#### variables
// require: 0x001A gives Boot001A.
std::u16string OptionName(UINT16 Number)
{
  const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Name = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4) {
    Name += Digits[(Number >> Shift) & 0xF];
  }
  return Name;
}

// One opcode of the list's section.
struct Entry {
  UINT8 OpCode = 0;
  bool Scope = false;
  EFI_QUESTION_ID Question = 0;
  std::u16string Prompt;
  std::u16string Help;
  UINT8 Flags = 0;

  // Compares member by member, which is what lets the matchers check a whole section against
  // expected entries.
  bool operator==(const Entry &) const = default;
};

Entry Subtitle(const std::u16string &Prompt)
{
  return {EFI_IFR_SUBTITLE_OP, true, 0, Prompt, u"", 0};
}
Entry Action(EFI_QUESTION_ID Id, const std::u16string &Prompt, const std::u16string &Help)
{
  return {EFI_IFR_ACTION_OP, false, Id, Prompt, Help, EFI_IFR_FLAG_CALLBACK};
}
// Only the opcode is filled in, because Read() takes texts, question and flags from subtitles and
// actions alone. An end opcode read from the form therefore compares equal to this.
Entry End()
{
  return {EFI_IFR_END_OP, false, 0, u"", u"", 0};
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. Characters
// are narrowed one by one, so text outside ASCII does not print faithfully.
void PrintTo(const Entry &E, std::ostream *Out)
{
  *Out << "{op " << int(E.OpCode) << (E.Scope ? " scope" : "") << " q " << E.Question << " \""
       << std::string(E.Prompt.begin(), E.Prompt.end()) << "\" \"" << std::string(E.Help.begin(), E.Help.end())
       << "\" flags " << int(E.Flags) << "}";
}

const std::u16string kUefiHelp = u"Device Path : VenHw(1dddbe15-481d-4d2b-8277-b191eaf66526)/\\EFI\\probe.efi";

class BootManagerUiTest : public FirmwareTest {
protected:
  // The HII database and routing members are constructed before this body runs, so they exist when
  // the library setup calls look for their services. EXPECT is used because ASSERT returns from
  // the function, which a constructor does not allow.
  BootManagerUiTest() : Hii_(B()), Routing_(B())
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(DxeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    // Taken after the library setup and before the menu's own, so the comparison in the destructor
    // covers what the menu allocates from its init to its exit.
    Baseline_ = PoolBlocks();
    EXPECT_EQ(BootManagerUiInit(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_NE(gBootManagerPrivate.HiiHandle, nullptr);
  }
  ~BootManagerUiTest() override
  {
    EXPECT_EQ(BootManagerUiExit(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Baseline_) << "every pool block is freed";
    // These library globals outlive the fixture. They are cleared here, before the members are
    // destroyed, so that no pointer from this test is left for the next one.
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
    gDS = nullptr;
    gRT = nullptr;
  }
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  void Store(const std::u16string &Name, const Bytes &Data)
  {
    // A failing ASSERT leaves only this helper; the calling test records the failure and runs on.
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&gEfiGlobalVariableGuid, kAttributes, Data.size(),
                               (VOID *)Data.data()),
              EFI_SUCCESS);
  }
  void StoreOrder(const std::vector<UINT16> &Order)
  {
    Bytes Data(Order.size() * 2);
    std::memcpy(Data.data(), Order.data(), Data.size());
    Store(u"BootOrder", Data);
  }
  std::vector<UINT16> Order()
  {
    // Room for 64 numbers. A longer BootOrder makes GetVariable fail, and any failure, a missing
    // variable included, reads as an empty order.
    UINT16 Data[64];
    UINTN Size = sizeof(Data);
    if (EFI_ERROR(
            gRT->GetVariable((CHAR16 *)u"BootOrder", (EFI_GUID *)&gEfiGlobalVariableGuid, nullptr, &Size, Data))) {
      return {};
    }
    return std::vector<UINT16>(Data, Data + Size / 2);
  }
  // Stores Boot#### of each kind (numbers from 1) and BootOrder in that order.
  void StoreOptions(const std::vector<int> &Kinds)
  {
    std::vector<UINT16> Numbers;
    for (UINTN Index = 0; Index < Kinds.size(); Index++) {
      Numbers.push_back(UINT16(Index + 1));
      // The description ends in a single character counted up from '1', so the first nine options
      // are "Option 1" to "Option 9" and the tenth is "Option :".
      Store(OptionName(Numbers.back()), LoadOption(u"Option " + std::u16string(1, u'1' + Index), Kinds[Index]));
    }
    StoreOrder(Numbers);
  }

  // Drives the menu the way a form browser would, with a zeroed value of action type. Each call
  // also checks that the callback leaves the browser request untouched.
  EFI_STATUS Call(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question)
  {
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    const EFI_STATUS Status =
        BootManagerCallback(&gBootManagerPrivate.ConfigAccess, Action, Question, EFI_IFR_TYPE_ACTION, &Value, &Request);
    EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE) << "the browser stays on the menu";
    return Status;
  }
  VOID Open() { EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, kBootManagerOpenQuestion), EFI_SUCCESS); }

  std::u16string Text(EFI_STRING_ID Id)
  {
    if (Id == 0) {
      return u"";
    }
    CHAR16 *Fetched = FetchHiiString(gBootManagerPrivate.HiiHandle, Id, "en-US");
    // A string id that resolves to nothing gives a visible marker, so it cannot be mistaken for id
    // 0, which means no text.
    if (Fetched == nullptr) {
      return u"(none)";
    }
    std::u16string Out((const char16_t *)Fetched);
    // The fetched string belongs to the caller. Left allocated, it could upset the pool count that
    // the destructor compares.
    PoolFree(Fetched);
    return Out;
  }

  // The opcodes between the labels 0x0000 and 0x0001 of the form.
  std::vector<Entry> Section()
  {
    // The first export has no buffer and only reports the size needed; the second fills a buffer
    // of exactly that size.
    UINTN Size = 0;
    EXPECT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, gBootManagerPrivate.HiiHandle, &Size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    Bytes List(Size);
    EXPECT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, gBootManagerPrivate.HiiHandle, &Size,
                                                 (EFI_HII_PACKAGE_LIST_HEADER *)List.data()),
              EFI_SUCCESS);
    std::vector<Entry> Entries;
    bool Inside = false;
    for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= List.size();) {
      UINT32 Length = 0;
      // A package header packs a 24-bit length and an 8-bit type into 4 bytes, so three bytes are
      // copied into the zeroed length and the type is read at Offset + 3.
      std::memcpy(&Length, List.data() + Offset, 3);
      if (Length < 4) {
        break;
      }
      for (UINT32 At = 4; List[Offset + 3] == EFI_HII_PACKAGE_FORMS && At + 2 <= Length;) {
        const UINT8 *Op = List.data() + Offset + At;
        const UINT8 OpLength = Op[1] & 0x7F;
        // An opcode is at least its 2-byte header. A smaller length would leave At almost or
        // entirely in place, so the walk of this package stops.
        if (OpLength < 2) {
          break;
        }
        EFI_IFR_GUID_LABEL Label = {};
        std::memcpy(&Label, Op, std::min<size_t>(OpLength, sizeof(Label)));
        if (Op[0] == EFI_IFR_GUID_OP && CompareGuid(&Label.Guid, &gIfrLabelExtensionGuid)) {
          // The start label switches recording on and any other label switches it off. The labels
          // themselves are not recorded.
          Inside = Label.Number == kBootOptionsStartLabel;
        } else if (Inside) {
          Entries.push_back(Read(Op, OpLength));
        }
        At += OpLength;
      }
      Offset += Length;
    }
    return Entries;
  }

  Entry Read(const UINT8 *Op, UINT8 Length)
  {
    Entry E;
    E.OpCode = Op[0];
    E.Scope = (Op[1] & 0x80) != 0;
    if (E.OpCode == EFI_IFR_SUBTITLE_OP) {
      EFI_IFR_SUBTITLE Subtitle = {};
      // Copying into a zeroed local avoids unaligned access, and the bound keeps a short opcode
      // from being read past its end; fields it lacks stay 0.
      std::memcpy(&Subtitle, Op, std::min<size_t>(Length, sizeof(Subtitle)));
      E.Prompt = Text(Subtitle.Statement.Prompt);
      E.Help = Text(Subtitle.Statement.Help);
      E.Flags = Subtitle.Flags;
    } else if (E.OpCode == EFI_IFR_ACTION_OP) {
      EFI_IFR_ACTION Action = {};
      std::memcpy(&Action, Op, std::min<size_t>(Length, sizeof(Action)));
      E.Question = Action.Question.QuestionId;
      E.Prompt = Text(Action.Question.Header.Prompt);
      E.Help = Text(Action.Question.Header.Help);
      E.Flags = Action.Question.Flags;
    }
    return E;
  }

  Host::HiiDatabase Hii_;
  Host::HiiConfigRouting Routing_;
  size_t Baseline_ = 0;
};

TEST_F(BootManagerUiTest, OpeningListsTheOptionsWithHiddenOnesCountedAndLegacyOnesGrouped)
{
  // 0001 and 0003 floppies around a UEFI option, a hidden one, and one more.
  Store(u"Boot0001", LoadOption(u"Floppy A", 1));
  Store(u"Boot0002", LoadOption(u"Probe", kUefi));
  Store(u"Boot0003", LoadOption(u"Floppy B", 1));
  // The hidden option gets no entry but still uses up a number, which is why "Last" is expected as
  // question 5 and not 4.
  Store(u"Boot0004", LoadOption(u"Hidden", kUefi, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN));
  Store(u"Boot0005", LoadOption(u"Last", kUefi));
  StoreOrder({1, 2, 4, 3, 5});
  Open();
  // Opening also rewrites BootOrder: the second floppy moves up behind the first, and the other
  // options keep their relative order.
  EXPECT_THAT(Order(), ElementsAre(1, 3, 2, 4, 5));
  EXPECT_THAT(Section(),
              ElementsAre(Subtitle(u"Legacy Floppy"), Action(1, u"Floppy A", u"Device Path : BBS(Floppy,BBS,0x0)"),
                          Action(2, u"Floppy B", u"Device Path : BBS(Floppy,BBS,0x0)"), End(),
                          Action(3, u"Probe", kUefiHelp), Action(5, u"Last", kUefiHelp)));
  // The list is built anew at each opening.
  Store(u"Boot0004", LoadOption(u"Shown", kUefi));
  Open();
  // One subtitle, two floppies, the end of their scope and now three UEFI actions make 7. Entries
  // left over from the first opening would raise the count.
  EXPECT_EQ(Section().size(), 7u);
}

TEST_F(BootManagerUiTest, NoBootOrderListsNothing)
{
  Open();
  EXPECT_TRUE(Order().empty());
  EXPECT_TRUE(Section().empty());
}

// A group opens wherever the device type changes; its name comes from the type's low four
// bits, 7 and more sharing the last name.
TEST_F(BootManagerUiTest, LegacyGroupsAreNamedByTheLowFourBitsOfTheirDeviceType)
{
  StoreOptions({0, 1, 2, 3, 4, 5, 6, 7, 0x0F, 0x12});
  Open();
  // Grouping moves 0x12 (type 2 in its low bits) behind the hard drive.
  EXPECT_THAT(Order(), ElementsAre(1, 2, 3, 10, 4, 5, 6, 7, 8, 9));
  std::vector<std::u16string> Groups;
  for (const Entry &E : Section()) {
    if (E.OpCode == EFI_IFR_SUBTITLE_OP) {
      EXPECT_TRUE(E.Scope);
      Groups.push_back(E.Prompt);
    }
  }
  // The hard drive name appears twice because types 2 and 0x12 share their low four bits but
  // differ as whole values, so a new group opens between them. The same holds for 7 and 0x0F at
  // the end.
  EXPECT_THAT(Groups, ElementsAre(u"Legacy BEV", u"Legacy Floppy", u"Legacy Hard Drive", u"Legacy Hard Drive",
                                  u"Legacy CD ROM", u"Legacy PCMCIA", u"Legacy USB", u"Legacy Embedded Network",
                                  u"Legacy Unknown Device", u"Legacy Unknown Device"));
}

// Legacy options move behind the earlier ones of their device type; types of 7 and
// more, short BBS nodes, UEFI options and options that cannot be read stay in place.
TEST_F(BootManagerUiTest, GroupingMovesLegacyOptionsBehindTheirType)
{
  // In {2, 1, 2, 1} option 3 moves behind option 1, giving 1, 3, 2, 4, and option 4 then already
  // follows option 2. In {1, kUefi, 0x11} the low four bits of 0x11 are 1, so it joins the first
  // floppy.
  struct Case {
    std::vector<int> Kinds;
    std::vector<UINT16> Expected;
  } Cases[] = {
      {{1, kUefi, 1}, {1, 3, 2}},         {{2, 1, 2, 1}, {1, 3, 2, 4}},  {{1, kUefi, kUefi, 1, 1}, {1, 4, 5, 2, 3}},
      {{1, 1, kUefi}, {1, 2, 3}},         {{7, kUefi, 7}, {1, 2, 3}},    {{0x1F, kUefi, 0x0F}, {1, 2, 3}},
      {{1, kUefi, kShortBbs}, {1, 2, 3}}, {{1, kUefi, 0x11}, {1, 3, 2}}, {{kUefi, kUefi}, {1, 2}},
  };
  for (const Case &C : Cases) {
    // The cases share one variable store. Options left by a longer case do no harm, since
    // BootOrder is rewritten to name only the current ones.
    StoreOptions(C.Kinds);
    GroupLegacyBootOptions();
    EXPECT_THAT(Order(), ElementsAreArray(C.Expected));
  }
  // Boot0003 is not there: it is passed over, the floppy after it still moves.
  StoreOptions({1, kUefi, kUefi, 1});
  // Writing a variable with no data deletes it. Its number stays in BootOrder, and the expected
  // order below still holds the 3.
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"Boot0003", (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
  GroupLegacyBootOptions();
  EXPECT_THAT(Order(), ElementsAre(1, 4, 2, 3));
}

// The list was built; then Boot0002 was deleted: its entry boots nothing and the list is
// built again without it.
TEST_F(BootManagerUiTest, SelectingAnOptionThatIsGoneBootsNothingAndRebuildsTheList)
{
  StoreOptions({kUefi, kUefi});
  Open();
  ASSERT_EQ(Section().size(), 2u);
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"Boot0002", (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 2), EFI_SUCCESS);
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  // BootCurrent serves as the witness that no option was started: it must not exist after the
  // selection.
  EXPECT_EQ(gRT->GetVariable((CHAR16 *)u"BootCurrent", (EFI_GUID *)&gEfiGlobalVariableGuid, nullptr, &Size, &Current),
            EFI_NOT_FOUND);
  EXPECT_THAT(Section(), ElementsAre(Action(1, u"Option 1", kUefiHelp)));
  // A question past the list boots nothing either.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 9), EFI_SUCCESS);
  // Question ids of the list start at 1, so 0 has no option behind it either.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 0), EFI_SUCCESS);
}

TEST_F(BootManagerUiTest, CallbackAnswersFormOpenAndChangedOnly)
{
  StoreOptions({kUefi});
  // FORM_OPEN of another question builds nothing.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  EXPECT_TRUE(Section().empty());
  for (EFI_BROWSER_ACTION Action :
       {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_RETRIEVE, EFI_BROWSER_ACTION_FORM_CLOSE}) {
    EXPECT_EQ(Call(Action, 1), EFI_UNSUPPORTED);
  }
  // The callback is called directly here because Call() always passes a value and a request, and
  // these two checks need one of them to be null.
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = &gBootManagerPrivate.ConfigAccess;
  EXPECT_EQ(BootManagerCallback(Access, EFI_BROWSER_ACTION_CHANGED, 1, 0, nullptr, &Request), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerCallback(Access, EFI_BROWSER_ACTION_CHANGED, 1, 0, &Value, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
