// Vestibule's boot manager menu on the user's road: the board boots the setup
// application, keys open "Boot Manager" on the front page, and the options of BootOrder
// are listed (hidden ones left out, legacy ones under their device type) and booted:
// the shell with BootCurrent set until `exit` returns to the menu, an entry that still
// boots the option it names after the probe reversed BootOrder, a failing option that
// waits for a key. The grouped BootOrder is read back by efibootmgr. Under --setup the
// board's own shell option starts from the menu, and the board boots on afterwards.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "ImageFolderVolume.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr UINT32 kBootAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// On the front page the language comes first, then the pages in the order they were
// installed: the device manager, then the boot manager menu.
constexpr char kOpenBootManager[] = "{down}{down}\n";
// From the menu back to the front page, then Continue (the row above Reset, the last).
constexpr char kLeave[] = "{esc}{pgdn}{up}\n";

std::vector<UINT8> Utf16(const std::u16string &Text, bool Terminated = true)
{
  std::vector<UINT8> Out;
  for (char16_t C : Text) {
    Out.push_back(UINT8(C));
    Out.push_back(UINT8(C >> 8));
  }
  if (Terminated) {
    Out.insert(Out.end(), {0, 0});
  }
  return Out;
}

std::vector<UINT8> LoadOption(const std::vector<UINT8> &Path, const std::u16string &Description,
                              const std::u16string &Options, UINT32 Attributes)
{
  std::vector<UINT8> Option(4);
  std::memcpy(Option.data(), &Attributes, 4);
  Option.push_back(UINT8(Path.size()));
  Option.push_back(UINT8(Path.size() >> 8));
  const std::vector<UINT8> Text = Utf16(Description);
  Option.insert(Option.end(), Text.begin(), Text.end());
  Option.insert(Option.end(), Path.begin(), Path.end());
  const std::vector<UINT8> Data = Utf16(Options, false);
  Option.insert(Option.end(), Data.begin(), Data.end());
  return Option;
}

// An option for a file of the board's firmware volume by its name there: the short form
// MemMap()/FvFile(), which the boot manager finds in its own volume.
std::vector<UINT8> FvFileOption(const std::string &ImageName, const std::u16string &Description,
                                const std::u16string &Options = u"", UINT32 Attributes = LOAD_OPTION_ACTIVE)
{
  std::vector<UINT8> Path = {0x01, 0x03, 24, 0, 0x0B, 0, 0, 0};
  Path.resize(Path.size() + 16, 0);
  const EFI_GUID File = FileGuidOf(ImageName);
  Path.insert(Path.end(), {0x04, 0x06, 20, 0});
  Path.insert(Path.end(), (const UINT8 *)&File, (const UINT8 *)&File + sizeof(File));
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return LoadOption(Path, Description, Options, Attributes);
}

// A legacy option: one BBS node of the device type.
std::vector<UINT8> BbsOption(UINT16 DeviceType, const std::u16string &Description)
{
  std::vector<UINT8> Path = {0x05, 0x01, 12, 0, UINT8(DeviceType), UINT8(DeviceType >> 8), 0, 0, 'B', 'B', 'S', 0};
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return LoadOption(Path, Description, u"", LOAD_OPTION_ACTIVE);
}

// The row of the screen that shows Text; -1 when none does.
int RowOf(const ScreenDump &Dump, const std::string &Text)
{
  for (unsigned Row = 0; Row < Dump.Text.size(); Row++) {
    if (Dump.Line(Row).find(Text) != std::string::npos) {
      return int(Row);
    }
  }
  return -1;
}

class BootManagerBoardTest : public ::testing::Test {
protected:
  BootManagerBoardTest()
  {
    // No volume: the board makes no automatic options, BootOrder is the test's.
    std::ofstream(Config()) << "";
  }

  std::filesystem::path Config() const { return State_.Path() / "empty.conf"; }

  void SetGlobal(const CHAR16 *Name, const std::vector<UINT8> &Data)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    ASSERT_EQ(
        B.Variables().SetVariable(Name, &gEfiGlobalVariableGuid, kBootAttributes, Data.size(), (VOID *)Data.data()),
        EFI_SUCCESS);
  }
  void SetOrder(const std::vector<UINT16> &Order)
  {
    std::vector<UINT8> Data(Order.size() * 2);
    std::memcpy(Data.data(), Order.data(), Data.size());
    SetGlobal(u"BootOrder", Data);
  }

  // Vestibule alone, on a board without volumes.
  std::vector<std::string> VestibuleAlone() const { return {"--boot", "Vestibule.efi", "--config", Config().string()}; }

  // Boots with the key script; the board must end by itself. Boot: what the board boots
  // (none: its boot selection). The terminal's output without its escapes and carriage
  // returns.
  std::string Run(const std::string &Keys, std::vector<std::string> Boot)
  {
    const BoardResult Result = RunBoardWithKeys(State_.Path(), Keys, std::move(Boot),
                                                {"--screen-dump", (State_.Path() / "screen.txt").string()});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_EQ(Result.Stderr, "");
    return PlainText(Result.Stdout);
  }

  ScreenDump Snap(const std::string &Name) const
  {
    auto Dump = ReadScreenDump(State_.Path() / Name);
    EXPECT_TRUE(Dump.has_value()) << "no snapshot " << Name;
    return Dump.value_or(ScreenDump{});
  }

  TempDir State_;
};

TEST_F(BootManagerBoardTest, TheShellRunsWithBootCurrentSetAndExitComesBackToTheMenu)
{
  SetGlobal(u"Boot0000", FvFileOption("Shell.efi", u"UEFI Shell"));
  SetGlobal(u"Boot0001",
            FvFileOption("BootProbe.efi", u"Hidden Probe", u"hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN));
  SetGlobal(u"Boot0002", FvFileOption("BootProbe.efi", u"Probe", u"hello"));
  SetOrder({0, 1, 2});
  const std::string Output =
      Run(std::string(kOpenBootManager) +
              "{snap menu}\n{wait \"Shell>\" 10s}dmpstore BootCurrent\n{snap shell}exit\n{snap back}{down}\n"
              "{wait \"options [hello]\" 10s}" +
              kLeave,
          VestibuleAlone());

  const ScreenDump Menu = Snap("menu");
  EXPECT_THAT(Menu.Line(1), HasSubstr("Boot Manager"));
  const int Shell = RowOf(Menu, "UEFI Shell");
  const int Probe = RowOf(Menu, "Probe");
  ASSERT_NE(Shell, -1) << Menu.JoinedText();
  EXPECT_EQ(Probe, Shell + 1) << "the hidden option between them is not shown";
  EXPECT_EQ(RowOf(Menu, "Hidden Probe"), -1);
  EXPECT_GT(Shell, RowOf(Menu, "Boot Manager Menu"));
  // The highlighted option's help: its device path.
  EXPECT_THAT(Menu.JoinedText(), HasSubstr("Device Path :"));
  EXPECT_THAT(Menu.JoinedText(), HasSubstr("FvFile("));
  EXPECT_LT(Shell, RowOf(Menu, "Use the <↑> and <↓> keys to choose a boot option,"));

  const std::string InShell = Snap("shell").JoinedText();
  EXPECT_THAT(InShell, HasSubstr("UEFI Interactive Shell"));
  EXPECT_THAT(InShell, HasSubstr("'EFIGlobalVariable:BootCurrent' DataSize = 0x02\n  00000000: 00 00"));

  const ScreenDump Back = Snap("back");
  EXPECT_THAT(Back.Line(1), HasSubstr("Boot Manager"));
  EXPECT_NE(RowOf(Back, "UEFI Shell"), -1) << Back.JoinedText();

  // The entry below the shell is Boot0002, the hidden Boot0001 counted before it.
  EXPECT_THAT(Output, HasSubstr("BootCurrent 0002\noptions [hello]\n"));
  EXPECT_THAT(Output, Not(HasSubstr("options [hidden]")));
}

// As on a board: the first boot makes the shell's Boot0000; a boot with --setup starts
// the setup application first, whose menu starts that shell; when the application
// returns the board boots on through BootOrder, the shell again.
TEST_F(BootManagerBoardTest, TheBoardsOwnShellOptionStartsFromTheMenuUnderSetup)
{
  Run("{esc}{wait 100ms}exit\n", {});
  const std::string Output =
      Run(std::string(kOpenBootManager) + "{snap menu}\n{wait \"Shell>\" 10s}echo from the menu\nexit\n{snap back}" +
              kLeave + "{wait \"Shell>\" 10s}echo booted on\nexit\n",
          {"--setup"});
  const ScreenDump Menu = Snap("menu");
  const int Shell = RowOf(Menu, "UEFI Shell");
  ASSERT_NE(Shell, -1) << Menu.JoinedText();
  EXPECT_LT(Shell, RowOf(Menu, "UEFI fs0")) << "Boot0000 first, the volume's option after it";
  EXPECT_THAT(Snap("back").Line(1), HasSubstr("Boot Manager"));
  const size_t FromMenu = Output.find("Shell> echo from the menu\nfrom the menu\n");
  ASSERT_NE(FromMenu, std::string::npos);
  EXPECT_NE(Output.find("Shell> echo booted on\nbooted on\n", FromMenu), std::string::npos);
}

// The first entry's probe reverses BootOrder; the menu is not built again, and its
// third entry still boots the option it shows.
TEST_F(BootManagerBoardTest, AfterTheProbeReordersBootOrderAnEntryBootsTheOptionItNames)
{
  SetGlobal(u"Boot0001", FvFileOption("BootProbe.efi", u"Reorder", u"reorder"));
  SetGlobal(u"Boot0002", FvFileOption("BootProbe.efi", u"Probe Two", u"two"));
  SetGlobal(u"Boot0003", FvFileOption("BootProbe.efi", u"Probe Three", u"three"));
  SetOrder({1, 2, 3});
  const std::string Output =
      Run(std::string(kOpenBootManager) + "\n{wait \"BootOrder reversed\" 10s}{down}{down}{snap menu}\n" +
              "{wait \"options [\" 10s}" + kLeave,
          VestibuleAlone());

  EXPECT_THAT(Output, HasSubstr("BootCurrent 0001\noptions [reorder]\nBootOrder reversed\n"));
  const ScreenDump Menu = Snap("menu");
  EXPECT_LT(RowOf(Menu, "Reorder"), RowOf(Menu, "Probe Two"));
  EXPECT_LT(RowOf(Menu, "Probe Two"), RowOf(Menu, "Probe Three"));
  // The third entry, Probe Three, boots Boot0003 though BootOrder now puts Boot0001 third.
  EXPECT_THAT(Output, HasSubstr("BootCurrent 0003\noptions [three]\n"));
  EXPECT_THAT(Output, Not(HasSubstr("options [two]")));
  EXPECT_EQ(Output.find("options [reorder]"), Output.rfind("options [reorder]"));
}

TEST_F(BootManagerBoardTest, AFailingOptionAsksForAKeyBeforeTheMenuComesBack)
{
  SetGlobal(u"Boot0001", FvFileOption("BootProbe.efi", u"Failing Probe", u"fail"));
  SetOrder({1});
  Run(std::string(kOpenBootManager) + "\n{wait \"Press any key to continue...\" 10s}{snap waiting}x{snap back}" +
          kLeave,
      VestibuleAlone());

  const ScreenDump Waiting = Snap("waiting");
  EXPECT_THAT(Waiting.JoinedText(), HasSubstr("options [fail]"));
  EXPECT_THAT(Waiting.JoinedText(), HasSubstr("Press any key to continue..."));
  EXPECT_THAT(Waiting.Line(1), Not(HasSubstr("Boot Manager"))) << "the menu waits for the key";
  const ScreenDump Back = Snap("back");
  EXPECT_THAT(Back.Line(1), HasSubstr("Boot Manager"));
  EXPECT_NE(RowOf(Back, "Failing Probe"), -1);
}

// Nothing boots: the last option's load failure leaves its BootCurrent behind, and the
// option picked in setup's menu then runs under its own number and returns to the menu.
TEST_F(BootManagerBoardTest, AnOptionPickedInSetupAfterNothingBootedRunsUnderItsOwnNumber)
{
  SetGlobal(u"Boot0003", FvFileOption("BootProbe.efi", u"Failing Probe", u"fail"));
  SetGlobal(u"Boot0002", FvFileOption("Missing.efi", u"Missing"));
  SetOrder({3, 2});
  const BoardResult Result =
      RunBoardWithKeys(State_.Path(),
                       std::string(kOpenBootManager) +
                           "\n{wait \"Press any key to continue...\" 10s}{snap waiting}x{snap back}" + kLeave,
                       {"--config", Config().string()}, {"--screen-dump", (State_.Path() / "screen.txt").string()});
  EXPECT_EQ(Result.ExitCode, 2) << Result.Stderr;
  EXPECT_THAT(Result.Stderr, Not(HasSubstr("ASSERT"))) << Result.Stderr;
  const std::string Output = PlainText(Result.Stdout);
  EXPECT_EQ(Output.find("BootCurrent 0002"), std::string::npos) << Output;
  const size_t FromMenu = Output.find("BootCurrent 0003\noptions [fail]", Output.find("Boot Manager"));
  EXPECT_NE(FromMenu, std::string::npos) << Output;
  EXPECT_THAT(Snap("back").Line(1), HasSubstr("Boot Manager"));
}

// Setup booted as an option of its own boots the option picked in its menu under that
// option's number, and comes back to its menu.
TEST_F(BootManagerBoardTest, SetupBootedAsAnOptionBootsWhatItsMenuPicks)
{
  SetGlobal(u"Boot0001", FvFileOption("Vestibule.efi", u"Setup"));
  SetGlobal(u"Boot0003", FvFileOption("BootProbe.efi", u"Failing Probe", u"fail"));
  SetOrder({1, 3});
  const BoardResult Result = RunBoardWithKeys(
      State_.Path(),
      std::string(kOpenBootManager) + "{down}\n{wait \"Press any key to continue...\" 10s}x{snap back}" + kLeave,
      {"--config", Config().string()}, {"--screen-dump", (State_.Path() / "screen.txt").string()});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Output = PlainText(Result.Stdout);
  EXPECT_NE(Output.find("BootCurrent 0003\noptions [fail]"), std::string::npos) << Output;
  EXPECT_EQ(Output.find("BootCurrent 0001"), std::string::npos) << Output;
  EXPECT_THAT(Snap("back").Line(1), HasSubstr("Boot Manager"));
}

// 0001 and 0003 are floppies (BBS type 1) around a UEFI option: the menu groups them
// under "Legacy Floppy" and the stored BootOrder, as Linux reads it, is 0001,0003,0002.
TEST_F(BootManagerBoardTest, LegacyOptionsAreGroupedUnderTheirTypeAndEfibootmgrReadsTheNewOrder)
{
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/efibootmgr"))
      << "efibootmgr is missing: install the Debian packages of .ci/packages";
  SetGlobal(u"Boot0001", BbsOption(1, u"Floppy One"));
  SetGlobal(u"Boot0002", FvFileOption("BootProbe.efi", u"Probe", u"uefi"));
  SetGlobal(u"Boot0003", BbsOption(1, u"Floppy Two"));
  SetOrder({1, 2, 3});
  Run(std::string(kOpenBootManager) + "{snap menu}" + kLeave, VestibuleAlone());

  const ScreenDump Menu = Snap("menu");
  const int Group = RowOf(Menu, "Legacy Floppy");
  ASSERT_NE(Group, -1) << Menu.JoinedText();
  EXPECT_EQ(RowOf(Menu, "Floppy One"), Group + 1) << Menu.JoinedText();
  EXPECT_EQ(RowOf(Menu, "Floppy Two"), Group + 2);
  EXPECT_EQ(RowOf(Menu, "Probe"), Group + 3);
  // The group's scope indents its options; the UEFI option after it is outside.
  const size_t GroupColumn = Menu.Line(Group).find("Legacy Floppy");
  EXPECT_GT(Menu.Line(Group + 1).find("Floppy One"), GroupColumn);
  EXPECT_GT(Menu.Line(Group + 2).find("Floppy Two"), GroupColumn);
  EXPECT_EQ(Menu.Line(Group + 3).find("Probe"), GroupColumn);
  // The help of the highlighted first floppy: its path.
  const int Help = RowOf(Menu, "Device Path :");
  ASSERT_NE(Help, -1);
  EXPECT_THAT(Menu.Line(Help + 1), HasSubstr("BBS(Floppy,BBS,0x0)"));

  const auto Folder = State_.Path() / "efivars";
  const BoardResult Export = RunBoardProgram(State_.Path(), {"--export-variables", Folder.string()});
  ASSERT_EQ(Export.ExitCode, 0) << Export.Stderr;
  const HostResult Listing = RunHost("EFIVARFS_PATH=" + Folder.string() + "/ efibootmgr -v");
  EXPECT_EQ(Listing.Code, 0) << Listing.Output;
  EXPECT_THAT(Listing.Output, HasSubstr("BootOrder: 0001,0003,0002\n"));
  EXPECT_THAT(Listing.Output, HasSubstr("Boot0001* Floppy One"));
  EXPECT_THAT(Listing.Output, HasSubstr("Boot0003* Floppy Two"));
}

} // namespace
} // namespace Host::Test
