// The form builder: each opcode against its layout in the IFR header, the same bytes as
// the HII library's creators where both make one, scopes and the package framing.
#include "FirmwareTest.h"
#include "FormBuilder.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"

#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using FormBuilder::FormBuilderError;
using FormBuilder::FormPackage;
using FormBuilder::Question;
using Bytes = FormBuilder::Bytes;

// Checks the builder's bytes against two references: the packed structures of the IFR header,
// filled in by hand, and the opcodes the HII library's creators put in a buffer. The layout table
// pairs a builder call with its expected bytes, which the small helpers below assemble. Two
// further tests cover the package framing and the input the builder refuses. The last fixture sets
// up the HII services, owns the library's buffers and releases them before it clears the library
// globals.
constexpr EFI_GUID kGuidA = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}};
constexpr EFI_GUID kGuidB = {0xA1B2C3D4, 0xE5F6, 0x0718, {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90}};
// Each field has a different value, so two fields written in each other's place change the bytes.
constexpr Question kQuestion = {0x1234, 0x0005, 0x0010, 0x0021, 0x0022, EFI_IFR_FLAG_CALLBACK};

// Copies the first Size bytes of Value as they lie in memory, so the result has the host's byte
// order and matches the builder on a little-endian host. A smaller Size cuts a structure off
// before a variable tail or an unused part of a union; it must not exceed sizeof(T).
template <typename T> Bytes Raw(const T &Value, size_t Size = sizeof(T))
{
  const auto *Data = reinterpret_cast<const UINT8 *>(&Value);
  return Bytes(Data, Data + Size);
}

Bytes Cat(std::initializer_list<Bytes> Parts)
{
  Bytes All;
  for (const Bytes &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

// Length counts the two header bytes too. The field has seven bits, so a length above 127 would
// wrap here; an expected opcode must stay within that.
EFI_IFR_OP_HEADER Header(UINT8 OpCode, size_t Length, bool Scope = false)
{
  EFI_IFR_OP_HEADER H = {};
  H.OpCode = OpCode;
  H.Length = Length & 0x7F;
  H.Scope = Scope ? 1 : 0;
  return H;
}

// Prompt and Help sit in a nested statement header ahead of the id. VarStoreInfo is a union of an
// offset and a string id, both 16 bits, so setting VarOffset covers either use.
EFI_IFR_QUESTION_HEADER QuestionHeader(const Question &Q)
{
  EFI_IFR_QUESTION_HEADER H = {};
  H.Header.Prompt = Q.Prompt;
  H.Header.Help = Q.Help;
  H.QuestionId = Q.Id;
  H.VarStoreId = Q.VarStore;
  H.VarStoreInfo.VarOffset = Q.Offset;
  H.Flags = Q.Flags;
  return H;
}

// Expected is a function rather than stored bytes, so that the global GUIDs it uses are read when
// the test runs and not during static initialization.
struct LayoutCase {
  const char *Name;
  std::function<void(FormPackage &)> Build;
  std::function<Bytes()> Expected;
};

const LayoutCase kLayoutCases[] = {
    {"FormSetWithTwoClasses",
     [](FormPackage &F) {
       F.FormSet(kGuidA, 2, 3, {kGuidB, gEfiHiiPlatformSetupFormsetGuid});
     },
     [] {
       EFI_IFR_FORM_SET Op = {};
       // The fixed part is 23 bytes and the two class GUIDs add 32, giving a length of 55.
       Op.Header = Header(EFI_IFR_FORM_SET_OP, sizeof(Op) + 32, true);
       Op.Guid = kGuidA;
       Op.FormSetTitle = 2;
       Op.Help = 3;
       // The number of class GUIDs, kept in the low two bits.
       Op.Flags = 2;
       return Cat({Raw(Op), Raw(kGuidB), Raw(gEfiHiiPlatformSetupFormsetGuid)});
     }},
    {"DefaultStore", [](FormPackage &F) { F.DefaultStore(7, EFI_HII_DEFAULT_CLASS_MANUFACTURING); },
     [] {
       EFI_IFR_DEFAULTSTORE Op = {Header(EFI_IFR_DEFAULTSTORE_OP, sizeof(EFI_IFR_DEFAULTSTORE)), 7, 1};
       return Raw(Op);
     }},
    {"BufferVarStore", [](FormPackage &F) { F.VarStore(0x1000, kGuidA, 3576, "BmmData"); },
     [] {
       EFI_IFR_VARSTORE Op = {};
       // The structure declares only the first character of Name, so the length is counted from
       // the offset of Name: 22 bytes, plus seven letters and the terminating null, makes 30.
       Op.Header = Header(EFI_IFR_VARSTORE_OP, OFFSET_OF(EFI_IFR_VARSTORE, Name) + 8);
       Op.Guid = kGuidA;
       Op.VarStoreId = 0x1000;
       Op.Size = 3576;
       return Cat({Raw(Op, OFFSET_OF(EFI_IFR_VARSTORE, Name)), Bytes{'B', 'm', 'm', 'D', 'a', 't', 'a', 0}});
     }},
    {"EfiVarStore", [](FormPackage &F) { F.VarStoreEfi(1, kGuidB, 3, 4, "DtAcpiPref"); },
     [] {
       EFI_IFR_VARSTORE_EFI Op = {};
       // Here the fixed part is 26 bytes and the name takes 11 with its null, 37 in all. Unlike in
       // the buffer store, the store id comes before the GUID.
       Op.Header = Header(EFI_IFR_VARSTORE_EFI_OP, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name) + 11);
       Op.VarStoreId = 1;
       Op.Guid = kGuidB;
       Op.Attributes = 3;
       Op.Size = 4;
       return Cat({Raw(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name)),
                   Bytes{'D', 't', 'A', 'c', 'p', 'i', 'P', 'r', 'e', 'f', 0}});
     }},
    {"Form", [](FormPackage &F) { F.Form(0x1000, 4); },
     [] {
       return Raw(EFI_IFR_FORM{Header(EFI_IFR_FORM_OP, sizeof(EFI_IFR_FORM), true), 0x1000, 4});
     }},
    {"ScopedSubtitle", [](FormPackage &F) { F.Subtitle(5, 6, EFI_IFR_FLAGS_HORIZONTAL, true); },
     [] {
       return Raw(EFI_IFR_SUBTITLE{Header(EFI_IFR_SUBTITLE_OP, sizeof(EFI_IFR_SUBTITLE), true), {5, 6}, 1});
     }},
    {"Text", [](FormPackage &F) { F.Text(5, 6, 7); },
     [] {
       return Raw(EFI_IFR_TEXT{Header(EFI_IFR_TEXT_OP, sizeof(EFI_IFR_TEXT)), {5, 6}, 7});
     }},
    {"ResetButton", [](FormPackage &F) { F.ResetButton(5, 6, 1); },
     [] {
       return Raw(EFI_IFR_RESET_BUTTON{Header(EFI_IFR_RESET_BUTTON_OP, sizeof(EFI_IFR_RESET_BUTTON)), {5, 6}, 1});
     }},
    {"Password", [](FormPackage &F) { F.Password(kQuestion, 6, 0x140, true); },
     [] {
       // The maximum of 0x140 does not fit in one byte, so this case also shows that password
       // sizes are 16 bits wide, where those of a string question are 8.
       EFI_IFR_PASSWORD Op = {Header(EFI_IFR_PASSWORD_OP, sizeof(EFI_IFR_PASSWORD), true), QuestionHeader(kQuestion), 6,
                              0x140};
       return Raw(Op);
     }},
    {"Date", [](FormPackage &F) { F.Date(kQuestion, QF_DATE_STORAGE_TIME); },
     [] {
       return Raw(EFI_IFR_DATE{Header(EFI_IFR_DATE_OP, sizeof(EFI_IFR_DATE)), QuestionHeader(kQuestion), 0x10});
     }},
    {"Time", [](FormPackage &F) { F.Time(kQuestion, QF_TIME_SECOND_SUPPRESS, true); },
     [] {
       return Raw(EFI_IFR_TIME{Header(EFI_IFR_TIME_OP, sizeof(EFI_IFR_TIME), true), QuestionHeader(kQuestion), 4});
     }},
    {"Ref2", [](FormPackage &F) { F.Ref2(kQuestion, 0x2000, 0x77); },
     [] {
       // The REF variants share one opcode number, and only the header's length tells them apart:
       // 15 bytes for the plain REF, 17 with a question, 33 with a form set and 35 with a device
       // path.
       return Raw(EFI_IFR_REF2{Header(EFI_IFR_REF_OP, sizeof(EFI_IFR_REF2)), QuestionHeader(kQuestion), 0x2000, 0x77});
     }},
    {"Ref3", [](FormPackage &F) { F.Ref3(kQuestion, 0x2000, 0x77, kGuidB); },
     [] {
       return Raw(
           EFI_IFR_REF3{Header(EFI_IFR_REF_OP, sizeof(EFI_IFR_REF3)), QuestionHeader(kQuestion), 0x2000, 0x77, kGuidB});
     }},
    {"Ref4", [](FormPackage &F) { F.Ref4(kQuestion, 0x2000, 0, kGuidB, 9); },
     [] {
       return Raw(
           EFI_IFR_REF4{Header(EFI_IFR_REF_OP, sizeof(EFI_IFR_REF4)), QuestionHeader(kQuestion), 0x2000, 0, kGuidB, 9});
     }},
    {"DefaultOfTwoBytes", [](FormPackage &F) { F.Default(1, EFI_IFR_TYPE_NUM_SIZE_16, 0xBEEF); },
     [] {
       EFI_IFR_DEFAULT Op = {};
       // Value is a union, and only the bytes its type uses are written. It starts at offset 5, so
       // a 16-bit default is 7 bytes long.
       Op.Header = Header(EFI_IFR_DEFAULT_OP, OFFSET_OF(EFI_IFR_DEFAULT, Value) + 2);
       Op.DefaultId = 1;
       Op.Type = EFI_IFR_TYPE_NUM_SIZE_16;
       Op.Value.u16 = 0xBEEF;
       return Raw(Op, OFFSET_OF(EFI_IFR_DEFAULT, Value) + 2);
     }},
    {"DefaultDate", [](FormPackage &F) { F.Default(0, EFI_IFR_TYPE_DATE, 0x0C1F07E8); },
     [] {
       EFI_IFR_DEFAULT Op = {};
       Op.Header = Header(EFI_IFR_DEFAULT_OP, OFFSET_OF(EFI_IFR_DEFAULT, Value) + 4);
       Op.Type = EFI_IFR_TYPE_DATE;
       // The builder takes the date as one integer, lowest byte first: 0x07E8 is 2024, then 0x1F
       // is 31 and 0x0C is 12.
       Op.Value.date = {2024, 31, 12};
       return Raw(Op, OFFSET_OF(EFI_IFR_DEFAULT, Value) + 4);
     }},
    {"Banner", [](FormPackage &F) { F.Banner(0x30, 2, EFI_IFR_BANNER_ALIGN_RIGHT); },
     [] {
       // Label-extension opcodes are GUID opcodes under a shared GUID; the byte after the GUID
       // says which one it is.
       EFI_IFR_GUID_BANNER Op = {Header(EFI_IFR_GUID_OP, sizeof(EFI_IFR_GUID_BANNER)),
                                 gIfrLabelExtensionGuid,
                                 EFI_IFR_EXTEND_OP_BANNER,
                                 0x30,
                                 2,
                                 2};
       return Raw(Op);
     }},
    {"Class", [](FormPackage &F) { F.Class(2); },
     [] {
       EFI_IFR_GUID_CLASS Op = {Header(EFI_IFR_GUID_OP, sizeof(EFI_IFR_GUID_CLASS)), gIfrLabelExtensionGuid, 4, 2};
       return Raw(Op);
     }},
    {"Conditions",
     [](FormPackage &F) { F.SuppressIf().True().End().GrayOutIf().False().End().DisableIf().True().End().ModalTag(); },
     [] {
       const Bytes End = Raw(EFI_IFR_END{Header(EFI_IFR_END_OP, 2)});
       // A condition is a bare two-byte header with the scope bit set, followed by its expression
       // and an End. The modal tag opens no scope, so no End follows it.
       return Cat({Raw(Header(EFI_IFR_SUPPRESS_IF_OP, 2, true)), Raw(Header(EFI_IFR_TRUE_OP, 2)), End,
                   Raw(Header(EFI_IFR_GRAY_OUT_IF_OP, 2, true)), Raw(Header(EFI_IFR_FALSE_OP, 2)), End,
                   Raw(Header(EFI_IFR_DISABLE_IF_OP, 2, true)), Raw(Header(EFI_IFR_TRUE_OP, 2)), End,
                   Raw(EFI_IFR_MODAL_TAG{Header(EFI_IFR_MODAL_TAG_OP, 2)})});
     }},
    {"Checks",
     [](FormPackage &F) {
       F.NoSubmitIf(0x40).True().End().InconsistentIf(0x41).False().End().WarningIf(0x42, 3).True().End();
     },
     [] {
       const Bytes End = Raw(Header(EFI_IFR_END_OP, 2));
       // The string id brings the first two checks to 4 bytes, and the timeout byte brings the
       // warning to 5.
       return Cat({Raw(EFI_IFR_NO_SUBMIT_IF{Header(EFI_IFR_NO_SUBMIT_IF_OP, 4, true), 0x40}),
                   Raw(Header(EFI_IFR_TRUE_OP, 2)), End,
                   Raw(EFI_IFR_INCONSISTENT_IF{Header(EFI_IFR_INCONSISTENT_IF_OP, 4, true), 0x41}),
                   Raw(Header(EFI_IFR_FALSE_OP, 2)), End,
                   Raw(EFI_IFR_WARNING_IF{Header(EFI_IFR_WARNING_IF_OP, 5, true), 0x42, 3}),
                   Raw(Header(EFI_IFR_TRUE_OP, 2)), End});
     }},
    {"Expressions",
     [](FormPackage &F) {
       // The operators carry no operands of their own: they are two-byte opcodes that come after
       // the expressions they work on. The values have distinct bytes, such as 0x01020304, so a
       // wrong byte order would show.
       F.EqIdVal(0x10, 0x0102).EqIdId(0x10, 0x11).And().QuestionRef1(0x12).Or().Not().Uint8(0xAB).Uint16(0xABCD);
       F.Uint32(0x01020304).Uint64(0x0102030405060708ULL).EqIdValList(0x13, {1, 2, 3});
     },
     [] {
       // The structure has room for one value, so the first of the three goes here and the others
       // into Rest. The length is 6 bytes up to the list plus 3 * 2 for the values, 12 in all.
       EFI_IFR_EQ_ID_VAL_LIST List = {Header(EFI_IFR_EQ_ID_VAL_LIST_OP, 12), 0x13, 3, {1}};
       const UINT16 Rest[2] = {2, 3};
       return Cat({Raw(EFI_IFR_EQ_ID_VAL{Header(EFI_IFR_EQ_ID_VAL_OP, 6), 0x10, 0x0102}),
                   Raw(EFI_IFR_EQ_ID_ID{Header(EFI_IFR_EQ_ID_ID_OP, 6), 0x10, 0x11}), Raw(Header(EFI_IFR_AND_OP, 2)),
                   Raw(EFI_IFR_QUESTION_REF1{Header(EFI_IFR_QUESTION_REF1_OP, 4), 0x12}), Raw(Header(EFI_IFR_OR_OP, 2)),
                   Raw(Header(EFI_IFR_NOT_OP, 2)), Raw(EFI_IFR_UINT8{Header(EFI_IFR_UINT8_OP, 3), 0xAB}),
                   Raw(EFI_IFR_UINT16{Header(EFI_IFR_UINT16_OP, 4), 0xABCD}),
                   Raw(EFI_IFR_UINT32{Header(EFI_IFR_UINT32_OP, 6), 0x01020304}),
                   Raw(EFI_IFR_UINT64{Header(EFI_IFR_UINT64_OP, 10), 0x0102030405060708ULL}),
                   Raw(List, OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ValueList) + 2), Raw(Rest)});
     }},
    {"Refresh", [](FormPackage &F) { F.Refresh(5); },
     [] {
       return Raw(EFI_IFR_REFRESH{Header(EFI_IFR_REFRESH_OP, 3), 5});
     }},
};

// Each case gets a fresh package, so no bytes carry over. The comparison uses OpCodes() because
// cases such as Form leave their scope open, which Package() would refuse.
TEST(FormBuilderLayoutTest, EachOpcodeHasItsLayout)
{
  for (const LayoutCase &Case : kLayoutCases) {
    SCOPED_TRACE(Case.Name);
    FormPackage F;
    Case.Build(F);
    EXPECT_EQ(F.OpCodes(), Case.Expected());
  }
}

TEST(FormBuilderLayoutTest, PackageAndArrayFrameTheOpcodes)
{
  FormPackage F;
  F.FormSet(kGuidA, 1, 2).End();
  const Bytes Package = F.Package();
  // 4 bytes of package header, 23 of form set and 2 of End make 29.
  ASSERT_EQ(Package.size(), 4 + sizeof(EFI_IFR_FORM_SET) + 2);
  EFI_HII_PACKAGE_HEADER Header = {};
  std::memcpy(&Header, Package.data(), sizeof(Header));
  EXPECT_EQ(Header.Length, Package.size());
  EXPECT_EQ(Header.Type, EFI_HII_PACKAGE_FORMS);
  EXPECT_TRUE(std::equal(F.OpCodes().begin(), F.OpCodes().end(), Package.begin() + 4));

  const Bytes Array = F.PackageArray();
  UINT32 Length = 0;
  std::memcpy(&Length, Array.data(), 4);
  // The array's length includes its own four bytes, so a package of 29 bytes gives 33.
  EXPECT_EQ(Length, Package.size() + 4);
  EXPECT_TRUE(std::equal(Package.begin(), Package.end(), Array.begin() + 4));
}

TEST(FormBuilderLayoutTest, ScopesMustBalanceAndValuesFitTheirOpcode)
{
  FormPackage Open;
  // Two scopes are opened and one is closed, so Package() finds one still open.
  Open.FormSet(kGuidA, 1, 2).Form(1, 1).End();
  EXPECT_THROW(Open.Package(), FormBuilderError);
  FormPackage Extra;
  // An End() without a scope throws at once, without waiting for Package().
  EXPECT_THROW(Extra.End(), FormBuilderError);
  FormPackage Bad;
  // A buffer value cannot be given as the integer that Option takes.
  EXPECT_THROW(Bad.Option(1, 0, EFI_IFR_TYPE_BUFFER, 0), FormBuilderError);
  // The last letter is two UTF-8 bytes outside ASCII, which a store name may not contain.
  EXPECT_THROW(Bad.VarStore(1, kGuidA, 4, "Caf\xC3\xA9"), FormBuilderError);
  // Four GUIDs would still fit the opcode's length, at 23 + 64 = 87 bytes, but the two-bit count
  // stops at three.
  EXPECT_THROW(Bad.FormSet(kGuidA, 1, 2, {kGuidA, kGuidA, kGuidA, kGuidA}), FormBuilderError);
  // 22 bytes, 120 letters and the null make 143, more than the 127 a header can hold.
  EXPECT_THROW(Bad.VarStore(1, kGuidA, 4, std::string(120, 'n')), FormBuilderError);
  // A refused call must leave nothing behind: the checks come before the first byte is appended,
  // so the package is still empty after four failures.
  EXPECT_TRUE(Bad.OpCodes().empty());
}

// The HII library's creators, run in the firmware, make the same bytes.
class FormBuilderCreatorsTest : public FirmwareTest {
protected:
  // Members are constructed before the body runs, so both services exist when the library is set
  // up.
  FormBuilderCreatorsTest() : Database_(B()), Routing_(B())
  {
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
  }
  // The buffers go first, while the services are still there. The globals are cleared in the body
  // because the members are destroyed only after it, and no pointer to them should outlive this
  // test.
  ~FormBuilderCreatorsTest() override
  {
    for (VOID *Handle : Buffers_) {
      HiiOpBufferDelete(Handle);
    }
    gHiiStringProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
  }

  // The fixture owns the buffer and deletes it in its destructor, so a test must not delete the
  // handle itself.
  VOID *NewBuffer()
  {
    VOID *Handle = HiiOpBufferNew();
    EXPECT_NE(Handle, nullptr);
    Buffers_.push_back(Handle);
    return Handle;
  }

  // Copies only the bytes in use, not the buffer's whole capacity, so the result can be compared
  // directly with OpCodes().
  static Bytes Contents(VOID *Handle)
  {
    const UINT8 *Data = HiiOpBufferData(Handle);
    return Bytes(Data, Data + HiiOpBufferUsed(Handle));
  }

  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  std::vector<VOID *> Buffers_;
};

TEST_F(FormBuilderCreatorsTest, QuestionsAndStatementsMatchTheLibraryCreators)
{
  const Question Q = {0x1201, 0x1000, 0x0024, 0x31, 0x32, EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED};

  // The library takes nested opcodes from a separate buffer and closes the scope itself; the
  // builder writes them inline and needs an explicit End(). This buffer serves both the one-of and
  // the ordered list.
  VOID *Options = NewBuffer();
  HiiOpBufferAddOption(Options, 0x40, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 0x0102);
  HiiOpBufferAddOption(Options, 0x41, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x0304);
  // This holds an option opcode although it is passed as the defaults, so the builder side of that
  // case calls Option() too, not Default().
  VOID *Defaults = NewBuffer();
  HiiOpBufferAddOption(Defaults, 0x42, 0, EFI_IFR_TYPE_NUM_SIZE_32, 7);

  struct Case {
    const char *Name;
    std::function<void(VOID *)> Library;
    std::function<void(FormPackage &)> Builder;
  };
  // The lambdas capture by reference, so they must run while Q and the two buffers are in scope,
  // as the loop below does.
  const Case Cases[] = {
      {"Checkbox",
       [&](VOID *H) { HiiOpBufferAddCheckbox(H, Q.Id, Q.VarStore, Q.Offset, Q.Prompt, Q.Help, Q.Flags, 1, nullptr); },
       [&](FormPackage &F) { F.Checkbox(Q, 1); }},
      {"CheckboxWithDefaults",
       [&](VOID *H) { HiiOpBufferAddCheckbox(H, Q.Id, Q.VarStore, Q.Offset, Q.Prompt, Q.Help, Q.Flags, 0, Defaults); },
       [&](FormPackage &F) { F.Checkbox(Q, 0, true).Option(0x42, 0, EFI_IFR_TYPE_NUM_SIZE_32, 7).End(); }},
      {"NumericOfFourBytes",
       [&](VOID *H) {
         // A maximum of 0xFFFF0000 needs all 32 bits, so a limit cut to 16 bits would show.
         HiiOpBufferAddNumeric(H, Q.Id, Q.VarStore, Q.Offset, Q.Prompt, Q.Help, Q.Flags,
                               EFI_IFR_NUMERIC_SIZE_4 | EFI_IFR_DISPLAY_UINT_DEC, 1, 0xFFFF0000, 2, nullptr);
       },
       [&](FormPackage &F) { F.Numeric(Q, EFI_IFR_NUMERIC_SIZE_4 | EFI_IFR_DISPLAY_UINT_DEC, 1, 0xFFFF0000, 2); }},
      {"NumericOfOneByte",
       [&](VOID *H) {
         // The size bits of 0x10 are zero, which means one byte. Minimum, maximum and step then
         // take 3 bytes instead of the 12 of the previous case.
         HiiOpBufferAddNumeric(H, Q.Id, Q.VarStore, Q.Offset, Q.Prompt, Q.Help, 0, 0x10, 0, 7, 0, nullptr);
       },
       [&](FormPackage &F) {
         F.Numeric({Q.Id, Q.VarStore, Q.Offset, Q.Prompt, Q.Help, 0}, 0x10, 0, 7, 0);
       }},
      {"OneOfWithOptions",
       [&](VOID *H) {
         HiiOpBufferAddOneOf(H, Q.Id, Q.VarStore, Q.Offset, Q.Prompt, Q.Help, Q.Flags, EFI_IFR_NUMERIC_SIZE_2, Options,
                             nullptr);
       },
       [&](FormPackage &F) {
         F.OneOf(Q, EFI_IFR_NUMERIC_SIZE_2)
             .Option(0x40, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 0x0102)
             .Option(0x41, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x0304)
             .End();
       }},
      {"OrderedList",
       [&](VOID *H) {
         // The library is told the value type separately. The builder has no such parameter, as
         // the type is written only in the options.
         HiiOpBufferAddOrderedList(H, Q.Id, Q.VarStore, Q.Offset, Q.Prompt, Q.Help, Q.Flags, 0,
                                   EFI_IFR_TYPE_NUM_SIZE_16, 100, Options, nullptr);
       },
       [&](FormPackage &F) {
         F.OrderedList(Q, 100)
             .Option(0x40, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 0x0102)
             .Option(0x41, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x0304)
             .End();
       }},
      {"String",
       [&](VOID *H) {
         // The library takes the string flags before the two sizes, the builder after them.
         HiiOpBufferAddTextInput(H, Q.Id, Q.VarStore, Q.Offset, Q.Prompt, Q.Help, Q.Flags, EFI_IFR_STRING_MULTI_LINE, 2,
                                 40, nullptr);
       },
       [&](FormPackage &F) { F.String(Q, 2, 40, EFI_IFR_STRING_MULTI_LINE); }},
      {"Action", [&](VOID *H) { HiiOpBufferAddAction(H, 0x110B, 0x50, 0x51, EFI_IFR_FLAG_CALLBACK, 0x52); },
       [&](FormPackage &F) {
         // An action has no storage here, so the store id and offset are zero; the library call
         // has no parameters for them.
         F.Action({0x110B, 0, 0, 0x50, 0x51, EFI_IFR_FLAG_CALLBACK}, 0x52);
       }},
      {"Ref", [&](VOID *H) { HiiOpBufferAddGoto(H, 0x1003, 0x60, 0x61, EFI_IFR_FLAG_CALLBACK, 0x1003); },
       [&](FormPackage &F) {
         F.Ref({0x1003, 0, 0, 0x60, 0x61, EFI_IFR_FLAG_CALLBACK}, 0x1003);
       }},
      {"CrossRefWithDevicePath",
       [&](VOID *H) { HiiOpBufferAddCrossGoto(H, 0x1000, 0x60, 0x61, 0, 0x2000, 0x12, &kGuidB, 0x62); },
       [&](FormPackage &F) {
         // The library has one call for the longer references and chooses the variant from its
         // arguments: a device path string gives the REF4 form, and a zero there with a form set
         // GUID, as in the next case, gives REF3.
         F.Ref4({0x2000, 0, 0, 0x60, 0x61, 0}, 0x1000, 0x12, kGuidB, 0x62);
       }},
      {"CrossRefToAFormSet", [&](VOID *H) { HiiOpBufferAddCrossGoto(H, 0x1000, 0x60, 0x61, 0, 0x2000, 0, &kGuidB, 0); },
       [&](FormPackage &F) {
         F.Ref3({0x2000, 0, 0, 0x60, 0x61, 0}, 0x1000, 0, kGuidB);
       }},
      {"Subtitle", [&](VOID *H) { HiiOpBufferAddSubtitle(H, 0x70, 0x71, 0, 1); },
       [&](FormPackage &F) { F.Subtitle(0x70, 0x71, 0, true); }},
      {"Text", [&](VOID *H) { HiiOpBufferAddText(H, 0x70, 0x71, 0x72); },
       [&](FormPackage &F) { F.Text(0x70, 0x71, 0x72); }},
      {"Label",
       [&](VOID *H) {
         // With no source opcode given, the call supplies the header and GUID and returns a
         // pointer into the buffer. The two remaining fields are filled in through it before
         // anything else is appended.
         auto *Label = (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(H, &gIfrLabelExtensionGuid, nullptr,
                                                                  sizeof(EFI_IFR_GUID_LABEL));
         Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
         Label->Number = 0xFFFF;
       },
       [&](FormPackage &F) { F.Label(0xFFFF); }},
  };
  // Both sides start empty for each case. Opcodes are compared without a package header, since the
  // library buffer has none and the subtitle case leaves its scope open.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    VOID *Handle = NewBuffer();
    C.Library(Handle);
    FormPackage F;
    C.Builder(F);
    EXPECT_EQ(F.OpCodes(), Contents(Handle));
  }
}

} // namespace
} // namespace Host::Test
