// The board's form browser against a double of the display engine that records every
// PresentForm and answers from a table: the records field by field, values reaching
// their stores (a buffer store through configuration routing, an EFI store as a
// variable), saving, discarding, failed saves, conditions, finding the form set, and
// packages that do not parse.
#include "FormBrowser.h"

#include "Faults.h"
#include "FormBuilder.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "IfrFormSet.h"
#include "PresentationDouble.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowserExtras.h>
#include <Protocol/FormPresentation.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using FormBuilder::FormPackage;
using FormBuilder::Question;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<UINT8>;

// The probe GUIDs differ only in their first field, and there by one, so a comparison that skipped
// it would take one set for another.
constexpr EFI_GUID kProbeSet = {0x5C0A3E11, 0x77B2, 0x4C6D, {0x8E, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
constexpr EFI_GUID kProbeClass = {0x5C0A3E12, 0x77B2, 0x4C6D, {0x8E, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
constexpr EFI_GUID kOtherSet = {0x5C0A3E13, 0x77B2, 0x4C6D, {0x8E, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
constexpr EFI_GUID kDtAcpiPref = {0x2B7A240D, 0xD5AD, 0x4FD6, {0xBE, 0x1C, 0xDF, 0xA4, 0x41, 0x5F, 0x55, 0x26}};
constexpr EFI_VARSTORE_ID kBufferStore = 1;
constexpr EFI_VARSTORE_ID kEfiStore = 2;
// This is 0x40, the width that the browser's request for the whole store has to show.
constexpr UINT16 kBufferSize = 64;

// Question ids of the probe set.
enum : EFI_QUESTION_ID {
  // The ids count up from 0x10, so kQAction is 0x1E. The offsets noted here must agree with
  // ProbePackage, since tests write values straight into the driver's block at these places.
  kQFlag = 0x10, // checkbox, buffer offset 0
  kQByte,        // one-of, offset 1
  kQWord,        // numeric 2 bytes, offset 2
  kQDword,       // numeric 4 bytes, offset 4
  kQQword,       // numeric 8 bytes, offset 8
  kQDate,        // offset 16
  kQTime,        // offset 20
  kQName,        // string of 8 characters, offset 24
  kQOrder,       // ordered list of 3 bytes, offset 40
  kQHidden,      // numeric, suppressed while the flag is set
  kQGrey,        // numeric, greyed while the flag is set
  kQReadOnly,    // read-only numeric
  kQEfiByte,     // one-of on the EFI store
  kQLoose,       // no-storage numeric
  kQAction,
};

// Derives both string ids from the question id, so question 0x12 gets 0x12 and 0x112 and no two
// probe questions share a string.
Question Q(EFI_QUESTION_ID Id, EFI_VARSTORE_ID Store, UINT16 Offset, UINT8 Flags = 0)
{
  return {Id, Store, Offset, EFI_STRING_ID(Id), EFI_STRING_ID(Id + 0x100), Flags};
}

// Every question type on a buffer store, an EFI store, a no-storage question, and
// conditions over the checkbox.
Bytes ProbePackage()
{
  FormPackage F;
  // The calls stand in display order and each End closes the innermost open scope: after the first
  // two options one End closes the one-of and the next the subtitle around it. The buffer
  // questions do not overlap: the name fills bytes 24 to 39, the ordered list 40 to 42, and the
  // single-byte numbers follow at 44, 45 and 46.
  F.FormSet(kProbeSet, 2, 3, {kProbeClass})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .VarStore(kBufferStore, kProbeSet, kBufferSize, "ProbeData")
      .VarStoreEfi(kEfiStore, kProbeSet, 3, 4, "ProbeVar")
      .Banner(0x30, 1, EFI_IFR_BANNER_ALIGN_LEFT)
      .Class(1)
      .Form(0x1000, 4)
      .Subtitle(5, 0, 0, true)
      .Checkbox(Q(kQFlag, kBufferStore, 0), 0)
      .OneOf(Q(kQByte, kBufferStore, 1), EFI_IFR_NUMERIC_SIZE_1)
      .Option(0x40, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(0x41, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 7)
      .End()
      .End()
      .Numeric(Q(kQWord, kBufferStore, 2), EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1)
      .Numeric(Q(kQDword, kBufferStore, 4), EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFFFFFF, 1)
      .Numeric(Q(kQQword, kBufferStore, 8), EFI_IFR_NUMERIC_SIZE_8, 0, ~0ULL, 1)
      .Date(Q(kQDate, kBufferStore, 16), 0)
      .Time(Q(kQTime, kBufferStore, 20), 0)
      .String(Q(kQName, kBufferStore, 24), 0, 8)
      .OrderedList(Q(kQOrder, kBufferStore, 40), 3)
      .Option(0x50, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .Option(0x51, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2)
      .Option(0x52, 0, EFI_IFR_TYPE_NUM_SIZE_8, 3)
      .End()
      .SuppressIf()
      .EqIdVal(kQFlag, 1)
      .Numeric(Q(kQHidden, kBufferStore, 44), 0, 0, 9, 1)
      .End()
      .GrayOutIf()
      .EqIdVal(kQFlag, 1)
      .Numeric(Q(kQGrey, kBufferStore, 45), 0, 0, 9, 1)
      .End()
      .Numeric(Q(kQReadOnly, kBufferStore, 46, EFI_IFR_FLAG_READ_ONLY), 0, 0, 9, 1)
      .OneOf(Q(kQEfiByte, kEfiStore, 0, EFI_IFR_FLAG_RESET_REQUIRED), EFI_IFR_NUMERIC_SIZE_1)
      .Option(0x60, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(0x61, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .End()
      .Numeric(Q(kQLoose, 0, 0), EFI_IFR_NUMERIC_SIZE_2, 0, 100, 1, true)
      .Default(0, EFI_IFR_TYPE_NUM_SIZE_16, 42)
      .Default(1, EFI_IFR_TYPE_NUM_SIZE_16, 43)
      .End()
      .Action(Q(kQAction, 0, 0, EFI_IFR_FLAG_CALLBACK), 0x70)
      .Label(0x1000)
      .End()
      .End();
  return F.Package();
}

// The device-tree / ACPI preference form as the Leafmount driver publishes it.
Bytes DtAcpiPackage()
{
  FormPackage F;
  // The store is 4 bytes wide and the question uses only the first, so choosing 1 has to save 1,
  // 0, 0, 0. The class GUID is the one SendForm looks for when it is given no GUID.
  F.FormSet(kDtAcpiPref, 2, 3, {gEfiHiiPlatformSetupFormsetGuid})
      .DefaultStore(0, 0)
      .DefaultStore(0, 1)
      .VarStoreEfi(1, kDtAcpiPref, 3, 4, "DtAcpiPref")
      .Form(0x1000, 4)
      .OneOf({1, 1, 0, 6, 7, EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED},
             EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 1, 0)
      .Option(8, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(9, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .End()
      .Subtitle(5, 0)
      .End()
      .End();
  return F.Package();
}

Bytes StringPackage()
{
  // "en-US" with one string, "x" (id 1), then the end block.
  Bytes Package(OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language), 0);
  // The language "en-US" with its zero takes 6 bytes and the string blocks begin right after it,
  // so the header size and the offset of the strings are the same number.
  const UINT32 HdrSize = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language) + 6;
  std::memcpy(&Package[OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, HdrSize)], &HdrSize, 4);
  std::memcpy(&Package[OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset)], &HdrSize, 4);
  Package.insert(Package.end(), {'e', 'n', '-', 'U', 'S', 0});
  Package.insert(Package.end(), {EFI_HII_SIBT_STRING_UCS2, 'x', 0, 0, 0, EFI_HII_SIBT_END});
  // Written last, because the low 24 bits hold the length of the finished package; the type sits
  // in the top byte.
  const UINT32 Header = UINT32(Package.size()) | (UINT32(EFI_HII_PACKAGE_STRINGS) << 24);
  std::memcpy(Package.data(), &Header, 4);
  return Package;
}

Bytes PackageList(const EFI_GUID &Guid, const std::vector<Bytes> &Packages)
{
  // Leaves room for the list header, which can be filled in only when the length of everything
  // behind it is known.
  Bytes List(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const Bytes &Package : Packages) {
    List.insert(List.end(), Package.begin(), Package.end());
  }
  // The closing END package is nothing but a header, 4 bytes long.
  List.insert(List.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  EFI_HII_PACKAGE_LIST_HEADER Header{Guid, UINT32(List.size())};
  std::memcpy(List.data(), &Header, sizeof(Header));
  return List;
}

// A driver of the probe set's buffer store: a vendor device path and configuration
// access over a block, recording each call.
class ProbeDriver {
public:
  explicit ProbeDriver(Board &B) : Board_(B)
  {
    // The protocol functions are static and ignore the instance passed to them; they reach the
    // driver through this pointer. Only one ProbeDriver may therefore exist at a time.
    Current_ = this;
    // The node length is stored as two bytes, low byte first. The vendor node is short enough for
    // the high one to be 0.
    Path_.Node.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    Path_.Node.Guid = kProbeSet;
    Path_.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    Access_ = {Extract, Route, Callback};
    // Installing on a null handle creates the handle. The second call passes the same one, so that
    // the device path and the configuration access end up together, which is what makes them one
    // driver.
    EXPECT_EQ(
        B.Protocols().InstallProtocolInterface(&Handle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &Path_),
        EFI_SUCCESS);
    EXPECT_EQ(B.Protocols().InstallProtocolInterface(&Handle_, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &Access_),
              EFI_SUCCESS);
    // Starts as zeros, so a buffer question reads 0 unless a test has written its bytes before the
    // form is opened.
    Block.assign(kBufferSize, 0);
  }
  ~ProbeDriver()
  {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiHiiConfigAccessProtocolGuid, &Access_);
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiDevicePathProtocolGuid, &Path_);
    Current_ = nullptr;
  }
  EFI_HANDLE Handle() const { return Handle_; }

  Bytes Block;
  std::vector<std::u16string> Requests;
  // Filled before the outcome is decided, so its size counts attempts to save, refused ones
  // included.
  std::vector<std::u16string> Routed;
  EFI_STATUS RouteResult = EFI_SUCCESS;
  struct Call {
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Id;
    UINT8 Type;
    bool operator==(const Call &) const = default;
  };
  std::vector<Call> Calls;
  // Receives each callback after it has been recorded in Calls. A handler that captures locals of
  // a test by reference must be cleared, or not called again, once they are gone.
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, EFI_QUESTION_ID, EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *)>
      OnCallback;

private:
  // The protocol has to be installed by the time the browser reads or writes the store, as both
  // functions below go through what is returned here.
  static EFI_HII_CONFIG_ROUTING_PROTOCOL *Router()
  {
    VOID *Interface = nullptr;
    Current_->Board_.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiConfigRoutingProtocolGuid), nullptr,
                                                    &Interface);
    return static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
  }
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *Request,
                                   const CHAR16 **Progress, CHAR16 **Results)
  {
    // A null request is noted as an empty string, so the number of entries still equals the number
    // of reads.
    Current_->Requests.push_back(Request != nullptr ? Request : u"");
    EFI_HII_CONFIG_ROUTING_PROTOCOL *R = Router();
    return R->BlockToConfig(R, Request, Current_->Block.data(), Current_->Block.size(), Results, Progress);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *Configuration,
                                 const CHAR16 **Progress)
  {
    Current_->Routed.push_back(Configuration);
    // On a refusal Progress points at the start of the string, the protocol's way of saying that
    // nothing was taken, and the block keeps its bytes.
    if (EFI_ERROR(Current_->RouteResult)) {
      *Progress = Configuration;
      return Current_->RouteResult;
    }
    EFI_HII_CONFIG_ROUTING_PROTOCOL *R = Router();
    // ConfigToBlock also writes to its size argument, so it is given a local variable.
    UINTN Size = Current_->Block.size();
    return R->ConfigToBlock(R, Configuration, Current_->Block.data(), &Size, Progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID Id, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *Request)
  {
    Current_->Calls.push_back({Action, Id, Type});
    // Without a handler each action is answered with EFI_UNSUPPORTED, which tells the browser that
    // the driver has nothing to say.
    return Current_->OnCallback ? Current_->OnCallback(Action, Id, Value, Request) : EFI_UNSUPPORTED;
  }

  // The nodes must lie back to back: a reader finds the end node by adding the first node's length
  // to its address.
  struct Path {
    VENDOR_DEVICE_PATH Node;
    EFI_DEVICE_PATH_PROTOCOL End;
  };
  Board &Board_;
  Path Path_{};
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access_{};
  EFI_HANDLE Handle_ = nullptr;
  static ProbeDriver *Current_;
};

ProbeDriver *ProbeDriver::Current_ = nullptr;

class FormBrowserTest : public BoardTest {
protected:
  FormBrowserTest() : Database_(B()), Routing_(B()), Browser_(B()), Driver_(B())
  {
    EXPECT_EQ(Browser_.Status(), EFI_SUCCESS);
    VOID *Interface = nullptr;
    // The tests call the browser through the protocol it installed, as a boot application would,
    // rather than through the object.
    EXPECT_EQ(B().Protocols().LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Protocol_ = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
  }

  EFI_HII_HANDLE Add(const std::vector<Bytes> &Packages, EFI_HANDLE Driver, const EFI_GUID &Guid = kProbeSet)
  {
    // A string package leads every list and gives it the language en-US, in which the text of a
    // string question is later read back from the database.
    std::vector<Bytes> All = {StringPackage()};
    All.insert(All.end(), Packages.begin(), Packages.end());
    const Bytes List = PackageList(Guid, All);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Database_.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), Driver, &Handle),
        EFI_SUCCESS);
    return Handle;
  }

  EFI_STATUS Send(EFI_HII_HANDLE Handle, const EFI_GUID *FormSet, EFI_BROWSER_ACTION_REQUEST *Request = nullptr,
                  const EFI_SCREEN_DESCRIPTOR *Screen = nullptr)
  {
    // A caller that does not care about the reset request still gets a place for it. Form id 0
    // below asks for the first form of the set.
    EFI_BROWSER_ACTION_REQUEST Ignored = 0;
    return Protocol_->SendForm(Protocol_, &Handle, 1, const_cast<EFI_GUID *>(FormSet), 0, Screen,
                               Request != nullptr ? Request : &Ignored);
  }

  // Returns an empty vector when the variable cannot be read, which covers an absent one. The
  // buffer holds 64 bytes and a larger variable would read as absent too; the stores used here are
  // 4 bytes.
  Bytes Variable(const char16_t *Name, const EFI_GUID &Guid, UINT32 *Attributes = nullptr)
  {
    Bytes Value(64);
    UINTN Size = Value.size();
    UINT32 Kept = 0;
    if (EFI_ERROR(
            Rt()->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&Guid), &Kept, &Size, Value.data()))) {
      return {};
    }
    if (Attributes != nullptr) {
      *Attributes = Kept;
    }
    Value.resize(Size);
    return Value;
  }

  // The order of these members matters. They are built from the top down and destroyed from the
  // bottom up, so the driver withdraws its protocols while the browser and the database still
  // exist.
  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  FormBrowser Browser_;
  ProbeDriver Driver_;
  EFI_FORM_BROWSER2_PROTOCOL *Protocol_ = nullptr;
};

// Runs through one complete presentation: what the engine is handed for every kind of question, in
// which order and with which values, and that showing the form reads the store once and writes
// nothing.
TEST_F(FormBrowserTest, RecordsCarryTheFormInDisplayOrderWithNestingOptionsHotKeysAndValues)
{
  Driver_.Block[0] = 0;
  Driver_.Block[1] = 7;
  // The three numbers have bytes that differ from one another, so a wrong width or byte order
  // would show in the value compared below.
  const UINT16 Word = 0xBEEF;
  const UINT32 Dword = 0x12345678;
  const UINT64 Qword = 0x0102030405060708ULL;
  const EFI_HII_DATE Date = {2026, 12, 27};
  const EFI_HII_TIME Time = {23, 59, 58};
  std::memcpy(&Driver_.Block[2], &Word, 2);
  std::memcpy(&Driver_.Block[4], &Dword, 4);
  std::memcpy(&Driver_.Block[8], &Qword, 8);
  std::memcpy(&Driver_.Block[16], &Date, 4);
  std::memcpy(&Driver_.Block[20], &Time, 3);
  // Copies only the three characters; the zeros already in the block end the string.
  std::memcpy(&Driver_.Block[24], u"Ada", 6);
  // The stored order 3, 1, 2 differs from the order of the options, so the value cannot be
  // mistaken for a plain list of them.
  Driver_.Block[40] = 3;
  Driver_.Block[41] = 1;
  Driver_.Block[42] = 2;
  EFI_HII_HANDLE Handle = Add({ProbePackage()}, Driver_.Handle());

  VOID *Interface = nullptr;
  ASSERT_EQ(B().Protocols().LocateProtocol(&gFormBrowserExtrasProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  auto *Extras = static_cast<FORM_BROWSER_EXTRAS_PROTOCOL *>(Interface);
  // Reads the protocol as an array of pointers to find unset members. This holds only while each
  // member is the size of a pointer.
  const VOID *const *Members = reinterpret_cast<const VOID *const *>(Extras);
  for (size_t Index = 0; Index < sizeof(*Extras) / sizeof(VOID *); Index++) {
    EXPECT_NE(Members[Index], nullptr) << "member " << Index + 1;
  }
  EFI_INPUT_KEY F10 = {0x14, 0};
  EFI_INPUT_KEY F9 = {0x13, 0};
  CHAR16 Save[] = u"F10=Save";
  CHAR16 Defaults[] = u"F9=Reset to Defaults";
  EXPECT_EQ(Extras->AddBrowserHotKey(&F10, BROWSER_ACTION_SUBMIT, 0, Save), EFI_SUCCESS);
  EXPECT_EQ(Extras->AddBrowserHotKey(&F9, BROWSER_ACTION_DEFAULT, 0, Defaults), EFI_SUCCESS);
  Save[0] = u'?'; // the browser keeps its own copy

  PresentationDouble Engine(B());
  // Each answer serves one PresentForm: question id, number, text, buffer and browser action,
  // optionally followed by a function to run and a default store. The first here answers nothing,
  // so the form is presented again, and the second leaves, which makes two calls.
  Engine.Answers = {{0, {}, {}, {}, BROWSER_ACTION_NONE}, {0, {}, {}, {}, BROWSER_ACTION_EXIT}};
  const EFI_SCREEN_DESCRIPTOR Screen = {2, 78, 1, 24};
  // A value the browser would not return, so the check below proves that SendForm wrote the
  // request.
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(Handle, &kProbeSet, &Request, &Screen), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  ASSERT_EQ(Engine.Calls.size(), 2U);
  EXPECT_EQ(Engine.Ends, 1);
  const SeenForm &Form = Engine.Calls[0];

  EXPECT_TRUE(SameGuid(Form.FormSetGuid, kProbeSet));
  EXPECT_EQ(Form.HiiHandle, Handle);
  EXPECT_EQ(Form.FormId, 0x1000);
  EXPECT_EQ(Form.TitleId, 4);
  EXPECT_EQ(Form.Attribute, 0U);
  EXPECT_FALSE(Form.Changed);
  EXPECT_EQ(Form.Status, 0U);
  ASSERT_TRUE(Form.HasScreenArea);
  EXPECT_EQ(Form.ScreenArea.RightColumn, 78U);
  EXPECT_EQ(Form.InputTypeBefore, DISPLAY_VALUE_TYPE_NONE);
  EXPECT_EQ(Form.ActionBefore, 0U);
  // The form set opcode first, then the class before the banner.
  EXPECT_THAT(Form.Extra, ElementsAre(std::pair<UINT8, int>{EFI_IFR_FORM_SET_OP, -1},
                                      std::pair<UINT8, int>{EFI_IFR_GUID_OP, EFI_IFR_EXTEND_OP_CLASS},
                                      std::pair<UINT8, int>{EFI_IFR_GUID_OP, EFI_IFR_EXTEND_OP_BANNER}));
  EXPECT_THAT(Form.HotKeys, ElementsAre(SeenHotKey{0x14, BROWSER_ACTION_SUBMIT, 0, u"F10=Save"},
                                        SeenHotKey{0x13, BROWSER_ACTION_DEFAULT, 0, u"F9=Reset to Defaults"}));
  // Each form gets fresh copies: what the engine cut in the first is whole in the second.
  EXPECT_EQ(Engine.Calls[1].HotKeys[0].Help, u"F10=Save");

  // Display order: the subtitle holds the checkbox and the one-of; the flag is clear,
  // so the hidden question is shown and the grey one is not grey.
  std::vector<UINT8> Order;
  // Lists the top-level records only. The checkbox and the first one-of are nested in the subtitle
  // and are looked for there afterwards.
  for (const SeenStatement &S : Form.Statements) {
    Order.push_back(S.OpCode);
  }
  // The three numbers after the ordered list are the hidden, the grey and the read-only question.
  // The later one-of sits on the EFI store, the last number has no store, and the GUID opcode is
  // the label.
  EXPECT_THAT(Order, ElementsAre(EFI_IFR_SUBTITLE_OP, EFI_IFR_NUMERIC_OP, EFI_IFR_NUMERIC_OP, EFI_IFR_NUMERIC_OP,
                                 EFI_IFR_DATE_OP, EFI_IFR_TIME_OP, EFI_IFR_STRING_OP, EFI_IFR_ORDERED_LIST_OP,
                                 EFI_IFR_NUMERIC_OP, EFI_IFR_NUMERIC_OP, EFI_IFR_NUMERIC_OP, EFI_IFR_ONE_OF_OP,
                                 EFI_IFR_NUMERIC_OP, EFI_IFR_ACTION_OP, EFI_IFR_GUID_OP));
  ASSERT_EQ(Form.Statements[0].Nested.size(), 2U);
  EXPECT_EQ(Form.Statements[0].Nested[0].QuestionId, kQFlag);
  EXPECT_EQ(Form.Statements[0].Nested[1].QuestionId, kQByte);

  // Find reaches nested records as well, for this one-of lies inside the subtitle.
  const SeenStatement *Byte = Form.Find(kQByte);
  ASSERT_EQ(Byte->Options.size(), 2U);
  EXPECT_EQ(Byte->Options[0].Header.OpCode, EFI_IFR_ONE_OF_OPTION_OP);
  EXPECT_EQ(Byte->Options[0].Option, 0x40);
  EXPECT_EQ(Byte->Options[1].Option, 0x41);
  EXPECT_EQ(Form.Find(kQOrder)->Options.size(), 3U);

  struct ValueCase {
    EFI_QUESTION_ID Id;
    UINT8 Type;
    UINT64 Number;
  };
  const ValueCase Values[] = {
      {kQFlag, EFI_IFR_TYPE_BOOLEAN, 0},          {kQByte, EFI_IFR_TYPE_NUM_SIZE_8, 7},
      {kQWord, EFI_IFR_TYPE_NUM_SIZE_16, Word},   {kQDword, EFI_IFR_TYPE_NUM_SIZE_32, Dword},
      {kQQword, EFI_IFR_TYPE_NUM_SIZE_64, Qword},
  };
  for (const ValueCase &Case : Values) {
    SCOPED_TRACE(Case.Id);
    const SeenStatement *S = Form.Find(Case.Id);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->Value.Type, Case.Type);
    UINT64 Number = 0;
    // Copies only as many bytes as the type has into a zeroed number, so whatever else the union
    // holds cannot spoil the comparison.
    std::memcpy(&Number, &S->Value.Value, IfrValueWidth(Case.Type));
    EXPECT_EQ(Number, Case.Number);
  }
  const SeenStatement *DateSeen = Form.Find(kQDate);
  EXPECT_EQ(DateSeen->Value.Type, EFI_IFR_TYPE_DATE);
  EXPECT_EQ(DateSeen->Value.Value.date.Year, 2026);
  EXPECT_EQ(DateSeen->Value.Value.date.Day, 27);
  const SeenStatement *TimeSeen = Form.Find(kQTime);
  EXPECT_EQ(TimeSeen->Value.Type, EFI_IFR_TYPE_TIME);
  EXPECT_EQ(TimeSeen->Value.Value.time.Hour, 23);
  EXPECT_EQ(TimeSeen->Value.Value.time.Second, 58);
  const SeenStatement *Name = Form.Find(kQName);
  EXPECT_EQ(Name->Value.Type, EFI_IFR_TYPE_STRING);
  // The text of a string question reaches the engine as a string id. It is looked up in the
  // database under the form's own handle, as an engine has to do.
  ASSERT_NE(Name->Value.Value.string, 0);
  CHAR16 Text[16] = {};
  UINTN Size = sizeof(Text);
  ASSERT_EQ(Database_.GetString("en-US", Handle, Name->Value.Value.string, Text, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"Ada");
  const SeenStatement *OrderSeen = Form.Find(kQOrder);
  EXPECT_EQ(OrderSeen->Value.Type, EFI_IFR_TYPE_BUFFER);
  EXPECT_THAT(OrderSeen->Buffer, ElementsAre(3, 1, 2));
  EXPECT_EQ(Form.Find(kQLoose)->Value.Value.u16, 42); // a no-storage question starts at its default
  EXPECT_EQ(Form.Find(kQEfiByte)->Value.Value.u8, 0); // an absent variable shows its default
  EXPECT_EQ(Form.Find(kQAction)->Value.Type, EFI_IFR_TYPE_ACTION);
  // An action's value is the id of its configuration string, the 0x70 given to the builder.
  EXPECT_EQ(Form.Find(kQAction)->Value.Value.string, 0x70);
  EXPECT_EQ(Form.Find(kQReadOnly)->Attribute, DISPLAY_STATEMENT_READ_ONLY);
  EXPECT_EQ(Form.Find(kQGrey)->Attribute, 0U);

  // The store was read once, for its whole width.
  ASSERT_EQ(Driver_.Requests.size(), 1U);
  // The width is the whole store, 0x40 bytes, printed with sixteen digits, whereas a save names
  // each question with four-digit offsets and widths.
  EXPECT_NE(Driver_.Requests[0].find(u"&OFFSET=0&WIDTH=0000000000000040"), std::u16string::npos)
      << "missing " << Narrow(u"&OFFSET=0&WIDTH=0000000000000040");
  EXPECT_TRUE(Driver_.Routed.empty());
}

// Both conditions of the probe form test the checkbox against 1, so one edit has to hide one
// question and grey another, and the opposite edit has to undo both without a save.
TEST_F(FormBrowserTest, ACheckboxSuppressesAndGreysOtherQuestionsAsSoonAsItChanges)
{
  EFI_HII_HANDLE Handle = Add({ProbePackage()}, Driver_.Handle());
  PresentationDouble Engine(B());
  // Calls[n] is the form as shown before answer n was given, so the effect of an answer is found
  // in Calls[n + 1]. Setting the flag in answer 0 is seen in Calls[1].
  Engine.Answers = {{kQFlag, 1, {}, {}, 0},
                    {kQFlag, 0, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_DISCARD},
                    {0, {}, {}, {}, BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kProbeSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 4U);
  EXPECT_NE(Engine.Calls[0].Find(kQHidden), nullptr);
  EXPECT_EQ(Engine.Calls[1].Find(kQHidden), nullptr);
  EXPECT_EQ(Engine.Calls[1].Find(kQGrey)->Attribute, DISPLAY_STATEMENT_GRAYED_BY_EXPRESSION);
  EXPECT_TRUE(Engine.Calls[1].Changed);
  // The question just edited is highlighted when the form is shown again.
  EXPECT_EQ(Engine.Calls[1].Highlighted, kQFlag);
  EXPECT_NE(Engine.Calls[2].Find(kQHidden), nullptr);
  EXPECT_EQ(Engine.Calls[2].Find(kQGrey)->Attribute, 0U);
  EXPECT_FALSE(Engine.Calls[2].Changed); // set back to what is stored
  EXPECT_TRUE(Driver_.Routed.empty());
}

// Edits a number, a string and an ordered list, tries a read-only question, and saves and leaves
// with one answer. The three accepted edits must reach the driver in a single RouteConfig.
TEST_F(FormBrowserTest, SavingABufferStoreRoutesEachChangedQuestionWithFourDigitOffsets)
{
  EFI_HII_HANDLE Handle = Add({ProbePackage()}, Driver_.Handle());
  PresentationDouble Engine(B());
  // The bytes are the new order of the option values, first place first.
  Answer Order{kQOrder, {}, {}, Bytes{2, 3, 1}, 0};
  Engine.Answers = {{kQWord, 0x1234, {}, {}, 0},
                    {kQName, {}, u"Grace", {}, 0},
                    Order,
                    {kQReadOnly, 5, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kProbeSet), EFI_SUCCESS);
  ASSERT_EQ(Driver_.Routed.size(), 1U);
  const std::u16string &Routed = Driver_.Routed[0];
  // VALUE is written as a number with its highest byte first, while the block stores the lowest
  // first, which is why Block[2] is 0x34 further down.
  EXPECT_NE(Routed.find(u"&OFFSET=0002&WIDTH=0002&VALUE=1234"), std::u16string::npos)
      << "missing " << Narrow(u"&OFFSET=0002&WIDTH=0002&VALUE=1234");
  // The name lies at 24 = 0x18 and its full width of 16 = 0x10 bytes is written, not just the five
  // characters typed.
  EXPECT_NE(Routed.find(u"&OFFSET=0018&WIDTH=0010&VALUE="), std::u16string::npos)
      << "missing " << Narrow(u"&OFFSET=0018&WIDTH=0010&VALUE=");
  // The bytes 2, 3, 1 at 40 = 0x28 read 010302 here, because the byte at the highest address comes
  // first.
  EXPECT_NE(Routed.find(u"&OFFSET=0028&WIDTH=0003&VALUE=010302"), std::u16string::npos)
      << "missing " << Narrow(u"&OFFSET=0028&WIDTH=0003&VALUE=010302");
  EXPECT_EQ(Routed.find(u"OFFSET=002e"), std::u16string::npos); // read-only: the edit was refused
  EXPECT_EQ(Routed.find(u"OFFSET=0004"), std::u16string::npos); // unchanged questions are not written
  // Five characters are 10 bytes, so the string must be ended at 24 + 10 = 34, the byte checked
  // next.
  EXPECT_EQ(std::memcmp(&Driver_.Block[24], u"Grace", 10), 0);
  EXPECT_EQ(Driver_.Block[34], 0);
  EXPECT_EQ(Driver_.Block[2], 0x34);
  EXPECT_EQ(Engine.Calls.back().Find(kQName)->Value.Type, EFI_IFR_TYPE_STRING);
}

// Covers two ways to drop an edit: an explicit discard followed by leaving, and leaving with the
// edit still pending and refusing to save it. Neither may touch the buffer store or create the
// variable.
TEST_F(FormBrowserTest, DiscardingOrLeavingWithoutSavingWritesNothing)
{
  EFI_HII_HANDLE Handle = Add({ProbePackage()}, Driver_.Handle());
  {
    PresentationDouble Engine(B());
    // Edit, discard, leave. The second call still shows the 9 and the third the stored 0 again.
    Engine.Answers = {
        {kQWord, 9, {}, {}, 0}, {0, {}, {}, {}, BROWSER_ACTION_DISCARD}, {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
    ASSERT_EQ(Send(Handle, &kProbeSet), EFI_SUCCESS);
    EXPECT_EQ(Engine.Confirms, 0); // nothing was left to confirm
    EXPECT_EQ(Engine.Calls[1].Find(kQWord)->Value.Value.u16, 9);
    EXPECT_EQ(Engine.Calls[2].Find(kQWord)->Value.Value.u16, 0);
  }
  {
    PresentationDouble Engine(B());
    Engine.Answers = {{kQEfiByte, 1, {}, {}, 0},
                      {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT},
                      {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
    // The first confirmation is answered with no action and returns to the form, so leaving is
    // tried a second time. That makes three calls for one edit and two attempts.
    Engine.ConfirmAnswers = {BROWSER_ACTION_NONE, BROWSER_ACTION_DISCARD};
    EFI_BROWSER_ACTION_REQUEST Request = 99;
    ASSERT_EQ(Send(Handle, &kProbeSet, &Request), EFI_SUCCESS);
    EXPECT_EQ(Engine.Confirms, 2); // Esc stays on the form, N leaves it
    EXPECT_EQ(Engine.Calls.size(), 3U);
    // The edited question is flagged as needing a reset, but a reset is asked for only once such a
    // change has been saved.
    EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  }
  EXPECT_TRUE(Driver_.Routed.empty());
  EXPECT_TRUE(Variable(u"ProbeVar", kProbeSet).empty());
}

// The counterpart of the case above: the same pending edit is confirmed with a save, so the
// variable comes into being and the flag of the question takes effect.
TEST_F(FormBrowserTest, LeavingWithChangesConfirmedSavesThem)
{
  EFI_HII_HANDLE Handle = Add({ProbePackage()}, Driver_.Handle());
  PresentationDouble Engine(B());
  Engine.Answers = {{kQEfiByte, 1, {}, {}, 0}, {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
  Engine.ConfirmAnswers = {BROWSER_ACTION_SUBMIT};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(Handle, &kProbeSet, &Request), EFI_SUCCESS);
  UINT32 Attributes = 0;
  // The store is written whole: the question holds one byte and the other three of the 4-byte
  // store are zero.
  EXPECT_THAT(Variable(u"ProbeVar", kProbeSet, &Attributes), ElementsAre(1, 0, 0, 0));
  // The attributes come from the VARSTORE_EFI opcode, where the package gives 3, non-volatile with
  // boot service access.
  EXPECT_EQ(Attributes, 3U);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET);
}

// Follows one choice from the first showing, with the variable absent, through the save to a
// second SendForm, and keeps apart the two reports of a reset: one per SendForm and one for the
// browser's lifetime.
TEST_F(FormBrowserTest, DeviceTreeAcpiChoiceSavedIsTheVariableAndAsksForAReset)
{
  // No driver handle is given, so there is no configuration access to route through and the save
  // has to reach the variable itself.
  EFI_HII_HANDLE Handle = Add({DtAcpiPackage()}, nullptr, kDtAcpiPref);
  VOID *Interface = nullptr;
  ASSERT_EQ(B().Protocols().LocateProtocol(&gFormBrowserExtrasProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  auto *Extras = static_cast<FORM_BROWSER_EXTRAS_PROTOCOL *>(Interface);
  // Must be FALSE before the save, or the TRUE found later would prove nothing.
  EXPECT_FALSE(Extras->BrowserResetRequired());

  PresentationDouble Engine(B());
  Engine.Answers = {{1, 1, {}, {}, 0}, {0, {}, {}, {}, BROWSER_ACTION_SUBMIT}, {0, {}, {}, {}, BROWSER_ACTION_EXIT}};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  // Opened by the platform-setup class GUID, as a front page would.
  ASSERT_EQ(Send(Handle, nullptr, &Request), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_THAT(Variable(u"DtAcpiPref", kDtAcpiPref, &Attributes), ElementsAre(1, 0, 0, 0));
  EXPECT_EQ(Attributes, 3U);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET);
  EXPECT_TRUE(Extras->BrowserResetRequired());
  ASSERT_EQ(Engine.Calls.size(), 3U);
  EXPECT_EQ(Engine.Calls[0].Find(1)->Value.Value.u8, 0); // the default, the variable absent
  EXPECT_TRUE(Engine.Calls[1].Changed);
  EXPECT_FALSE(Engine.Calls[2].Changed);

  // It stays TRUE for good, also after a SendForm that saves nothing.
  PresentationDouble Again(B());
  // The double has no answers queued and leaves at the first form. Request speaks only of this
  // SendForm, which saved nothing, while BrowserResetRequired remembers the earlier save.
  ASSERT_EQ(Send(Handle, &kDtAcpiPref, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_TRUE(Extras->BrowserResetRequired());
  EXPECT_EQ(Again.Calls[0].Find(1)->Value.Value.u8, 1);
}

// A save that fails must leave the edit pending and say so. Discarding afterwards has to return to
// what is stored, and no reset may be asked for.
TEST_F(FormBrowserTest, AFailedVariableWriteIsReportedAndDiscardKeepsTheStoredBytes)
{
  EFI_HII_HANDLE Handle = Add({DtAcpiPackage()}, nullptr, kDtAcpiPref);
  const UINT8 Stored[4] = {0, 0, 0, 0};
  // The variable exists beforehand, so the test can check that the failed write left its bytes as
  // they were.
  ASSERT_EQ(Rt()->SetVariable(const_cast<CHAR16 *>(u"DtAcpiPref"), const_cast<EFI_GUID *>(&kDtAcpiPref), 3, 4,
                              const_cast<UINT8 *>(Stored)),
            EFI_SUCCESS);
  // Armed only after the variable has been set up, since the write above would otherwise be the
  // one to fail.
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  PresentationDouble Engine(B());
  // The save is answer 1, so its failure is reported in Calls[2]. The discard answers that report,
  // and Calls[3] shows the form with the message gone.
  Engine.Answers = {{1, 1, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_SUBMIT},
                    {0, {}, {}, {}, BROWSER_ACTION_DISCARD},
                    {0, {}, {}, {}, BROWSER_ACTION_EXIT}};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(Handle, &kDtAcpiPref, &Request), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 4U);
  EXPECT_EQ(Engine.Calls[2].Status, BROWSER_STATUS_SAVE_FAILED);
  EXPECT_TRUE(Engine.Calls[2].Changed); // a failed write never reads as saved
  EXPECT_EQ(Engine.Calls[3].Status, 0U);
  EXPECT_FALSE(Engine.Calls[3].Changed);
  EXPECT_EQ(Engine.Calls[3].Find(1)->Value.Value.u8, 0);
  EXPECT_THAT(Variable(u"DtAcpiPref", kDtAcpiPref), ElementsAre(0, 0, 0, 0));
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

// The same failure on the route through a driver, with the other reply to the report: the edit is
// kept, saved once more, refused again and only then discarded.
TEST_F(FormBrowserTest, ARefusedRouteConfigIsReportedAndGoKeepsTheEditForAnotherSave)
{
  EFI_HII_HANDLE Handle = Add({ProbePackage()}, Driver_.Handle());
  Driver_.RouteResult = EFI_DEVICE_ERROR;
  PresentationDouble Engine(B());
  // The save comes with an exit, yet the browser has to stay for the report in Calls[2]. The
  // second choice returns to the form with the edit still there, and the next save fails again in
  // Calls[4].
  Engine.Answers = {{kQWord, 0x77, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT},
                    {0, {}, {}, {}, BROWSER_ACTION_SECOND_CHOICE},
                    {0, {}, {}, {}, BROWSER_ACTION_SUBMIT}};
  Engine.Answers.push_back({0, {}, {}, {}, BROWSER_ACTION_DISCARD});
  Engine.Answers.push_back({0, {}, {}, {}, BROWSER_ACTION_EXIT});
  ASSERT_EQ(Send(Handle, &kProbeSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 6U);
  EXPECT_EQ(Engine.Calls[2].Status, BROWSER_STATUS_SAVE_FAILED); // the exit waited for the failure
  EXPECT_EQ(Engine.Calls[3].Status, 0U);
  EXPECT_TRUE(Engine.Calls[3].Changed);
  EXPECT_EQ(Engine.Calls[3].Find(kQWord)->Value.Value.u16, 0x77);
  EXPECT_EQ(Engine.Calls[4].Status, BROWSER_STATUS_SAVE_FAILED); // still refused
  EXPECT_FALSE(Engine.Calls[5].Changed);                         // then discarded
  EXPECT_EQ(Engine.Calls[5].Find(kQWord)->Value.Value.u16, 0);
  // Both attempts reached the driver and were refused, and the block below still holds the stored
  // 0.
  EXPECT_EQ(Driver_.Routed.size(), 2U);
  EXPECT_EQ(Driver_.Block[2], 0);
}

// Goes through the ways SendForm can fail to find something to show, then through a match by class
// GUID in the second of two handles.
TEST_F(FormBrowserTest, TheFormSetIsFoundByGuidOrClassInTheHandleThatHoldsIt)
{
  EFI_HII_HANDLE Other = Add({DtAcpiPackage()}, nullptr, kDtAcpiPref);
  EFI_HII_HANDLE Probe = Add({ProbePackage()}, Driver_.Handle());
  {
    PresentationDouble Engine(B());
    EFI_HII_HANDLE Handles[] = {Probe};
    EXPECT_EQ(Protocol_->SendForm(Protocol_, Handles, 1, const_cast<EFI_GUID *>(&kOtherSet), 0, nullptr, nullptr),
              EFI_NOT_FOUND);
    EXPECT_TRUE(Engine.Calls.empty());
    // A form set that is not found must not even open and close the display.
    EXPECT_EQ(Engine.Ends, 0);
    // A handle count of 0 is a bad argument, unlike a list in which nothing matches.
    EXPECT_EQ(Protocol_->SendForm(Protocol_, Handles, 0, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
    // The probe set has no platform-setup class.
    EXPECT_EQ(Protocol_->SendForm(Protocol_, Handles, 1, nullptr, 0, nullptr, nullptr), EFI_NOT_FOUND);
    // The set exists but has no form 0x4444, which is reported the same way as a missing set.
    EXPECT_EQ(Protocol_->SendForm(Protocol_, Handles, 1, const_cast<EFI_GUID *>(&kProbeSet), 0x4444, nullptr, nullptr),
              EFI_NOT_FOUND);
    EXPECT_TRUE(Engine.Calls.empty());
  }
  {
    PresentationDouble Engine(B());
    // The first handle holds no match, so the search has to go on to the second, and it matches by
    // class rather than by the set's own GUID.
    EFI_HII_HANDLE Handles[] = {Other, Probe};
    EXPECT_EQ(Protocol_->SendForm(Protocol_, Handles, 2, const_cast<EFI_GUID *>(&kProbeClass), 0, nullptr, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(Engine.Calls.size(), 1U);
    EXPECT_EQ(Engine.Calls[0].HiiHandle, Probe);
    // No screen descriptor was passed, so the engine must be told of none rather than be given
    // zeros.
    EXPECT_FALSE(Engine.Calls[0].HasScreenArea);
  }
  // Without a display engine the form set is found but not shown.
  EFI_HII_HANDLE Handles[] = {Probe};
  // Both doubles have gone out of scope by now, so the lookup succeeds and the missing engine is
  // what the status reports.
  EXPECT_EQ(Protocol_->SendForm(Protocol_, Handles, 1, const_cast<EFI_GUID *>(&kProbeSet), 0, nullptr, nullptr),
            EFI_UNSUPPORTED);
  CHAR16 Results[4] = {};
  UINTN Size = sizeof(Results);
  // No form is being shown here, so there is no browser data to hand out.
  EXPECT_EQ(Protocol_->BrowserCallback(Protocol_, &Size, Results, TRUE, nullptr, nullptr), EFI_NOT_FOUND);
}

// Showing too much is the chosen side to err on: a statement whose condition has no answer stays
// visible, and the log tells why.
TEST_F(FormBrowserTest, AConditionItCannotEvaluateLeavesItsStatementsShownAndIsNoted)
{
  FormPackage F;
  // LENGTH is collected into the expression by the parser, but the evaluator has no case for it.
  // The three Ends close the condition, the form and the form set.
  F.FormSet(kOtherSet, 2, 3).Form(1, 4).SuppressIf().Op(EFI_IFR_LENGTH_OP, {}).Text(5, 6, 0).End().End().End();
  EFI_HII_HANDLE Handle = Add({F.Package()}, nullptr, kOtherSet);
  PresentationDouble Engine(B());
  ASSERT_EQ(Send(Handle, &kOtherSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 1U);
  ASSERT_EQ(Engine.Calls[0].Statements.size(), 1U);
  EXPECT_EQ(Engine.Calls[0].Statements[0].OpCode, EFI_IFR_TEXT_OP);
  ASSERT_FALSE(Browser_.Log().empty());
  EXPECT_THAT(Browser_.Log().back(), HasSubstr("not evaluated"));
}

// A driver may read and change the values being edited while its form is on screen. What it reads
// is the edit, not the store, and what it writes becomes part of the edit.
TEST_F(FormBrowserTest, BrowserDataOfTheShownFormSetIsItsEditAndTakesNewElements)
{
  // The stored 0x11 and the edit to 0x22 differ, so the text read back shows which of the two it
  // came from.
  Driver_.Block[2] = 0x11;
  EFI_HII_HANDLE Handle = Add({ProbePackage()}, Driver_.Handle());
  std::u16string Read;
  EFI_STATUS Unknown = EFI_SUCCESS;
  EFI_STATUS Small = EFI_SUCCESS;
  EFI_STATUS Applied = EFI_NOT_STARTED;
  // Has to run from inside PresentForm, because browser data exists only while a form set is
  // shown; the last check of this test finds none afterwards.
  auto InCallback = [&] {
    const EFI_GUID Guid = kProbeSet;
    UINTN Size = 2;
    CHAR16 Tiny[1] = {};
    // Two bytes are too few. The failed call sets Size to what is needed, and the buffer for the
    // second attempt is made from it.
    Small = Protocol_->BrowserCallback(Protocol_, &Size, Tiny, TRUE, &Guid, u"ProbeData");
    std::vector<CHAR16> Text(Size / sizeof(CHAR16));
    if (Protocol_->BrowserCallback(Protocol_, &Size, Text.data(), TRUE, &Guid, u"ProbeData") == EFI_SUCCESS) {
      Read = Text.data();
    }
    UINTN Other = Text.size() * sizeof(CHAR16);
    Unknown = Protocol_->BrowserCallback(Protocol_, &Other, Text.data(), TRUE, &Guid, u"NoSuchStore");
    CHAR16 Elements[] = u"OFFSET=0002&WIDTH=0002&VALUE=4321";
    // Counts the terminating zero of the text as well.
    UINTN Length = sizeof(Elements);
    Applied = Protocol_->BrowserCallback(Protocol_, &Length, Elements, FALSE, &Guid, u"ProbeData");
  };
  PresentationDouble Engine(B());
  // The second answer does nothing but run the function, so the third call is the first to show
  // the value it wrote.
  Engine.Answers = {{kQWord, 0x22, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_NONE, InCallback},
                    {0, {}, {}, {}, BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kProbeSet), EFI_SUCCESS);
  EXPECT_EQ(Small, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Unknown, EFI_NOT_FOUND);
  // The unsaved edit, whole, without a header.
  EXPECT_TRUE(Read.starts_with(u"OFFSET=0&WIDTH=0000000000000040&VALUE=")) << Narrow(Read);
  // Highest byte first: offsets 3, 2 (the edit, not the stored 0x11), 1 and 0 end it.
  EXPECT_TRUE(Read.ends_with(u"00220000")) << Narrow(Read);
  EXPECT_EQ(Applied, EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 3U);
  EXPECT_EQ(Engine.Calls[2].Find(kQWord)->Value.Value.u16, 0x4321);
  EXPECT_TRUE(Engine.Calls[2].Changed);
  EXPECT_TRUE(Driver_.Routed.empty()); // nothing saved
  CHAR16 Results[4] = {};
  UINTN Size = sizeof(Results);
  // The same call that worked during the form fails now that SendForm has returned.
  EXPECT_EQ(Protocol_->BrowserCallback(Protocol_, &Size, Results, TRUE, &kProbeSet, u"ProbeData"), EFI_NOT_FOUND);
}

// Follows three links and checks after each step which form is shown and what is highlighted, as
// the way back has to end on the link that was taken.
TEST_F(FormBrowserTest, LinksLeadToFormsOfTheSetAndLeavingGoesBackToTheLinkHighlighted)
{
  FormPackage F;
  // Form 1 links to form 2, to question 0x41 of form 2, and to a form 9 that does not exist.
  F.FormSet(kOtherSet, 2, 3)
      .Form(1, 4)
      .Ref({0x30, 0, 0, 5, 6, 0}, 2)
      .Ref2({0x31, 0, 0, 5, 6, 0}, 2, 0x41)
      .Ref({0x32, 0, 0, 5, 6, 0}, 9)
      .End()
      .Form(2, 7)
      .Numeric({0x40, 0, 0, 5, 6, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
      .Numeric({0x41, 0, 0, 5, 6, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
      .End()
      .End();
  EFI_HII_HANDLE Handle = Add({F.Package()}, nullptr, kOtherSet);
  PresentationDouble Engine(B());
  // The steps are: link, edit on form 2, back; link to a question, back; the broken link, one
  // empty answer to its report, and leaving the set. That makes eight calls.
  Engine.Answers = {{0x30, {}, {}, {}, 0},
                    {0x40, 3, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT},
                    {0x31, {}, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT},
                    {0x32, {}, {}, {}, 0},
                    {0, {}, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
  Engine.ConfirmAnswers = {BROWSER_ACTION_DISCARD};
  ASSERT_EQ(Send(Handle, &kOtherSet), EFI_SUCCESS);
  std::vector<std::pair<UINT16, EFI_QUESTION_ID>> Shown;
  for (const SeenForm &Form : Engine.Calls) {
    Shown.push_back({Form.FormId, Form.Highlighted});
  }
  // Pairs of form and highlighted question. A plain link opens form 2 with no highlight, the
  // second link opens it at 0x41, and the broken link stays on form 1 with itself highlighted.
  EXPECT_THAT(Shown,
              ElementsAre(std::pair<UINT16, EFI_QUESTION_ID>{1, 0}, std::pair<UINT16, EFI_QUESTION_ID>{2, 0},
                          std::pair<UINT16, EFI_QUESTION_ID>{2, 0x40}, std::pair<UINT16, EFI_QUESTION_ID>{1, 0x30},
                          std::pair<UINT16, EFI_QUESTION_ID>{2, 0x41}, std::pair<UINT16, EFI_QUESTION_ID>{1, 0x31},
                          std::pair<UINT16, EFI_QUESTION_ID>{1, 0x32}, std::pair<UINT16, EFI_QUESTION_ID>{1, 0x32}));
  EXPECT_EQ(Engine.Calls[3].Status, 0U);
  EXPECT_TRUE(Engine.Calls[3].Changed); // the sub-form's edit belongs to the form set
  EXPECT_EQ(Engine.Calls[6].Status, BROWSER_STATUS_FORM_NOT_FOUND);
  EXPECT_EQ(Engine.Confirms, 1); // only leaving the form set asks
}

// A driver replaces its package list while its form is shown. If the shown form set is no longer
// in the new list, or the list does not parse, the browser goes on with the set it has, edit
// included.
TEST_F(FormBrowserTest, AnUpdateThatDropsTheShownFormSetOrBreaksItsFormsKeepsTheSetShown)
{
  FormPackage Shown;
  Shown.FormSet(kOtherSet, 2, 3)
      .Form(1, 4)
      .Numeric({0x20, 0, 0, 5, 6, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
      .Action(Q(0x21, 0, 0, EFI_IFR_FLAG_CALLBACK), 0)
      .End()
      .End();
  // Well-formed, but its only form set has another GUID, so the set on screen is missing from it.
  FormPackage Other;
  Other.FormSet(kProbeClass, 2, 3).Form(1, 4).End().End();
  Bytes Broken = Shown.Package();
  Broken.resize(Broken.size() - 2); // the form set's END cut off
  // The package header is given the new length, so the list still adds up and the open scope is
  // the only damage.
  const UINT32 Header = UINT32(Broken.size()) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24);
  std::memcpy(Broken.data(), &Header, 4);
  for (const Bytes &Update : {Other.Package(), Broken}) {
    EFI_HII_HANDLE Handle = Add({Shown.Package()}, Driver_.Handle(), kOtherSet);
    const Bytes List = PackageList(kOtherSet, {StringPackage(), Update});
    // The action's CHANGED callback is the moment of the update; other actions, such as opening
    // the form, leave the list alone.
    Driver_.OnCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID, EFI_IFR_TYPE_VALUE *,
                             EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
      if (Action == EFI_BROWSER_ACTION_CHANGED) {
        EXPECT_EQ(
            Database_.UpdatePackageList(Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
            EFI_SUCCESS);
      }
      return EFI_SUCCESS;
    };
    PresentationDouble Engine(B());
    // An edit first, then the action that triggers the update. Calls[2] and Calls[3] come after it
    // and must still show the edited 4.
    Engine.Answers = {{0x20, 4, {}, {}, 0},
                      {0x21},
                      {0, {}, {}, {}, BROWSER_ACTION_NONE},
                      {0, {}, {}, {}, BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT}};
    // The browser's log lives through both rounds of the loop, so each round compares with its own
    // starting size.
    const size_t Noted = Browser_.Log().size();
    ASSERT_EQ(Send(Handle, &kOtherSet), EFI_SUCCESS);
    ASSERT_EQ(Engine.Calls.size(), 4U);
    for (size_t Call = 2; Call < 4; Call++) {
      EXPECT_TRUE(SameGuid(Engine.Calls[Call].FormSetGuid, kOtherSet));
      EXPECT_EQ(Engine.Calls[Call].Find(0x20)->Value.Value.u8, 4);
    }
    ASSERT_EQ(Browser_.Log().size(), Noted + 1); // noted once, not at every PresentForm
    EXPECT_THAT(Browser_.Log().back(), HasSubstr("is kept"));
    // The handler refers to locals of this round by reference, so it is removed before they go.
    // Removing the list keeps the next round from meeting two copies of the same set.
    Driver_.OnCallback = nullptr;
    Database_.RemovePackageList(Handle);
  }
}

// Taking a link to the form already on screen is no step deeper, so it must not add to the way
// back.
TEST_F(FormBrowserTest, ALinkToTheFormShownShowsItAgainAndEscStillLeaves)
{
  FormPackage F;
  F.FormSet(kOtherSet, 2, 3)
      .Form(1, 4)
      .Numeric({0x20, 0, 0, 5, 6, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
      .Ref({0x30, 0, 0, 5, 6, 0}, 1)
      .End()
      .End();
  EFI_HII_HANDLE Handle = Add({F.Package()}, nullptr, kOtherSet);
  PresentationDouble Engine(B());
  // The link is taken twice before leaving. If each were remembered as a step, three exits would
  // be needed and the count below would not be 3.
  Engine.Answers = {{0x30}, {0x30}, {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
  ASSERT_EQ(Send(Handle, &kOtherSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 3U); // one Esc leaves, however often the link was taken
  EXPECT_EQ(Engine.Calls[1].FormId, 1);
  EXPECT_EQ(Engine.Calls[1].Status, 0U);
  EXPECT_EQ(Engine.Calls[1].Highlighted, 0); // the page starts anew at its first question
}

// The callback comes before the link is followed and replaces the very page the link stands on.
// The target has to be the one of the opcode the user chose, not what the new page holds in its
// place.
TEST_F(FormBrowserTest, ALinkWhoseCallbackRebuildsItsFormLeadsWhereTheChosenLinkSaid)
{
  // Choosing the link to form 1 rebuilds form 1 with a link to form 2 in its place.
  auto Page = [](EFI_QUESTION_ID Link, EFI_FORM_ID Target) {
    FormPackage F;
    F.FormSet(kOtherSet, 2, 3)
        .Form(1, 4)
        .Ref({Link, 0, 0, 5, 6, EFI_IFR_FLAG_CALLBACK}, Target)
        .End()
        .Form(2, 7)
        .End()
        .End();
    return F.Package();
  };
  EFI_HII_HANDLE Handle = Add({Page(0x30, 1)}, Driver_.Handle(), kOtherSet);
  const Bytes List = PackageList(kOtherSet, {StringPackage(), Page(0x31, 2)});
  Driver_.OnCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    // Only the first link triggers the update; the rebuilt page's link 0x31 would not.
    if (Action == EFI_BROWSER_ACTION_CHANGING && Id == 0x30) {
      EXPECT_EQ(Database_.UpdatePackageList(Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
                EFI_SUCCESS);
    }
    return EFI_SUCCESS;
  };
  PresentationDouble Engine(B());
  Engine.Answers = {{0x30}, {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
  ASSERT_EQ(Send(Handle, &kOtherSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 2U); // one Esc leaves: no step into form 2
  EXPECT_EQ(Engine.Calls[1].FormId, 1);
  EXPECT_NE(Engine.Calls[1].Find(0x31), nullptr); // the rebuilt page is shown
  Driver_.OnCallback = nullptr;
  Database_.RemovePackageList(Handle);
}

// A question id does not identify a link when two share it, so the browser has to go by the record
// the engine selected.
TEST_F(FormBrowserTest, LinksSharingAQuestionIdEachLeadWhereTheirOwnOpcodeSays)
{
  FormPackage F;
  F.FormSet(kOtherSet, 2, 3)
      .Form(1, 4)
      .Ref({0x30, 0, 0, 5, 6, 0}, 2)
      .Ref({0x30, 0, 0, 5, 6, 0}, 3)
      .End()
      .Form(2, 7)
      .End()
      .Form(3, 8)
      .End()
      .End();
  EFI_HII_HANDLE Handle = Add({F.Package()}, nullptr, kOtherSet);
  PresentationDouble Engine(B());
  // The double picks the last record with the id: the second link.
  Engine.Answers = {{0x30}, {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}, {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
  ASSERT_EQ(Send(Handle, &kOtherSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 3U);
  // Form 3 proves that the second link's own opcode was used; a lookup by id would have found the
  // first link and form 2.
  EXPECT_EQ(Engine.Calls[1].FormId, 3);
  EXPECT_EQ(Engine.Calls[2].FormId, 1);
}

// Loads the standard and then the manufacturing defaults over two edits. Questions with a default
// take it, those without keep what they hold, and nothing is written.
TEST_F(FormBrowserTest, LoadingDefaultsSetsTheFormsQuestionsFromTheirDefaultStore)
{
  // The flag is stored as set, so the default of 0 is a visible change.
  Driver_.Block[0] = 1;
  EFI_HII_HANDLE Handle = Add({ProbePackage()}, Driver_.Handle());
  PresentationDouble Engine(B());
  // The last field of a default answer names the default store. Its results are seen one call
  // later: Calls[3] after the standard and Calls[4] after the manufacturing defaults.
  Engine.Answers = {{kQWord, 5, {}, {}, 0},
                    {kQLoose, 9, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_DEFAULT, {}, EFI_HII_DEFAULT_CLASS_STANDARD},
                    {0, {}, {}, {}, BROWSER_ACTION_DEFAULT, {}, EFI_HII_DEFAULT_CLASS_MANUFACTURING},
                    {0, {}, {}, {}, BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kProbeSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 5U);
  const SeenForm &Standard = Engine.Calls[3];
  EXPECT_EQ(Standard.Find(kQByte)->Value.Value.u8, 7);    // the default option
  EXPECT_EQ(Standard.Find(kQFlag)->Value.Value.b, FALSE); // a checkbox without the default flag
  EXPECT_EQ(Standard.Find(kQLoose)->Value.Value.u16, 42);
  EXPECT_EQ(Standard.Find(kQWord)->Value.Value.u16, 5); // no default: the edit stays
  EXPECT_TRUE(Standard.Changed);
  const SeenForm &Manufacturing = Engine.Calls[4];
  EXPECT_EQ(Manufacturing.Find(kQLoose)->Value.Value.u16, 43);
  // The 7 was put there by the standard defaults one step before and stays, as the option is
  // flagged for the standard store alone.
  EXPECT_EQ(Manufacturing.Find(kQByte)->Value.Value.u8, 7); // no manufacturing default
  EXPECT_TRUE(Driver_.Routed.empty());
}

// Malformed forms packages: each is refused whole, never shown and never a crash.
Bytes Truncate(Bytes Package, size_t Drop)
{
  // Cuts the end off and then corrects the length in the package header. The list is consistent as
  // a whole, and only the opcodes inside show the damage.
  Package.resize(Package.size() - Drop);
  const UINT32 Header = UINT32(Package.size()) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24);
  std::memcpy(Package.data(), &Header, 4);
  return Package;
}

Bytes FromOps(const Bytes &Ops)
{
  // Puts a forms package header in front of raw opcodes, for cases whose bytes were patched by
  // hand or whose scopes are left unbalanced.
  Bytes Package(4);
  const UINT32 Header = UINT32(Ops.size() + 4) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24);
  std::memcpy(Package.data(), &Header, 4);
  Package.insert(Package.end(), Ops.begin(), Ops.end());
  return Package;
}

// The package is a function, so it is built when the test asks for it rather than together with
// the table.
struct MalformedCase {
  const char *Name;
  std::function<Bytes()> Package;
};

// In the first case 3 bytes are dropped: the whole END of the form set and half of the form's END.
// One byte is left where an opcode header needs two.
const MalformedCase kMalformed[] = {
    {"TruncatedOpcode", [] { return Truncate(DtAcpiPackage(), 3); }},
    {"LengthZero",
     [] {
       FormPackage F;
       F.FormSet(kOtherSet, 2, 3).Form(1, 4);
       Bytes Ops = F.OpCodes();
       // The text opcode states a length of 0, which would keep a parser on the spot forever. The
       // two ENDs close the form and the form set, so the length is the only thing wrong.
       Ops.insert(Ops.end(), {EFI_IFR_TEXT_OP, 0, 5, 0, 6, 0, 0, 0, EFI_IFR_END_OP, 2, EFI_IFR_END_OP, 2});
       return FromOps(Ops);
     }},
    {"UnclosedScope",
     [] {
       FormPackage F;
       // The single End closes the form and leaves the form set open.
       F.FormSet(kOtherSet, 2, 3).Form(1, 4).Text(5, 6).End();
       return FromOps(F.OpCodes());
     }},
    {"EndWithoutScope",
     [] {
       FormPackage F;
       F.FormSet(kOtherSet, 2, 3).End();
       Bytes Ops = F.OpCodes();
       // The form set is already closed, so this further END has no scope to end.
       Ops.insert(Ops.end(), {EFI_IFR_END_OP, 2});
       return FromOps(Ops);
     }},
    {"UnknownVarStore",
     [] {
       FormPackage F;
       // The checkbox names store 9 while the set declares only store 1.
       F.FormSet(kOtherSet, 2, 3).VarStore(1, kOtherSet, 4, "S").Form(1, 4).Checkbox({1, 9, 0, 5, 6, 0}, 0).End().End();
       return F.Package();
     }},
    {"QuestionPastItsStore",
     [] {
       FormPackage F;
       // Four bytes at offset 2 would end at 6 in a store of 4.
       F.FormSet(kOtherSet, 2, 3)
           .VarStore(1, kOtherSet, 4, "S")
           .Form(1, 4)
           .Numeric({1, 1, 2, 5, 6, 0}, EFI_IFR_NUMERIC_SIZE_4, 0, 1, 1)
           .End()
           .End();
       return F.Package();
     }},
    {"ShortQuestion",
     [] {
       FormPackage F;
       // After the header come only the two string ids, 6 bytes in all, so the question id and the
       // flags would be read from the next opcode.
       F.FormSet(kOtherSet, 2, 3).Form(1, 4).Op(EFI_IFR_CHECKBOX_OP, {5, 0, 6, 0}).End().End();
       return F.Package();
     }},
    {"ClassesPastTheFormSet",
     [] {
       // 23 bytes are a FORM_SET without class GUIDs, with the top bit opening its scope. The last
       // byte of its body is the flags, and the 2 there announces two GUIDs that are not inside
       // the opcode.
       Bytes Ops = {EFI_IFR_FORM_SET_OP, 0x80 | 23};
       Ops.insert(Ops.end(), reinterpret_cast<const UINT8 *>(&kOtherSet),
                  reinterpret_cast<const UINT8 *>(&kOtherSet) + 16);
       Ops.insert(Ops.end(), {2, 0, 3, 0, 2, EFI_IFR_END_OP, 2});
       return FromOps(Ops);
     }},
    {"StoreNameNotEnded",
     [] {
       FormPackage F;
       F.FormSet(kOtherSet, 2, 3);
       Bytes Ops = F.OpCodes();
       // The 24 bytes are the header, the GUID, id, size and the letters A and B, with no zero
       // left inside the opcode. A scan that did not stop there would go on into the END.
       Bytes Store = {EFI_IFR_VARSTORE_OP, 24};
       Store.insert(Store.end(), 16, 0x11);
       Store.insert(Store.end(), {1, 0, 4, 0, 'A', 'B'});
       Ops.insert(Ops.end(), Store.begin(), Store.end());
       Ops.insert(Ops.end(), {EFI_IFR_END_OP, 2});
       return FromOps(Ops);
     }},
};

constexpr EFI_GUID kCheckSet = {0x5C0A3E14, 0x77B2, 0x4C6D, {0x8E, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
// The ids are 0x50, 0x51 and 0x52. They overlap string ids used by the probe set, which does not
// matter as those are separate numberings.
enum : EFI_QUESTION_ID { kQChecked = 0x50, kQCheckLink, kQCheckedThere };

// A number with all three checks (5 inconsistent, 6 a warning of 3 seconds, 7 refuses a
// save) and, on a second form, one that refuses 7 as well.
Bytes CheckPackage()
{
  FormPackage F;
  // Each check compares the question it belongs to with one value. The ids 0x90 to 0x93 are the
  // checks' message strings, by which the tests tell which check was reported. The two numbers
  // take bytes 0 and 1 of the same store.
  F.FormSet(kCheckSet, 2, 3)
      .VarStore(1, kCheckSet, 4, "Checked")
      .Form(1, 4)
      .Numeric(Q(kQChecked, 1, 0), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true)
      .InconsistentIf(0x90)
      .EqIdVal(kQChecked, 5)
      .End()
      .WarningIf(0x91, 3)
      .EqIdVal(kQChecked, 6)
      .End()
      .NoSubmitIf(0x92)
      .EqIdVal(kQChecked, 7)
      .End()
      .End()
      .Ref({kQCheckLink, 0, 0, 5, 6, 0}, 2)
      .End()
      .Form(2, 7)
      .Numeric(Q(kQCheckedThere, 1, 1), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true)
      .NoSubmitIf(0x93)
      .EqIdVal(kQCheckedThere, 7)
      .End()
      .End()
      .End()
      .End();
  return F.Package();
}

// An INCONSISTENT_IF that holds rejects the entry at once: the report carries the check's opcode,
// and afterwards the question shows the value it had before.
TEST_F(FormBrowserTest, AnInconsistentValueIsReportedWithItsCheckAndTheOldValueKept)
{
  EFI_HII_HANDLE Handle = Add({CheckPackage()}, Driver_.Handle(), kCheckSet);
  Driver_.Block[0] = 2;
  PresentationDouble Engine(B());
  // The entry 5 is rejected and Calls[1] is the report, which the empty answer dismisses. Then 9,
  // which meets none of the checks, is accepted.
  Engine.Answers = {{kQChecked, 5, {}, {}, 0}, {}, {kQChecked, 9, {}, {}, 0}, {0, {}, {}, {}, BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kCheckSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 4U);
  EXPECT_EQ(Engine.Calls[1].Status, BROWSER_STATUS_INCONSISTENT_IF);
  EXPECT_EQ(Engine.Calls[1].HighlightedOpCode, EFI_IFR_INCONSISTENT_IF_OP);
  // The engine is handed the whole opcode, so it can find the message itself. Byte 2, right after
  // the header, is the low byte of the string id.
  ASSERT_EQ(Engine.Calls[1].HighlightedBytes.size(), sizeof(EFI_IFR_INCONSISTENT_IF));
  EXPECT_EQ(Engine.Calls[1].HighlightedBytes[2], 0x90); // its error string
  EXPECT_EQ(Engine.Calls[2].Status, 0U);
  EXPECT_EQ(Engine.Calls[2].Find(kQChecked)->Value.Value.u8, 2);
  EXPECT_FALSE(Engine.Calls[2].Changed);
  EXPECT_EQ(Engine.Calls[2].Highlighted, kQChecked);
  EXPECT_EQ(Engine.Calls[3].Find(kQChecked)->Value.Value.u8, 9);
  EXPECT_TRUE(Driver_.Routed.empty());
}

// A warning differs from an inconsistency in that the entry stands: it is reported once, then
// shown as entered, and it can be saved.
TEST_F(FormBrowserTest, AWarningIsReportedWithItsTimeOutAndTheValueKept)
{
  EFI_HII_HANDLE Handle = Add({CheckPackage()}, Driver_.Handle(), kCheckSet);
  PresentationDouble Engine(B());
  Engine.Answers = {{kQChecked, 6, {}, {}, 0}, {}, {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kCheckSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 3U);
  EXPECT_EQ(Engine.Calls[1].Status, BROWSER_STATUS_WARNING_IF);
  ASSERT_EQ(Engine.Calls[1].HighlightedBytes.size(), sizeof(EFI_IFR_WARNING_IF));
  EXPECT_EQ(Engine.Calls[1].HighlightedBytes[0], EFI_IFR_WARNING_IF_OP);
  EXPECT_EQ(Engine.Calls[1].HighlightedBytes[2], 0x91);
  // The message id takes bytes 2 and 3, so the time-out follows at 4.
  EXPECT_EQ(Engine.Calls[1].HighlightedBytes[4], 3); // the countdown's seconds
  EXPECT_EQ(Engine.Calls[2].Status, 0U);
  EXPECT_EQ(Engine.Calls[2].Find(kQChecked)->Value.Value.u8, 6);
  EXPECT_EQ(Driver_.Block[0], 6);
}

// A NO_SUBMIT_IF lets the value be entered and objects only at the save. The cases cover both
// replies to that report, a refusing question on a form that is not shown, and a save started by
// leaving.
TEST_F(FormBrowserTest, ASaveANoSubmitCheckRefusesIsReportedAndDDiscardsOrCGoesToTheQuestion)
{
  const Answer Save = {0, {}, {}, {}, BROWSER_ACTION_SUBMIT};
  const Answer D = {0, {}, {}, {}, BROWSER_ACTION_DISCARD};
  const Answer C = {0, {}, {}, {}, BROWSER_ACTION_SECOND_CHOICE};
  const Answer Exit = {0, {}, {}, {}, BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT};
  const Answer Leave = {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT};
  // One row per course of events. Refused and Calls count PresentForm calls, and After is compared
  // only when a call follows the report.
  struct Case {
    const char *Name;
    std::vector<Answer> Answers;
    std::deque<UINT32> Confirms;
    size_t Refused;                           // the call that reports the refusal
    UINT8 Check;                              // the error string of the check it carries
    std::pair<UINT16, EFI_QUESTION_ID> After; // form and highlight of the call after it
    size_t Calls;
    bool ChangedAfter;
  };
  // In the third case the calls are the link, the edit on form 2, the way back, the save on form
  // 1, the report at index 4, and then form 2 with the refusing question highlighted. In the last
  // case the discard also completes the leaving, so the report is the final call.
  const Case Cases[] = {
      {"D discards", {{kQChecked, 7, {}, {}, 0}, Save, D, Exit}, {}, 2, 0x92, {1, kQChecked}, 4, false},
      {"C keeps the edit", {{kQChecked, 7, {}, {}, 0}, Save, C, Exit}, {}, 2, 0x92, {1, kQChecked}, 4, true},
      {"C goes to the question's form",
       {{kQCheckLink}, {kQCheckedThere, 7, {}, {}, 0}, Leave, Save, C, Exit},
       {},
       4,
       0x93,
       {2, kQCheckedThere},
       6,
       true},
      {"leaving with Y, D discards and leaves",
       {{kQChecked, 7, {}, {}, 0}, Leave, D},
       {BROWSER_ACTION_SUBMIT},
       2,
       0x92,
       {0, 0},
       3,
       false},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    // The driver is shared by all cases, so what an earlier one recorded is cleared first.
    Driver_.Routed.clear();
    EFI_HII_HANDLE Handle = Add({CheckPackage()}, Driver_.Handle(), kCheckSet);
    PresentationDouble Engine(B());
    Engine.Answers.assign(Test.Answers.begin(), Test.Answers.end());
    Engine.ConfirmAnswers = Test.Confirms;
    ASSERT_EQ(Send(Handle, &kCheckSet), EFI_SUCCESS);
    ASSERT_EQ(Engine.Calls.size(), Test.Calls);
    const SeenForm &Refused = Engine.Calls[Test.Refused];
    EXPECT_EQ(Refused.Status, BROWSER_STATUS_SAVE_REFUSED);
    ASSERT_EQ(Refused.HighlightedBytes.size(), sizeof(EFI_IFR_NO_SUBMIT_IF));
    EXPECT_EQ(Refused.HighlightedBytes[0], EFI_IFR_NO_SUBMIT_IF_OP);
    EXPECT_EQ(Refused.HighlightedBytes[2], Test.Check);
    // False only for the case that leaves straight from the report.
    if (Test.Refused + 1 < Engine.Calls.size()) {
      const SeenForm &After = Engine.Calls[Test.Refused + 1];
      EXPECT_EQ(After.Status, 0U);
      EXPECT_EQ(After.FormId, Test.After.first);
      EXPECT_EQ(After.Highlighted, Test.After.second);
      EXPECT_EQ(After.Changed, Test.ChangedAfter);
    }
    EXPECT_TRUE(Driver_.Routed.empty()); // nothing was saved
    // The next case adds the same form set anew, so this one is taken out first.
    Database_.RemovePackageList(Handle);
  }
}

constexpr EFI_GUID kDefaultSet = {0x5C0A3E15, 0x77B2, 0x4C6D, {0x8E, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};

// Sets three questions against each other: one whose driver supplies the default, one whose driver
// declines, and one that has no callback flag and must not be asked about.
TEST_F(FormBrowserTest, DefaultsAreAskedOfACallbackQuestionsDriverFirst)
{
  FormPackage F;
  // The packaged defaults are 3, 4 and 5 in the standard store and ten times that in the
  // manufacturing store, so a value shows both its question and its store.
  F.FormSet(kDefaultSet, 2, 3)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .VarStore(1, kDefaultSet, 4, "Defaulted")
      .Form(1, 4)
      .Numeric(Q(0x60, 1, 0, EFI_IFR_FLAG_CALLBACK), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true)
      .Default(0, EFI_IFR_TYPE_NUM_SIZE_8, 3)
      .Default(1, EFI_IFR_TYPE_NUM_SIZE_8, 30)
      .End()
      .Numeric(Q(0x61, 1, 1, EFI_IFR_FLAG_CALLBACK), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true)
      .Default(0, EFI_IFR_TYPE_NUM_SIZE_8, 4)
      .Default(1, EFI_IFR_TYPE_NUM_SIZE_8, 40)
      .End()
      .Numeric(Q(0x62, 1, 2), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true)
      .Default(0, EFI_IFR_TYPE_NUM_SIZE_8, 5)
      .Default(1, EFI_IFR_TYPE_NUM_SIZE_8, 50)
      .End()
      .ResetButton(8, 9, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .End()
      .End();
  EFI_HII_HANDLE Handle = Add({F.Package()}, Driver_.Handle(), kDefaultSet);
  // The driver answers for 0x60 only; 0x61 is left to its defaults.
  Driver_.OnCallback = [](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *Value,
                          EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    if (Id != 0x60 ||
        (Action != EFI_BROWSER_ACTION_DEFAULT_STANDARD && Action != EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING)) {
      return EFI_UNSUPPORTED;
    }
    // The driver's 9 and 90 appear nowhere in the package, so seeing them proves that its answer
    // won over the packaged 3 and 30.
    Value->u8 = Action == EFI_BROWSER_ACTION_DEFAULT_STANDARD ? 9 : 90;
    return EFI_SUCCESS;
  };
  PresentationDouble Engine(B());
  // A reset button is no question and has no id to select by, so the answer names its opcode
  // instead.
  Answer ResetButton;
  ResetButton.SelectOpCode = EFI_IFR_RESET_BUTTON_OP;
  // The first answer loads the standard defaults, seen in Calls[1]. The button carries the
  // manufacturing store, and its result is in Calls[2].
  Engine.Answers = {{0, {}, {}, {}, BROWSER_ACTION_DEFAULT, {}, EFI_HII_DEFAULT_CLASS_STANDARD},
                    ResetButton,
                    {0, {}, {}, {}, BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kDefaultSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 3U);
  const auto ValueOf = [&](size_t Call, EFI_QUESTION_ID Id) { return Engine.Calls[Call].Find(Id)->Value.Value.u8; };
  EXPECT_EQ(ValueOf(1, 0x60), 9);
  EXPECT_EQ(ValueOf(1, 0x61), 4);
  EXPECT_EQ(ValueOf(1, 0x62), 5);
  EXPECT_TRUE(Engine.Calls[1].Changed);
  // The reset button loads the defaults of its own store.
  EXPECT_EQ(ValueOf(2, 0x60), 90);
  EXPECT_EQ(ValueOf(2, 0x61), 40);
  EXPECT_EQ(ValueOf(2, 0x62), 50);
  using Call = ProbeDriver::Call;
  std::vector<Call> Defaults;
  for (const Call &Made : Driver_.Calls) {
    // The default actions are numbered above the others, so this leaves out calls such as those
    // made for opening the form or retrieving values.
    if (Made.Action >= EFI_BROWSER_ACTION_DEFAULT_STANDARD) {
      Defaults.push_back(Made);
    }
  }
  // Two calls per load, in the order of the form, and none for 0x62. Question 0x61 is asked
  // although the driver declines it.
  EXPECT_THAT(Defaults, ElementsAre(Call{EFI_BROWSER_ACTION_DEFAULT_STANDARD, 0x60, EFI_IFR_TYPE_NUM_SIZE_8},
                                    Call{EFI_BROWSER_ACTION_DEFAULT_STANDARD, 0x61, EFI_IFR_TYPE_NUM_SIZE_8},
                                    Call{EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING, 0x60, EFI_IFR_TYPE_NUM_SIZE_8},
                                    Call{EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING, 0x61, EFI_IFR_TYPE_NUM_SIZE_8}));
  EXPECT_TRUE(Driver_.Routed.empty());
}

// A driver may supply a value only for display. It must be neither taken for an edit by the user
// nor written at the next save, even though it differs from the stored byte.
TEST_F(FormBrowserTest, AValueRetrievedForShowingIsNoChangeEvenOnAReadOnlyStoredQuestion)
{
  FormPackage F;
  F.FormSet(kDefaultSet, 2, 3)
      .VarStore(1, kDefaultSet, 4, "Retrieved")
      .Form(1, 4)
      .Numeric(Q(0x64, 1, 0, EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_READ_ONLY), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
      .Numeric(Q(0x65, 1, 1), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
      .End()
      .End();
  EFI_HII_HANDLE Handle = Add({F.Package()}, Driver_.Handle(), kDefaultSet);
  Driver_.OnCallback = [](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *Value,
                          EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    // Answers for every question that is asked about, but only 0x64 has the callback flag.
    if (Action != EFI_BROWSER_ACTION_RETRIEVE) {
      return EFI_UNSUPPORTED;
    }
    Value->u8 = 42;
    return EFI_SUCCESS;
  };
  PresentationDouble Engine(B());
  // One real edit is made next to the retrieved value, so that a save takes place and can be
  // searched for both.
  Engine.Answers = {{0x65, 3, {}, {}, 0}, {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kDefaultSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 2U);
  EXPECT_EQ(Engine.Calls[0].Find(0x64)->Value.Value.u8, 42);
  EXPECT_FALSE(Engine.Calls[0].Changed);
  // Only the user's change is written.
  ASSERT_EQ(Driver_.Routed.size(), 1U);
  // Question 0x64 shows 42 over a stored 0 and still must not be routed.
  EXPECT_EQ(Driver_.Routed[0].find(u"OFFSET=0000"), std::u16string::npos) << Narrow(Driver_.Routed[0]);
  EXPECT_NE(Driver_.Routed[0].find(u"&OFFSET=0001&WIDTH=0001&VALUE=03"), std::u16string::npos)
      << Narrow(Driver_.Routed[0]);
}

// Distinguishes two kinds of writes through BrowserCallback: what a driver prepares while a link
// is followed must not ask the user to save, while what it sets in response to an action counts as
// an edit.
TEST_F(FormBrowserTest, WhatADriverWritesOnItsOwnIsNoUnsavedChangeButWhatAnActionWritesIs)
{
  // Byte 0 is a question of form 1, byte 1 one of form 2, byte 2 no question's.
  FormPackage F;
  F.FormSet(kDefaultSet, 2, 3)
      .VarStore(1, kDefaultSet, 4, "Pending")
      .Form(1, 4)
      .Numeric(Q(0x64, 1, 0), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
      .Ref({0x66, 0, 0, 5, 6, EFI_IFR_FLAG_CALLBACK}, 2)
      .Action(Q(0x67, 0, 0, EFI_IFR_FLAG_CALLBACK), 0)
      .End()
      .Form(2, 7)
      .Numeric(Q(0x65, 1, 1), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
      .End()
      .End();
  EFI_HII_HANDLE Handle = Add({F.Package()}, Driver_.Handle(), kDefaultSet);
  // Works on a copy, as the protocol takes a buffer it may write to, and counts the terminating
  // zero in the length.
  const auto Write = [&](const std::u16string &Elements) {
    std::u16string Text = Elements;
    UINTN Length = (Text.size() + 1) * sizeof(CHAR16);
    EXPECT_EQ(Protocol_->BrowserCallback(Protocol_, &Length, Text.data(), FALSE, &kDefaultSet, u"Pending"),
              EFI_SUCCESS);
  };
  Driver_.OnCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    // CHANGING of the link comes before form 2 is shown, so its question already displays the 9.
    if (Action == EFI_BROWSER_ACTION_CHANGING && Id == 0x66) {
      // The page the link leads to, and a byte of the driver's own.
      Write(u"OFFSET=0001&WIDTH=0001&VALUE=09&OFFSET=0002&WIDTH=0001&VALUE=05");
    } else if (Action == EFI_BROWSER_ACTION_CHANGED && Id == 0x67) {
      Write(u"OFFSET=0000&WIDTH=0001&VALUE=07");
    }
    return EFI_SUCCESS;
  };
  PresentationDouble Engine(B());
  // The steps are the link, the way back, the action and leaving. Calls[1] and Calls[2] follow the
  // driver's own write, and Calls[3] follows the action's.
  Engine.Answers = {
      {0x66}, {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}, {0x67}, {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
  // A single answer is queued: only the last exit may ask, as the way back from form 2 stays
  // within the set.
  Engine.ConfirmAnswers = {BROWSER_ACTION_DISCARD};
  ASSERT_EQ(Send(Handle, &kDefaultSet), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 4U);
  EXPECT_EQ(Engine.Calls[1].FormId, 2);
  EXPECT_EQ(Engine.Calls[1].Find(0x65)->Value.Value.u8, 9);
  EXPECT_FALSE(Engine.Calls[1].Changed);
  EXPECT_FALSE(Engine.Calls[2].Changed);
  EXPECT_EQ(Engine.Calls[3].Find(0x64)->Value.Value.u8, 7);
  EXPECT_TRUE(Engine.Calls[3].Changed);
  // Leaving asks once, for the action's value; discarded, nothing is written.
  EXPECT_EQ(Engine.Confirms, 1);
  EXPECT_TRUE(Driver_.Routed.empty());
  Driver_.OnCallback = nullptr;
}

// Starts from a stored choice of 1. The manufacturing store has no default for it and changes
// nothing; the standard store brings back 0, and a save writes that.
TEST_F(FormBrowserTest, F9OnTheHardwareDescriptionFormLoadsDeviceTreeAndF10WritesIt)
{
  EFI_HII_HANDLE Handle = Add({DtAcpiPackage()}, nullptr, kDtAcpiPref);
  // Stored as the other choice than the default, so that loading the standard defaults makes a
  // difference.
  const UINT8 Acpi[4] = {1, 0, 0, 0};
  ASSERT_EQ(Rt()->SetVariable(const_cast<CHAR16 *>(u"DtAcpiPref"), const_cast<EFI_GUID *>(&kDtAcpiPref), 3, 4,
                              const_cast<UINT8 *>(Acpi)),
            EFI_SUCCESS);
  PresentationDouble Engine(B());
  Engine.Answers = {{0, {}, {}, {}, BROWSER_ACTION_DEFAULT, {}, EFI_HII_DEFAULT_CLASS_MANUFACTURING},
                    {0, {}, {}, {}, BROWSER_ACTION_DEFAULT, {}, EFI_HII_DEFAULT_CLASS_STANDARD},
                    {0, {}, {}, {}, BROWSER_ACTION_SUBMIT},
                    {0, {}, {}, {}, BROWSER_ACTION_EXIT}};
  ASSERT_EQ(Send(Handle, &kDtAcpiPref), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 4U);
  EXPECT_EQ(Engine.Calls[0].Find(1)->Value.Value.u8, 1);
  // No manufacturing default: the choice stays.
  EXPECT_EQ(Engine.Calls[1].Find(1)->Value.Value.u8, 1);
  EXPECT_FALSE(Engine.Calls[1].Changed);
  // The question asks for callbacks, but the form set has no configuration access.
  EXPECT_EQ(Engine.Calls[2].Find(1)->Value.Value.u8, 0);
  EXPECT_TRUE(Engine.Calls[2].Changed);
  EXPECT_FALSE(Engine.Calls[3].Changed);
  EXPECT_THAT(Variable(u"DtAcpiPref", kDtAcpiPref), ElementsAre(0, 0, 0, 0));
  // A callback flag without a driver behind it is ordinary here and must not be logged. The
  // message after the check is evaluated only when it fails, so front() is called only on a log
  // that has entries.
  EXPECT_TRUE(Browser_.Log().empty()) << Browser_.Log().front();
}

// The engine checks passwords through a function in the record. The cases vary the two things it
// depends on, the question's callback flag and a driver with configuration access.
TEST_F(FormBrowserTest, APasswordsCheckNeedsTheCallbackFlagAndConfigurationAccess)
{
  struct Case {
    const char *Name;
    UINT8 Flags;
    bool WithAccess;
    EFI_STATUS Check;
  };
  const Case Cases[] = {
      {"no callback flag", 0, true, EFI_UNSUPPORTED},
      {"no configuration access", EFI_IFR_FLAG_CALLBACK, false, EFI_UNSUPPORTED},
      {"a driver that handles no password: nothing to ask", EFI_IFR_FLAG_CALLBACK, true, 0xA000000000000002ULL},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    FormPackage F;
    F.FormSet(kOtherSet, 2, 3).Form(1, 4).Password(Q(0x70, 0, 0, Test.Flags), 0, 8).End().End();
    // A null driver handle is what takes the configuration access away.
    EFI_HII_HANDLE Handle = Add({F.Package()}, Test.WithAccess ? Driver_.Handle() : nullptr, kOtherSet);
    // Starts as a status that no case expects, so a check that was never called fails the
    // comparison.
    EFI_STATUS Check = EFI_SUCCESS;
    PresentationDouble Engine(B());
    Answer Dialogue;
    Dialogue.Action = BROWSER_ACTION_EXIT;
    // The records exist only while the engine is presenting the form, so the password function has
    // to be called from in here.
    Dialogue.OnRecords = [&](DISPLAY_FORM &Form, const std::vector<DISPLAY_STATEMENT *> &Records,
                             DISPLAY_USER_INPUT &) {
      // A failure ends only this function and not the test; Check then keeps its starting value
      // and the comparison after SendForm fails too.
      ASSERT_EQ(Records.size(), 1U);
      CHAR16 Empty[1] = {};
      Check = Records[0]->PasswordCheck(&Form, Records[0], Empty);
    };
    Engine.Answers = {Dialogue};
    ASSERT_EQ(Send(Handle, &kOtherSet), EFI_SUCCESS);
    EXPECT_EQ(Check, Test.Check);
    Database_.RemovePackageList(Handle);
  }
}

// Feeds each damaged package to the parser directly and then, through the database, to the
// browser. The parser must give an error text, and the browser must act as if the set were not
// there.
TEST_F(FormBrowserTest, MalformedPackagesAreNotFoundAndNeverShown)
{
  // One engine serves all cases, so the empty list of calls at the end speaks for every one of
  // them.
  PresentationDouble Engine(B());
  for (const MalformedCase &Case : kMalformed) {
    SCOPED_TRACE(Case.Name);
    const Bytes List = PackageList(kOtherSet, {Case.Package()});
    std::string Error;
    EXPECT_EQ(IfrPackageList::Parse(List.data(), List.size(), Error), nullptr);
    EXPECT_FALSE(Error.empty());
    EFI_HII_HANDLE Handle = nullptr;
    // The database takes forms packages as they are; the browser must not.
    if (EFI_ERROR(Database_.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr,
                                           &Handle))) {
      // A package that the database itself turns away never reaches the browser, so only the
      // parser's part of the case applies.
      continue;
    }
    // A list that does not parse yields no form set, hence not found rather than an error of its
    // own.
    EXPECT_EQ(Send(Handle, &kOtherSet), EFI_NOT_FOUND);
    Database_.RemovePackageList(Handle);
  }
  EXPECT_TRUE(Engine.Calls.empty());
}

} // namespace
} // namespace Host::Test
