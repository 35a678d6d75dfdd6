// Configuration tables, variable copies, language choice and opening files along a
// device path, on a board with a host folder as its file system.
#include "FirmwareTest.h"
#include "Faults.h"
#include "HostFileSystemDriver.h"
#include "Images.h"
#include "Memory.h"
#include "Platform.h"

#include <Guid/DxeServices.h>
#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// Tests library services that hand something back to the caller: a chosen language, a
// configuration table, a copy of a variable or an open file. Most checks are table-driven, with
// one gtest case per row and the row's name as the test name. Output arguments often start with a
// non-null or odd value, so a passing check shows that the library really wrote them. Pool blocks
// and open files are counted to catch leaks, also on failing paths. The file tests add a host
// folder served through a device and a driver, and build device paths byte by byte.
constexpr EFI_GUID kVendor = {0x7D1C5E02, 0x3A4B, 0x4C5D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
constexpr EFI_GUID kTableA = {0x7D1C5E10, 0x3A4B, 0x4C5D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x01}};
constexpr EFI_GUID kTableB = {0x7D1C5E11, 0x3A4B, 0x4C5D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x02}};
// No test installs a table under this GUID. It differs from the two above only in the first field
// and the last byte.
constexpr EFI_GUID kTableMissing = {0x7D1C5E12, 0x3A4B, 0x4C5D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x03}};

class UefiLibServicesTest : public FirmwareTest {
protected:
  // The variable tests and the library reach the runtime services through gRT, so it has to be set
  // before a test body runs.
  UefiLibServicesTest() { EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS); }
  // gRT is global and would otherwise still point into this board when the next test starts.
  ~UefiLibServicesTest() override { gRT = nullptr; }

  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  // The text of every assertion reported since the last call.
  std::vector<std::string> AssertionTexts()
  {
    std::vector<std::string> Texts;
    for (const std::string &Line : Assertions()) {
      // The asserted expression starts right after the first "): ", which is three characters
      // long.
      Texts.push_back(Line.substr(Line.find("): ") + 3));
    }
    return Texts;
  }
};

// ---- PickBestLanguage ----

struct LanguageCase {
  // Also becomes the gtest case name, so it must be unique and made of letters and digits.
  const char *Name;
  // Codes separated by semicolons, or three-letter codes run together when Iso639 is set.
  const char *Supported;
  bool Iso639;
  // At most three, because the test pads or cuts the list to three arguments.
  std::vector<const char *> Candidates;
  const char *Expected; // nullptr: no match
};

// A candidate matches an entry that begins with it, and is shortened at its last dash while
// nothing fits: "en-US-x-private" becomes "en-US-x", then "en-US", which matches. "fr-CA" becomes
// "fr" and finds "fr-FR". An entry shorter than the candidate is passed over, so "en-US" skips
// "en". In ISO mode the first three characters count and there is no shortening: "frac" finds
// "fra", but "fr-FR" finds nothing.
const LanguageCase kLanguageCases[] = {
    {"FrFindsFrFr", "en-US;fr-FR", false, {"fr"}, "fr-FR"},
    {"SecondCandidateWhenFirstMisses", "en-US;fr-FR", false, {"de-DE", "en"}, "en-US"},
    {"NoMatch", "en-US;fr-FR", false, {"de"}, nullptr},
    {"ExactEntry", "en-US;fr-FR", false, {"fr-FR"}, "fr-FR"},
    {"ShortensAtEachDash", "en-US;fr-FR", false, {"en-US-x-private"}, "en-US"},
    {"ShortensToLanguage", "en-US;fr-FR", false, {"fr-CA"}, "fr-FR"},
    {"EmptyCandidateSkipped", "en-US;fr-FR", false, {"", "fr-FR"}, "fr-FR"},
    {"OnlyFirstEntryOfCandidateList", "en-US;fr-FR", false, {"de;fr-FR"}, nullptr},
    {"CandidateListFirstEntry", "en-US;fr-FR", false, {"fr-FR;en-US"}, "fr-FR"},
    {"CaseSensitive", "en-US;fr-FR", false, {"EN-US"}, nullptr},
    {"ShorterEntrySkipped", "en;en-US", false, {"en-US"}, "en-US"},
    {"FirstSupportedEntryWins", "en;en-US", false, {"en"}, "en"},
    {"SeparatorsSkipped", ";;en-US;", false, {"en"}, "en-US"},
    {"CandidateOrderBeatsListOrder", "en-US;fr-FR", false, {"fr", "en"}, "fr-FR"},
    {"NoCandidates", "en-US;fr-FR", false, {}, nullptr},
    {"IsoExact", "engfra", true, {"fra"}, "fra"},
    {"IsoPrefix", "engfra", true, {"fr"}, "fra"},
    {"IsoCappedAtThree", "engfra", true, {"frac"}, "fra"},
    {"IsoNoShortening", "engfra", true, {"fr-FR"}, nullptr},
    {"IsoSecondCandidate", "engfra", true, {"deu", "eng"}, "eng"},
    {"IsoShortLastEntrySkipped", "engfr", true, {"fra"}, nullptr},
    {"IsoEmptyCandidateSkipped", "engfra", true, {"", "fra"}, "fra"},
};

// gtest picks this up by overload and prints the row's name in messages instead of its raw bytes.
void PrintTo(const LanguageCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// gtest builds a new fixture for each row, so each case gets its own board and its own gRT.
class PickBestLanguageTest : public UefiLibServicesTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(PickBestLanguageTest, ReturnsTheWholeSupportedEntryOfTheFirstMatchingCandidate)
{
  const LanguageCase &Case = GetParam();
  std::vector<const char *> Args = Case.Candidates;
  // The first null ends the variable argument list, so {"fr"} is passed as "fr" followed by nulls.
  // The extra null in the call ends the list when all three places are used.
  Args.resize(3, nullptr);
  const size_t Before = PoolBlocks();
  CHAR8 *Best = PickBestLanguage(Case.Supported, Case.Iso639, Args[0], Args[1], Args[2], nullptr);
  if (Case.Expected == nullptr) {
    EXPECT_EQ(Best, nullptr);
    // Without a match there is no string to free, so the pool must be back where it was.
    EXPECT_EQ(PoolBlocks(), Before);
  } else {
    ASSERT_NE(Best, nullptr);
    EXPECT_STREQ(Best, Case.Expected);
    // The result is a pool copy owned by the caller.
    PoolFree(Best);
  }
  EXPECT_THAT(Assertions(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PickBestLanguageTest, ::testing::ValuesIn(kLanguageCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(UefiLibServicesTest, PickBestLanguageAssertsWithoutSupportedList)
{
  // The assertion does not stop the program here, so the null return behind it can be checked too.
  EXPECT_EQ(PickBestLanguage(nullptr, FALSE, "en", nullptr), nullptr);
  EXPECT_THAT(AssertionTexts(), ::testing::ElementsAre("SupportedLanguages != ((void *) 0)"));
}

// ---- GetConfigTableByGuid ----

TEST_F(UefiLibServicesTest, GetConfigTableByGuidFindsEachInstalledTable)
{
  // Static, because the board hands out these very addresses, as the comparison below shows, and
  // they should stay valid after the test body ends.
  static UINT32 TableA = 1;
  static UINT32 TableB = 2;
  ASSERT_EQ(gBS->InstallConfigurationTable(&kTableA, &TableA), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallConfigurationTable(&kTableB, &TableB), EFI_SUCCESS);
  struct Case {
    const EFI_GUID *Guid;
    EFI_STATUS Status;
    const VOID *Table;
  };
  const Case Cases[] = {
      {&kTableA, EFI_SUCCESS, &TableA},
      {&kTableB, EFI_SUCCESS, &TableB},
      {&gEfiDxeServicesTableGuid, EFI_SUCCESS, B().Platform().FindConfigurationTable(gEfiDxeServicesTableGuid)},
      {&kTableMissing, EFI_NOT_FOUND, nullptr},
  };
  for (const Case &C : Cases) {
    VOID *Table = &TableA; // overwritten in every case
    // The missing table must also set the output to null, not just return an error.
    EXPECT_EQ(GetConfigTableByGuid(C.Guid, &Table), C.Status);
    EXPECT_EQ(Table, C.Table);
  }
  // A null here would make the expected pointer of that row meaningless.
  EXPECT_NE(Cases[2].Table, nullptr) << "the board publishes its DXE services";
  EXPECT_THAT(Assertions(), IsEmpty());
}

TEST_F(UefiLibServicesTest, GetConfigTableByGuidAssertsOnMissingArguments)
{
  VOID *Table = nullptr;
  EXPECT_EQ(GetConfigTableByGuid(nullptr, &Table), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetConfigTableByGuid(&kTableA, nullptr), EFI_INVALID_PARAMETER);
  // Each call stops at its own missing argument, so there is one assertion per call, in call
  // order.
  EXPECT_THAT(AssertionTexts(), ::testing::ElementsAre("TableGuid != ((void *) 0)", "Table != ((void *) 0)"));
}

// ---- ReadVariableCopy ----

struct VariableCase {
  const char *Name;
  std::optional<std::string> Stored; // nullopt: no such variable
  const char *Fault;                 // a service failed on its Nth call, or nullptr
  // Counted from one; zero goes with rows that arm no fault.
  unsigned FaultCall;
  bool WantSize;
  EFI_STATUS Status;
};

// A successful read calls GetVariable twice, once to learn the size and once for the data, with
// one pool allocation for the copy. The last three rows break each of these steps in turn.
const VariableCase kVariableCases[] = {
    {"Present", std::string("value bytes"), nullptr, 0, true, EFI_SUCCESS},
    {"PresentWithoutSize", std::string("x"), nullptr, 0, false, EFI_SUCCESS},
    {"Missing", std::nullopt, nullptr, 0, true, EFI_NOT_FOUND},
    {"FirstReadFails", std::string("value"), "GetVariable", 1, true, EFI_DEVICE_ERROR},
    {"SecondReadFails", std::string("value"), "GetVariable", 2, true, EFI_DEVICE_ERROR},
    {"NoPoolForTheCopy", std::string("value"), "AllocatePool", 1, true, EFI_OUT_OF_RESOURCES},
};

void PrintTo(const VariableCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class ReadVariableCopyTest : public UefiLibServicesTest, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(ReadVariableCopyTest, ReturnsACopyOrNothing)
{
  const VariableCase &Case = GetParam();
  if (Case.Stored) {
    // The size leaves out the terminating null, so "value bytes" is stored as 11 bytes.
    ASSERT_EQ(gRT->SetVariable(u"Probe", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, Case.Stored->size(),
                               (VOID *)Case.Stored->data()),
              EFI_SUCCESS);
  }
  if (Case.Fault != nullptr) {
    // Armed after the variable has been stored, so the count covers calls made by the library. The
    // pool row keeps its own status and the other fault rows use a device error.
    B().Faults().Arm(Case.Fault, Case.FaultCall,
                     Case.Status == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR);
  }
  // Taken after the preparation, so a difference at the end comes from the read itself.
  const size_t Before = PoolBlocks();
  UINT8 Sentinel = 0;
  VOID *Value = &Sentinel; // overwritten in every case
  // An odd start value, so the zero expected for a missing variable must have been written by the
  // call.
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableCopy(u"Probe", &kVendor, &Value, Case.WantSize ? &Size : nullptr), Case.Status);
  if (Case.Status == EFI_SUCCESS) {
    ASSERT_NE(Value, nullptr);
    // Compared by length, since the stored bytes have no terminator.
    EXPECT_EQ(std::string((const char *)Value, Case.Stored->size()), *Case.Stored);
    if (Case.WantSize) {
      EXPECT_EQ(Size, Case.Stored->size());
    }
    PoolFree(Value);
  } else {
    EXPECT_EQ(Value, nullptr);
    // The size is checked for a missing variable only; the other failing rows say nothing about
    // it.
    if (Case.Status == EFI_NOT_FOUND) {
      EXPECT_EQ(Size, 0u);
    }
  }
  EXPECT_EQ(PoolBlocks(), Before) << "a failed read leaves nothing allocated";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadVariableCopyTest, ::testing::ValuesIn(kVariableCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(UefiLibServicesTest, ReadGlobalVariableCopyReadsTheGlobalVendor)
{
  const char Lang[] = "fr-FR";
  ASSERT_EQ(gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Lang), (VOID *)Lang),
            EFI_SUCCESS);
  // Exists under another vendor, so the failed read below is due to the GUID and not to a missing
  // name.
  ASSERT_EQ(gRT->SetVariable(u"Other", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, (VOID *)"x"), EFI_SUCCESS);
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(ReadGlobalVariableCopy(u"PlatformLang", &Value, &Size), EFI_SUCCESS);
  // Six bytes: five characters and the terminator, which is why the copy can be compared as a C
  // string.
  EXPECT_EQ(Size, sizeof(Lang));
  EXPECT_STREQ((const char *)Value, Lang);
  PoolFree(Value);
  EXPECT_EQ(ReadGlobalVariableCopy(u"Other", &Value, &Size), EFI_NOT_FOUND) << "another vendor's variable";
  // Value still held the freed copy before this call, so null shows that the failing read clears
  // it.
  EXPECT_EQ(Value, nullptr);
}

TEST_F(UefiLibServicesTest, ReadVariableCopyAssertsOnMissingArguments)
{
  VOID *Value = nullptr;
  // The size pointer may be null; the name, GUID and value pointer may not, and one assertion
  // covers those three.
  EXPECT_EQ(ReadVariableCopy(nullptr, &kVendor, &Value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_THAT(AssertionTexts(),
              ::testing::ElementsAre("Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)"));
}

// ---- OpenFileAlongDevicePath ----

using PathBytes = std::vector<UINT8>;

PathBytes HardwareNode(UINT8 Function)
{
  // Type, subtype, then the node length 6 with its low byte first, then the PCI function and
  // device numbers. Paths that differ in Function name different devices.
  return {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, Function, 0x1F};
}
PathBytes EndNode()
{
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}
PathBytes FileNode(const std::u16string &Name)
{
  // A four-byte header plus the name with its terminator: "EFI" takes 4 + 4 * 2 = 12 bytes.
  const size_t Length = 4 + (Name.size() + 1) * sizeof(CHAR16);
  // The zero fill supplies the terminator, as the copy below leaves it out.
  PathBytes Node(Length, 0);
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  // The length is stored as two bytes, low byte first.
  Node[2] = UINT8(Length);
  Node[3] = UINT8(Length >> 8);
  std::memcpy(Node.data() + 4, Name.data(), Name.size() * sizeof(CHAR16));
  return Node;
}

class OpenAlongPathTest : public UefiLibServicesTest {
protected:
  // The folder is filled before the device is installed, and the device must exist before its
  // handle can be connected. Function 2 in the device path is also the default in PathOf, which is
  // how the test paths lead to this device.
  OpenAlongPathTest() : Driver_(B())
  {
    fs::create_directories(Folder_.Path() / "EFI" / "BOOT");
    fs::create_directories(Folder_.Path() / "EMPTY");
    std::ofstream(Folder_.Path() / "EFI" / "BOOT" / "BOOTAA64.EFI") << "boot image";
    HostFolderSettings Settings;
    Settings.Folder = Folder_.Path();
    PathBytes DevicePath = HardwareNode(2);
    const PathBytes End = EndNode();
    DevicePath.insert(DevicePath.end(), End.begin(), End.end());
    Device_ = std::make_unique<HostFolderDevice>(B(), Settings, DevicePath);
    EXPECT_EQ(Device_->InstallStatus(), EFI_SUCCESS);
    // Lets the driver start on the new handle; OpenFiles asks the driver for the volume it has
    // there.
    EXPECT_EQ(Bs()->ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  }

  size_t OpenFiles() { return Driver_.VolumeOn(Device_->Handle())->OpenFiles(); }

  // The device's path followed by Nodes and the end node, starting Offset bytes into
  // the returned buffer (an odd offset puts every name at an odd address).
  static PathBytes PathOf(const std::vector<PathBytes> &Nodes, UINT8 Function = 2, size_t Offset = 0)
  {
    // The filler bytes belong to the buffer and not to the path, so a caller must add the same
    // offset before using it as a device path.
    PathBytes Path(Offset, 0);
    const PathBytes Device = HardwareNode(Function);
    Path.insert(Path.end(), Device.begin(), Device.end());
    for (const PathBytes &Node : Nodes) {
      Path.insert(Path.end(), Node.begin(), Node.end());
    }
    // The nodes carry no end node of their own, so exactly one closes the path.
    const PathBytes End = EndNode();
    Path.insert(Path.end(), End.begin(), End.end());
    return Path;
  }

  static std::u16string NameOf(EFI_FILE_PROTOCOL *File)
  {
    UINTN Size = 0;
    // Asks with no buffer first: the expected error fills in the size needed for the second call.
    // A failure gives "?", which no row expects as a name.
    if (File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return u"?";
    }
    std::vector<UINT8> Info(Size);
    if (EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info.data()))) {
      return u"?";
    }
    // The name is copied into the returned string before the buffer is released.
    return reinterpret_cast<const EFI_FILE_INFO *>(Info.data())->FileName;
  }

  // Members are destroyed in reverse order: the device goes first, then the driver, and the folder
  // they work on last.
  TempDir Folder_;
  HostFileSystemDriver Driver_;
  std::unique_ptr<HostFolderDevice> Device_;
};

struct AlongPathCase {
  const char *Name;
  std::vector<PathBytes> Nodes;
  size_t Offset;
  EFI_STATUS Status;
  const char16_t *Opened; // the returned file's name on success
  size_t StopNode;        // index of the node the path pointer is left at
};

// On success the path pointer ends at the end node, so StopNode equals the number of nodes. On
// failure it stays at the node that could not be used: "EFI" opens, "NOPE" does not, so the
// pointer is left at index 1.
const AlongPathCase kAlongPathCases[] = {
    {"TwoDirectories", {FileNode(u"EFI"), FileNode(u"BOOT")}, 0, EFI_SUCCESS, u"BOOT", 2},
    {"DirectoriesAndFile",
     {FileNode(u"EFI"), FileNode(u"BOOT"), FileNode(u"BOOTAA64.EFI")},
     0,
     EFI_SUCCESS,
     u"BOOTAA64.EFI",
     3},
    {"OneNodeWithWholePath", {FileNode(u"\\EFI\\BOOT\\BOOTAA64.EFI")}, 0, EFI_SUCCESS, u"BOOTAA64.EFI", 1},
    {"NamesAtOddAddresses", {FileNode(u"EFI"), FileNode(u"BOOT")}, 1, EFI_SUCCESS, u"BOOT", 2},
    {"NoFileNodesOpensTheRoot", {}, 0, EFI_SUCCESS, u"", 0},
    {"MissingNameStopsThere", {FileNode(u"EFI"), FileNode(u"NOPE"), FileNode(u"BOOT")}, 0, EFI_NOT_FOUND, nullptr, 1},
    {"OtherNodeAfterFileNodes",
     {FileNode(u"EFI"), FileNode(u"BOOT"), HardwareNode(3)},
     0,
     EFI_INVALID_PARAMETER,
     nullptr,
     2},
};

void PrintTo(const AlongPathCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class OpenFileAlongDevicePathTest : public OpenAlongPathTest, public ::testing::WithParamInterface<AlongPathCase> {};

TEST_P(OpenFileAlongDevicePathTest, OpensNodeByNodeAndClosesAllButTheResult)
{
  const AlongPathCase &Case = GetParam();
  PathBytes Path = PathOf(Case.Nodes, 2, Case.Offset);
  auto *Start = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data() + Case.Offset);
  // Where each file node begins, and the end node.
  std::vector<const UINT8 *> NodeAt;
  // Starts behind the device node. For "EFI" and "BOOT" without an offset the entries are at bytes
  // 6, 18 and 32, the last being the end node.
  const UINT8 *Cursor = Path.data() + Case.Offset + HardwareNode(2).size();
  for (const PathBytes &Node : Case.Nodes) {
    NodeAt.push_back(Cursor);
    Cursor += Node.size();
  }
  NodeAt.push_back(Cursor);

  EFI_DEVICE_PATH_PROTOCOL *Remaining = Start;
  // Starts as a non-null pointer that is not a file, so null after a failure shows that the call
  // cleared it.
  EFI_FILE_PROTOCOL *File = reinterpret_cast<EFI_FILE_PROTOCOL *>(&Path);
  EXPECT_EQ(OpenFileAlongDevicePath(&Remaining, &File, EFI_FILE_MODE_READ, 0), Case.Status);
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(Remaining), NodeAt[Case.StopNode]);
  if (Case.Status == EFI_SUCCESS) {
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(NameOf(File), Case.Opened);
    EXPECT_EQ(OpenFiles(), 1u) << "only the returned file stays open";
    File->Close(File);
  } else {
    EXPECT_EQ(File, nullptr);
  }
  // Also covers failures halfway: the directories opened before the failing node must have been
  // closed.
  EXPECT_EQ(OpenFiles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFileAlongDevicePathTest, ::testing::ValuesIn(kAlongPathCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(OpenAlongPathTest, FailsBeforeOpeningAnythingWithoutAFileSystem)
{
  // NoPointer passes null instead of the address of the path pointer, while PointsToNothing passes
  // the address of a null path pointer.
  enum class PathArgument { Given, NoPointer, PointsToNothing };
  struct Case {
    const char *Name;
    PathArgument Path;
    bool PassFile;
    UINT8 Function; // the device the path starts with
    EFI_STATUS Status;
  };
  // Function 5 in the last row names a device that was never installed, so the look-up fails
  // although the path is well formed.
  const Case Cases[] = {
      {"NoFileOut", PathArgument::Given, false, 2, EFI_INVALID_PARAMETER},
      {"NoPath", PathArgument::NoPointer, true, 2, EFI_INVALID_PARAMETER},
      {"PathPointsToNothing", PathArgument::PointsToNothing, true, 2, EFI_INVALID_PARAMETER},
      {"DeviceWithoutFileSystem", PathArgument::Given, true, 5, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    PathBytes Path = PathOf({FileNode(u"EFI")}, C.Function);
    EFI_DEVICE_PATH_PROTOCOL *Remaining =
        C.Path == PathArgument::PointsToNothing ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    EFI_FILE_PROTOCOL *File = reinterpret_cast<EFI_FILE_PROTOCOL *>(&Path);
    EXPECT_EQ(OpenFileAlongDevicePath(C.Path == PathArgument::NoPointer ? nullptr : &Remaining,
                                      C.PassFile ? &File : nullptr, EFI_FILE_MODE_READ, 0),
              C.Status);
    if (C.PassFile) {
      EXPECT_EQ(File, nullptr);
    }
    // Every row must fail with no file left open, including the one whose path names an existing
    // folder.
    EXPECT_EQ(OpenFiles(), 0u);
  }
}

TEST_F(OpenAlongPathTest, CreatesTheLastNodeWithTheGivenMode)
{
  // The fixture has already made "EMPTY", so "new.txt" is the one name that has to be created.
  PathBytes Path = PathOf({FileNode(u"EMPTY"), FileNode(u"new.txt")});
  EFI_DEVICE_PATH_PROTOCOL *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(
      OpenFileAlongDevicePath(&Remaining, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
      EFI_SUCCESS);
  EXPECT_TRUE(IsDevicePathEnd(Remaining));
  File->Close(File);
  // Looks at the host folder directly, so the file must really exist there and not just in the
  // driver's view.
  EXPECT_TRUE(fs::exists(Folder_.Path() / "EMPTY" / "new.txt"));
}

} // namespace
} // namespace Host::Test
