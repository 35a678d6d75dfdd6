// Load options on a board's variable store: validation of stored options, names, free
// numbers, writing, adding, ordering, deleting and collecting them, and the image check.
#include "FirmwareTest.h"
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "LoadOptionBytes.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/VariableWriteLock.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using Bytes = std::vector<UINT8>;
// Put uses this attribute set unless told otherwise, and WriteStoresTheLoadOptionLayout expects a
// written boot option to carry exactly the same set.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A second variable namespace. Variables with valid option names are stored under it to show that
// lookups in the global namespace do not pick them up.
constexpr EFI_GUID kOtherVendor = {0x4A1E7C35, 0x2B9D, 0x4F60, {0x8C, 0x13, 0x5E, 0x7A, 0x90, 0x21, 0xB4, 0x6D}};

// Seeds and inspects the variable store through the runtime services directly, not through the
// boot manager calls under test, so an error in the library's own reading or writing cannot hide
// itself.
class BmLoadOptionTest : public FirmwareTest {
protected:
  // EXPECT is used because ASSERT macros return from the function, which a constructor does not
  // allow. The destructor below clears gRT before the base class is torn down, since derived
  // destructors run first.
  BmLoadOptionTest() { EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS); }
  ~BmLoadOptionTest() override { gRT = nullptr; }

  // A failing ASSERT here leaves only this helper: the test is marked failed but goes on. Data
  // must not be empty, because SetVariable treats a size of zero as a request to delete the
  // variable.
  void Put(const std::u16string &Name, const Bytes &Data, UINT32 Attributes = kNvBsRt,
           const EFI_GUID &Guid = gEfiGlobalVariableGuid)
  {
    ASSERT_EQ(Rt()->SetVariable(Name.c_str(), &Guid, Attributes, Data.size(), Data.data()), EFI_SUCCESS);
  }
  void PutOrder(const std::u16string &Name, const std::vector<UINT16> &Order) { Put(Name, OrderBytes(Order)); }
  // The variable's data, or nothing when it does not exist.
  std::optional<Bytes> Get(const std::u16string &Name, UINT32 *Attributes = nullptr,
                           const EFI_GUID &Guid = gEfiGlobalVariableGuid)
  {
    // Reading takes two calls. The first passes no buffer and a size of 0, so an existing variable
    // answers EFI_BUFFER_TOO_SMALL and puts its length in Size; the second fetches the data and,
    // if asked for, the attributes.
    UINTN Size = 0;
    EFI_STATUS Status = Rt()->GetVariable(Name.c_str(), &Guid, nullptr, &Size, nullptr);
    if (Status == EFI_NOT_FOUND) {
      return std::nullopt;
    }
    EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    Bytes Data(Size);
    EXPECT_EQ(Rt()->GetVariable(Name.c_str(), &Guid, Attributes, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
  // An absent order comes back as nullopt and not as an empty vector, which lets tests tell a
  // deleted order variable from a stored one. Each entry is a 16-bit number, so an odd last byte
  // would be dropped by the division.
  std::optional<std::vector<UINT16>> GetOrder(const std::u16string &Name)
  {
    std::optional<Bytes> Data = Get(Name);
    if (!Data) {
      return std::nullopt;
    }
    std::vector<UINT16> Order(Data->size() / 2);
    std::memcpy(Order.data(), Data->data(), Order.size() * 2);
    return Order;
  }
  // Counts the memory records held for the current image. Tests compare the count before and after
  // a call to find blocks that were left behind, so the first count has to be taken after other
  // setup that might allocate.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  // Builds a record through BootMgrInitOption, whose members the caller must release with
  // BootMgrFreeOption. Path needs to live only for the duration of the call. Number stays
  // unassigned by default, which is what the adding tests need for a number to be picked.
  BOOT_MGR_LOAD_OPTION NewOption(BOOT_MGR_OPTION_TYPE Type, const char16_t *Description, const Bytes &Path,
                                 const Bytes &Optional = {}, UINTN Number = LOAD_OPTION_NUMBER_UNASSIGNED)
  {
    BOOT_MGR_LOAD_OPTION Option;
    // Empty optional data has to be passed as a null pointer with length 0: BootMgrInitOption
    // refuses a pointer with length 0 as well as a null pointer with a nonzero length.
    EXPECT_EQ(BootMgrInitOption(&Option, Number, Type, LOAD_OPTION_ACTIVE, Description,
                                reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                Optional.empty() ? nullptr : Optional.data(), static_cast<UINT32>(Optional.size())),
              EFI_SUCCESS);
    return Option;
  }
};

// The caller gives the size, so the path is not walked here. Comparing against an expected path
// therefore checks exactly that many bytes and says nothing about bytes after them.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size)
{
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  return Bytes(Start, Start + Size);
}

// ---- Stored options: good and malformed data ----

struct StoredCase {
  // One stored variable and what reading it should give. Description, Path and Optional are
  // compared only when Valid is true; malformed rows leave them empty.
  const char *Name;
  Bytes Data;
  bool Valid;
  std::u16string Description;
  Bytes Path;
  Bytes Optional;
};

const Bytes kDiskPath = Join({HardDriveNode(1, 0x11), FileNode(u"\\EFI\\BOOT\\BOOTAA64.EFI"), EndNode()});
// A path with a file node and no device node in front. It is the plain valid path for tests where
// the path itself does not matter.
const Bytes kShortPath = Join({FileNode(u"\\a.efi"), EndNode()});
// Two paths in one, separated by an end-of-instance node. A size computed by stopping at the first
// end-type node would lose the second file, so this checks that the walk goes on to the final end
// node.
const Bytes kTwoInstances = Join({FileNode(u"\\a.efi"), EndInstanceNode(), FileNode(u"\\b.efi"), EndNode()});

std::vector<StoredCase> StoredCases()
{
  // The data is 4 attribute bytes, a 2-byte path length, the terminated description, the path and
  // then optional data. The last argument of LoadOptionData overrides the length field: 0 gives no
  // path, size + 2 points past the data, and size - 4 leaves the 4-byte end node outside the
  // stated length. Node lengths of 0 and 2 are below the 4-byte node header, and a walk trusting a
  // length of 0 would never advance. DescriptionOnlyTerminator has one zero byte after the 6 fixed
  // ones, half of a UTF-16 terminator.
  std::vector<StoredCase> Cases = {
      {"PathOnly", LoadOptionData(1, u"Disk", kDiskPath), true, u"Disk", kDiskPath, {}},
      {"WithOptionalData", LoadOptionData(1, u"Disk", kDiskPath, {9, 8, 7}), true, u"Disk", kDiskPath, {9, 8, 7}},
      {"EmptyDescription", LoadOptionData(0, u"", kShortPath), true, u"", kShortPath, {}},
      {"MultiInstancePath", LoadOptionData(1, u"Two", kTwoInstances), true, u"Two", kTwoInstances, {}},
      {"SixBytes", Bytes{1, 0, 0, 0, 4, 0}, false, u"", {}, {}},
      {"DescriptionOnlyTerminator", Bytes{1, 0, 0, 0, 4, 0, 0}, false, u"", {}, {}},
      {"ZeroPathLength", LoadOptionData(1, u"Disk", kShortPath, {}, 0), false, u"", {}, {}},
      {"PathLengthPastEnd", LoadOptionData(1, u"Disk", kShortPath, {}, kShortPath.size() + 2), false, u"", {}, {}},
      {"PathRunsPastItsLength", LoadOptionData(1, u"Disk", kDiskPath, {}, kDiskPath.size() - 4), false, u"", {}, {}},
      {"NodeOfLengthZero", LoadOptionData(1, u"Z", Join({Node(4, 4, {}, 0), EndNode()})), false, u"", {}, {}},
      {"NodeShorterThanHeader", LoadOptionData(1, u"Z", Join({Node(4, 4, {}, 2), EndNode()})), false, u"", {}, {}},
      {"NoEndNode", LoadOptionData(1, u"Z", FileNode(u"\\a.efi")), false, u"", {}, {}},
  };
  // A description with no terminator inside the data.
  Bytes Unterminated = {1, 0, 0, 0, 4, 0};
  // Writes each character as a low byte and a zero high byte, which is little-endian UTF-16 as
  // long as the text is ASCII.
  for (char16_t C : std::u16string(u"NoEnd")) {
    Unterminated.push_back(static_cast<UINT8>(C));
    Unterminated.push_back(0);
  }
  Cases.push_back({"DescriptionUnterminated", Unterminated, false, u"", {}, {}});
  // An odd byte after the last whole character of an unterminated description.
  Bytes OddTail = Unterminated;
  // The data is now 6 + 10 + 1 = 17 bytes. A terminator at offset 16 would need bytes 16 and 17,
  // but byte 17 does not exist, so a scan that tests only where a character starts would read past
  // the end.
  OddTail.push_back(0);
  Cases.push_back({"DescriptionHalfTerminator", OddTail, false, u"", {}, {}});
  // A path shorter than its stated length is accepted; what follows the stated length is
  // the optional data.
  Bytes Padded = kShortPath;
  // The two extra bytes sit after the end node but inside the stated path length. They must show
  // up neither in the path comparison nor in the optional data, which has to be just the 5 after
  // them.
  Padded.insert(Padded.end(), {0xAA, 0xBB});
  Cases.push_back({"PathShorterThanItsLength", LoadOptionData(1, u"P", Padded, {5}), true, u"P", kShortPath, {5}});
  return Cases;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure output instead of a dump of the struct's bytes. It must be in the namespace of the type.
void PrintTo(const StoredCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class StoredOptionTest : public BmLoadOptionTest, public ::testing::WithParamInterface<StoredCase> {};

// Checks each case twice: first the raw bytes through BootMgrValidateOption, then the same bytes
// stored as a variable and read back. Both routes must agree on whether the data is well formed.
TEST_P(StoredOptionTest, ReadsOnlyWellFormedOptions)
{
  const StoredCase &Case = GetParam();
  // Validation on a block of exactly the data's size: a read past its end is caught by
  // the sanitizer build.
  std::unique_ptr<UINT8[]> Exact(new UINT8[Case.Data.size()]);
  std::memcpy(Exact.get(), Case.Data.data(), Case.Data.size());
  EXPECT_EQ(BootMgrValidateOption(Exact.get(), Case.Data.size()), Case.Valid);

  // The variable's name supplies the type and number expected below: Boot0007 must come back as a
  // boot option with number 7, since neither is part of the data.
  Put(u"Boot0007", Case.Data);
  // Taken after the variable is stored, so the later comparisons measure what the read leaves
  // allocated and not the setup.
  size_t Blocks = PoolBlocks();
  BOOT_MGR_LOAD_OPTION Option;
  EFI_STATUS Status = BootMgrReadOptionVariable(u"Boot0007", &Option);
  // On failure there is nothing for the caller to free, so the block count must already be back.
  // The malformed variable must also still exist: removing bad entries belongs to
  // BootMgrGetOptions, not to a single read.
  if (!Case.Valid) {
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(PoolBlocks(), Blocks);
    EXPECT_EQ(Get(u"Boot0007"), Case.Data) << "reading never changes the variable";
    return;
  }
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 7u);
  EXPECT_EQ(Option.LoadOptionType, LoadOptionTypeBoot);
  EXPECT_EQ(Option.Attributes, LoadUint32(Case.Data, 0));
  EXPECT_EQ(std::u16string(Option.Description), Case.Description);
  EXPECT_EQ(PathBytes(Option.FilePath, Case.Path.size()), Case.Path);
  EXPECT_EQ(Option.OptionalDataLength, Case.Optional.size());
  // Absent optional data must be a null pointer, not an empty allocation. That keeps the pointer
  // and the length in the pairing BootMgrInitOption demands.
  if (Case.Optional.empty()) {
    EXPECT_EQ(Option.OptionalData, nullptr);
  } else {
    EXPECT_EQ(Bytes(Option.OptionalData, Option.OptionalData + Option.OptionalDataLength), Case.Optional);
  }
  EXPECT_TRUE(CompareGuid(&Option.VendorGuid, &gEfiGlobalVariableGuid));
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_EQ(Option.ExitData, nullptr);
  // The record itself is a local variable, so this call may release only the members it points to.
  // The block count afterwards shows that none of them remains.
  EXPECT_EQ(BootMgrFreeOption(&Option), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Blocks);
}

// The lambda turns the case name into the test's name. GoogleTest requires such names to be unique
// and made of letters, digits and underscores, which limits what Name may hold.
INSTANTIATE_TEST_SUITE_P(Data, StoredOptionTest, ::testing::ValuesIn(StoredCases()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BmLoadOptionTest, ReadRefusesBadNamesAndMissingVariables)
{
  BOOT_MGR_LOAD_OPTION Option;
  // The content is a well-formed option, so the refusal that follows can come only from the name,
  // which has letters where the number should be.
  Put(u"BootOrder", LoadOptionData(1, u"x", kShortPath));
  EXPECT_EQ(BootMgrReadOptionVariable(u"BootOrder", &Option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrReadOptionVariable(nullptr, &Option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrReadOptionVariable(u"Boot0001", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrReadOptionVariable(u"Boot0001", &Option), EFI_NOT_FOUND);
  // Boot0001 now exists, but under the other vendor. The plain read must still report it as
  // missing, while the Ex form with that vendor's GUID finds it and records the GUID in the
  // option.
  Put(u"Boot0001", LoadOptionData(1, u"other", kShortPath), kNvBsRt, kOtherVendor);
  EXPECT_EQ(BootMgrReadOptionVariable(u"Boot0001", &Option), EFI_NOT_FOUND);
  ASSERT_EQ(BootMgrReadOptionVariableEx(u"Boot0001", &kOtherVendor, &Option), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(&Option.VendorGuid, &kOtherVendor));
  BootMgrFreeOption(&Option);
}

TEST_F(BmLoadOptionTest, ReadWithoutPoolReportsTheFailureAndKeepsTheVariable)
{
  Put(u"Boot0001", LoadOptionData(1, u"Keep", kDiskPath));
  // The variable copy, then each member copy.
  for (unsigned Nth = 1; Nth <= 3; Nth++) {
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    size_t Blocks = PoolBlocks();
    BOOT_MGR_LOAD_OPTION Option;
    EXPECT_EQ(BootMgrReadOptionVariable(u"Boot0001", &Option), EFI_OUT_OF_RESOURCES) << "allocation " << Nth;
    EXPECT_EQ(PoolBlocks(), Blocks) << "allocation " << Nth;
    // The armed fault is removed at the end of each round, so the next Arm counts from a clean
    // state and the final Get is not disturbed.
    B().Faults().Clear();
  }
  EXPECT_TRUE(Get(u"Boot0001").has_value());
}

// ---- Names ----

struct NameCase {
  // Type and Number are read only for rows that parse. The other rows leave them out, and
  // aggregate initialisation sets them to zero.
  const char16_t *Name;
  bool Parses;
  BOOT_MGR_OPTION_TYPE Type;
  UINT16 Number;
};

// The refused names each break one part of the form: a lower-case digit, a fifth digit, no digits,
// no prefix, a prefix in the wrong case, a character before the prefix, or a space among the
// digits. BootOrder and DriverOrder matter most, because they begin with a valid prefix and really
// exist in the store.
const NameCase kNameCases[] = {
    {u"Boot0001", true, LoadOptionTypeBoot, 1},
    {u"Boot00A3", true, LoadOptionTypeBoot, 0xA3},
    {u"BootFFFF", true, LoadOptionTypeBoot, 0xFFFF},
    {u"Driver1234", true, LoadOptionTypeDriver, 0x1234},
    {u"SysPrep00C0", true, LoadOptionTypeSysPrep, 0xC0},
    {u"PlatformRecovery0000", true, LoadOptionTypeRecovery, 0},
    {u"BootOrder", false},
    {u"Boot000a", false},
    {u"Boot12345", false},
    {u"Boot", false},
    {u"0001", false},
    {u"", false},
    {u"boot0001", false},
    {u"XBoot0001", false},
    {u"Boot 001", false},
    {u"DriverOrder", false},
    {nullptr, false},
};

TEST_F(BmLoadOptionTest, OptionNamesParseOnlyWithPrefixAndFourUpperCaseDigits)
{
  for (const NameCase &Case : kNameCases) {
    // Narrows the name for failure messages, which works because the names are ASCII. The null row
    // needs its own label, as building a string from a null pointer is undefined.
    std::string Label = Case.Name ? std::string(Case.Name, Case.Name + std::u16string(Case.Name).size()) : "NULL";
    // Neither LoadOptionTypeMax nor 0x5555 is an expected result in the table, so finding them
    // unchanged after a refusal proves that the outputs were not touched.
    BOOT_MGR_OPTION_TYPE Type = LoadOptionTypeMax;
    UINT16 Number = 0x5555;
    EXPECT_EQ(BootMgrParseOptionName(Case.Name, &Type, &Number), Case.Parses) << Label;
    if (Case.Parses) {
      EXPECT_EQ(Type, Case.Type) << Label;
      EXPECT_EQ(Number, Case.Number) << Label;
    } else {
      EXPECT_EQ(Type, LoadOptionTypeMax) << Label << ": nothing stored";
      EXPECT_EQ(Number, 0x5555) << Label << ": nothing stored";
    }
  }
  // Both outputs may be left out, so a caller can use the parser just to test whether a name is an
  // option name.
  EXPECT_TRUE(BootMgrParseOptionName(u"Boot0002", nullptr, nullptr));
}

// Names made for a type and number parse back to them; what no variable can be named is refused.
TEST_F(BmLoadOptionTest, OptionNamesMadeForTypeAndNumberParseBack)
{
  const std::pair<BOOT_MGR_OPTION_TYPE, UINTN> kGood[] = {{LoadOptionTypeBoot, 0x1A},
                                                          {LoadOptionTypeDriver, 0},
                                                          {LoadOptionTypeSysPrep, 0xBEEF},
                                                          {LoadOptionTypeRecovery, 0xFFFF}};
  for (const auto &[Type, Number] : kGood) {
    // Room for the longest name: 16 letters of PlatformRecovery, 4 digits and the terminator make
    // 21 characters.
    CHAR16 Name[21] = {};
    ASSERT_EQ(BootMgrOptionVariableName(Type, Number, Name, sizeof(Name)), EFI_SUCCESS);
    BOOT_MGR_OPTION_TYPE Parsed = LoadOptionTypeMax;
    UINT16 ParsedNumber = 0;
    ASSERT_TRUE(BootMgrParseOptionName(Name, &Parsed, &ParsedNumber));
    EXPECT_EQ(Parsed, Type);
    EXPECT_EQ(ParsedNumber, Number);
  }
  CHAR16 Name[21] = {};
  EXPECT_EQ(BootMgrOptionVariableName(LoadOptionTypeBoot, 0x1A, Name, sizeof(Name)), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Boot001A");
  EXPECT_EQ(BootMgrOptionVariableName(LoadOptionTypeMax, 1, Name, sizeof(Name)), EFI_INVALID_PARAMETER);
  // 0x10000 would need a fifth digit, and a name like that would not parse back. Cutting it to 16
  // bits would instead name option 0, so it has to be refused.
  EXPECT_EQ(BootMgrOptionVariableName(LoadOptionTypeBoot, 0x10000, Name, sizeof(Name)), EFI_INVALID_PARAMETER);
  // The size is in bytes and is one character short: 20 characters hold the name but not its
  // terminator.
  EXPECT_EQ(BootMgrOptionVariableName(LoadOptionTypeRecovery, 1, Name, 20 * sizeof(CHAR16)), EFI_INVALID_PARAMETER);
}

TEST_F(BmLoadOptionTest, HexDigitsAreUpperCaseOnly)
{
  const std::u16string Digits = u"0123456789ABCDEF";
  for (size_t Index = 0; Index < Digits.size(); Index++) {
    EXPECT_EQ(BootMgrHexDigitValue(Digits[Index]), static_cast<INTN>(Index));
  }
  // Takes the neighbours of the valid ranges: slash and colon around 0 to 9, the at sign and G
  // around A to F, and the backquote just before the lower-case letters. The explicit length 9
  // keeps the final NUL in the string, which would otherwise end it after eight characters.
  for (char16_t C : std::u16string(u"aefG/:@`\0", 9)) {
    EXPECT_EQ(BootMgrHexDigitValue(C), -1) << static_cast<int>(C);
  }
}

// ---- Bounded sizes ----

TEST_F(BmLoadOptionTest, BoundedStringSizeNeedsTheWholeTerminatorInsideTheBound)
{
  // Three letters and the terminator take 4 * 2 = 8 bytes. A bound of 7 cuts the terminator in
  // half and a bound of 6 ends just before it; both must give 0, the value that stands for no
  // valid string.
  const char16_t Text[] = u"abc";
  EXPECT_EQ(BootMgrStrSizeBounded(Text, 8), 8u);
  EXPECT_EQ(BootMgrStrSizeBounded(Text, 100), 8u);
  EXPECT_EQ(BootMgrStrSizeBounded(Text, 7), 0u);
  EXPECT_EQ(BootMgrStrSizeBounded(Text, 6), 0u);
  EXPECT_EQ(BootMgrStrSizeBounded(u"", 2), 2u);
  EXPECT_EQ(BootMgrStrSizeBounded(u"", 1), 0u);
}

TEST_F(BmLoadOptionTest, BoundedPathSizeStopsAtTheBound)
{
  // The result is the path's own size, even with a bound 10 bytes larger, and it runs across the
  // end-of-instance node. One byte less cuts into the final end node and gives 0; a bound of 3
  // cannot even hold a 4-byte node header.
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kTwoInstances.data());
  EXPECT_EQ(BootMgrDevicePathSizeBounded(Path, kTwoInstances.size()), kTwoInstances.size());
  EXPECT_EQ(BootMgrDevicePathSizeBounded(Path, kTwoInstances.size() + 10), kTwoInstances.size());
  EXPECT_EQ(BootMgrDevicePathSizeBounded(Path, kTwoInstances.size() - 1), 0u);
  EXPECT_EQ(BootMgrDevicePathSizeBounded(Path, 3), 0u);
  EXPECT_EQ(BootMgrDevicePathSizeBounded(Path, 0), 0u);
  EXPECT_EQ(BootMgrDevicePathSizeBounded(nullptr, 100), 0u);
}

// ---- Free numbers ----

struct FreeNumberCase {
  // A store to set up and the number to expect from it. An unset Order or BootNext means that the
  // variable does not exist, and Existing names option variables that are stored whether or not an
  // order lists them.
  const char *Name;
  BOOT_MGR_OPTION_TYPE Type;
  std::optional<std::vector<UINT16>> Order;
  std::optional<UINT16> BootNext;
  std::vector<std::u16string> Existing;
  UINT16 Expected;
};

// A number counts as used if the order lists it, if BootNext holds it, or if an option variable of
// that type exists. In GapAfterBootNext, 0 is in the order and 1 in BootNext, so 2 is taken
// although 5 is also in use. In OtherTypesVariablesIgnored, BootNext 1 and Boot0001 concern boot
// options, so driver number 1 is still free.
const FreeNumberCase kFreeNumberCases[] = {
    {"NothingStored", LoadOptionTypeBoot, std::nullopt, std::nullopt, {}, 0},
    {"OrderOfOne", LoadOptionTypeBoot, std::vector<UINT16>{1}, std::nullopt, {}, 0},
    {"OrderAndBootNext", LoadOptionTypeBoot, std::vector<UINT16>{0, 1, 2}, 3, {}, 4},
    {"GapAfterBootNext", LoadOptionTypeBoot, std::vector<UINT16>{0, 5}, 1, {}, 2},
    {"UnorderedOptionKept", LoadOptionTypeBoot, std::vector<UINT16>{0, 1}, std::nullopt, {u"Boot0002"}, 3},
    {"UnorderedOptionWithoutOrder", LoadOptionTypeBoot, std::nullopt, std::nullopt, {u"Boot0000", u"Boot0001"}, 2},
    {"OtherTypesVariablesIgnored", LoadOptionTypeDriver, std::vector<UINT16>{0}, 1, {u"Boot0001"}, 1},
    {"DriverOptionUnordered", LoadOptionTypeDriver, std::nullopt, std::nullopt, {u"Driver0000"}, 1},
    {"SysPrepOrder", LoadOptionTypeSysPrep, std::vector<UINT16>{0, 1}, std::nullopt, {}, 2},
};

void PrintTo(const FreeNumberCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class FreeNumberTest : public BmLoadOptionTest, public ::testing::WithParamInterface<FreeNumberCase> {};

TEST_P(FreeNumberTest, TakesTheLowestUnusedNumber)
{
  const FreeNumberCase &Case = GetParam();
  // The last branch stands for system preparation options, the one remaining type in the table. A
  // row of another type would be given SysPrepOrder and would need its own branch.
  const char16_t *OrderName = Case.Type == LoadOptionTypeBoot     ? u"BootOrder"
                              : Case.Type == LoadOptionTypeDriver ? u"DriverOrder"
                                                                  : u"SysPrepOrder";
  if (Case.Order) {
    PutOrder(OrderName, *Case.Order);
  }
  if (Case.BootNext) {
    // BootNext holds a single 16-bit number, which has the same bytes as an order with one entry.
    Put(u"BootNext", OrderBytes({*Case.BootNext}));
  }
  for (const std::u16string &Name : Case.Existing) {
    Put(Name, LoadOptionData(1, u"os tool", kShortPath));
  }
  size_t Blocks = PoolBlocks();
  // A value that no row expects, so a call that reports success without storing a number is
  // noticed.
  UINT16 Number = 0xDEAD;
  ASSERT_EQ(BootMgrFreeOptionNumber(Case.Type, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, Case.Expected);
  EXPECT_EQ(PoolBlocks(), Blocks);
}

INSTANTIATE_TEST_SUITE_P(Stores, FreeNumberTest, ::testing::ValuesIn(kFreeNumberCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BmLoadOptionTest, FreeNumberPassesOnAVariableReadFailure)
{
  // With 0 already in the order, the first candidate that has to be looked up as a variable is 1.
  // This is what makes the fourth read the probe of Boot0001.
  PutOrder(u"BootOrder", {0});
  // BootOrder's size and data, BootNext, then the probe of Boot0001.
  B().Faults().Arm("GetVariable", 4, EFI_DEVICE_ERROR);
  UINT16 Number = 0xDEAD;
  // The failed probe must not be taken to mean that Boot0001 is absent. Handing out 1 on a read
  // error could lead the caller to overwrite an option that exists.
  EXPECT_EQ(BootMgrFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_DEVICE_ERROR);
  EXPECT_EQ(Number, 0xDEAD);
}

// ---- Writing ----

TEST_F(BmLoadOptionTest, WriteStoresTheLoadOptionLayout)
{
  BOOT_MGR_LOAD_OPTION Option = NewOption(LoadOptionTypeBoot, u"Disk", kDiskPath, {1, 2, 3}, 0x2B);
  ASSERT_EQ(BootMgrWriteOptionVariable(&Option), EFI_SUCCESS);
  UINT32 Attributes = 0;
  // The expected bytes are built separately by LoadOptionData, so this compares the whole layout,
  // including the path length field. The name also shows that 0x2B is written as four upper-case
  // digits.
  EXPECT_EQ(Get(u"Boot002B", &Attributes), LoadOptionData(LOAD_OPTION_ACTIVE, u"Disk", kDiskPath, {1, 2, 3}));
  EXPECT_EQ(Attributes, kNvBsRt);

  // A variable of that name is replaced.
  Option.Attributes = 0;
  // Only the attributes changed in the record, so the second write must differ from the first in
  // the leading 4 bytes and must not leave old data behind.
  ASSERT_EQ(BootMgrWriteOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Boot002B"), LoadOptionData(0, u"Disk", kDiskPath, {1, 2, 3}));
  BootMgrFreeOption(&Option);
}

TEST_F(BmLoadOptionTest, WriteWithoutDescriptionStoresAnEmptyOne)
{
  // BootMgrInitOption refuses a null description, so the record is made with one, which is then
  // freed and cleared by hand. Clearing the pointer also keeps the final BootMgrFreeOption from
  // releasing that block a second time.
  BOOT_MGR_LOAD_OPTION Option = NewOption(LoadOptionTypeDriver, u"x", kShortPath, {}, 0xA);
  PoolFree(Option.Description);
  Option.Description = nullptr;
  ASSERT_EQ(BootMgrWriteOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Driver000A"), LoadOptionData(LOAD_OPTION_ACTIVE, u"", kShortPath));
  BootMgrFreeOption(&Option);
}

// A lock service that notes the names it is given. Protocol has to remain the first member,
// because RecordLock turns the protocol pointer it receives back into a pointer to the whole
// struct.
struct RecordingLock {
  VARIABLE_WRITE_LOCK_PROTOCOL Protocol;
  std::vector<std::u16string> Names;
};

EFI_STATUS EFIAPI RecordLock(const VARIABLE_WRITE_LOCK_PROTOCOL *This, const CHAR16 *Name, const EFI_GUID *Guid)
{
  // The interface passes the protocol as const, but the test's object is not const, so casting
  // that away in order to record the name is allowed.
  auto *Lock = reinterpret_cast<RecordingLock *>(const_cast<VARIABLE_WRITE_LOCK_PROTOCOL *>(This));
  EXPECT_TRUE(CompareGuid(Guid, &gEfiGlobalVariableGuid));
  // Stores a copy of the text, so the recorded name does not depend on the caller's buffer after
  // the call returns.
  Lock->Names.emplace_back(Name);
  return EFI_SUCCESS;
}

TEST_F(BmLoadOptionTest, RecoveryOptionIsVolatileAndLockedFirst)
{
  BOOT_MGR_LOAD_OPTION Option = NewOption(LoadOptionTypeRecovery, u"Recover", kShortPath, {}, 3);
  // Without the lock service the option is still written.
  ASSERT_EQ(BootMgrWriteOptionVariable(&Option), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_TRUE(Get(u"PlatformRecovery0003", &Attributes).has_value());
  // Recovery options carry no non-volatile flag, unlike the boot option in
  // WriteStoresTheLoadOptionLayout.
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);

  RecordingLock Lock{{RecordLock}, {}};
  EFI_HANDLE Handle = nullptr;
  // The installed interface points at a local variable, so it has to be uninstalled before the
  // test returns; otherwise the handle database would keep a pointer into a dead stack frame.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &gVariableWriteLockProtocolGuid, EFI_NATIVE_INTERFACE, &Lock),
            EFI_SUCCESS);
  // A new number gives a new variable name, PlatformRecovery001F. Just this one name is recorded,
  // because the earlier write took place before the lock service was installed.
  Option.OptionNumber = 0x1F;
  ASSERT_EQ(BootMgrWriteOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(Lock.Names, std::vector<std::u16string>{u"PlatformRecovery001F"});
  // The same record is written once more as Boot001F while the lock service is present. The list
  // of names must stay at one entry.
  Option.LoadOptionType = LoadOptionTypeBoot;
  ASSERT_EQ(BootMgrWriteOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(Lock.Names.size(), 1u) << "only recovery options are locked";
  BootMgrFreeOption(&Option);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &gVariableWriteLockProtocolGuid, &Lock), EFI_SUCCESS);
}

TEST_F(BmLoadOptionTest, WriteRefusesIncompleteRecords)
{
  BOOT_MGR_LOAD_OPTION Option = NewOption(LoadOptionTypeBoot, u"x", kShortPath, {}, 1);
  // A shallow copy: Bad shares its description and path with Option. Only Option may be freed at
  // the end, as freeing both would release the same blocks twice.
  BOOT_MGR_LOAD_OPTION Bad = Option;
  Bad.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  EXPECT_EQ(BootMgrWriteOptionVariable(&Bad), EFI_INVALID_PARAMETER);
  Bad = Option;
  Bad.FilePath = nullptr;
  EXPECT_EQ(BootMgrWriteOptionVariable(&Bad), EFI_INVALID_PARAMETER);
  Bad = Option;
  Bad.LoadOptionType = LoadOptionTypeMax;
  EXPECT_EQ(BootMgrWriteOptionVariable(&Bad), EFI_INVALID_PARAMETER);
  // A path whose second node has length 0 has no size to store.
  Bytes Malformed = Join({FileNode(u"\\a"), Node(4, 4, {}, 0), EndNode()});
  Bad = Option;
  // Points into a local vector and not into pool memory, another reason why Bad must never go to
  // BootMgrFreeOption.
  Bad.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Malformed.data());
  EXPECT_EQ(BootMgrWriteOptionVariable(&Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrWriteOptionVariable(nullptr), EFI_INVALID_PARAMETER);
  // The refused records carried number 1 or the unassigned value. Neither the four-digit name nor
  // a five-digit one that a number above 0xFFFF could produce may have been created.
  EXPECT_FALSE(Get(u"Boot0001").has_value());
  EXPECT_FALSE(Get(u"Boot10000").has_value());
  BootMgrFreeOption(&Option);
}

// ---- Initialising ----

TEST_F(BmLoadOptionTest, InitRefusesMissingMembers)
{
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kShortPath.data());
  const UINT8 Data[] = {1};
  BOOT_MGR_LOAD_OPTION Option;
  size_t Blocks = PoolBlocks();
  // Each call breaks one argument and leaves the others valid. Optional data and its length must
  // come together: a pointer with length 0 is refused, and so is a null pointer with length 1.
  EXPECT_EQ(BootMgrInitOption(nullptr, 1, LoadOptionTypeBoot, 0, u"d", Path, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrInitOption(&Option, 1, LoadOptionTypeBoot, 0, nullptr, Path, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrInitOption(&Option, 1, LoadOptionTypeBoot, 0, u"d", nullptr, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrInitOption(&Option, 1, LoadOptionTypeBoot, 0, u"d", Path, Data, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrInitOption(&Option, 1, LoadOptionTypeBoot, 0, u"d", Path, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrInitOption(&Option, 1, LoadOptionTypeMax, 0, u"d", Path, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PoolBlocks(), Blocks);

  ASSERT_EQ(BootMgrInitOption(&Option, 9, LoadOptionTypeSysPrep, 5, u"d", Path, Data, 1), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 9u);
  EXPECT_EQ(Option.Attributes, 5u);
  // A record made from arguments has no vendor yet. Reading a variable, by contrast, fills
  // VendorGuid with the namespace it came from.
  EXPECT_TRUE(GuidIsAllZero(Option.VendorGuid));
  EXPECT_NE(Option.OptionalData, Data) << "members are copies";
  EXPECT_EQ(Option.OptionalData[0], 1);
  BootMgrFreeOption(&Option);
  EXPECT_EQ(PoolBlocks(), Blocks);
  // Null is answered with a status and not dereferenced, even when BootMgrFreeOptions is told that
  // there are 3 records.
  EXPECT_EQ(BootMgrFreeOption(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BootMgrFreeOptions(nullptr, 3), EFI_NOT_FOUND);
}

// ---- Ordering, adding and deleting ----

struct InsertCase {
  // Position is the index the number should have in the order after the insertion, counted from 0.
  UINTN Position;
  std::vector<UINT16> Expected;
};

TEST_F(BmLoadOptionTest, InsertPlacesTheNumberAndClampsThePosition)
{
  // Inserting 9 into {1, 2, 3} at position 1 puts it between 1 and 2. Position 3 equals the length
  // and appends; 99 and MAX_UINTN are cut down to 3, so a caller can ask for the end without
  // knowing the length.
  const InsertCase Cases[] = {
      {0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}}, {3, {1, 2, 3, 9}}, {99, {1, 2, 3, 9}}, {MAX_UINTN, {1, 2, 3, 9}}};
  for (const InsertCase &Case : Cases) {
    // The order is written afresh in each round, because the previous insertion left the 9 in it
    // and a second one would be refused as a duplicate.
    PutOrder(u"DriverOrder", {1, 2, 3});
    EXPECT_EQ(BootMgrInsertInOrder(u"DriverOrder", 9, Case.Position), EFI_SUCCESS);
    EXPECT_EQ(GetOrder(u"DriverOrder"), Case.Expected) << "position " << Case.Position;
  }
  PutOrder(u"DriverOrder", {1, 2, 3});
  EXPECT_EQ(BootMgrInsertInOrder(u"DriverOrder", 2, 0), EFI_ALREADY_STARTED);
  EXPECT_EQ(GetOrder(u"DriverOrder"), (std::vector<UINT16>{1, 2, 3}));
  // SysPrepOrder does not exist here, so it is created. Position 5 is cut down to 0, the end of an
  // empty order.
  EXPECT_EQ(BootMgrInsertInOrder(u"SysPrepOrder", 4, 5), EFI_SUCCESS);
  EXPECT_EQ(GetOrder(u"SysPrepOrder"), std::vector<UINT16>{4});
}

TEST_F(BmLoadOptionTest, AddNumbersOrdersAndWritesTheOption)
{
  PutOrder(u"BootOrder", {0, 1});
  Put(u"Boot0000", LoadOptionData(1, u"zero", kShortPath));
  Put(u"Boot0001", LoadOptionData(1, u"one", kShortPath));
  // Written by an operating-system tool, in no order: it must survive.
  const Bytes Foreign = LoadOptionData(1, u"os loader", kDiskPath, {0x42});
  Put(u"Boot0002", Foreign);

  BOOT_MGR_LOAD_OPTION Option = NewOption(LoadOptionTypeBoot, u"new", kDiskPath);
  // Numbers 0 and 1 are taken by the order and 2 by the unlisted Boot0002, so the new option
  // becomes 3. Position 1 then turns {0, 1} into {0, 3, 1}, and the chosen number is stored back
  // into the record.
  ASSERT_EQ(BootMgrAddOptionVariable(&Option, 1), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 3u);
  EXPECT_EQ(GetOrder(u"BootOrder"), (std::vector<UINT16>{0, 3, 1}));
  EXPECT_EQ(Get(u"Boot0003"), LoadOptionData(LOAD_OPTION_ACTIVE, u"new", kDiskPath));
  EXPECT_EQ(Get(u"Boot0002"), Foreign);

  // The same number again is refused before anything is written.
  Option.Attributes = 0;
  // The record now has number 3, so no new number is chosen and the order already lists it. Its
  // attributes were changed to 0 beforehand, so an unwanted write would show up as different data
  // in Boot0003.
  EXPECT_EQ(BootMgrAddOptionVariable(&Option, MAX_UINTN), EFI_ALREADY_STARTED);
  EXPECT_EQ(Get(u"Boot0003"), LoadOptionData(LOAD_OPTION_ACTIVE, u"new", kDiskPath));

  // Cut to 16 bits this would become 1, the number of an existing option, so the full value has to
  // be checked before it is narrowed.
  Option.OptionNumber = 0x10001;
  EXPECT_EQ(BootMgrAddOptionVariable(&Option, MAX_UINTN), EFI_INVALID_PARAMETER);
  Option.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  // Recovery options have no order variable to be inserted into, so adding one is refused; they
  // are stored with BootMgrWriteOptionVariable.
  Option.LoadOptionType = LoadOptionTypeRecovery;
  EXPECT_EQ(BootMgrAddOptionVariable(&Option, MAX_UINTN), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrAddOptionVariable(nullptr, MAX_UINTN), EFI_INVALID_PARAMETER);
  BootMgrFreeOption(&Option);
}

TEST_F(BmLoadOptionTest, AddUndoesTheOrderWhenTheOptionWriteFails)
{
  PutOrder(u"BootOrder", {0});
  Put(u"Boot0000", LoadOptionData(1, u"zero", kShortPath));
  BOOT_MGR_LOAD_OPTION Option = NewOption(LoadOptionTypeBoot, u"new", kDiskPath);
  // The order write succeeds, the option write fails.
  B().Faults().Arm("SetVariable", 2, EFI_OUT_OF_RESOURCES);
  // Number 1 is chosen and the order becomes {0, 1} before Boot0001 fails to be written. The order
  // must then be put back to {0}, or it would list an option that does not exist. The caller gets
  // the status of the failed write.
  EXPECT_EQ(BootMgrAddOptionVariable(&Option, MAX_UINTN), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  EXPECT_EQ(Option.OptionNumber, 1u) << "the record keeps its number";
  EXPECT_EQ(GetOrder(u"BootOrder"), std::vector<UINT16>{0});
  EXPECT_FALSE(Get(u"Boot0001").has_value());
  BootMgrFreeOption(&Option);
}

TEST_F(BmLoadOptionTest, DeleteRemovesTheNumberAndTheVariable)
{
  // Traced through the calls below: deleting 4 leaves {2, 4} and removes Driver0004. Deleting 2
  // reports EFI_NOT_FOUND, as Driver0002 never existed, yet still takes 2 out of the order.
  // Deleting 4 again empties the order, and the variable goes with it.
  PutOrder(u"DriverOrder", {4, 2, 4});
  Put(u"Driver0004", LoadOptionData(1, u"four", kShortPath));
  EXPECT_EQ(BootMgrDeleteOptionVariable(4, LoadOptionTypeDriver), EFI_SUCCESS);
  EXPECT_EQ(GetOrder(u"DriverOrder"), (std::vector<UINT16>{2, 4})) << "only the first occurrence";
  EXPECT_FALSE(Get(u"Driver0004").has_value());
  EXPECT_EQ(BootMgrDeleteOptionVariable(2, LoadOptionTypeDriver), EFI_NOT_FOUND) << "no Driver0002";
  EXPECT_EQ(GetOrder(u"DriverOrder"), std::vector<UINT16>{4});
  EXPECT_EQ(BootMgrDeleteOptionVariable(4, LoadOptionTypeDriver), EFI_NOT_FOUND);
  EXPECT_FALSE(GetOrder(u"DriverOrder").has_value()) << "the emptied order is deleted";

  // There is no order to update for this type, so success depends on the option variable alone.
  Put(u"PlatformRecovery0001", LoadOptionData(1, u"r", kShortPath), EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(BootMgrDeleteOptionVariable(1, LoadOptionTypeRecovery), EFI_SUCCESS);
  EXPECT_FALSE(Get(u"PlatformRecovery0001").has_value());
  EXPECT_EQ(BootMgrDeleteOptionVariable(LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrDeleteOptionVariable(1, LoadOptionTypeMax), EFI_INVALID_PARAMETER);
}

// ---- Getting every option ----

TEST_F(BmLoadOptionTest, GetOptionsRemovesMissingAndMalformedReferences)
{
  // Four references with two good ones: 2 has no variable and 3 has a path length of 0. The call
  // returns options 1 and 4, rewrites the order to {1, 4} and deletes the malformed Boot0003, so
  // collecting options also cleans up the store.
  PutOrder(u"BootOrder", {1, 2, 3, 4});
  Put(u"Boot0001", LoadOptionData(1, u"one", kShortPath));
  // Boot0002 is missing.
  Put(u"Boot0003", Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  Put(u"Boot0004", LoadOptionData(1, u"four", kDiskPath, {7}));
  size_t Blocks = PoolBlocks();
  // Starts with a wrong value, so the count checked below must have been stored by the call.
  UINTN Count = 99;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
  ASSERT_NE(Options, nullptr);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(std::u16string(Options[0].Description), u"one");
  EXPECT_EQ(Options[1].OptionNumber, 4u);
  EXPECT_EQ(Options[1].OptionalDataLength, 1u);
  EXPECT_EQ(GetOrder(u"BootOrder"), (std::vector<UINT16>{1, 4}));
  EXPECT_FALSE(Get(u"Boot0003").has_value());
  // Releases the members of each record and the array that holds them, which brings the block
  // count back to where it was.
  EXPECT_EQ(BootMgrFreeOptions(Options, Count), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Blocks);
}

// Service and Nth say which call to fail, and Status is what that call returns. Nth counts from
// the moment the fault is armed, so the rows depend on the exact sequence of calls that
// BootMgrGetOptions makes.
struct ReadFailureCase {
  const char *Service;
  unsigned Nth;
  EFI_STATUS Status;
};

// A failure to read the first option, not a fault of its content: it is not deleted.
const ReadFailureCase kReadFailureCases[] = {
    // The order copy, the record array, then the option's copy.
    {"AllocatePool", 3, EFI_OUT_OF_RESOURCES},
    // The option's description copy.
    {"AllocatePool", 4, EFI_OUT_OF_RESOURCES},
    // The order's size and data, then the option's size query.
    {"GetVariable", 3, EFI_DEVICE_ERROR},
    {"GetVariable", 4, EFI_DEVICE_ERROR},
};

TEST_F(BmLoadOptionTest, GetOptionsKeepsAnOptionItCouldNotRead)
{
  // The store is written again in each round, before the fault is armed, so the setup writes do
  // not disturb the count and one round cannot affect the next.
  for (const ReadFailureCase &Case : kReadFailureCases) {
    PutOrder(u"BootOrder", {1, 2});
    Put(u"Boot0001", LoadOptionData(1, u"one", kShortPath));
    Put(u"Boot0002", LoadOptionData(1, u"two", kShortPath));
    B().Faults().Arm(Case.Service, Case.Nth, Case.Status);
    size_t Blocks = PoolBlocks();
    UINTN Count = 0;
    BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
    B().Faults().Clear();
    std::string Label = std::string(Case.Service) + " " + std::to_string(Case.Nth);
    // The failure on option 1 must not end the collection: option 2 is still returned. ASSERT is
    // needed here, since the next line uses the first record.
    ASSERT_EQ(Count, 1u) << Label;
    EXPECT_EQ(Options[0].OptionNumber, 2u) << Label;
    BootMgrFreeOptions(Options, Count);
    EXPECT_EQ(PoolBlocks(), Blocks) << Label;
    // This is the difference from a missing or malformed option: a read that failed for lack of
    // memory or a device error says nothing about the content, so both the reference and the
    // variable have to stay.
    EXPECT_EQ(GetOrder(u"BootOrder"), (std::vector<UINT16>{1, 2})) << Label;
    EXPECT_EQ(Get(u"Boot0001"), LoadOptionData(1, u"one", kShortPath)) << Label;
  }
}

TEST_F(BmLoadOptionTest, GetOptionsWithoutOrderOrValidType)
{
  UINTN Count = 7;
  EXPECT_EQ(BootMgrGetOptions(&Count, LoadOptionTypeDriver), nullptr);
  EXPECT_EQ(Count, 0u);
  Count = 7;
  EXPECT_EQ(BootMgrGetOptions(&Count, LoadOptionTypeMax), nullptr);
  EXPECT_EQ(Count, 0u);
  // The only entry refers to a variable that does not exist. Removing it empties the order, so the
  // result is null with a count of 0 and the order variable is deleted as well.
  PutOrder(u"SysPrepOrder", {5});
  Count = 7;
  EXPECT_EQ(BootMgrGetOptions(&Count, LoadOptionTypeSysPrep), nullptr);
  EXPECT_EQ(Count, 0u);
  EXPECT_FALSE(GetOrder(u"SysPrepOrder").has_value());
}

TEST_F(BmLoadOptionTest, RecoveryOptionsAreCollectedSortedByNumber)
{
  // The variables are stored out of number order, and nothing lists them. The call must find them
  // by scanning the store and then sort them, giving 1, 2 and 3.
  const UINT32 Volatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  Put(u"PlatformRecovery0003", LoadOptionData(1, u"three", kShortPath), Volatile);
  Put(u"PlatformRecovery0001", LoadOptionData(1, u"one", kShortPath), Volatile);
  Put(u"PlatformRecovery0004", Bytes{1, 2, 3}, Volatile);
  // If the scan ignored the vendor, this option would come first in the result because its number
  // is 0.
  Put(u"PlatformRecovery0000", LoadOptionData(1, u"other vendor", kShortPath), Volatile, kOtherVendor);
  Put(u"PlatformRecovery0002", LoadOptionData(1, u"two", kShortPath), Volatile);
  Put(u"Boot0000", LoadOptionData(1, u"boot", kShortPath));
  size_t Blocks = PoolBlocks();
  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeRecovery);
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(std::u16string(Options[0].Description), u"one");
  EXPECT_EQ(std::u16string(Options[1].Description), u"two");
  EXPECT_EQ(std::u16string(Options[2].Description), u"three");
  EXPECT_EQ(Options[2].LoadOptionType, LoadOptionTypeRecovery);
  BootMgrFreeOptions(Options, Count);
  EXPECT_EQ(PoolBlocks(), Blocks);
  // Contrast with BootOrder entries, where a malformed option is deleted along with its reference.
  EXPECT_TRUE(Get(u"PlatformRecovery0004").has_value()) << "an unreadable recovery option is only skipped";
}

// Visitor for BootMgrForEachVariable. Context must point to an int, which is raised by one for
// each variable visited.
VOID EFIAPI CountVisit(const CHAR16 *, const EFI_GUID *, VOID *Context)
{
  ++*static_cast<int *>(Context);
}

// A global, because the enumeration service has no context argument to carry a counter. The test
// sets it to zero before use.
int gFailedEnumerations = 0;
EFI_STATUS EFIAPI FailEnumeration(UINTN *, CHAR16 *, EFI_GUID *)
{
  gFailedEnumerations++;
  return EFI_DEVICE_ERROR;
}

TEST_F(BmLoadOptionTest, VariableScanEndsOnAFailingEnumeration)
{
  Put(u"A", {1});
  // A long name next to a one-letter one makes the scan cope with names of very different sizes;
  // the block count afterwards shows that no name buffer is left over.
  Put(u"AVariableWithALongerNameThanTheFirstBuffer", {1});
  int Visits = 0;
  size_t Blocks = PoolBlocks();
  BootMgrForEachVariable(CountVisit, &Visits);
  // At least 2 and not exactly 2, so the check also holds if the store contains variables that
  // this test did not write.
  EXPECT_GE(Visits, 2);
  EXPECT_EQ(PoolBlocks(), Blocks);
  // A status that is neither "too small" nor "not found" ends the scan at once.
  EFI_GET_NEXT_VARIABLE_NAME Saved = Rt()->GetNextVariableName;
  // Replaces the entry in the runtime services table itself. It is put back before the results are
  // checked, so whatever runs later finds the real service again.
  Rt()->GetNextVariableName = FailEnumeration;
  Visits = 0;
  gFailedEnumerations = 0;
  BootMgrForEachVariable(CountVisit, &Visits);
  Rt()->GetNextVariableName = Saved;
  EXPECT_EQ(Visits, 0);
  // Exactly one call: the scan must give up on the error and not try again, which could otherwise
  // loop forever.
  EXPECT_EQ(gFailedEnumerations, 1);
  EXPECT_EQ(PoolBlocks(), Blocks);
  Assertions();
}

// ---- Finding ----

TEST_F(BmLoadOptionTest, FindComparesEverythingButNumberAndVendor)
{
  // The key has no assigned number while the candidates have number 5, so a match shows that the
  // number is not compared.
  BOOT_MGR_LOAD_OPTION Key = NewOption(LoadOptionTypeBoot, u"Disk", kDiskPath, {1, 2});
  // Makes a record equal to the key except for the number and whatever Change alters, so each
  // candidate differs in one known respect.
  auto Variant = [&](auto Change) {
    BOOT_MGR_LOAD_OPTION Option = NewOption(LoadOptionTypeBoot, u"Disk", kDiskPath, {1, 2}, 5);
    Change(Option);
    return Option;
  };
  // The first six each change one member that counts, so none may match. Flipping a bit in path
  // byte 8, beyond the first node's 4-byte header, changes the content but leaves the node length
  // intact. Index 6 differs only in its vendor and is therefore the first match, ahead of the
  // unchanged record at index 7.
  std::vector<BOOT_MGR_LOAD_OPTION> Options = {
      Variant([](BOOT_MGR_LOAD_OPTION &O) { O.LoadOptionType = LoadOptionTypeDriver; }),
      Variant([](BOOT_MGR_LOAD_OPTION &O) { O.Attributes = 0; }),
      Variant([](BOOT_MGR_LOAD_OPTION &O) { O.Description[0] = u'd'; }),
      Variant([](BOOT_MGR_LOAD_OPTION &O) { reinterpret_cast<UINT8 *>(O.FilePath)[8] ^= 1; }),
      Variant([](BOOT_MGR_LOAD_OPTION &O) { O.OptionalDataLength = 1; }),
      Variant([](BOOT_MGR_LOAD_OPTION &O) { O.OptionalData[1] = 3; }),
      Variant([](BOOT_MGR_LOAD_OPTION &O) { O.VendorGuid.Data1 = 1; }),
      Variant([](BOOT_MGR_LOAD_OPTION &O) {}),
  };
  EXPECT_EQ(BootMgrFindOption(&Key, Options.data(), Options.size()), 6u);
  // With a count of 6 the search ends just before the first match, and MAX_UINTN is the answer for
  // not found.
  EXPECT_EQ(BootMgrFindOption(&Key, Options.data(), 6), MAX_UINTN);
  EXPECT_EQ(BootMgrFindOption(&Key, Options.data(), 0), MAX_UINTN);
  // A shorter path that is a prefix of the key's does not match.
  BOOT_MGR_LOAD_OPTION Short =
      NewOption(LoadOptionTypeBoot, u"Disk", Join({HardDriveNode(1, 0x11), EndNode()}), {1, 2});
  EXPECT_EQ(BootMgrFindOption(&Key, &Short, 1), MAX_UINTN);
  BootMgrFreeOption(&Short);
  // Restores the true length of this record's 2-byte buffer, which its change had set to 1, before
  // the record is freed.
  Options[4].OptionalDataLength = 2;
  for (BOOT_MGR_LOAD_OPTION &Option : Options) {
    BootMgrFreeOption(&Option);
  }
  BootMgrFreeOption(&Key);
}

// ---- Image check ----

struct ImageCase {
  // Any is the answer expected for LoadOptionTypeMax, which here means no particular type; the
  // other flags belong to the option type they are named after.
  const char *Name;
  Bytes File;
  bool Any, Driver, SysPrep, Boot, Recovery;
};

std::vector<ImageCase> ImageCases()
{
  Bytes Truncated = PeImage(10);
  // The PE header starts at 0x40. A 64-bit one takes 4 + 20 + 240 = 264 = 0x108 bytes, so this
  // file ends one byte before the header is complete.
  Truncated.resize(0x40 + 0x107);
  Bytes BadMz = PeImage(10);
  BadMz[0] = 'X';
  Bytes BadPe = PeImage(10);
  BadPe[0x41] = 'X';
  Bytes BadMagic = PeImage(10);
  // The optional header's magic number follows the 4-byte signature and the 20-byte file header.
  // With a low byte of 0x0C it can be neither 0x10B nor 0x20B, the 32-bit and 64-bit values.
  BadMagic[0x40 + 24] = 0x0C;
  Bytes FarHeader = PeImage(10);
  // Bytes 0x3C to 0x3F hold the offset of the PE header, lowest byte first. The result is
  // 0x7F0000F0, far beyond the file, so the offset must be checked before it is followed.
  FarHeader[0x3C] = 0xF0;
  FarHeader[0x3F] = 0x7F;
  // Subsystem 10 is an EFI application and fits system preparation, boot and recovery options; 11
  // and 12 are EFI drivers and fit driver options alone. Subsystem 3 is a valid image but no EFI
  // type, so only the check for any type accepts it. TooShort has 63 bytes, one less than the DOS
  // header.
  return {
      {"Application", PeImage(10), true, false, true, true, true},
      {"Application32", PeImage(10, 0x10B), true, false, true, true, true},
      {"BootServiceDriver", PeImage(11), true, true, false, false, false},
      {"RuntimeDriver", PeImage(12), true, true, false, false, false},
      {"OtherSubsystem", PeImage(3), true, false, false, false, false},
      {"HeaderCutShort", Truncated, false, false, false, false, false},
      {"NoMz", BadMz, false, false, false, false, false},
      {"NoPe", BadPe, false, false, false, false, false},
      {"BadMagic", BadMagic, false, false, false, false, false},
      {"HeaderOffsetPastEnd", FarHeader, false, false, false, false, false},
      {"TooShort", Bytes(63, 0), false, false, false, false, false},
  };
}

TEST_F(BmLoadOptionTest, ImageCheckMatchesSubsystemToOptionType)
{
  for (const ImageCase &Case : ImageCases()) {
    // As with the stored options, the block is exactly as large as the file, so reading beyond a
    // cut-off header can be detected.
    std::unique_ptr<UINT8[]> Exact(new UINT8[Case.File.size()]);
    std::memcpy(Exact.get(), Case.File.data(), Case.File.size());
    const UINTN Size = Case.File.size();
    EXPECT_EQ(BootMgrImageTypeMatches(LoadOptionTypeMax, Exact.get(), Size), Case.Any) << Case.Name;
    EXPECT_EQ(BootMgrImageTypeMatches(LoadOptionTypeDriver, Exact.get(), Size), Case.Driver) << Case.Name;
    EXPECT_EQ(BootMgrImageTypeMatches(LoadOptionTypeSysPrep, Exact.get(), Size), Case.SysPrep) << Case.Name;
    EXPECT_EQ(BootMgrImageTypeMatches(LoadOptionTypeBoot, Exact.get(), Size), Case.Boot) << Case.Name;
    EXPECT_EQ(BootMgrImageTypeMatches(LoadOptionTypeRecovery, Exact.get(), Size), Case.Recovery) << Case.Name;
  }
  // The size claims 4096 bytes, so the null pointer itself has to be checked and not just the
  // length.
  EXPECT_FALSE(BootMgrImageTypeMatches(LoadOptionTypeMax, nullptr, 4096));
}

} // namespace
} // namespace Host::Test
