// IFR opcode buffers: growth, the bytes each creator writes, and forms updated in the
// board's HII database by splicing a buffer between two labels.
#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "HiiPackageBuilder.h"
#include "Images.h"
#include "Memory.h"

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each buffer is filled through the HiiOpBuffer creators and checked against bytes laid out by
// hand with the helpers below, so a wrong size, field order or scope bit shows up as a byte
// difference. For form updates the expected forms package goes through the database as well:
// AddList stores the packages, HiiReplaceFormSection splices in the content, and PackagesOf
// exports the result for comparison. The fixture connects the library to the test board's database
// and releases the buffers a test took from it.
constexpr EFI_GUID kFormSetGuid = {0x4C1F0A20, 0x7E55, 0x4D0B, {0x9A, 0x61, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
// Differs from kFormSetGuid in just the lowest bit of its first field, so a near match must still
// count as another form set.
constexpr EFI_GUID kOtherGuid = {0x4C1F0A21, 0x7E55, 0x4D0B, {0x9A, 0x61, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
constexpr EFI_GUID kLabelGuid = {0xA4A29B4E, 0x1F6C, 0x4B0E, {0x8E, 0x43, 0x6F, 0x7B, 0x2C, 0x1D, 0x0E, 0xFF}};
constexpr UINT16 kStartLabel = 0x1000;
constexpr UINT16 kEndLabel = 0xFFFF;

// Owns the database and routing services for one test, and the buffers handed out by NewBuffer.
// The services have to exist before HiiServicesSetup runs, because it locates their protocols and
// stores them in globals that the calls below rely on.
class IfrOpBufferTest : public FirmwareTest {
protected:
  // Members are built before this body runs, so both services are in place when the lookup
  // happens. HiiServicesSetup asserts when the string, database or routing protocol is missing,
  // while missing font or image protocols just leave those globals null.
  IfrOpBufferTest() : Database_(B()), Routing_(B()) { EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS); }
  ~IfrOpBufferTest() override
  {
    // The destructor body runs before the members and the base class are torn down, so the buffers
    // are released while the board still exists.
    for (VOID *Handle : Buffers_) {
      HiiOpBufferDelete(Handle);
    }
    // These globals live as long as the process, but the services behind them end with this
    // object; clearing them keeps a later test from calling into a board that is gone.
    gHiiStringProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
  }

  // The fixture keeps ownership: a test must not delete the handle itself, or the destructor would
  // free it a second time. EXPECT is used since the ASSERT macros work only in functions returning
  // void.
  VOID *NewBuffer()
  {
    VOID *Handle = HiiOpBufferNew();
    EXPECT_NE(Handle, nullptr);
    Buffers_.push_back(Handle);
    return Handle;
  }

  // Returns a copy of the used bytes, not the whole capacity, so the result stays valid when the
  // buffer later grows.
  static Bytes Contents(VOID *Handle)
  {
    const UINT8 *Data = HiiOpBufferData(Handle);
    return Bytes(Data, Data + HiiOpBufferUsed(Handle));
  }

  // A label opcode as pages make them: a GUID opcode whose extension the caller fills.
  static VOID AddLabel(VOID *Handle, UINT16 Number)
  {
    // With a null extension the creator reserves the full label size and leaves the part after the
    // GUID to the caller. The fields are filled in at once, before another reservation could grow
    // the buffer.
    auto *Label = (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(Handle, &kLabelGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
    ASSERT_NE(Label, nullptr);
    Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Label->Number = Number;
  }

  // Must match AddLabel byte for byte: 2 header bytes, 16 of GUID, 1 extended opcode and 2 of
  // label number give 21. Label 0x1000 ends in 00 10, low byte first.
  static Bytes LabelBytes(UINT16 Number)
  {
    Bytes Op = {EFI_IFR_GUID_OP, sizeof(EFI_IFR_GUID_LABEL)};
    Append(Op, &kLabelGuid, sizeof(kLabelGuid));
    Op.push_back(EFI_IFR_EXTEND_OP_LABEL);
    Append(Op, &Number, sizeof(Number));
    return Op;
  }
  // Equals HiiOpBufferAddText(Handle, Prompt, 0, 0): 2 header bytes, the prompt, then four zero
  // bytes for the two remaining string ids, 8 in all.
  static Bytes TextBytes(UINT16 Prompt)
  {
    Bytes Op = {EFI_IFR_TEXT_OP, sizeof(EFI_IFR_TEXT)};
    Append(Op, &Prompt, 2);
    Op.insert(Op.end(), 4, 0);
    return Op;
  }
  // Bit 7 of the length byte marks an opcode that opens a scope, so the 6-byte form has the length
  // byte 0x86 and needs a matching EndBytes() after its content.
  static Bytes FormBytes(UINT16 FormId)
  {
    Bytes Op = {EFI_IFR_FORM_OP, UINT8(sizeof(EFI_IFR_FORM) | 0x80)};
    Append(Op, &FormId, 2);
    Op.insert(Op.end(), 2, 0);
    return Op;
  }
  // Opens the outermost scope: 2 header bytes, the 16-byte GUID and five zero bytes for title,
  // help and flags make 23, or 0x97 with the scope bit.
  static Bytes FormSetBytes(const EFI_GUID &Guid)
  {
    Bytes Op = {EFI_IFR_FORM_SET_OP, UINT8(sizeof(EFI_IFR_FORM_SET) | 0x80)};
    Append(Op, &Guid, sizeof(Guid));
    Op.insert(Op.end(), 5, 0);
    return Op;
  }
  // Closes the innermost open scope; the opcode is just its two header bytes.
  static Bytes EndBytes() { return {EFI_IFR_END_OP, 2}; }

  static Bytes Join(const std::vector<Bytes> &Parts)
  {
    Bytes All;
    for (const Bytes &Part : Parts) {
      All.insert(All.end(), Part.begin(), Part.end());
    }
    return All;
  }
  // The length in the header counts the header itself plus the opcodes. Expected packages are
  // built here too, so an update that spliced the bytes but left the old length would fail the
  // comparison.
  static Bytes FormsPackage(const Bytes &Ops)
  {
    Bytes Package;
    PackageHeader(Package, sizeof(EFI_HII_PACKAGE_HEADER) + Ops.size(), EFI_HII_PACKAGE_FORMS);
    Append(Package, Ops.data(), Ops.size());
    return Package;
  }

  // Form set G: form 1 holds the two labels with one text between; form 2 the start label.
  static Bytes SampleForms(const EFI_GUID &Guid = kFormSetGuid)
  {
    // The three end opcodes close form 1, form 2 and the form set. The start label occurs in both
    // forms, so a lookup has to respect the form id; the end label occurs only in form 1.
    return Join({FormSetBytes(Guid), FormBytes(1), LabelBytes(kStartLabel), TextBytes(0x51), LabelBytes(kEndLabel),
                 EndBytes(), FormBytes(2), LabelBytes(kStartLabel), EndBytes(), EndBytes()});
  }

  // Array lives only until this returns; tests read the packages back with PackagesOf instead of
  // looking at what was passed in.
  EFI_HII_HANDLE AddList(const std::vector<Bytes> &Packages)
  {
    const Bytes Array = PackageArray(Packages);
    return AddHiiPackageList(&kFormSetGuid, nullptr, Array.data(), nullptr);
  }

  // The packages of the list as the database holds them now (the end package dropped).
  std::vector<Bytes> PackagesOf(EFI_HII_HANDLE Handle)
  {
    UINTN Size = 0;
    // Called with no room, the export fails and reports the needed size in Size, which the second
    // call then uses.
    EXPECT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes List(Size);
    EXPECT_EQ(
        gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)List.data()),
        EFI_SUCCESS);
    std::vector<Bytes> Packages;
    // The bound makes sure that a whole 4-byte package header can be read at Offset.
    for (size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= List.size();) {
      UINT32 Header = 0;
      // Copied out because opcode lengths such as 21 or 23 can leave the next package at an
      // unaligned offset.
      std::memcpy(&Header, &List[Offset], 4);
      // The low 24 bits are the length and the top 8 the type. The 116-byte package made from
      // SampleForms has the header 0x02000074, so Length is 0x74.
      const UINT32 Length = Header & 0xFFFFFF;
      // A length below the header size would include zero, with which Offset would never advance.
      if ((Header >> 24) == EFI_HII_PACKAGE_END || Length < 4) {
        break;
      }
      Packages.emplace_back(List.begin() + Offset, List.begin() + Offset + Length);
      Offset += Length;
    }
    return Packages;
  }

  // Declaration order sets the lifetimes: the database is built before the routing service and
  // destroyed after it.
  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  std::vector<VOID *> Buffers_;
};

// Growth takes the old capacity plus the request plus 512, and only when the request no longer
// fits.
TEST_F(IfrOpBufferTest, BufferGrowsByTheRequestAndHalfAKilobyteKeepingItsBytes)
{
  VOID *Handle = NewBuffer();
  EXPECT_EQ(HiiOpBufferUsed(Handle), 0U);
  EXPECT_EQ(HiiOpBufferCapacity(Handle), 512U);
  UINT8 *First = HiiOpBufferReserve(Handle, 500);
  ASSERT_NE(First, nullptr);
  std::memset(First, 0xA5, 500);
  // 500 of the 512 bytes are in use, so nothing has grown yet.
  EXPECT_EQ(HiiOpBufferCapacity(Handle), 512U);
  UINT8 *Next = HiiOpBufferReserve(Handle, 20);
  ASSERT_NE(Next, nullptr);
  // 500 + 20 exceeds 512, so the capacity becomes 512 + 20 + 512 = 1044.
  EXPECT_EQ(HiiOpBufferCapacity(Handle), 1044U);
  EXPECT_EQ(HiiOpBufferUsed(Handle), 520U);
  // The data pointer is fetched again here, since growth may have moved the bytes that First
  // pointed to.
  EXPECT_EQ(Next, HiiOpBufferData(Handle) + 500);
  const Bytes Kept = Contents(Handle);
  EXPECT_EQ(Bytes(Kept.begin(), Kept.begin() + 500), Bytes(500, 0xA5));

  VOID *Other = NewBuffer();
  HiiOpBufferAddEnd(Other);
  HiiOpBufferAppend(Handle, Other);
  EXPECT_EQ(HiiOpBufferUsed(Handle), 522U);
  // The appended end opcode finishes with its length byte, 2.
  EXPECT_EQ(Contents(Handle).back(), 2);
}

struct CreatorCase {
  const char *Name;
  // Every case gets all three buffers and ignores those it has no use for, so one test body can
  // run them all. The returned pointer should name the new opcode.
  std::function<UINT8 *(VOID *Handle, VOID *Options, VOID *Defaults)> Create;
  Bytes Expected; // the whole output; OPTIONS / DEFAULTS stand for the buffers' bytes
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a raw
// dump of the object.
void PrintTo(const CreatorCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// Question header bytes: prompt 0x0201, help 0x0403, question 0x0605, store 0x0807,
// offset 0x0A09, then the flags.
Bytes Question(UINT8 Flags)
{
  // Each byte has a different value, so swapped fields or a wrong byte order cannot pass
  // unnoticed: prompt 0x0201 must appear as 01 02.
  return {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, Flags};
}
// For actions and gotos, whose creators take no variable store; the store id and offset must come
// out as zero.
Bytes QuestionNoStore(UINT8 Flags)
{
  return {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, Flags};
}
Bytes Cat(std::initializer_list<Bytes> Parts)
{
  Bytes All;
  for (const Bytes &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}
// One option of 7 bytes: string id 0x0011, flags 0x10, type 0 and the one-byte value 0x2A. It has
// to be defined above kCreators, which copies it during start-up in order of definition.
const Bytes kOptions = {EFI_IFR_ONE_OF_OPTION_OP, 7, 0x11, 0x00, 0x10, 0x00, 0x2A};
const Bytes kDefaults = {0x5B, 6, 0, 0, 0x33, 0x00}; // a DEFAULT-like opcode

// Arguments are often wider than their fields to show what is cut off. In the first case the flags
// 0xFF shrink to 0x30 and the value 0x0706050403 to its three low bytes 03 04 05. Question opcodes
// have 2 header bytes and 11 question bytes, so an action with one 2-byte string id is 15 long.
const CreatorCase kCreators[] = {
    {"TimeOptionHoldsThreeValueBytes",
     [](VOID *H, VOID *, VOID *) { return HiiOpBufferAddOption(H, 0x22, 0xFF, EFI_IFR_TYPE_TIME, 0x0706050403); },
     {EFI_IFR_ONE_OF_OPTION_OP, 9, 0x22, 0x00, 0x30, EFI_IFR_TYPE_TIME, 0x03, 0x04, 0x05}},
    {"Action", [](VOID *H, VOID *, VOID *) { return HiiOpBufferAddAction(H, 0x0605, 0x0201, 0x0403, 0x04, 0x3344); },
     Cat({{EFI_IFR_ACTION_OP, 15}, QuestionNoStore(0x04), {0x44, 0x33}})},
    {"ScopedSubtitle",
     [](VOID *H, VOID *, VOID *) { return HiiOpBufferAddSubtitle(H, 0x0201, 0x0403, 1, 1); },
     {EFI_IFR_SUBTITLE_OP, 0x87, 0x01, 0x02, 0x03, 0x04, 0x01}},
    {"Goto", [](VOID *H, VOID *, VOID *) { return HiiOpBufferAddGoto(H, 0x0C0B, 0x0201, 0x0403, 0x10, 0x0605); },
     Cat({{EFI_IFR_REF_OP, 15}, QuestionNoStore(0x10), {0x0B, 0x0C}})},
    {"CrossGotoToAQuestion",
     [](VOID *H, VOID *, VOID *) {
       // A target question adds two bytes to the plain goto: 15 + 2 = 17.
       return HiiOpBufferAddCrossGoto(H, 0x0C0B, 0x0201, 0x0403, 0, 0x0605, 0x0E0D, nullptr, 0);
     },
     Cat({{EFI_IFR_REF_OP, 17}, QuestionNoStore(0), {0x0B, 0x0C, 0x0D, 0x0E}})},
    {"CrossGotoToAFormSet",
     [](VOID *H, VOID *, VOID *) {
       // A form set GUID makes the opcode 17 + 16 = 33 bytes, and the question id is still
       // written, as zero.
       return HiiOpBufferAddCrossGoto(H, 0x0C0B, 0x0201, 0x0403, 0, 0x0605, 0, &kOtherGuid, 0);
     },
     Cat({{EFI_IFR_REF_OP, 33},
          QuestionNoStore(0),
          {0x0B, 0x0C, 0, 0},
          Bytes((const UINT8 *)&kOtherGuid, (const UINT8 *)&kOtherGuid + 16)})},
    {"CrossGotoWithADevicePathButNoGuidIsFull",
     [](VOID *H, VOID *, VOID *) {
       // The device path id sits behind the GUID, so the GUID's 16 bytes are kept as zeros: 33 + 2
       // = 35.
       return HiiOpBufferAddCrossGoto(H, 0x0C0B, 0x0201, 0x0403, 0, 0x0605, 0, nullptr, 0x7788);
     },
     Cat({{EFI_IFR_REF_OP, 35}, QuestionNoStore(0), {0x0B, 0x0C, 0, 0}, Bytes(16, 0), {0x88, 0x77}})},
    {"Checkbox",
     [](VOID *H, VOID *, VOID *) {
       return HiiOpBufferAddCheckbox(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0x01, 0x03, nullptr);
     },
     Cat({{EFI_IFR_CHECKBOX_OP, 14}, Question(0x01), {0x03}})},
    {"CheckboxWithDefaultsIsScoped",
     [](VOID *H, VOID *, VOID *D) {
       // Defaults are nested in the question, so the length byte gets the scope bit and an end
       // opcode follows the copied defaults.
       return HiiOpBufferAddCheckbox(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0, 0, D);
     },
     Cat({{EFI_IFR_CHECKBOX_OP, 0x80 | 14}, Question(0), {0}, kDefaults, {EFI_IFR_END_OP, 2}})},
    {"NumericOfThirtyTwoBits",
     [](VOID *H, VOID *, VOID *) {
       // Size flag 0x02 selects 4-byte limits: 14 + 3 * 4 = 26. The minimum 0x1122334455 keeps
       // only its low 32 bits, 0x22334455.
       return HiiOpBufferAddNumeric(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0, 0x02, 0x1122334455, 0x99AABBCC, 0x10,
                                    nullptr);
     },
     Cat({{EFI_IFR_NUMERIC_OP, 26},
          Question(0),
          {0x02},
          {0x55, 0x44, 0x33, 0x22, 0xCC, 0xBB, 0xAA, 0x99, 0x10, 0, 0, 0}})},
    {"NumericOfEightBitsWithDefaults",
     [](VOID *H, VOID *, VOID *D) {
       // One-byte limits give 14 + 3 = 17, and the maximum 0x1FF is cut to 0xFF.
       return HiiOpBufferAddNumeric(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0, 0x00, 1, 0x1FF, 2, D);
     },
     Cat({{EFI_IFR_NUMERIC_OP, 0x80 | 17}, Question(0), {0x00, 1, 0xFF, 2}, kDefaults, {EFI_IFR_END_OP, 2}})},
    {"NumericOfSixtyFourBits",
     [](VOID *H, VOID *, VOID *) {
       return HiiOpBufferAddNumeric(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0, 0x03, 1, 2, 3, nullptr);
     },
     Cat({{EFI_IFR_NUMERIC_OP, 38},
          Question(0),
          {0x03},
          {1, 0, 0, 0, 0, 0, 0, 0},
          {2, 0, 0, 0, 0, 0, 0, 0},
          {3, 0, 0, 0, 0, 0, 0, 0}})},
    {"TextInputKeepsOnlyTheMultiLineFlag",
     [](VOID *H, VOID *, VOID *) {
       // Of the flags 0xFF only bit 0 is kept, and it is stored after the two lengths although it
       // is passed before them.
       return HiiOpBufferAddTextInput(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0, 0xFF, 4, 40, nullptr);
     },
     Cat({{EFI_IFR_STRING_OP, 16}, Question(0), {4, 40, 0x01}})},
    {"OneOfHasOptionsThenDefaultsThenEnd",
     [](VOID *H, VOID *O, VOID *D) {
       // Size flag 0x01 means 2-byte limits, which a one-of leaves as six zero bytes: 14 + 6 = 20.
       // Question flag 0x80 is accepted here.
       return HiiOpBufferAddOneOf(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0x80, 0x01, O, D);
     },
     Cat({{EFI_IFR_ONE_OF_OP, 0x80 | 20},
          Question(0x80),
          {0x01},
          Bytes(6, 0),
          kOptions,
          kDefaults,
          {EFI_IFR_END_OP, 2}})},
    {"OneOfWithoutDefaults",
     [](VOID *H, VOID *O, VOID *) {
       // The scope bit and the end opcode stay even without defaults, because the options are
       // nested as well.
       return HiiOpBufferAddOneOf(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0, 0x00, O, nullptr);
     },
     Cat({{EFI_IFR_ONE_OF_OP, 0x80 | 17}, Question(0), {0x00}, Bytes(3, 0), kOptions, {EFI_IFR_END_OP, 2}})},
    {"OrderedListDropsTheQuestionType",
     [](VOID *H, VOID *O, VOID *) {
       // The option type is passed but appears nowhere in the expected bytes; only the container
       // count 8 and the flags follow the question.
       return HiiOpBufferAddOrderedList(H, 0x0605, 0x0807, 0x0A09, 0x0201, 0x0403, 0, 0x02, EFI_IFR_TYPE_NUM_SIZE_32, 8,
                                        O, nullptr);
     },
     Cat({{EFI_IFR_ORDERED_LIST_OP, 0x80 | 15}, Question(0), {8, 0x02}, kOptions, {EFI_IFR_END_OP, 2}})},
    {"Text",
     [](VOID *H, VOID *, VOID *) { return HiiOpBufferAddText(H, 0x0201, 0x0403, 0x0605); },
     {EFI_IFR_TEXT_OP, 8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
    {"WholeGuidOpcodeCopiesItsExtension",
     [](VOID *H, VOID *, VOID *) {
       // The header and GUID in Label stay zero, yet the output has the proper ones: those come
       // from the arguments, and only the bytes behind them are copied from Label.
       EFI_IFR_GUID_LABEL Label = {};
       Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
       Label.Number = 0x1234;
       return HiiOpBufferAddGuidOp(H, &kLabelGuid, &Label, sizeof(Label));
     },
     Cat({{EFI_IFR_GUID_OP, 21}, Bytes((const UINT8 *)&kLabelGuid, (const UINT8 *)&kLabelGuid + 16), {0, 0x34, 0x12}})},
};

class IfrCreatorTest : public IfrOpBufferTest, public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(IfrCreatorTest, WritesTheOpcodeBytes)
{
  VOID *Options = NewBuffer();
  HiiOpBufferAddRaw(Options, kOptions.data(), kOptions.size());
  VOID *Defaults = NewBuffer();
  HiiOpBufferAddRaw(Defaults, kDefaults.data(), kDefaults.size());
  VOID *Handle = NewBuffer();
  // Two bytes in front keep the opcode away from offset 0, so a creator that returned the start of
  // the buffer would be caught.
  const UINT8 Marker[] = {0xEE, 0xEE};
  HiiOpBufferAddRaw(Handle, Marker, sizeof(Marker));

  UINT8 *Place = GetParam().Create(Handle, Options, Defaults);
  // Also holds for scoped questions, where options, defaults and the end opcode are added after
  // the opcode was placed.
  EXPECT_EQ(Place, HiiOpBufferData(Handle) + 2) << "the pointer names the opcode itself";
  const Bytes All = Contents(Handle);
  EXPECT_EQ(Bytes(All.begin() + 2, All.end()), GetParam().Expected);
  EXPECT_THAT(Assertions(), IsEmpty());
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Creators, IfrCreatorTest, ::testing::ValuesIn(kCreators),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Assertions are recorded and execution goes on, so one test can collect them all; Seen holds them
// in call order.
TEST_F(IfrOpBufferTest, CreatorsReportArgumentsOutsideTheirRules)
{
  VOID *Handle = NewBuffer();
  VOID *Options = NewBuffer();
  HiiOpBufferAddCheckbox(Handle, 1, 1, 0, 1, 1, 0x02, 0, nullptr);
  // 0x80 would pass for a one-of, 0x40 does not.
  HiiOpBufferAddOneOf(Handle, 1, 1, 0, 1, 1, 0x40, 0, Options, nullptr);
  EXPECT_EQ(HiiOpBufferAddOption(Handle, 1, 0, 8, 0), nullptr);
  // A GUID opcode needs at least 2 + 16 = 18 bytes, so 17 is one too few.
  EXPECT_EQ(HiiOpBufferAddGuidOp(Handle, &kLabelGuid, nullptr, 17), nullptr);
  // Breaks two rules at once, flags and scope, which makes six reports from five calls.
  HiiOpBufferAddSubtitle(Handle, 1, 1, 0x02, 2);
  const std::vector<std::string> Seen = Assertions();
  ASSERT_EQ(Seen.size(), 6U);
  EXPECT_NE(Seen[0].find("(QuestionFlags & (~(0x01 | 0x04 | 0x10))) == 0"), std::string::npos) << Seen[0];
  EXPECT_NE(Seen[1].find("(QuestionFlags & (~(0x01 | 0x04 | 0x10 | 0x80))) == 0"), std::string::npos) << Seen[1];
  EXPECT_NE(Seen[2].find("Type < 0x08"), std::string::npos) << Seen[2];
  EXPECT_NE(Seen[3].find("OpCodeSize >= sizeof (OpCode)"), std::string::npos) << Seen[3];
  EXPECT_NE(Seen[4].find("(Flags & (~(0x01))) == 0"), std::string::npos) << Seen[4];
  EXPECT_NE(Seen[5].find("Scope <= 1"), std::string::npos) << Seen[5];
}

// ---- Form updates ----

TEST_F(IfrOpBufferTest, ContentBetweenTheLabelsIsReplacedAndAgainReplaced)
{
  // The strings package comes first in the list to show that an update carries other package types
  // over unchanged, in their place.
  const Bytes Strings = StringPackage("en-US", {u"x"});
  EFI_HII_HANDLE Handle = AddList({Strings, FormsPackage(SampleForms())});
  ASSERT_NE(Handle, nullptr);
  // One end buffer serves both rounds, so the update must leave the caller's buffers intact.
  VOID *End = NewBuffer();
  AddLabel(End, kEndLabel);

  // The first round replaces one text with two, and the second has to remove exactly those two;
  // leftovers would show up as extra texts.
  for (UINT16 Round : {UINT16(0x60), UINT16(0x70)}) {
    VOID *Start = NewBuffer();
    AddLabel(Start, kStartLabel);
    HiiOpBufferAddText(Start, Round, 0, 0);
    HiiOpBufferAddText(Start, UINT16(Round + 1), 0, 0);
    ASSERT_EQ(HiiReplaceFormSection(Handle, &kFormSetGuid, 1, Start, End), EFI_SUCCESS);
    const Bytes Expected = Join({FormSetBytes(kFormSetGuid), FormBytes(1), LabelBytes(kStartLabel), TextBytes(Round),
                                 TextBytes(UINT16(Round + 1)), LabelBytes(kEndLabel), EndBytes(), FormBytes(2),
                                 LabelBytes(kStartLabel), EndBytes(), EndBytes()});
    EXPECT_THAT(PackagesOf(Handle), ElementsAre(Strings, FormsPackage(Expected)));
  }
}

TEST_F(IfrOpBufferTest, WithoutAnEndLabelContentIsInsertedAfterTheStartLabel)
{
  EFI_HII_HANDLE Handle = AddList({FormsPackage(SampleForms())});
  ASSERT_NE(Handle, nullptr);
  VOID *Start = NewBuffer();
  AddLabel(Start, kStartLabel);
  HiiOpBufferAddText(Start, 0x99, 0, 0);
  // A null form set GUID accepts the form set found here. Form 1 has the same start label and must
  // keep its text 0x51.
  ASSERT_EQ(HiiReplaceFormSection(Handle, nullptr, 2, Start, nullptr), EFI_SUCCESS);
  const Bytes Expected =
      Join({FormSetBytes(kFormSetGuid), FormBytes(1), LabelBytes(kStartLabel), TextBytes(0x51), LabelBytes(kEndLabel),
            EndBytes(), FormBytes(2), LabelBytes(kStartLabel), TextBytes(0x99), EndBytes(), EndBytes()});
  EXPECT_THAT(PackagesOf(Handle), ElementsAre(FormsPackage(Expected)));
}

TEST_F(IfrOpBufferTest, MissingFormSetFormOrLabelLeavesTheListAsItWas)
{
  struct Case {
    const char *What;
    const EFI_GUID *FormSet;
    EFI_FORM_ID Form;
    UINT16 StartLabel;
    UINT16 EndLabel; // 0: none
  };
  // Each row spoils one part of the lookup while the parts before it are valid, so the failure
  // comes from the part named in What.
  const Case kCases[] = {
      {"other form set", &kOtherGuid, 1, kStartLabel, kEndLabel},
      {"no such form", &kFormSetGuid, 3, kStartLabel, kEndLabel},
      {"no such start label", &kFormSetGuid, 1, 0x2000, kEndLabel},
      {"end label not after the start label", &kFormSetGuid, 2, kStartLabel, 0x3000},
  };
  const Bytes Original = FormsPackage(SampleForms());
  // All cases share one list, so a partial update in one of them would be seen by the comparison
  // right after it.
  EFI_HII_HANDLE Handle = AddList({Original});
  ASSERT_NE(Handle, nullptr);
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    VOID *Start = NewBuffer();
    AddLabel(Start, C.StartLabel);
    HiiOpBufferAddText(Start, 0x77, 0, 0);
    VOID *End = nullptr;
    if (C.EndLabel != 0) {
      End = NewBuffer();
      AddLabel(End, C.EndLabel);
    }
    EXPECT_EQ(HiiReplaceFormSection(Handle, C.FormSet, C.Form, Start, End), EFI_NOT_FOUND);
    EXPECT_THAT(PackagesOf(Handle), ElementsAre(Original));
  }
}

// Every forms package holding the anchor is updated: the new list has room for each
// insertion, however large.
TEST_F(IfrOpBufferTest, EveryFormsPackageWithTheAnchorGetsTheContent)
{
  const Bytes Forms = Join({FormSetBytes(kFormSetGuid), FormBytes(1), LabelBytes(kStartLabel), EndBytes(), EndBytes()});
  EFI_HII_HANDLE Handle = AddList({FormsPackage(Forms), FormsPackage(Forms), FormsPackage(Forms)});
  ASSERT_NE(Handle, nullptr);
  VOID *Start = NewBuffer();
  AddLabel(Start, kStartLabel);
  std::vector<Bytes> Texts;
  // 400 texts of 8 bytes add 3200 bytes to each package and 9600 to the list, and also push Start
  // well past its first 512 bytes.
  for (UINT16 Prompt = 0; Prompt < 400; Prompt++) {
    HiiOpBufferAddText(Start, Prompt, 0, 0);
    Texts.push_back(TextBytes(Prompt));
  }
  ASSERT_EQ(HiiReplaceFormSection(Handle, &kFormSetGuid, 1, Start, nullptr), EFI_SUCCESS);
  const Bytes Updated = FormsPackage(
      Join({FormSetBytes(kFormSetGuid), FormBytes(1), LabelBytes(kStartLabel), Join(Texts), EndBytes(), EndBytes()}));
  EXPECT_THAT(PackagesOf(Handle), ElementsAre(Updated, Updated, Updated));
}

TEST_F(IfrOpBufferTest, OpcodeRunningPastItsPackageEndsTheSearch)
{
  // A zero-length opcode before the label: the walk stops instead of spinning on it.
  const Bytes Broken = Join({FormSetBytes(kFormSetGuid), FormBytes(1), {0x5F, 0x00}, LabelBytes(kStartLabel)});
  // The list is accepted although its opcodes are broken, so it is the form update that has to
  // cope with them.
  EFI_HII_HANDLE Handle = AddList({FormsPackage(Broken)});
  ASSERT_NE(Handle, nullptr);
  VOID *Start = NewBuffer();
  AddLabel(Start, kStartLabel);
  // The label behind the broken opcode is the right one in the right form, so EFI_NOT_FOUND shows
  // that the walk ended before reaching it.
  EXPECT_EQ(HiiReplaceFormSection(Handle, &kFormSetGuid, 1, Start, nullptr), EFI_NOT_FOUND);
}

} // namespace
} // namespace Host::Test
