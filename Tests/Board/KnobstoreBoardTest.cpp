// The board's configuration values as a probe run from the shell finds them: the front
// page's boolean through the protocol's seventh member, values of every kind with their
// names, the VPD region, values backed by variables as the variable store holds them,
// sets refused and made, callbacks, and the SKU chosen by --sku or at the prompt.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSetupFile[] = "KnobSetup-6b1a7e52-3c9d-4f08-a2e4-91d7c05b38f6";
constexpr char kLockedFile[] = "KnobLocked-6b1a7e52-3c9d-4f08-a2e4-91d7c05b38f6";
constexpr char kSpace[] = "gEfiTesselModulePkgTokenSpaceGuid.";

std::string Bytes(std::initializer_list<int> Values)
{
  std::string Out;
  for (int Value : Values) {
    Out.push_back(char(Value));
  }
  return Out;
}

class KnobstoreBoardTest : public ::testing::Test {
protected:
  KnobstoreBoardTest()
  {
    std::filesystem::create_directories(Fs());
    std::filesystem::copy_file(BoardProcess::ImageDir() / "PcdProbe.efi", Fs() / "PcdProbe.efi");
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::string SerialLog() const { return ReadHostFile(State_.Path() / "serial.log"); }

  // Stores variables of the setup GUID (efivarfs file name, attributes and data) before
  // the next boot.
  void Store(const std::vector<std::pair<std::string, std::string>> &Files)
  {
    const auto Folder = State_.Path() / "import";
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    for (const auto &[Name, Contents] : Files) {
      std::ofstream(Folder / Name, std::ios::binary) << Contents;
    }
    const BoardResult Import = RunBoardProgram(State_.Path(), {"--import-variables", Folder.string()});
    ASSERT_EQ(Import.ExitCode, 0) << Import.Stderr;
  }

  // A stored variable as its efivarfs file (attributes, then data); empty when absent.
  std::string Stored(const std::string &File)
  {
    const auto Folder = State_.Path() / "export";
    std::filesystem::remove_all(Folder);
    const BoardResult Export = RunBoardProgram(State_.Path(), {"--export-variables", Folder.string()});
    EXPECT_EQ(Export.ExitCode, 0) << Export.Stderr;
    return ReadHostFile(Folder / File);
  }

  // Boots the shell with Options and runs each probe command line at fs0:; what the
  // board printed.
  std::string Run(const std::vector<std::string> &Commands, std::vector<std::string> Options = {})
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream Keys(KeyFile, std::ios::binary);
    Keys << "fs0:\n";
    for (const std::string &Command : Commands) {
      Keys << "PcdProbe.efi " << Command << "\n";
    }
    Keys << "exit\n";
    Keys.close();
    for (const std::string Flag :
         {std::string("--boot"), std::string("Shell.efi"), std::string("--manual-clock"), std::string("--keys"),
          KeyFile.string(), std::string("--"), std::string("-nostartup")}) {
      Options.push_back(Flag);
    }
    std::filesystem::remove(State_.Path() / "serial.log");
    const BoardResult Result = RunBoardProgram(State_.Path(), Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_EQ(Result.Stderr, "");
    return Result.Stdout;
  }

  TempDir State_;
};

TEST_F(KnobstoreBoardTest, ProbeReadsEveryKindWithItsName)
{
  const std::string Out =
      Run({"bool 7", "bool 3", "get 5", "get 8", "get 9", "get 10", "get 13", "getex 0x30006", "get 1", "get 4"});
  // The front page's boolean, through the seventh member and through PcdReadBool.
  EXPECT_THAT(Out, HasSubstr("slot 6 of 7: FALSE, PcdReadBool: FALSE\n"));
  EXPECT_THAT(Out, HasSubstr("slot 6 of 3: TRUE, PcdReadBool: TRUE\n"));
  // Data, a string-table value and the VPD region's values at its fixed address.
  EXPECT_THAT(Out, HasSubstr("token 5: UINT32 size 4 = 0x50 at "));
  EXPECT_THAT(Out, HasSubstr(std::string("\"") + kSpace + "PcdConOutColumn\"\n"));
  EXPECT_THAT(Out, HasSubstr("token 8: VOID* size 14 = 540065007300730065006C000000 at "));
  EXPECT_THAT(Out, HasSubstr(std::string("token 9: UINT32 size 4 = 0x20001 at 0x3100000 \"") + kSpace +
                             "PcdBoardRevisionId\"\n"));
  EXPECT_THAT(Out, HasSubstr("token 10: VOID* size 10 = 48422D30303030343200 at 0x3100010 "));
  EXPECT_THAT(Out, HasSubstr("token 13: VOID* size 4 = 6F656D00 at "));
  EXPECT_THAT(Out, HasSubstr("ex 0x30006: 0x3100000 size 8\n"));
  // The earlier phase's tokens come first.
  EXPECT_THAT(Out, HasSubstr(std::string("token 1: UINT16 size 2 = 0x100 at ")));
  EXPECT_THAT(Out, HasSubstr("token 4: UINT32 size 4 = 0x1 at "));
}

TEST_F(KnobstoreBoardTest, VpdRegionIsReservedInTheMemoryMap)
{
  const auto KeyFile = State_.Path() / "keys.txt";
  std::ofstream(KeyFile, std::ios::binary) << "memmap\nexit\n";
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(), "--", "-nostartup"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Result.Stdout, HasSubstr("Reserved   0000000003100000-000000000310FFFF 0000000000000010"));
}

// The region is read-only: mm's write is refused and the values stay; the RAM window,
// reserved in the map too, still takes a write.
TEST_F(KnobstoreBoardTest, VpdRegionRefusesAWriteTypedAtThePrompt)
{
  const auto KeyFile = State_.Path() / "keys.txt";
  std::ofstream(KeyFile, std::ios::binary) << "fs0:\nmm 0x3100000 -w 4 0x12345678 -n\necho %lasterror%\n"
                                              "mm 0x3100010 -w 1 0x55 -n\nmm 0x100000 -w 4 0x11223344 -n\n"
                                              "mm 0x100000 -w 4 -n\ndmem 0x3100000 0x20\n"
                                              "PcdProbe.efi get 9\nPcdProbe.efi get 10\nexit\n";
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(), "--", "-nostartup"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr << Result.Stdout;
  const std::string Text = PlainText(Result.Stdout);
  EXPECT_THAT(Text, HasSubstr("> mm 0x3100000 -w 4 0x12345678 -n\nmm: Problem accessing the data using Protocol - "
                              "PciRootBridgeIo\nFS0:\\> echo %lasterror%\n0xE\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> mm 0x3100010 -w 1 0x55 -n\nmm: Problem accessing")) << Text;
  EXPECT_THAT(Text, HasSubstr("MEM  0x0000000000100000 : 0x11223344\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("  03100000: 01 00 02 00 00 00 00 00-00 00 00 00 00 00 00 00  *................*\n"
                              "  03100010: 48 42 2D 30 30 30 30 34-32 00 00 00 00 00 00 00  *HB-000042.......*\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("token 9: UINT32 size 4 = 0x20001 at 0x3100000 ")) << Text;
  EXPECT_THAT(Text, HasSubstr("token 10: VOID* size 10 = 48422D30303030343200 at 0x3100010 ")) << Text;
}

TEST_F(KnobstoreBoardTest, VariableBackedValueFollowsItsVariable)
{
  // No variable: the default of token 12 (offset 4 of "KnobSetup").
  EXPECT_THAT(Run({"get 12"}), HasSubstr("token 12: UINT32 size 4 = 0x3 at "));
  // Six bytes do not reach past offset 4 + 4: still the default.
  Store({{kSetupFile, Bytes({7, 0, 0, 0, 1, 2, 3, 4, 5, 6})}});
  EXPECT_THAT(Run({"get 12"}), HasSubstr("token 12: UINT32 size 4 = 0x3 at "));
  // Eight do: the bytes at the offset.
  Store({{kSetupFile, Bytes({7, 0, 0, 0, 1, 2, 3, 4, 0xA1, 0xA2, 0xA3, 0xA4})}});
  EXPECT_THAT(Run({"get 12"}), HasSubstr("token 12: UINT32 size 4 = 0xA4A3A2A1 at "));
}

TEST_F(KnobstoreBoardTest, SetOfAnAbsentVariableStoresEveryDefault)
{
  const std::string Out = Run({"set 11 9", "get 11"});
  EXPECT_THAT(Out, HasSubstr("set 11: Success\n"));
  EXPECT_THAT(Out, HasSubstr("token 11: UINT16 size 2 = 0x9 at "));
  // Token 11 at 0, token 12 at 4 (3) and token 13 at 8 ("oem"), with attributes 7.
  EXPECT_EQ(Stored(kSetupFile), Bytes({7, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 'o', 'e', 'm', 0}));
}

TEST_F(KnobstoreBoardTest, RefusedSetsChangeNothing)
{
  Store({{kLockedFile, Bytes({3, 0, 0, 0, 5})}});
  const std::string Out = Run({"set 14 9", "get 14", "set 9 9", "get 9", "setptr 10 4142"});
  // The locked variable refuses the write after the board's lock point.
  EXPECT_THAT(Out, HasSubstr("set 14: Write Protected\n"));
  EXPECT_THAT(Out, HasSubstr("token 14: UINT8 size 1 = 0x5 at "));
  EXPECT_EQ(Stored(kLockedFile), Bytes({3, 0, 0, 0, 5}));
  // The VPD region is read-only.
  EXPECT_THAT(Out, HasSubstr("set 9: Invalid Parameter\n"));
  EXPECT_THAT(Out, HasSubstr("token 9: UINT32 size 4 = 0x20001 at 0x3100000 "));
  EXPECT_THAT(Out, HasSubstr("setptr 10: Invalid Parameter, size 2\n"));
}

TEST_F(KnobstoreBoardTest, CallbackRegisteredTwiceRunsOnceAndSetsByTokenSpaceAreStored)
{
  const std::string Out = Run({"callback 5 7", "get 5", "setex 0x30004 0x1234", "getex 0x30004"});
  EXPECT_THAT(Out, HasSubstr("callback 5: Success, ran 1 time(s), cancel Success, again Invalid Parameter\n"));
  EXPECT_THAT(Out, HasSubstr("token 5: UINT32 size 4 = 0x7 at "));
  EXPECT_THAT(Out, HasSubstr("setex 0x30004: Success\n"));
  EXPECT_THAT(Out, HasSubstr("ex 0x30004: 0x1234 size 2\n"));
}

TEST_F(KnobstoreBoardTest, SkuOptionGivesThatSkusValuesAndALaterChoiceIsRefused)
{
  const std::string Out = Run({"get 1", "get 4", "get 6", "get 8", "sku 0", "sku 5"}, {"--sku", "3"});
  EXPECT_THAT(Out, HasSubstr("token 1: UINT16 size 2 = 0x300 at "));
  EXPECT_THAT(Out, HasSubstr("token 4: UINT32 size 4 = 0x3 at "));
  EXPECT_THAT(Out, HasSubstr("token 6: UINT32 size 4 = 0x1F at "));
  EXPECT_THAT(Out, HasSubstr("token 8: VOID* size 26 = 540065007300730065006C00200053004B00550020003300"));
  EXPECT_THAT(Out, HasSubstr("sku: current 3\n"));
  EXPECT_THAT(Out, Not(HasSubstr("sku: current 0")));
  const std::string Log = SerialLog();
  EXPECT_THAT(Log, HasSubstr("Knobstore - The SKU Id could be changed only once.Knobstore - The SKU Id was set to "
                             "0x3 already, it could not be set to 0x0 any more."));
  EXPECT_THAT(Log, HasSubstr("Knobstore - The SKU Id could be changed only once.Knobstore - The SKU Id was set to "
                             "0x3 already, it could not be set to 0x5 any more."));
}

TEST_F(KnobstoreBoardTest, SkuChosenAtThePromptAndAnUnknownOne)
{
  const std::string Out = Run({"get 6", "sku 3", "get 6", "get 1"});
  EXPECT_THAT(Out, HasSubstr("token 6: UINT32 size 4 = 0x19 at "));
  EXPECT_THAT(Out, HasSubstr("sku: current 3\n"));
  EXPECT_THAT(Out, HasSubstr("token 6: UINT32 size 4 = 0x1F at "));
  EXPECT_THAT(Out, HasSubstr("token 1: UINT16 size 2 = 0x300 at "));
  EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - SkuId 0x3 is to be set.\r\nKnobstore - SkuId is found in SkuId "
                                     "table.\r\nKnobstore - Set current SKU Id to 0x3.\r\n"));
  const std::string Unknown = Run({"sku 9", "get 6"});
  EXPECT_THAT(Unknown, HasSubstr("sku: current 0\n"));
  EXPECT_THAT(Unknown, HasSubstr("token 6: UINT32 size 4 = 0x19 at "));
  EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - Invalid input SkuId, the default SKU Id will be still used.\r\n"));
}

TEST_F(KnobstoreBoardTest, SkuNotInTheTableOrNoNumberStopsTheBoard)
{
  const struct {
    const char *Sku;
    const char *Error;
  } kCases[] = {
      {"7", "hostboard: --sku 7: SKU 7 is not in the SKU table\n"},
      {"x3", "hostboard: --sku x3 is not a number\n"},
      {"-3", "hostboard: --sku -3 is not a number\n"},
      {"", "hostboard: --sku  is not a number\n"},
  };
  for (const auto &Case : kCases) {
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--sku", Case.Sku, "--boot", "Shell.efi"});
    EXPECT_EQ(Result.ExitCode, 1) << Case.Sku;
    EXPECT_THAT(Result.Stderr, HasSubstr(Case.Error)) << Case.Sku;
  }
}

TEST_F(KnobstoreBoardTest, SecondProviderOfTheDatabaseStopsAtItsAssertion)
{
  // The dispatched Knobstore is the provider; another instance of it finds that one.
  const BoardResult Result = RunBoardProgram(State_.Path(), {"--driver", "Knobstore.efi", "--boot", "Shell.efi"});
  EXPECT_EQ(Result.ExitCode, 3) << Result.Stderr;
  EXPECT_THAT(SerialLog(), HasSubstr("ASSERT [Knobstore] TesselModulePkg/Universal/PCD/Dxe/Service.cpp("));
  EXPECT_THAT(SerialLog(), HasSubstr("LocateProtocol(&gPcdTokenProtocolGuid"));
}

TEST_F(KnobstoreBoardTest, DatabaseIsTheFirstDriverImageDispatched)
{
  const auto KeyFile = State_.Path() / "keys.txt";
  std::ofstream(KeyFile, std::ios::binary) << "dh -p LoadedImage\nexit\n";
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(), "--", "-nostartup"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // Handles are numbered as they are made: the image handles in dispatch order.
  const size_t Knobstore = Result.Stdout.find("LoadedImage(Knobstore.efi)");
  ASSERT_NE(Knobstore, std::string::npos) << Result.Stdout;
  for (const char *Other : {"LoadedImage(DevicePathText.efi)", "LoadedImage(Leafmount.efi)"}) {
    const size_t At = Result.Stdout.find(Other);
    ASSERT_NE(At, std::string::npos) << Other;
    EXPECT_LT(Knobstore, At) << Other;
  }
}

// An image folder like the build's, its files linked, with the earlier phase's database
// replaced by Database (or left out when it is empty).
std::filesystem::path ImageFolderWith(const std::filesystem::path &Folder, const std::string &Database)
{
  std::filesystem::create_directories(Folder);
  for (const auto &Entry : std::filesystem::directory_iterator(BoardProcess::ImageDir())) {
    if (Entry.path().filename() != "hostboard.pcd") {
      std::filesystem::create_symlink(Entry.path(), Folder / Entry.path().filename());
    }
  }
  if (!Database.empty()) {
    std::ofstream(Folder / "hostboard.pcd", std::ios::binary) << Database;
  }
  return Folder;
}

TEST_F(KnobstoreBoardTest, DamagedOrMissingEarlierDatabaseIsReportedAtStart)
{
  const auto Damaged = ImageFolderWith(State_.Path() / "damaged", std::string(120, 'x'));
  BoardResult Result = RunBoardProgram(State_.Path(), {"--images", Damaged.string(), "--boot", "Shell.efi"});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_THAT(Result.Stderr, HasSubstr("hostboard.pcd: not a configuration database of version 7\n"));
  // A header whose tables lie past its end.
  std::string Truncated = ReadHostFile(BoardProcess::ImageDir() / "hostboard.pcd").substr(0, 100);
  const auto Short = ImageFolderWith(State_.Path() / "short", Truncated);
  Result = RunBoardProgram(State_.Path(), {"--images", Short.string(), "--boot", "Shell.efi"});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_THAT(Result.Stderr, HasSubstr("hostboard.pcd: the database's lengths do not fit its file\n"));
  // Without one there is no SKU to choose; the board still boots.
  const auto Missing = ImageFolderWith(State_.Path() / "missing", "");
  Result = RunBoardProgram(State_.Path(), {"--images", Missing.string(), "--sku", "3", "--boot", "Shell.efi"});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_THAT(Result.Stderr, HasSubstr("hostboard: --sku 3: the image folder has no configuration database\n"));
  const auto KeyFile = State_.Path() / "keys.txt";
  std::ofstream(KeyFile, std::ios::binary) << "echo booted\nexit\n";
  Result = RunBoardProgram(State_.Path(), {"--images", Missing.string(), "--boot", "Shell.efi", "--manual-clock",
                                           "--keys", KeyFile.string(), "--", "-nostartup"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Result.Stdout, HasSubstr("\nbooted\n"));
}

} // namespace
} // namespace Host::Test
