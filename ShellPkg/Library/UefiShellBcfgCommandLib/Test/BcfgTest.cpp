// The bcfg command under the test shell: its registration by Debug1 and Install1, its
// argument grammar and refusals, the dump of good and damaged options, and the edits of
// options, orders, optional data and hot keys read back from the variable store.
#include "ConsoleCommandTest.h"
#include "UefiShellBcfgCommandLib.h"
#include "UefiShellDebug1CommandsLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Bytes = std::vector<UINT8>;

// Runs bcfg command lines through the shell's dispatcher and compares both the console text and
// the raw bytes of the variables left behind. Small builders make load options, device paths and
// orders byte by byte, so the expected values do not come from the code under test. The fixture
// sets up the shell libraries, and its Run, Set and Get carry each test from stored variables
// through a command to the variables read back. Run also checks that a command leaves no pool
// block behind, and Get that a variable has exactly these attributes.
constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Turns console text into a plain string so that it can be compared with char literals; a
// character outside ASCII becomes '?' and so shows up as a mismatch.
std::string Narrow(const std::u16string &Text)
{
  std::string Out;
  for (char16_t C : Text) {
    Out += C < 0x80 ? char(C) : '?';
  }
  return Out;
}

// A vendor-node path ended by an end node.
Bytes VendorPath(UINT8 Tag)
{
  // The node's length is 20: a 4-byte header and the 16 GUID bytes that follow. With the 4-byte
  // end node the whole path takes 24 bytes.
  Bytes Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  // The bytes count up from Tag. The first three GUID fields are little-endian, so Tag 0x10 is
  // printed as 13121110-1514-1716, while the last eight bytes keep their order.
  for (UINT8 Index = 0; Index < 16; Index++) {
    Path.push_back(UINT8(Tag + Index));
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// Lays out a load option as it is stored: 4 bytes of attributes, a 2-byte path length, the
// description with its NUL, the path, then the optional data. The optional data has no length of
// its own; it is whatever remains after the path.
Bytes LoadOption(const std::u16string &Description, const Bytes &Path, const Bytes &Optional = {},
                 UINT32 Attributes = LOAD_OPTION_ACTIVE)
{
  Bytes Option = {UINT8(Attributes),       UINT8(Attributes >> 8), UINT8(Attributes >> 16),
                  UINT8(Attributes >> 24), UINT8(Path.size()),     UINT8(Path.size() >> 8)};
  const auto *Text = reinterpret_cast<const UINT8 *>(Description.c_str());
  // The added 1 takes in the terminating NUL, and each character is two bytes, so "Ten" fills 8
  // bytes.
  Option.insert(Option.end(), Text, Text + (Description.size() + 1) * 2);
  Option.insert(Option.end(), Path.begin(), Path.end());
  Option.insert(Option.end(), Optional.begin(), Optional.end());
  return Option;
}

// Gives the stored form of an order, two bytes per number with the low byte first: {0x000A, 1}
// becomes 0A 00 01 00.
Bytes Order(std::initializer_list<UINT16> Numbers)
{
  Bytes Out;
  for (UINT16 Number : Numbers) {
    Out.push_back(UINT8(Number));
    Out.push_back(UINT8(Number >> 8));
  }
  return Out;
}

// Fixture that brings up the command library with both profile libraries. Debug1 is initialised
// before Install1, which decides the profile that bcfg is listed under.
class BcfgTest : public ConsoleCommandTest {
protected:
  BcfgTest()
  {
    Keys("");
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Debug1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Install1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~BcfgTest() override
  {
    // Any ASSERT raised while the test ran fails it here, before the libraries are taken down in
    // the reverse of their setup order.
    EXPECT_THAT(Assertions(), ::testing::IsEmpty());
    Install1LibraryExit(gImageHandle, gST);
    Debug1LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
  }

  // Dispatches one command line, with the word bcfg put in front of Words, and returns its shell
  // status. The output is cleared first, so Out afterwards holds the text of this run alone.
  SHELL_STATUS Run(const std::vector<std::u16string> &Words)
  {
    ClearOutput();
    std::vector<std::u16string> Line = {u"bcfg"};
    Line.insert(Line.end(), Words.begin(), Words.end());
    SetArgs(Line);
    // Starts from a failure value, so a result the dispatcher leaves unset cannot pass for
    // SHELL_SUCCESS.
    SHELL_STATUS Result = SHELL_NOT_FOUND;
    // Counted after the arguments are set, so the blocks the test itself needs for them are not
    // charged to the command.
    const size_t Before = PoolBlocks();
    EXPECT_EQ(DispatchCommand(u"bcfg", &Result, nullptr), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Before) << "pool left behind";
    return Result;
  }
  std::string Out() const { return Narrow(StdOutText()); }

  void Set(const std::u16string &Name, const Bytes &Data)
  {
    // A failed ASSERT leaves just this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(gRT->SetVariable(Name.c_str(), &gEfiGlobalVariableGuid, kAttributes, Data.size(), Data.data()),
              EFI_SUCCESS);
  }
  // Reads a variable back, or gives nullopt on any read error. The buffer holds 4096 bytes, so a
  // larger variable would also look absent.
  std::optional<Bytes> Get(const std::u16string &Name)
  {
    Bytes Data(4096);
    UINTN Size = Data.size();
    UINT32 Attributes = 0;
    if (EFI_ERROR(gRT->GetVariable(Name.c_str(), &gEfiGlobalVariableGuid, &Attributes, &Size, Data.data()))) {
      return std::nullopt;
    }
    EXPECT_EQ(Attributes, kAttributes);
    Data.resize(Size);
    return Data;
  }
  // Boot0000, Boot0001, Boot0002 in that order.
  void ThreeBootOptions()
  {
    // The digit and the letter are made by adding Number to '0' and 'A', which works for single
    // digits: number 2 gives Boot0002 with the description "Option C" and path tag 2.
    for (UINT16 Number = 0; Number < 3; Number++) {
      Set(u"Boot000" + std::u16string(1, u'0' + Number),
          LoadOption(u"Option " + std::u16string(1, u'A' + Number), VendorPath(Number)));
    }
    Set(u"BootOrder", Order({0, 1, 2}));
  }
};

// Both libraries ask for bcfg during setup, and the second finds the string package in place and
// registers nothing. The help page is checked for its title, its usage text and its line width.
TEST_F(BcfgTest, RegisteredOnceUnderTheProfileOfTheFirstLibrary)
{
  EXPECT_TRUE(IsInternalCommand(u"bcfg"));
  EXPECT_EQ(std::u16string(GetCommandManFileName(u"bcfg")), u"ShellCommands");
  const std::u16string Profiles = GetProfileList();
  EXPECT_NE(Profiles.find(u"Debug1"), std::u16string::npos);
  EXPECT_EQ(Profiles.find(u"Install1"), std::u16string::npos) << "Install1 found bcfg registered";
  CHAR16 *Help = GetInternalCommandHelp(u"bcfg");
  ASSERT_NE(Help, nullptr);
  const std::string Page = Narrow(Help);
  // The help text is a pool block that the caller owns; it is freed once Page holds a copy.
  PoolFree(Help);
  EXPECT_TRUE(Page.starts_with(".TH bcfg 0 \"configure boot and driver\"\r\n"));
  EXPECT_THAT(Page, HasSubstr("BCFG driver|boot [dump [-v]] [add # file \"desc\"] [addp # file \"desc\"]\r\n"
                              "                 [addh # handle \"desc\"] [rm #] [mv # #]\r\n"));
  EXPECT_THAT(Page, HasSubstr("^\"data^\""));
  size_t Start = 0;
  while (Start < Page.size()) {
    // Each line must end in CR LF, the last one too, and hold at most 80 characters. Start then
    // skips the two end characters.
    const size_t End = Page.find("\r\n", Start);
    ASSERT_NE(End, std::string::npos);
    EXPECT_LE(End - Start, 80U) << Page.substr(Start, End - Start);
    Start = End + 2;
  }
  // The package goes with the first remover; the second finds nothing to do.
  Install1LibraryExit(gImageHandle, gST);
  // Install1 took the package away although Debug1 had registered it. The fixture's destructor
  // calls the exit functions again, which is fine because a null handle makes the removal do
  // nothing.
  EXPECT_EQ(gShellBcfgHiiHandle, nullptr);
  EXPECT_EQ(BcfgCommandRemove(), EFI_SUCCESS);
}

// Each line must fail with SHELL_INVALID_PARAMETER and print exactly one message. Comparing the
// variables before and after shows that a refusal comes before any write.
TEST_F(BcfgTest, ArgumentErrorsPrintTheirMessageAndWriteNothing)
{
  ThreeBootOptions();
  // The file exists, so the add lines that name it fail on the argument meant and not on a missing
  // file.
  PutFile(u"fs0:", "x.efi", "MZ");
  struct Case {
    std::vector<std::u16string> Words;
    const char *Message;
  };
  // Numbers are read as hexadecimal: 10000 is 65536, which does not fit 16 bits and is called
  // invalid, while 5 is a valid number but not under the order's count of 3. Since -opt takes the
  // words after it as its value, "-opt 1 x" leaves no target and counts as too few arguments.
  const Case Cases[] = {
      {{u"boot"}, "bcfg: Too few arguments.\r\n"},
      {{u"-opt", u"1", u"x"}, "bcfg: Too few arguments.\r\n"},
      {{u"disk", u"dump"}, "bcfg: Driver or Boot must be selected.\r\n"},
      {{u"boot", u"-x"}, "bcfg: Unknown flag - '-x'\r\n"},
      {{u"boot", u"-opt"}, "bcfg: Missing argument for flag - '-opt'\r\n"},
      {{u"boot", u"add", u"1", u"fs0:\\x.efi"}, "bcfg: Too few arguments.\r\n"},
      {{u"boot", u"add", u"zz", u"fs0:\\x.efi", u"X"}, "bcfg: Invalid argument - 'zz'\r\n"},
      {{u"boot", u"rm", u"5"}, "bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"rm", u"10000"}, "bcfg: Invalid argument - '10000'\r\n"},
      {{u"boot", u"rm", u"0", u"-v"}, "bcfg: Invalid argument - '-v (without dump)'\r\n"},
      {{u"boot", u"mv", u"1", u"1"}, "bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"mv", u"1", u"3"}, "bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"mv", u"1"}, "bcfg: Too few arguments.\r\n"},
      {{u"boot", u"dump", u"1"}, "bcfg: Too many arguments\r\n"},
      {{u"boot", u"frob"}, "bcfg: Invalid argument - 'frob'\r\n"},
      {{u"boot", u"addh", u"0", u"q", u"X"}, "bcfg: Invalid argument - 'q'\r\n"},
      {{u"boot", u"mod", u"3", u"X"}, "bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"-opt", u"3", u"^\"abc^\""}, "bcfg: Invalid argument - 'Option Index'\r\n"},
      {{u"boot", u"-opt", u"1"}, "bcfg: Invalid argument - 'Option Index'\r\n"},
      {{u"boot", u"-opt", u"1", u"\"abc\"d"}, "bcfg: Invalid argument - '\"abc\"d'\r\n"},
      {{u"boot", u"-opt", u"1", u"missing.bin"}, "bcfg: File not found - 'missing.bin'\r\n"},
      {{u"boot", u"-opt", u"1", u"0x100000000", u"0", u"0x42"}, "bcfg: Invalid argument - '0x100000000 0 0x42'\r\n"},
      {{u"boot", u"-opt", u"1", u"0x40000200", u"0x10000", u"0x42"}, "bcfg: Invalid argument - '0x10000 0x42'\r\n"},
      {{u"boot", u"-opt", u"1", u"0x80000200", u"0", u"0x42"}, "bcfg: Invalid argument - ''\r\n"},
      {{u"driver", u"-opt", u"0", u"0x40000200", u"0", u"0x42"}, "bcfg: Invalid argument - 'Option Index'\r\n"},
  };
  // Taken as optionals, so a variable that vanished would differ from one that was changed, and
  // both from one left alone.
  const auto Before = std::vector{Get(u"Boot0000"), Get(u"Boot0001"), Get(u"Boot0002"), Get(u"BootOrder")};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Message);
    EXPECT_EQ(Run(C.Words), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(Out(), C.Message);
  }
  EXPECT_EQ((std::vector{Get(u"Boot0000"), Get(u"Boot0001"), Get(u"Boot0002"), Get(u"BootOrder")}), Before);
  EXPECT_FALSE(Get(u"Boot0003").has_value());
  EXPECT_FALSE(Get(u"Key0000").has_value());
}

// The listing follows the order variable and not the option numbers, so Boot000A comes out as
// option 00 ahead of Boot0001.
TEST_F(BcfgTest, DumpListsTheOrderInAnyCaseWithOptionalDataUnderVerbose)
{
  // With no BootOrder at all the dump still succeeds; an empty list is not an error.
  EXPECT_EQ(Run({u"boot", u"dump"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "No options found.\r\n");
  Set(u"Boot000A", LoadOption(u"Ten", VendorPath(0x10), {'a', 0, 'b', 0}));
  Set(u"Boot0001", LoadOption(u"One", VendorPath(0x20)));
  Set(u"BootOrder", Order({0x000A, 0x0001}));
  // Target and keyword are matched without regard to case.
  EXPECT_EQ(Run({u"BOOT", u"DUMP"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Option: 00. Variable: Boot000A   \r\n  Desc    - Ten\r\n"
                   "  DevPath - VenHw(13121110-1514-1716-1819-1a1b1c1d1e1f)\r\n  Optional- Y\r\n"
                   "Option: 01. Variable: Boot0001   \r\n  Desc    - One\r\n"
                   "  DevPath - VenHw(23222120-2524-2726-2829-2a2b2c2d2e2f)\r\n  Optional- N\r\n");
  EXPECT_EQ(Run({u"boot", u"dump", u"-v"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("  Optional- Y\r\n  00000000: 61 00 62 00"));
  // Driver options have an order of their own, so the boot options set above do not appear.
  EXPECT_EQ(Run({u"driver", u"dump"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "No options found.\r\n");
}

// Places each damaged variable between two good ones, to show that the dump goes on past it but
// reports failure at the end, and that neither -opt nor mod rewrites it.
TEST_F(BcfgTest, DamagedOptionsAreNamedTheOthersListedAndNoneEdited)
{
  const Bytes Good = LoadOption(u"Good", VendorPath(0));
  Bytes PastEnd = LoadOption(u"Long", VendorPath(1));
  // The path length now says 240, while the path really holds 24 bytes, so it runs past the end of
  // the variable.
  PastEnd[4] = 0xF0;
  // The description is ten bytes of 'x' with no NUL, so it has no end inside the variable.
  Bytes NoNul = {1, 0, 0, 0, 24, 0};
  NoNul.insert(NoNul.end(), 10, 'x');
  Bytes BrokenPath = LoadOption(u"Broken", VendorPath(2));
  // The offset skips the 6-byte header, the 14 bytes of "Broken" with its NUL, and the node's type
  // and subtype. A length of 0 is shorter than the node's own header, so a walk over the path
  // could not advance.
  BrokenPath[6 + 14 + 2] = 0; // the vendor node's length: 0
  struct Case {
    const char *Name;
    Bytes Variable;
  };
  const Case Cases[] = {
      {"SevenBytes", Bytes{1, 0, 0, 0, 4, 0, 'x'}},
      {"FilePathListLengthPastTheEnd", PastEnd},
      {"NoNul", NoNul},
      {"BrokenPath", BrokenPath},
  };
  Set(u"Boot0001", Good);
  Set(u"Boot0003", Good);
  Set(u"BootOrder", Order({1, 2, 3}));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Set(u"Boot0002", C.Variable);
    EXPECT_EQ(Run({u"boot", u"dump"}), SHELL_INVALID_PARAMETER);
    EXPECT_THAT(Out(), HasSubstr("Variable: Boot0001"));
    EXPECT_THAT(Out(), HasSubstr("bcfg: Variable 'Boot0002' corrupt.\r\n"));
    EXPECT_THAT(Out(), HasSubstr("Option: 02. Variable: Boot0003"));
    EXPECT_EQ(Run({u"boot", u"-opt", u"1", u"\"abc\""}), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(Out(), "bcfg: Unable to set Boot0002\r\n");
    EXPECT_EQ(Get(u"Boot0002"), C.Variable);
    EXPECT_EQ(Run({u"boot", u"mod", u"1", u"New"}), SHELL_NOT_FOUND);
    EXPECT_EQ(Out(), "No options found.\r\n");
    EXPECT_EQ(Get(u"Boot0002"), C.Variable);
  }
  // A size of 0 deletes the variable while BootOrder still names it, which gives a read error in
  // place of the corrupt message.
  gRT->SetVariable(u"Boot0002", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  EXPECT_EQ(Run({u"boot", u"dump"}), SHELL_INVALID_PARAMETER);
  EXPECT_THAT(Out(), HasSubstr("bcfg: Unable to read from 'Boot0002'\r\n"));
}

// The number of a new option and its place in the order are separate things: the number is the
// lowest one free, the place comes from the command line.
TEST_F(BcfgTest, AddTakesTheLowestFreeNumberAndInsertsIt)
{
  PutFile(u"fs0:", "app.efi", "MZ");
  const Bytes Other = LoadOption(u"X", VendorPath(0));
  for (const CHAR16 *Name : {u"Boot0000", u"Boot0001", u"Boot0003"}) {
    Set(Name, Other);
  }
  Set(u"BootOrder", Order({0, 1, 3}));
  // The place 10 is hexadecimal for 16, far past the three entries. An insertion place is not held
  // to the count, so the option goes to the end, with number 2 filling the gap before 3.
  EXPECT_EQ(Run({u"boot", u"add", u"10", u"fs0:\\app.efi", u"App"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Target = 0002.\r\n");
  EXPECT_EQ(Get(u"BootOrder"), Order({0, 1, 3, 2}));
  const auto Added = Get(u"Boot0002");
  ASSERT_TRUE(Added.has_value());
  EFI_DEVICE_PATH_PROTOCOL *Path = Shell().GetDevicePathFromFilePath(u"fs0:\\app.efi");
  ASSERT_NE(Path, nullptr);
  // The path's bytes are copied out before its pool block is freed, then serve to build the whole
  // expected option.
  Bytes PathBytes((const UINT8 *)Path, (const UINT8 *)Path + DevicePathByteSize(Path));
  PoolFree(Path);
  EXPECT_EQ(*Added, LoadOption(u"App", PathBytes));

  // An option variable outside the order keeps its number.
  Set(u"Boot0002", Other);
  Set(u"Boot0004", Other);
  Set(u"Boot0005", Other);
  Set(u"BootOrder", Order({0, 1, 2, 3, 4}));
  // Numbers 0 to 4 are in the order and Boot0005 exists outside it, so 6 is the first free one.
  // Place 0 puts it ahead of all the others.
  EXPECT_EQ(Run({u"boot", u"add", u"0", u"fs0:\\app.efi", u"First"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Target = 0006.\r\n");
  EXPECT_EQ(Get(u"BootOrder"), Order({6, 0, 1, 2, 3, 4}));
  EXPECT_EQ(Get(u"Boot0005"), Other);

  // Driver options have their own numbers and order.
  EXPECT_EQ(Run({u"driver", u"add", u"0", u"fs0:\\app.efi", u"Drv"}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"DriverOrder"), Order({0}));
  EXPECT_TRUE(Get(u"Driver0000").has_value());
}

// Covers a missing file, a pattern with two matches, a path that addp cannot shorten, and handle
// numbers that give no path. In none of these may an order or an option be written.
TEST_F(BcfgTest, AddRefusesFilesThatGiveNoSinglePath)
{
  PutFile(u"fs0:", "a1.efi", "MZ");
  PutFile(u"fs0:", "a2.efi", "MZ");
  // The shell's handle numbers are its state, made at their first use.
  IndexToHandle(1);
  EXPECT_EQ(Run({u"boot", u"add", u"0", u"fs0:\\none.efi", u"X"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "bcfg: Cannot open file - 'fs0:\\none.efi'\r\n");
  EXPECT_EQ(Run({u"boot", u"add", u"0", u"fs0:\\a*.efi", u"X"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "bcfg: The file 'fs0:\\a*.efi' matches multiple files.\r\n");
  // The test volume's path has no hard-drive node for addp to keep.
  EXPECT_EQ(Run({u"boot", u"addp", u"0", u"fs0:\\a1.efi", u"X"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Run({u"boot", u"addh", u"0", u"0", u"X"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Run({u"boot", u"addh", u"0", u"FFF", u"X"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "bcfg: Invalid argument - 'Handle Number'\r\n");
  EXPECT_FALSE(Get(u"BootOrder").has_value());
  EXPECT_FALSE(Get(u"Boot0000").has_value());
}

// Checks removal down to an empty order, then moves in both directions.
TEST_F(BcfgTest, RmAndMvRewriteTheOrder)
{
  const Bytes Option = LoadOption(u"X", VendorPath(0));
  Set(u"Boot0004", Option);
  Set(u"Boot0007", Option);
  Set(u"BootOrder", Order({4, 7}));
  EXPECT_EQ(Run({u"boot", u"rm", u"0"}), SHELL_SUCCESS);
  EXPECT_FALSE(Get(u"Boot0004").has_value());
  EXPECT_EQ(Get(u"BootOrder"), Order({7}));

  // An entry whose variable is gone leaves the order all the same.
  Set(u"BootOrder", Order({9, 7}));
  EXPECT_EQ(Run({u"boot", u"rm", u"0"}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"BootOrder"), Order({7}));
  // This was the last entry, so the order variable itself goes away and Get finds nothing.
  EXPECT_EQ(Run({u"boot", u"rm", u"0"}), SHELL_SUCCESS);
  EXPECT_FALSE(Get(u"BootOrder").has_value());

  // No Driver000A to Driver000C exist; mv rewrites the order without reading the options it names.
  Set(u"DriverOrder", Order({0xA, 0xB, 0xC}));
  // Moving place 0 to 2 shifts the two entries between down by one; the move back from 2 to 0
  // takes the other branch and must restore the start.
  EXPECT_EQ(Run({u"driver", u"mv", u"0", u"2"}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"DriverOrder"), Order({0xB, 0xC, 0xA}));
  EXPECT_EQ(Run({u"driver", u"mv", u"2", u"0"}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"DriverOrder"), Order({0xA, 0xB, 0xC}));
}

// Attributes other than the default and three bytes of optional data are stored first, so an edit
// that dropped or reset either would show in the comparison.
TEST_F(BcfgTest, ModChangesOnlyTheDescriptionOrPath)
{
  const Bytes Optional = {1, 2, 3};
  Set(u"Boot0005", LoadOption(u"Old", VendorPath(0), Optional, 0x9));
  Set(u"BootOrder", Order({5, 6}));
  EXPECT_EQ(Run({u"boot", u"mod", u"0", u"New name"}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"Boot0005"), LoadOption(u"New name", VendorPath(0), Optional, 0x9));
  PutFile(u"fs0:", "new.efi", "MZ");
  EXPECT_EQ(Run({u"boot", u"modf", u"0", u"fs0:\\new.efi"}), SHELL_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *Path = Shell().GetDevicePathFromFilePath(u"fs0:\\new.efi");
  ASSERT_NE(Path, nullptr);
  Bytes PathBytes((const UINT8 *)Path, (const UINT8 *)Path + DevicePathByteSize(Path));
  PoolFree(Path);
  // The description set by the mod before must survive the change of path.
  EXPECT_EQ(Get(u"Boot0005"), LoadOption(u"New name", PathBytes, Optional, 0x9));
  // Place 1 names Boot0006, which has no variable. The edit fails and must not create one.
  EXPECT_EQ(Run({u"boot", u"mod", u"1", u"X"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "No options found.\r\n");
  EXPECT_FALSE(Get(u"Boot0006").has_value());
}

TEST_F(BcfgTest, OptReplacesOptionalDataByTextOrFile)
{
  // The old data is 5 bytes and the text "abc" takes 8, four 16-bit characters with the NUL, so
  // the variable must grow and keep nothing of the old bytes.
  Set(u"Boot0003", LoadOption(u"Three", VendorPath(3), {9, 9, 9, 9, 9}));
  Set(u"Boot0004", LoadOption(u"Four", VendorPath(4)));
  Set(u"BootOrder", Order({3, 4}));
  EXPECT_EQ(Run({u"boot", u"-opt", u"0", u"\"abc\""}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"Boot0003"), LoadOption(u"Three", VendorPath(3), {'a', 0, 'b', 0, 'c', 0, 0, 0}));

  // The length is given because the data holds a zero byte, at which a plain C string would end.
  PutFile(u"fs0:", "data.bin", std::string("\x01\x02\x00\xFF", 4));
  SetCurDir(u"fs0:\\");
  EXPECT_EQ(Run({u"boot", u"-opt", u"1", u"data.bin"}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"Boot0004"), LoadOption(u"Four", VendorPath(4), {1, 2, 0, 0xFF}));
  // A quoted text that names a file gives the file.
  EXPECT_EQ(Run({u"boot", u"-opt", u"0", u"\"data.bin\""}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"Boot0003"), LoadOption(u"Three", VendorPath(3), {1, 2, 0, 0xFF}));
  EXPECT_EQ(Run({u"boot", u"-opt", u"0", u"\"\""}), SHELL_SUCCESS);
  EXPECT_EQ(Get(u"Boot0003"), LoadOption(u"Three", VendorPath(3), {0, 0}));
}

// The option sits at place 3 but has number 9, so a key that stored the place in place of the
// number would be caught.
TEST_F(BcfgTest, OptHotKeyWritesTheFirstFreeKeyWithTheOptionsCrc)
{
  const Bytes Three = LoadOption(u"Three", VendorPath(3));
  for (const CHAR16 *Name : {u"Boot0000", u"Boot0001", u"Boot0002"}) {
    Set(Name, LoadOption(u"X", VendorPath(0)));
  }
  Set(u"Boot0009", Three);
  Set(u"BootOrder", Order({0, 1, 2, 9}));
  // Key0000 is taken, which makes Key0001 the first free name.
  Set(u"Key0000", {0});
  EXPECT_EQ(Run({u"boot", u"-opt", u"3", u"0x40000200", u"0", u"0x42"}), SHELL_SUCCESS);
  UINT32 Crc = 0;
  // The checksum covers the whole stored option, from attributes to path.
  ASSERT_EQ(gBS->CalculateCrc32((VOID *)Three.data(), Three.size(), &Crc), EFI_SUCCESS);
  // Little-endian fields: the key data 0x40000200, the option's CRC, option number 9, then one key
  // as scan code 0 and character 0x42.
  const Bytes Expected = {0x00, 0x02, 0x00, 0x40, UINT8(Crc), UINT8(Crc >> 8), UINT8(Crc >> 16), UINT8(Crc >> 24), 0x09,
                          0x00, 0x00, 0x00, 0x42, 0x00};
  EXPECT_EQ(Get(u"Key0001"), Expected);
  EXPECT_EQ(Get(u"Boot0009"), Three) << "the option itself is unchanged";

  // Two keys, decimal numbers.
  EXPECT_EQ(Run({u"boot", u"-opt", u"3", u"2147483648", u"1", u"66", u"0", u"67"}), SHELL_SUCCESS);
  const auto Two = Get(u"Key0002");
  ASSERT_TRUE(Two.has_value());
  // Ten bytes of fixed fields and two keys of 4 bytes each make 18; the keys start at offset 10.
  EXPECT_EQ(Two->size(), 18U);
  EXPECT_EQ(Bytes(Two->begin() + 10, Two->end()), (Bytes{1, 0, 66, 0, 0, 0, 67, 0}));

  Set(u"Driver0000", Three);
  Set(u"DriverOrder", Order({0}));
  // The driver option exists this time, so the refusal comes from the target and not from the
  // index.
  EXPECT_EQ(Run({u"driver", u"-opt", u"0", u"0x40000200", u"0", u"0x42"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "bcfg: Boot must be selected for hot key options.\r\n");
  EXPECT_FALSE(Get(u"Key0003").has_value());
}

} // namespace
} // namespace Host::Test
