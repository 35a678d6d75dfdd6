// The front page's pieces against the board's HII database: the banner from SMBIOS
// records of the test's own (short and odd ones among them), the SMBIOS string walk and
// the speed and memory texts, the language one-of and its handler, the form sets of a
// class, the question handler, a missing browser and the font package.
#include "FrontPage.h"

#include "Board.h"
#include "Faults.h"
#include "FirmwareTest.h"
#include "HiiDatabase.h"
#include "HiiPackageBuilder.h"
#include "Images.h"
#include "Memory.h"
#include "PcdDouble.h"
#include "Variables.h"

#include <Guid/FrontPageClass.h>
#include <Guid/GlobalVariable.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Smbios.h>

#include "FrontPageStrDefs.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;

// A null text becomes "(null)", so a missing string shows up as a failed comparison; building a
// std::u16string from a null pointer is undefined.
std::u16string Text(const CHAR16 *String)
{
  return String != nullptr ? std::u16string(String) : std::u16string(u"(null)");
}

// Takes a pool text.
std::u16string Taken(CHAR16 *String)
{
  // The copy has to be made before the block goes back to the pool.
  const std::u16string Result = Text(String);
  if (String != nullptr) {
    PoolFree(String);
  }
  return Result;
}

// ---- SMBIOS records of the test's own ----

struct Record {
  std::vector<UINT8> Bytes;
};

// A record: type, its formatted bytes after the header (Length = 4 + Body), the strings.
Record MakeRecord(UINT8 Type, std::vector<UINT8> Body, std::vector<std::string> Strings)
{
  Record R;
  // The length is one byte, so Body can hold at most 251 bytes. A Body of 14 bytes gives Length
  // 0x12. The two zeros after it are the record's handle, which stays 0 in each record.
  R.Bytes = {Type, static_cast<UINT8>(4 + Body.size()), 0x00, 0x00};
  R.Bytes.insert(R.Bytes.end(), Body.begin(), Body.end());
  for (const std::string &S : Strings) {
    R.Bytes.insert(R.Bytes.end(), S.begin(), S.end());
    R.Bytes.push_back(0);
  }
  // A record ends in two zero bytes. With strings, the last string's own terminator is the first
  // of them; without strings it is added here, and the push below adds the second.
  if (Strings.empty()) {
    R.Bytes.push_back(0);
  }
  R.Bytes.push_back(0);
  return R;
}

// Offset counts from the start of the record, header included, while Body starts after the 4
// header bytes. Offset 22 is therefore Body[18], and Offset must be at least 4. The bytes are
// copied with memcpy because a field may be unaligned, as the 64-bit ones at 15 and 23 are.
void Put16(std::vector<UINT8> &Body, size_t Offset, UINT16 Value)
{
  std::memcpy(Body.data() + Offset - 4, &Value, sizeof(Value));
}
void Put32(std::vector<UINT8> &Body, size_t Offset, UINT32 Value)
{
  std::memcpy(Body.data() + Offset - 4, &Value, sizeof(Value));
}
void Put64(std::vector<UINT8> &Body, size_t Offset, UINT64 Value)
{
  std::memcpy(Body.data() + Offset - 4, &Value, sizeof(Value));
}

// VersionString is the number of a string, counted from 1, and not an index. Bios(2, {"Vendor",
// "0.9.7"}) names "0.9.7".
Record Bios(UINT8 VersionString, std::vector<std::string> Strings)
{
  std::vector<UINT8> Body(0x12 - 4, 0);
  Body[5 - 4] = VersionString;
  return MakeRecord(0, Body, Strings);
}

// The product name at offset 5 is string 2, so Strings needs two entries: {"Maker", "Hostboard
// Z1"} names "Hostboard Z1".
Record System(std::vector<std::string> Strings)
{
  std::vector<UINT8> Body(0x1B - 4, 0);
  Body[5 - 4] = 2;
  return MakeRecord(1, Body, Strings);
}

// A processor record of Length bytes (at least 17), version string 1.
Record Processor(UINT8 Length, UINT16 Speed, UINT8 Status, const std::string &Version)
{
  // The body is built at the full 0x30 bytes and cut to Length at the end, so the writes stay in
  // range for a short record too. With Length 0x18 the record ends after offset 23: the speed at
  // 22 is still there, the status at 24 is not.
  std::vector<UINT8> Body(0x30 - 4, 0);
  Body[16 - 4] = 1;
  Put16(Body, 22, Speed);
  Body[24 - 4] = Status;
  Body.resize(Length - 4);
  return MakeRecord(4, Body, {Version});
}

// Both ends are in KB and the last one belongs to the range: 0 to 0x3FFFFF is 0x400000 KB, which
// is 4096 MB.
Record Mapped(UINT32 StartKb, UINT32 EndKb)
{
  std::vector<UINT8> Body(0x1F - 4, 0);
  Put32(Body, 4, StartKb);
  Put32(Body, 8, EndKb);
  return MakeRecord(19, Body, {});
}

// All ones in the two 32-bit fields send the reader to the 64-bit byte addresses at 15 and 23.
// From 0x100000000 to 0x17FFFFFFF there are 0x80000000 bytes, or 2048 MB. Length 0x0F ends the
// record right before offset 15, so the mark is there but the addresses are not.
Record MappedExtended(UINT64 Start, UINT64 End, UINT8 Length = 0x1F)
{
  std::vector<UINT8> Body(0x1F - 4, 0);
  Put32(Body, 4, 0xFFFFFFFF);
  Put32(Body, 8, 0xFFFFFFFF);
  Put64(Body, 15, Start);
  Put64(Body, 23, End);
  Body.resize(Length - 4);
  return MakeRecord(19, Body, {});
}

// The SMBIOS protocol over the records, each in a block of its own size.
struct FakeSmbios {
  EFI_SMBIOS_PROTOCOL Protocol{};
  // GetNext hands out pointers into these blocks, so the object must outlive each reader of its
  // records.
  std::vector<std::unique_ptr<std::vector<UINT8>>> Records;

  // The protocol call gets only the address of the Protocol member. Stepping back by that member's
  // offset gives the object around it.
  static FakeSmbios *Of(const EFI_SMBIOS_PROTOCOL *This)
  {
    return reinterpret_cast<FakeSmbios *>(reinterpret_cast<UINT8 *>(const_cast<EFI_SMBIOS_PROTOCOL *>(This)) -
                                          offsetof(FakeSmbios, Protocol));
  }
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TYPE *Type,
                                   EFI_SMBIOS_TABLE_HEADER **Found, EFI_HANDLE *Producer)
  {
    FakeSmbios *Self = Of(This);
    // A record's handle is its index in Records. The reserved handle starts the walk at record 0,
    // and handle 3 leads to record 4. Type is not looked at, so the caller gets records of each
    // type and has to pick its own.
    const size_t Next = *Handle == SMBIOS_HANDLE_PI_RESERVED ? 0 : size_t(*Handle) + 1;
    if (Next >= Self->Records.size()) {
      *Handle = SMBIOS_HANDLE_PI_RESERVED;
      // The handle was set back to the reserved value just above, so another call with it would
      // start from record 0 again.
      return EFI_NOT_FOUND;
    }
    *Handle = static_cast<EFI_SMBIOS_HANDLE>(Next);
    *Found = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Self->Records[Next]->data());
    return EFI_SUCCESS;
  }
  explicit FakeSmbios(const std::vector<Record> &List)
  {
    // Only GetNext and the version are filled in. The other members stay null, so code under test
    // that calls one of them would crash here.
    Protocol.GetNext = GetNext;
    Protocol.MajorVersion = 3;
    Protocol.MinorVersion = 2;
    for (const Record &R : List) {
      Records.push_back(std::make_unique<std::vector<UINT8>>(R.Bytes));
    }
  }
};

// The boolean reads come from a double of the configuration database. The image locates
// it once and keeps it, so each test's double is made at the same place on its board.
alignas(PcdDouble) unsigned char gPcdPlace[sizeof(PcdDouble)];

// Each test gets a database, a configuration double and image globals of its own. The globals
// belong to the image and outlive a test, so the constructor resets them and the destructor
// releases what the test left in them.
class FrontPageTest : public FirmwareTest {
protected:
  // Database_ is a member, so it is built before this body runs and HiiServicesSetup can find its
  // protocols.
  FrontPageTest() : Database_(B())
  {
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    Pcd_ = new (gPcdPlace) PcdDouble(B());
    // Setting 7 is the test key switch. It is off here, and a test that wants the warning on line
    // five turns it on.
    Pcd_->SetBool(7, false);
    // The image's state starts as at its load.
    gLanguageString = nullptr;
    gLanguageToken = nullptr;
    gCurrentLanguageIndex = 0;
    gStringPackHandle = nullptr;
    gFrontPagePrivate.HiiHandle = nullptr;
    gFrontPagePrivate.DriverHandle = nullptr;
  }
  ~FrontPageTest() override
  {
    // The double was made by placement new in static storage, so its destructor is called by hand
    // and nothing is deleted.
    Pcd_->~PcdDouble();
    FreeLanguageMenu();
    FreeFrontPage();
    RemoveStringPackage();
    // Cleared after the removals above, which still need the database. The database is a member of
    // the fixture and goes away with it, so these pointers must not be carried into the next test.
    gHiiStringProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
  }

  // The front page's package list as InitializeFrontPage adds it, without a browser.
  void AddFrontPageList()
  {
    AddStringPackage();
    ASSERT_NE(gStringPackHandle, nullptr);
    EFI_HANDLE Driver = nullptr;
    // Installing on a null handle makes a new one. The marker has no interface; it only gives the
    // package list a driver handle separate from the image handle that the string package uses.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Driver, &kDriverMarker, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    gFrontPagePrivate.HiiHandle =
        AddHiiPackageList(&gFrontPageFormSetGuid, Driver, FrontPageForms, FrontPageStrings, nullptr);
    ASSERT_NE(gFrontPagePrivate.HiiHandle, nullptr);
  }

  // The front page's package list removed and added again on its driver handle, its
  // strings as the package gives them.
  void RenewFrontPageList()
  {
    EFI_HANDLE Driver = nullptr;
    // The driver handle has to be read before the removal, because the list's handle is no longer
    // valid afterwards.
    ASSERT_EQ(gHiiDbProtocol->GetPackageListHandle(gHiiDbProtocol, gFrontPagePrivate.HiiHandle, &Driver), EFI_SUCCESS);
    RemoveHiiPackageList(gFrontPagePrivate.HiiHandle);
    gFrontPagePrivate.HiiHandle =
        AddHiiPackageList(&gFrontPageFormSetGuid, Driver, FrontPageForms, FrontPageStrings, nullptr);
    ASSERT_NE(gFrontPagePrivate.HiiHandle, nullptr);
  }

  // The language is named rather than left to the platform, so a test that sets PlatformLang to
  // fr-FR still reads the en-US text.
  std::u16string FrontPageString(EFI_STRING_ID Id, const CHAR8 *Language = "en-US")
  {
    return Taken(FetchHiiString(gFrontPagePrivate.HiiHandle, Id, Language));
  }

  // The board gets a pointer into the caller's object and not a copy, so Smbios must live as long
  // as the banner code may use it.
  void InstallSmbios(FakeSmbios &Smbios)
  {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiSmbiosProtocolGuid, EFI_NATIVE_INTERFACE, &Smbios.Protocol),
              EFI_SUCCESS);
  }

  // Counts the pool blocks that belong to the current image. Tests take the count before and after
  // a call, and equal counts mean that the call kept no memory.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  static constexpr EFI_GUID kDriverMarker = {
      0x6A1D3F20, 0x4E2B, 0x4C77, {0x8A, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
  HiiDatabase Database_;
  PcdDouble *Pcd_ = nullptr;
};

// ---- Texts of the banner ----

TEST_F(FrontPageTest, SmbiosStringsAreFoundByNumberOrMissing)
{
  AddStringPackage();
  const char Area[] = "Alpha\0Beta\0\0";
  // An area without strings: its first byte is already the end, so even number 1 finds nothing.
  const char Empty[] = "\0\0";
  struct Case {
    const char *Area;
    UINT8 Number;
    std::u16string Expected;
  };
  // Number 0 stands for no string and gives an empty text, while a number past the last string
  // gives "Missing String". Both count as success, so the caller gets a pool text to free in each
  // case.
  const Case Cases[] = {
      {Area, 0, u""},
      {Area, 1, u"Alpha"},
      {Area, 2, u"Beta"},
      {Area, 3, u"Missing String"},
      {Area, 255, u"Missing String"},
      {Empty, 1, u"Missing String"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Number);
    CHAR16 *String = nullptr;
    EXPECT_EQ(SmbiosStringByIndex(C.Area, C.Number, &String), EFI_SUCCESS);
    EXPECT_EQ(Taken(String), C.Expected);
  }
}

TEST_F(FrontPageTest, SpeedAndMemoryTextsAsTheBannerShowsThem)
{
  struct Speed {
    UINT16 Value;
    UINT16 Exponent;
    std::u16string Expected;
  };
  // The speed is Value times ten to the Exponent in Hz: 24 with exponent 8 and 2400 with exponent
  // 6 are both 2.40 GHz. Digits past the second are cut off and not rounded, so 999 gives 0.99 and
  // 65535 gives 65.53.
  const Speed Speeds[] = {{2400, 6, u"2.40 GHz"}, {999, 6, u"0.99 GHz"},   {2000, 6, u"2.00 GHz"},
                          {1800, 6, u"1.80 GHz"}, {24, 8, u"2.40 GHz"},    {2400, 5, u"0.00 GHz"},
                          {0, 6, u"0.00 GHz"},    {65535, 6, u"65.53 GHz"}};
  for (const Speed &S : Speeds) {
    SCOPED_TRACE(S.Value);
    CHAR16 *String = nullptr;
    ProcessorSpeedText(S.Value, S.Exponent, &String);
    EXPECT_EQ(Taken(String), S.Expected);
  }
  // The largest value needs ten digits and must print as unsigned; taken as signed it would read
  // -1.
  const std::pair<UINT32, std::u16string> Sizes[] = {
      {6144, u"6144 MB RAM"}, {0, u"0 MB RAM"}, {0xFFFFFFFF, u"4294967295 MB RAM"}};
  for (const auto &[Mb, Expected] : Sizes) {
    CHAR16 *String = nullptr;
    MemorySizeText(Mb, &String);
    EXPECT_EQ(Taken(String), Expected);
  }
}

// ---- The banner ----

TEST_F(FrontPageTest, BannerComesFromTheRecordsWithTheFixedVersion)
{
  AddFrontPageList();
  // The two leading processor records must be passed over: the first has status 0, the second ends
  // before its status byte. The next one fills the banner and "Second CPU" must not replace it.
  // The version "0.9.7" is there to show that the banner does not take it.
  FakeSmbios Smbios({
      Bios(2, {"Vendor", "0.9.7"}),
      System({"Maker", "Hostboard Z1"}),
      Processor(0x30, 1000, 0x00, "Empty Socket"),
      Processor(0x18, 1200, 0x41, "Too Short"),
      Processor(0x30, 2400, 0x41, "Cortex-A72 r0p3"),
      Processor(0x30, 3000, 0x41, "Second CPU"),
      Mapped(0, 0x3FFFFF),
      MappedExtended(0x100000000ull, 0x17FFFFFFFull),
      MappedExtended(0x200000000ull, 0x2FFFFFFFFull, 0x0F),
  });
  InstallSmbios(Smbios);
  const size_t Blocks = PoolBlocks();
  UpdateFrontPageBannerStrings();
  EXPECT_EQ(PoolBlocks(), Blocks);
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_COMPUTER_MODEL), u"Hostboard Z1");
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_CPU_MODEL), u"Cortex-A72 r0p3");
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_CPU_SPEED), u"2.40 GHz");
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_BIOS_VERSION), u"ZENTRIX_EFI");
  // 4 GB below, 2 GB in the extended range; the short extended record adds nothing.
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_MEMORY_SIZE), u"6144 MB RAM");
  // Every language of the list gets the texts.
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_COMPUTER_MODEL, "fr-FR"), u"Hostboard Z1");
  // Setting 7 is off in this test, so no test key warning is written and the line keeps the
  // package's empty text.
  EXPECT_EQ(FrontPageString(STR_CUSTOMIZE_BANNER_LINE5_LEFT), u"");
}

TEST_F(FrontPageTest, RefusedAllocationsLeaveEachBannerLineAsItWasOrAsTheRecordsSay)
{
  AddFrontPageList();
  FakeSmbios Smbios({
      Bios(2, {"Vendor", "0.9.7"}),
      System({"Maker", "Hostboard Z1"}),
      Processor(0x30, 2400, 0x41, "Cortex-A72 r0p3"),
      Mapped(0, 0x3FFFFF),
  });
  InstallSmbios(Smbios);
  (*Pcd_).SetBool(7, true);
  struct Line {
    EFI_STRING_ID Id;
    std::u16string Shown;
  };
  // These are the texts of an update without a refusal. The one mapped range gives 4096 MB here.
  const Line Lines[] = {
      {STR_FRONT_PAGE_COMPUTER_MODEL, u"Hostboard Z1"},
      {STR_FRONT_PAGE_CPU_MODEL, u"Cortex-A72 r0p3"},
      {STR_FRONT_PAGE_CPU_SPEED, u"2.40 GHz"},
      {STR_FRONT_PAGE_BIOS_VERSION, u"ZENTRIX_EFI"},
      {STR_FRONT_PAGE_MEMORY_SIZE, u"4096 MB RAM"},
      {STR_CUSTOMIZE_BANNER_LINE5_LEFT, u"WARNING: Test key detected."},
  };
  std::vector<std::u16string> Last;
  // Each round refuses one allocation of the update, the first in round 1, the second in round 2
  // and so on. The upper bound must stay above the number of allocations an update makes, or the
  // check of Last after the loop fails.
  for (unsigned Nth = 1; Nth <= 120; Nth++) {
    SCOPED_TRACE(Nth);
    // A fresh list each time: every line starts empty.
    ASSERT_NO_FATAL_FAILURE(RenewFrontPageList());
    // Counted after the list is renewed, which changes the pool itself. The refusal is armed after
    // that too, so that Nth counts from the update's own first allocation.
    const size_t Blocks = PoolBlocks();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    UpdateFrontPageBannerStrings();
    // Cleared before the texts are read, since FrontPageString allocates as well and would run
    // into a refusal that is still waiting.
    B().Faults().Clear();
    EXPECT_EQ(PoolBlocks(), Blocks);
    Last.clear();
    for (const Line &L : Lines) {
      const std::u16string Now = FrontPageString(L.Id);
      // A line is either whole or still empty; a cut or mixed text fails. The conversion to a
      // narrow string is only for the failure message.
      EXPECT_TRUE(Now == L.Shown || Now.empty()) << std::string(Now.begin(), Now.end());
      Last.push_back(Now);
    }
  }
  // Past the last allocation every line is shown.
  for (size_t Index = 0; Index < std::size(Lines); Index++) {
    EXPECT_EQ(Last[Index], Lines[Index].Shown);
  }
}

TEST_F(FrontPageTest, TestKeyReplacesLineFiveLeftOnly)
{
  AddFrontPageList();
  FakeSmbios Smbios({System({"Maker", "Hostboard Z1"})});
  InstallSmbios(Smbios);
  (*Pcd_).SetBool(7, true);
  UpdateFrontPageBannerStrings();
  EXPECT_EQ(FrontPageString(STR_CUSTOMIZE_BANNER_LINE5_LEFT), u"WARNING: Test key detected.");
  EXPECT_EQ(FrontPageString(STR_CUSTOMIZE_BANNER_LINE5_RIGHT), u"");
  EXPECT_EQ(FrontPageString(STR_CUSTOMIZE_BANNER_LINE4_LEFT), u"");
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_COMPUTER_MODEL), u"Hostboard Z1");
  // Shows that the setting was read through the double, so the warning above comes from the value
  // set there.
  EXPECT_GT((*Pcd_).BoolReads(), 0u);
}

TEST_F(FrontPageTest, BannerWithoutSmbiosKeepsThePackageTextsAndNoRecordsMeansZeroMemory)
{
  AddFrontPageList();
  // No SMBIOS protocol is installed yet, so the update leaves even the memory line alone.
  UpdateFrontPageBannerStrings();
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_MEMORY_SIZE), u"");
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_COMPUTER_MODEL), u"");

  // Now the protocol is there but its first GetNext already reports the end. The memory total is
  // still written, as 0, while the processor line stays untouched because no record gave a text
  // for it.
  FakeSmbios Smbios({});
  InstallSmbios(Smbios);
  UpdateFrontPageBannerStrings();
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_MEMORY_SIZE), u"0 MB RAM");
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_CPU_MODEL), u"");
}

// ---- The language one-of ----

struct OptionSeen {
  EFI_STRING_ID Text;
  UINT8 Flags;
  UINT8 Value;
};

// The options of the one-of the buffer holds.
std::vector<OptionSeen> OneOfOptions(VOID *Buffer)
{
  std::vector<OptionSeen> Options;
  const UINT8 *Data = HiiOpBufferData(Buffer);
  const UINTN Used = HiiOpBufferUsed(Buffer);
  // The bound keeps the read of the length byte inside the used part of the buffer.
  for (UINTN Offset = 0; Offset + 2 <= Used;) {
    // The low seven bits are the opcode's length; the top bit says that it opens a scope and must
    // be masked off.
    const UINT8 Length = Data[Offset + 1] & 0x7F;
    // A length of 0 would keep Offset where it is and loop forever.
    if (Length == 0) {
      break;
    }
    if (Data[Offset] == EFI_IFR_ONE_OF_OPTION_OP) {
      EFI_IFR_ONE_OF_OPTION Option;
      std::memcpy(&Option, Data + Offset, sizeof(Option));
      // The option's value follows the fixed part of the opcode. One byte is enough because the
      // question is 8 bits wide.
      Options.push_back({Option.Option, Option.Flags, Data[Offset + sizeof(Option)]});
    }
    Offset += Length;
  }
  return Options;
}

// Size counts the terminating zero, so "fr-FR" is 6. Attributes 7 is non-volatile, boot service
// and runtime access together.
void SetPlatformVariable(const CHAR16 *Name, const char *Value, size_t Size, UINT32 Attributes = 7)
{
  ASSERT_EQ(gRT->SetVariable(Name, &gEfiGlobalVariableGuid, Attributes, Size, Value), EFI_SUCCESS);
}

TEST_F(FrontPageTest, WithoutPlatformCodesTheDefaultCodesAreNamedInTheirOwnLanguage)
{
  AddFrontPageList();
  // Set before the menu is built, because the menu marks the current language as its default
  // option.
  SetPlatformVariable(u"PlatformLang", "fr-FR", 6);
  VOID *Start = HiiOpBufferNew();
  CreateLanguageMenu(gFrontPagePrivate.HiiHandle, Start);
  const std::vector<OptionSeen> Options = OneOfOptions(Start);
  ASSERT_EQ(Options.size(), 4u);
  std::vector<std::u16string> Names;
  for (size_t Index = 0; Index < Options.size(); Index++) {
    Names.push_back(FrontPageString(Options[Index].Text));
    EXPECT_EQ(Options[Index].Value, Index);
    EXPECT_EQ(Options[Index].Flags, Index == 3 ? EFI_IFR_OPTION_DEFAULT : 0);
  }
  EXPECT_THAT(Names, ElementsAre(u"Standard English", u"Standard Fran\u00E7ais", u"English", u"Fran\u00E7ais"));

  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  EFI_STATUS Status = EFI_ABORTED;
  // The retrieve action hands the browser the current index, so Value must come back as 3, the
  // same option that is flagged as default.
  EXPECT_TRUE(FrontPageQuestionHandler(gFrontPagePrivate.HiiHandle, EFI_BROWSER_ACTION_RETRIEVE, kFrontPageLanguageId,
                                       EFI_IFR_TYPE_NUM_SIZE_8, &Value, &Request, &Status));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Value.u8, 3);
  HiiOpBufferDelete(Start);
}

std::string StoredPlatformLang(UINT32 *Attributes)
{
  char Data[32] = {};
  UINTN Size = sizeof(Data);
  if (gRT->GetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, Attributes, &Size, Data) != EFI_SUCCESS) {
    return "(absent)";
  }
  // The text is built from Size bytes, so the stored terminator is part of it. That is why the
  // tests compare with std::string("en-US\0", 6) and not with a plain literal.
  return std::string(Data, Size);
}

EFI_SET_VARIABLE gRealSetVariable = nullptr;
EFI_STATUS EFIAPI RefusedSetVariable(const CHAR16 *, const EFI_GUID *, UINT32, UINTN, const VOID *)
{
  return EFI_WRITE_PROTECTED;
}

TEST_F(FrontPageTest, ChosenLanguageIsWrittenAndOnlyAWrittenOneBecomesCurrent)
{
  AddFrontPageList();
  // The 12 bytes are the two codes of five letters, the semicolon and the terminator.
  SetPlatformVariable(u"PlatformLangCodes", "en-US;fr-FR", 12,
                      EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  SetPlatformVariable(u"PlatformLang", "en-US", 6);
  VOID *Start = HiiOpBufferNew();
  CreateLanguageMenu(gFrontPagePrivate.HiiHandle, Start);
  // The opcodes can go already: the handler calls below work without the buffer.
  HiiOpBufferDelete(Start);
  ASSERT_EQ(gCurrentLanguageIndex, 0);

  // A refused write: the device error goes to the browser and the index stays.
  gRealSetVariable = gRT->SetVariable;
  gRT->SetVariable = RefusedSetVariable;
  EFI_IFR_TYPE_VALUE Value = {};
  Value.u8 = 1;
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  // Starts at a value that the handler is not expected to return, so a status that was never
  // written would be noticed.
  EFI_STATUS Status = EFI_ABORTED;
  EXPECT_TRUE(FrontPageQuestionHandler(gFrontPagePrivate.HiiHandle, EFI_BROWSER_ACTION_CHANGED, kFrontPageLanguageId,
                                       EFI_IFR_TYPE_NUM_SIZE_8, &Value, &Request, &Status));
  // The real service has to be back before LanguageChangeHandler is called below, whose write must
  // succeed.
  gRT->SetVariable = gRealSetVariable;
  // The caller sees a device error and not the write-protected status that the variable service
  // returned.
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(gCurrentLanguageIndex, 0);
  UINT32 Attributes = 0;
  EXPECT_EQ(StoredPlatformLang(&Attributes), std::string("en-US\0", 6));

  EXPECT_EQ(LanguageChangeHandler(1), EFI_SUCCESS);
  EXPECT_EQ(gCurrentLanguageIndex, 1);
  EXPECT_EQ(StoredPlatformLang(&Attributes), std::string("fr-FR\0", 6));
  // The new value is stored with the same attributes as before, non-volatile included, so that the
  // choice lasts over a reset.
  EXPECT_EQ(Attributes, 7u);
  // Past the list: nothing changes.
  EXPECT_EQ(LanguageChangeHandler(2), EFI_SUCCESS);
  EXPECT_EQ(gCurrentLanguageIndex, 1);
  EXPECT_EQ(StoredPlatformLang(&Attributes), std::string("fr-FR\0", 6));
}

TEST_F(FrontPageTest, LanguageCodesAreCopiedWithinTheirBuffer)
{
  char Codes[] = "en-US;a-very-long-code;fr";
  CHAR8 *Cursor = Codes;
  CHAR8 Code[6];
  // The filler makes a missing terminator visible, as the buffer would then not read as a string
  // of the expected length.
  std::memset(Code, 'Z', sizeof(Code));
  NextLanguageCode(&Cursor, Code, sizeof(Code));
  EXPECT_STREQ(Code, "en-US");
  NextLanguageCode(&Cursor, Code, sizeof(Code));
  // Six bytes hold five characters and the terminator, so the long code is cut to "a-ver". The
  // cursor still moves past the whole code, and the next call therefore starts at "fr" and not at
  // "y-long-code".
  EXPECT_STREQ(Code, "a-ver");
  NextLanguageCode(&Cursor, Code, sizeof(Code));
  EXPECT_STREQ(Code, "fr");
  // After the last code the cursor rests on the terminator and does not step over it.
  EXPECT_EQ(*Cursor, '\0');
}

// ---- The question handler ----

TEST_F(FrontPageTest, QuestionHandlerAnswersItsThreeQuestionsOnly)
{
  struct Case {
    const char *What;
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Question;
    bool WithValue;
    bool Handled;
    EFI_STATUS Status;
    EFI_BROWSER_ACTION_REQUEST Request;
  };
  // Handled tells whether the question belongs to the handler, Status what it answers. A question
  // of its own with an unsuited action is handled with EFI_UNSUPPORTED; a listed form set's
  // question is not handled, and Status keeps the EFI_ABORTED it started with. Only Continue asks
  // the browser to exit.
  const Case Cases[] = {
      {"Continue", EFI_BROWSER_ACTION_CHANGED, kFrontPageContinueId, true, true, EFI_SUCCESS,
       EFI_BROWSER_ACTION_REQUEST_EXIT},
      {"no value", EFI_BROWSER_ACTION_CHANGED, kFrontPageContinueId, false, true, EFI_INVALID_PARAMETER, 0},
      {"opening", EFI_BROWSER_ACTION_FORM_OPEN, kFrontPageContinueId, true, true, EFI_UNSUPPORTED, 0},
      {"changing", EFI_BROWSER_ACTION_CHANGING, kFrontPageLanguageId, true, true, EFI_UNSUPPORTED, 0},
      {"retrieve of an action", EFI_BROWSER_ACTION_RETRIEVE, kFrontPageResetId, true, true, EFI_UNSUPPORTED, 0},
      {"a listed form set", EFI_BROWSER_ACTION_CHANGED, kFrontPageFormSetIdBase, true, false, EFI_ABORTED, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = 0;
    EFI_STATUS Status = EFI_ABORTED;
    EXPECT_EQ(
        FrontPageQuestionHandler(nullptr, C.Action, C.Question, 0, C.WithValue ? &Value : nullptr, &Request, &Status),
        C.Handled);
    EXPECT_EQ(Status, C.Status);
    EXPECT_EQ(Request, C.Request);
    // The callback says unsupported for what the handler leaves.
    EXPECT_EQ(FrontPageCallbackHandler(nullptr, C.Action, C.Question, 0, C.WithValue ? &Value : nullptr, &Request),
              C.Handled ? C.Status : EFI_UNSUPPORTED);
  }
}

// ---- The form sets of a class ----

// A forms package whose first opcode is a FORM_SET of Length bytes, Flags giving the
// class count, then Classes (and whatever Tail bytes follow the opcode).
Bytes FormSetPackage(const EFI_GUID &FormSet, UINT16 Title, UINT8 Length, UINT8 Flags, std::vector<EFI_GUID> Classes,
                     Bytes Tail = {})
{
  // The top bit of the length byte opens the form set's scope, which the END opcode below closes.
  // Length must therefore fit in seven bits.
  Bytes Op = {EFI_IFR_FORM_SET_OP, static_cast<UINT8>(Length | 0x80)};
  Append(Op, &FormSet, sizeof(FormSet));
  // Help is the string after Title, so a test can work out the expected help from the title alone.
  const UINT16 Help = static_cast<UINT16>(Title + 1);
  Append(Op, &Title, sizeof(Title));
  Append(Op, &Help, sizeof(Help));
  Op.push_back(Flags);
  for (const EFI_GUID &Class : Classes) {
    Append(Op, &Class, sizeof(Class));
  }
  // Pads or cuts the opcode to the claimed Length. The fixed part is 23 bytes and each class adds
  // 16, giving 39 for one class and 55 for two. A Length of 22 cuts off the Flags byte as well.
  Op.resize(Length, 0);
  Op.insert(Op.end(), Tail.begin(), Tail.end());
  Op.push_back(EFI_IFR_END_OP);
  Op.push_back(2);
  Bytes Package;
  // The package length covers its own header as well as the opcodes.
  PackageHeader(Package, sizeof(EFI_HII_PACKAGE_HEADER) + Op.size(), EFI_HII_PACKAGE_FORMS);
  Append(Package, Op.data(), Op.size());
  return Package;
}

constexpr EFI_GUID kSetA = {0x31D2A3E0, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr EFI_GUID kSetB = {0x31D2A3E1, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr EFI_GUID kOtherClass = {0x31D2A3EF, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

EFI_HII_HANDLE AddList(const std::vector<Bytes> &Packages)
{
  // The lists share this GUID; the new driver handle made on each call is what keeps them apart in
  // the database.
  static const EFI_GUID kListGuid = {0x31D2A3F0, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&Driver, &kSetA, EFI_NATIVE_INTERFACE, nullptr))) {
    return nullptr;
  }
  const Bytes Array = PackageArray(Packages);
  // The null ends the variable list of packages and must stay the last argument.
  return AddHiiPackageList(&kListGuid, Driver, Array.data(), nullptr);
}

TEST_F(FrontPageTest, FormSetOfClassReadsOnlyTheGuidsInsideTheOpcode)
{
  const Bytes ClassBytes(reinterpret_cast<const UINT8 *>(&gFrontPageClassGuid),
                         reinterpret_cast<const UINT8 *>(&gFrontPageClassGuid) + sizeof(EFI_GUID));
  struct Case {
    const char *What;
    std::vector<Bytes> Packages;
    bool Found;
    EFI_STRING_ID Title;
    const EFI_GUID *FormSet;
  };
  const Case Cases[] = {
      {"class as the second of two",
       {FormSetPackage(kSetA, 5, 55, 2, {kOtherClass, gFrontPageClassGuid})},
       true,
       5,
       &kSetA},
      {"no class list", {FormSetPackage(kSetA, 5, 22, 0, {})}, false, 0, nullptr},
      {"another class", {FormSetPackage(kSetA, 5, 39, 1, {kOtherClass})}, false, 0, nullptr},
      // Three GUIDs claimed, one inside: the class right after the opcode is not its own.
      {"count past the opcode", {FormSetPackage(kSetA, 5, 39, 3, {kOtherClass}, ClassBytes)}, false, 0, nullptr},
      {"the last of two wins",
       {FormSetPackage(kSetA, 5, 39, 1, {gFrontPageClassGuid}), FormSetPackage(kSetB, 9, 39, 1, {gFrontPageClassGuid})},
       true,
       9,
       &kSetB},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EFI_HII_HANDLE Handle = AddList(C.Packages);
    ASSERT_NE(Handle, nullptr);
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    EFI_GUID FormSet = {};
    // Counted after the list was added, so that only memory kept by FormSetOfClass itself would
    // show as a difference.
    const size_t Blocks = PoolBlocks();
    EXPECT_EQ(FormSetOfClass(Handle, &gFrontPageClassGuid, &Title, &Help, &FormSet), C.Found);
    EXPECT_EQ(PoolBlocks(), Blocks);
    // Without a match the title must still be the 0 it was set to above.
    EXPECT_EQ(Title, C.Title);
    if (C.Found) {
      EXPECT_EQ(Help, C.Title + 1);
      EXPECT_EQ(std::memcmp(&FormSet, C.FormSet, sizeof(FormSet)), 0);
    }
    RemoveHiiPackageList(Handle);
  }
}

TEST_F(FrontPageTest, ClassFormSetsBecomeGotosWithTheirTitlesInDatabaseOrder)
{
  AddFrontPageList();
  // String 1 is "Gamma", 2 is "Gamma help" and 3 is "Delta". A form set with title 3 thus has help
  // 4, which the package lacks, and one with title 0 has help 1, "Gamma".
  const Bytes Strings = StringPackage("en-US", {u"Gamma", u"Gamma help", u"Delta"});
  // Two listed (one with an unreadable help), one of another class.
  EFI_HII_HANDLE First = AddList({FormSetPackage(kSetA, 1, 39, 1, {gFrontPageClassGuid}), Strings});
  EFI_HII_HANDLE Other = AddList({FormSetPackage(kSetB, 1, 39, 1, {kOtherClass}), Strings});
  EFI_HII_HANDLE Second = AddList({FormSetPackage(kSetB, 3, 39, 1, {gFrontPageClassGuid}), Strings});
  // A title of string 0 names no string: it is missing, not looked up.
  EFI_HII_HANDLE Third = AddList({FormSetPackage(kSetA, 0, 39, 1, {gFrontPageClassGuid}), Strings});
  ASSERT_TRUE(First != nullptr && Other != nullptr && Second != nullptr && Third != nullptr);
  VOID *Start = HiiOpBufferNew();
  // Takes the assertions recorded so far, so that the check after the listing sees only those that
  // the listing raised.
  Assertions();
  EXPECT_EQ(ListClassFormSets(gFrontPagePrivate.HiiHandle, &gFrontPageClassGuid, Start), EFI_SUCCESS);
  EXPECT_THAT(Assertions(), ::testing::IsEmpty());
  std::vector<std::u16string> Titles;
  std::vector<EFI_QUESTION_ID> Ids;
  const UINT8 *Data = HiiOpBufferData(Start);
  // The buffer should hold gotos only, and the first other opcode ends the test. The step is the
  // opcode's length without its scope bit.
  for (UINTN Offset = 0; Offset < HiiOpBufferUsed(Start); Offset += Data[Offset + 1] & 0x7F) {
    ASSERT_EQ(Data[Offset], EFI_IFR_REF_OP);
    EFI_IFR_REF4 Ref;
    std::memcpy(&Ref, Data + Offset, sizeof(Ref));
    // Prompt and help are looked up in the front page's own list, not in the one that brought the
    // form set, so the listing must have copied the texts over.
    Titles.push_back(FrontPageString(Ref.Question.Header.Prompt) + u"/" + FrontPageString(Ref.Question.Header.Help));
    Ids.push_back(Ref.Question.QuestionId);
  }
  EXPECT_THAT(Titles, ElementsAre(u"Gamma/Gamma help", u"Delta/Missing String", u"Missing String/Gamma"));
  // The numbers run on without a gap, so the form set of the other class uses none up.
  EXPECT_THAT(Ids, ElementsAre(0x2000, 0x2001, 0x2002));
  HiiOpBufferDelete(Start);
}

// The titles of the gotos the buffer holds, in order.
std::vector<std::u16string> GotoTitles(VOID *Buffer, EFI_HII_HANDLE HiiHandle)
{
  std::vector<std::u16string> Titles;
  const UINT8 *Data = HiiOpBufferData(Buffer);
  // Stops at the end of the used bytes or at a length of 0, which would never advance. The step is
  // in the loop header, so the continue below still moves on.
  for (UINTN Offset = 0; Offset + 2 <= HiiOpBufferUsed(Buffer) && (Data[Offset + 1] & 0x7F) != 0;
       Offset += Data[Offset + 1] & 0x7F) {
    if (Data[Offset] != EFI_IFR_REF_OP) {
      continue;
    }
    EFI_IFR_REF4 Ref;
    std::memcpy(&Ref, Data + Offset, sizeof(Ref));
    Titles.push_back(Taken(FetchHiiString(HiiHandle, Ref.Question.Header.Prompt, "en-US")));
  }
  return Titles;
}

TEST_F(FrontPageTest, RefusedAllocationsWhileListingKeepWhatIsListed)
{
  AddFrontPageList();
  // Nine listed form sets: the list grows once, after the eighth.
  std::vector<std::u16string> Names;
  std::vector<Bytes> Strings;
  for (UINT16 Index = 0; Index < 9; Index++) {
    Names.push_back(u"Page " + std::u16string(1, char16_t(u'1' + Index)));
  }
  for (UINT16 Index = 0; Index < 9; Index++) {
    // The first field differs for each list, which gives the nine form sets nine GUIDs.
    const EFI_GUID Set = {0x41D2A3E0u + Index, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
    ASSERT_NE(AddList({FormSetPackage(Set, 1, 39, 1, {gFrontPageClassGuid}), StringPackage("en-US", {Names[Index]})}),
              nullptr);
  }
  VOID *Start = HiiOpBufferNew();
  ASSERT_EQ(ListClassFormSets(gFrontPagePrivate.HiiHandle, &gFrontPageClassGuid, Start), EFI_SUCCESS);
  ASSERT_EQ(GotoTitles(Start, gFrontPagePrivate.HiiHandle), Names);
  HiiOpBufferDelete(Start);

  // Each allocation of a listing refused in turn: what is listed is in order, each entry
  // with its own title or "Missing String", and nothing is left behind.
  // Past the last allocation (about 110 here) the listing is whole again.
  size_t Short = 0;
  std::vector<std::u16string> Last;
  for (unsigned Nth = 1; Nth <= 140; Nth++) {
    SCOPED_TRACE(Nth);
    // A fresh front page list each time, as each visit has: its copied titles go with it.
    ASSERT_NO_FATAL_FAILURE(RenewFrontPageList());
    // Drops what the previous listing still holds, so that it is not part of the count taken next.
    FreeClassFormSets();
    const size_t Blocks = PoolBlocks();
    // Made before the refusal is armed, so that Nth counts from the listing's first allocation. It
    // is deleted again before the blocks are compared, since the count was taken without it.
    Start = HiiOpBufferNew();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(ListClassFormSets(gFrontPagePrivate.HiiHandle, &gFrontPageClassGuid, Start), EFI_SUCCESS);
    B().Faults().Clear();
    // The titles fetch pool texts of their own, so they are read only after the refusal is
    // cleared.
    const std::vector<std::u16string> Titles = GotoTitles(Start, gFrontPagePrivate.HiiHandle);
    HiiOpBufferDelete(Start);
    FreeClassFormSets();
    EXPECT_EQ(PoolBlocks(), Blocks);
    ASSERT_LE(Titles.size(), Names.size());
    // Next walks through Names and skips those that were not listed. For "Page 1", "Page 3" it
    // goes to 1, skips "Page 2" and ends at 3. A "Missing String" entry uses up one name. A title
    // that is out of order or listed twice runs Next to the end and fails.
    size_t Next = 0;
    for (const std::u16string &Title : Titles) {
      if (Title == u"Missing String") {
        Next++;
        continue;
      }
      while (Next < Names.size() && Names[Next] != Title) {
        Next++;
      }
      ASSERT_LT(Next, Names.size()) << "out of order: " << std::string(Title.begin(), Title.end());
      Next++;
    }
    // Counts the rounds whose list came out shorter than nine entries. The final check needs at
    // least one, or the refusals never reached the code that adds entries.
    Short += Titles.size() < Names.size() ? 1 : 0;
    Last = Titles;
  }
  EXPECT_EQ(Last, Names);
  // Some refusals did cut the list short.
  EXPECT_GT(Short, 0u);
}

// ---- Without a browser, and the font ----

TEST_F(FrontPageTest, WithoutTheBrowserNothingIsInstalledNorShown)
{
  EXPECT_EQ(InitializeFrontPage(), EFI_NOT_FOUND);
  EXPECT_EQ(gFrontPagePrivate.HiiHandle, nullptr);
  EXPECT_EQ(gFrontPagePrivate.DriverHandle, nullptr);
  EXPECT_EQ(CallFrontPage(), EFI_NOT_FOUND);
  // Nothing was set up here, so this shows that freeing an unused front page has no effect on the
  // reset flag checked next.
  FreeFrontPage();
  EXPECT_FALSE(GetResetRequired());
}

// A browser that records what it was asked to show and answers with a request.
struct BrowserSeen {
  int Calls = 0;
  UINTN HandleCount = 0;
  EFI_GUID FormSet = {};
  // Form 0 is what the test expects, so the field starts at another value; WithScreen starts as
  // true for the same reason.
  EFI_FORM_ID FormId = 0xFFFF;
  bool WithScreen = true;
  EFI_BROWSER_ACTION_REQUEST Answer = 0;
};
// The browser call gets no context of the test's own, so it records into this global. Each test
// that uses it has to reset it first.
BrowserSeen gBrowserSeen;

EFI_STATUS EFIAPI RecordingSendForm(const EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *, UINTN HandleCount,
                                    EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *Screen,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  gBrowserSeen.Calls++;
  gBrowserSeen.HandleCount = HandleCount;
  gBrowserSeen.FormSet = *FormSetGuid;
  gBrowserSeen.FormId = FormId;
  gBrowserSeen.WithScreen = Screen != nullptr;
  *ActionRequest = gBrowserSeen.Answer;
  return EFI_SUCCESS;
}

TEST_F(FrontPageTest, FrontPageIsShownOnceAndABrowserResetRequestIsKept)
{
  AddStringPackage();
  // Only SendForm is supplied; the second function is null and must not be called by the code
  // under test.
  EFI_FORM_BROWSER2_PROTOCOL Browser = {RecordingSendForm, nullptr};
  EFI_HANDLE BrowserHandle = nullptr;
  ASSERT_EQ(
      gBS->InstallProtocolInterface(&BrowserHandle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE, &Browser),
      EFI_SUCCESS);
  gBrowserSeen = {};
  gBrowserSeen.Answer = EFI_BROWSER_ACTION_REQUEST_RESET;
  ASSERT_EQ(InitializeFrontPage(), EFI_SUCCESS);
  ASSERT_NE(gFrontPagePrivate.HiiHandle, nullptr);
  EXPECT_EQ(FrontPageString(STR_FRONT_PAGE_TITLE), u"Front Page");
  EXPECT_EQ(CallFrontPage(), EFI_SUCCESS);
  EXPECT_EQ(gBrowserSeen.Calls, 1);
  EXPECT_EQ(gBrowserSeen.HandleCount, 1u);
  EXPECT_EQ(std::memcmp(&gBrowserSeen.FormSet, &gFrontPageFormSetGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(gBrowserSeen.FormId, 0);
  EXPECT_FALSE(gBrowserSeen.WithScreen);
  // The recorded browser answered with a reset request, and the flag must keep it after
  // CallFrontPage has returned.
  EXPECT_TRUE(GetResetRequired());
  // The fixture's destructor calls this once more, so it has to work when everything is already
  // freed.
  FreeFrontPage();
  EXPECT_EQ(gFrontPagePrivate.HiiHandle, nullptr);
  EXPECT_EQ(gFrontPagePrivate.DriverHandle, nullptr);
}

TEST_F(FrontPageTest, WithoutItsPackageListNothingIsBuiltNorShownAndTheHandleGoes)
{
  AddStringPackage();
  EFI_FORM_BROWSER2_PROTOCOL Browser = {RecordingSendForm, nullptr};
  EFI_HANDLE BrowserHandle = nullptr;
  ASSERT_EQ(
      gBS->InstallProtocolInterface(&BrowserHandle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE, &Browser),
      EFI_SUCCESS);
  gBrowserSeen = {};
  // The package list's buffer is the first pool block asked for.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  // Losing the package list is not reported: the driver handle exists, only HiiHandle stays null.
  // CallFrontPage is the one that then answers EFI_NOT_FOUND, without calling the browser.
  EXPECT_EQ(InitializeFrontPage(), EFI_SUCCESS);
  B().Faults().Clear();
  EXPECT_EQ(gFrontPagePrivate.HiiHandle, nullptr);
  ASSERT_NE(gFrontPagePrivate.DriverHandle, nullptr);
  // Kept aside because FreeFrontPage clears the global, and the last check still needs the old
  // value.
  EFI_HANDLE Driver = gFrontPagePrivate.DriverHandle;
  EXPECT_EQ(CallFrontPage(), EFI_NOT_FOUND);
  EXPECT_EQ(gBrowserSeen.Calls, 0);
  FreeFrontPage();
  EXPECT_EQ(gFrontPagePrivate.DriverHandle, nullptr);
  VOID *Access = nullptr;
  EXPECT_NE(gBS->HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, &Access), EFI_SUCCESS);
}

TEST_F(FrontPageTest, FontPackageIsTheSevenLettersAndAnEmptyGlyphIn3484Bytes)
{
  EFI_HII_HANDLE Font = AddFontPackage();
  ASSERT_NE(Font, nullptr);
  UINTN Size = 0;
  // The first call has no buffer and a size of 0, so it fails as expected and leaves the needed
  // size in Size.
  ASSERT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Font, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> List(Size);
  ASSERT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Font, &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
            EFI_SUCCESS);
  // The list holds this package first, right after the list header.
  const UINT8 *Package = List.data() + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  EFI_HII_SIMPLE_FONT_PACKAGE_HDR Header;
  std::memcpy(&Header, Package, sizeof(Header));
  EXPECT_EQ(Header.Header.Type, EFI_HII_PACKAGE_SIMPLE_FONTS);
  EXPECT_EQ(Header.Header.Length, 3484u);
  EXPECT_EQ(Header.NumberOfNarrowGlyphs, 8);
  EXPECT_EQ(Header.NumberOfWideGlyphs, 0);
  std::vector<UINT16> Characters;
  for (UINT16 Index = 0; Index < Header.NumberOfNarrowGlyphs; Index++) {
    EFI_NARROW_GLYPH Glyph;
    std::memcpy(&Glyph, Package + sizeof(Header) + Index * sizeof(Glyph), sizeof(Glyph));
    Characters.push_back(Glyph.UnicodeWeight);
  }
  EXPECT_THAT(Characters, ElementsAre(0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0));
  // The package header takes 8 bytes and the eight glyphs 22 each, 184 in all. The 3300 bytes left
  // of the 3484 must be zero.
  const UINT8 *Rest = Package + sizeof(Header) + 8 * sizeof(EFI_NARROW_GLYPH);
  EXPECT_TRUE(std::all_of(Rest, Package + 3484, [](UINT8 Byte) { return Byte == 0; }));
  RemoveHiiPackageList(Font);
}

} // namespace
} // namespace Host::Test
