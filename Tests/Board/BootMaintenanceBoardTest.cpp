// The boot maintenance manager as a user meets it: hostboard --setup, the front page's
// "Boot Maintenance Manager", the time-out that efibootmgr set shown and a typed one
// saved as efibootmgr reads it, the board's serial ports listed by UID with a terminal
// that ConOut names checked, and a boot option made from a file picked in the explorer.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TerminalConsole.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr char kGlobalGuid[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
// From the front page's top: Select Language, Device Manager, Boot Manager, then it.
constexpr char kOpenBmm[] = "{down}{down}{down}\n";
// Back on the front page with Boot Maintenance Manager highlighted: Continue is next;
// the boot goes on to the shell, which is left.
constexpr char kContinue[] = "{down}\n{wait \"Shell>\" 10s}exit\n";

class BootMaintenanceBoardTest : public ::testing::Test {
protected:
  BoardResult Boot(const std::string &Keys, std::vector<std::string> Options = {})
  {
    Options.push_back("--setup");
    return BootOn(Keys, Options);
  }
  // Boots without asking for setup.
  BoardResult BootOn(const std::string &Keys, std::vector<std::string> Options = {})
  {
    const auto KeyFile = State_.Path() / "keys";
    std::ofstream(KeyFile, std::ios::binary) << Keys;
    for (const std::string &Flag : {std::string("--manual-clock"), std::string("--keys"), KeyFile.string(),
                                    std::string("--screen-dump"), (State_.Path() / "screen").string()}) {
      Options.push_back(Flag);
    }
    return RunBoardProgram(State_.Path(), Options);
  }

  ScreenDump Snap(const std::string &Name)
  {
    std::optional<ScreenDump> Dump = ReadScreenDump(State_.Path() / Name);
    EXPECT_TRUE(Dump.has_value()) << "no snap " << Name;
    return Dump.value_or(ScreenDump{});
  }
  // The snap's rows that hold Text.
  std::vector<std::string> RowsWith(const ScreenDump &Screen, const std::string &Text)
  {
    std::vector<std::string> Out;
    for (unsigned Row = 0; Row < Screen.Rows; Row++) {
      if (Screen.Line(Row).find(Text) != std::string::npos) {
        Out.push_back(Screen.Line(Row));
      }
    }
    return Out;
  }

  std::filesystem::path Folder() const { return State_.Path() / "efivars"; }
  // The board's non-volatile variables as efivarfs files.
  void Export()
  {
    std::filesystem::remove_all(Folder());
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--export-variables", Folder().string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  }
  void Import()
  {
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--import-variables", Folder().string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  }
  std::string Efibootmgr(const std::string &Arguments)
  {
    EXPECT_TRUE(std::filesystem::exists("/usr/bin/efibootmgr")) << "efibootmgr is not installed";
    return HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ efibootmgr " + Arguments);
  }
  std::string Exported(const std::string &Name) { return ReadHostFile(Folder() / (Name + "-" + kGlobalGuid)); }

  void Store(const std::u16string &Name, const std::vector<UINT8> &Data)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    ASSERT_EQ(B.Variables().SetVariable(Name.c_str(), &gEfiGlobalVariableGuid,
                                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                            EFI_VARIABLE_RUNTIME_ACCESS,
                                        Data.size(), Data.data()),
              EFI_SUCCESS);
  }

  TempDir State_;
};

TEST_F(BootMaintenanceBoardTest, TheTimeoutEfibootmgrSetIsShownAndATypedOneIsWrittenAsTwoBytes)
{
  Export();
  Efibootmgr("-t 7");
  Import();
  // The time-out is the main page's fifth row; Enter edits it, F10 saves.
  BoardResult Result =
      Boot(std::string(kOpenBmm) + "{snap shown}{down}{down}{down}{down}\n{bs}5\n{f10}y{esc}{snap left}" + kContinue);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(RowsWith(Snap("shown"), "Auto Boot Time-out"),
              ::testing::ElementsAre(MatchesRegex(" +Auto Boot Time-out +\\[7\\].*")));
  EXPECT_THAT(Snap("left").JoinedText(), HasSubstr("Boot Maintenance Manager"));
  Export();
  EXPECT_EQ(Exported("Timeout"), std::string("\x07\x00\x00\x00\x05\x00", 6));
  EXPECT_THAT(Efibootmgr(""), HasSubstr("Timeout: 5 seconds"));

  // Removed by efibootmgr: the page shows the build's 3 again.
  Efibootmgr("-T");
  Import();
  Result = Boot(std::string(kOpenBmm) + "{snap absent}{esc}" + kContinue);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(RowsWith(Snap("absent"), "Auto Boot Time-out"),
              ::testing::ElementsAre(MatchesRegex(" +Auto Boot Time-out +\\[3\\].*")));
}

TEST_F(BootMaintenanceBoardTest, ATimeoutTypedInTheFormIsCountedDownAtTheNextBoot)
{
  // The countdown shows nothing; F2 on the manual clock tells whether it still runs: just
  // before the fifth second it opens setup, just after it the boot has gone on.
  struct Case {
    const char *Wait;
    bool Setup;
  };
  const Case Cases[] = {{"{wait 4900ms}", true}, {"{wait 5100ms}", false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Wait);
    // A fresh board each time.
    for (const auto &Entry : std::filesystem::directory_iterator(State_.Path())) {
      std::filesystem::remove_all(Entry.path());
    }
    BoardResult Result = Boot(std::string(kOpenBmm) + "{down}{down}{down}{down}\n{bs}5\n{f10}y{esc}" + kContinue);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    Export();
    ASSERT_EQ(Exported("Timeout"), std::string("\x07\x00\x00\x00\x05\x00", 6));

    std::filesystem::remove(State_.Path() / "front");
    const std::string Keys = std::string(C.Wait) + "{f2}" +
                             (C.Setup ? "{wait \"Continue\" 5s}{snap front}{up}{up}\n" : "") +
                             "{wait \"Shell>\" 10s}exit\n";
    Result = BootOn(Keys);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_EQ(std::filesystem::exists(State_.Path() / "front"), C.Setup);
    if (C.Setup) {
      EXPECT_THAT(Snap("front").JoinedText(), HasSubstr("Select Language"));
    }
    EXPECT_THAT(ScreenText(State_.Path() / "screen"), HasSubstr("UEFI Interactive Shell"));
  }
}

TEST_F(BootMaintenanceBoardTest, SerialPortsAreListedByUidAndATerminalConOutNamesIsChecked)
{
  // ConOut: the board's own terminal and port 0 as a VT-100 terminal.
  std::vector<UINT8> ConOut = TerminalDevicePath();
  ConOut[ConOut.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  const std::vector<UINT8> Port0 = {
      ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x01, 0x05, 0, 0, 0, 0,
      // Uart(115200,8,N,1)
      MESSAGING_DEVICE_PATH, MSG_UART_DP, 19, 0, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 8, 1, 1,
      // VenVt100()
      MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, 0, 0x65, 0x60, 0xA6, 0xDF, 0x19, 0xB4, 0xD3, 0x11, 0x9A, 0x2D, 0x00,
      0x90, 0x27, 0x3F, 0xC1, 0x4D, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  ConOut.insert(ConOut.end(), Port0.begin(), Port0.end());
  Store(u"ConOut", ConOut);
  // Console Options is the main page's third row; its COM page the sixth, Console
  // Output Device Select the third; the first terminal's COM settings are its first row.
  const std::string Keys = std::string(kOpenBmm) +
                           "{down}{down}\n{down}{down}{down}{down}{down}\n{snap com}\n{snap port0}" +
                           "{esc}{esc}{up}{up}{up}\n{snap conout}{esc}{esc}{esc}" + kContinue;
  const BoardResult Result = Boot(Keys, {"--serial-port", "2", "--serial-port", "0", "--serial-port", "1"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(RowsWith(Snap("com"), "Serial("),
              ::testing::ElementsAre(" \u25BA Serial(0x0)/Uart(115200,8,N,1)", " \u25BA Serial(0x1)/Uart(115200,8,N,1)",
                                     " \u25BA Serial(0x2)/Uart(115200,8,N,1)"));
  EXPECT_THAT(RowsWith(Snap("port0"), "Set COM Terminal Type"),
              ::testing::ElementsAre(MatchesRegex(" +Set COM Terminal Type +<VT_100>.*")));
  // The terminals' paths in ConOutDev are no console rows: each is a terminal's box,
  // the one ConOut names checked.
  const ScreenDump ConOutPage = Snap("conout");
  EXPECT_THAT(RowsWith(ConOutPage, "Serial("),
              ::testing::ElementsAre(MatchesRegex(" +Serial\\(0x0\\)/Uart\\(115200,8, \\[X\\].*"),
                                     MatchesRegex(" +Serial\\(0x1\\)/Uart\\(115200,8, \\[ \\].*"),
                                     MatchesRegex(" +Serial\\(0x2\\)/Uart\\(115200,8, \\[ \\].*")));
  EXPECT_THAT(RowsWith(ConOutPage, "VenHw("), ::testing::ElementsAre(MatchesRegex(" +VenHw\\(.* \\[X\\].*")));
}

TEST_F(BootMaintenanceBoardTest, ADamagedConOutIsSkippedWithoutAHang)
{
  struct Case {
    const char *Name;
    std::vector<UINT8> ConOut;
  };
  const Case Cases[] = {
      {"end only", {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}},
      {"node of two bytes",
       {MESSAGING_DEVICE_PATH, MSG_UART_DP, 2, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store(u"ConOut", C.ConOut);
    // Console Options, Console Output Device Select.
    const BoardResult Result =
        Boot(std::string(kOpenBmm) + "{down}{down}\n{down}{down}\n{snap conout}{esc}{esc}{esc}" + kContinue,
             {"--serial-port", "0"});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const ScreenDump Page = Snap("conout");
    EXPECT_THAT(Page.JoinedText(), HasSubstr("Console Output Device Select"));
    EXPECT_THAT(RowsWith(Page, "Serial("),
                ::testing::ElementsAre(MatchesRegex(" +Serial\\(0x0\\)/Uart\\(115200,8, \\[ \\].*")));
  }
}

TEST_F(BootMaintenanceBoardTest, ABootOptionFromAPickedFileIsTheOneEfibootmgrShows)
{
  std::filesystem::create_directories(State_.Path() / "fs0" / "EFI");
  std::ofstream(State_.Path() / "fs0" / "EFI" / "X.EFI") << "x";
  // Boot Options, Add Boot Option; the volume, <EFI> (below a blank row), X.EFI (after
  // the new-entry rows, a blank row, <.> and <..>); the description, Commit. The option is
  // saved, so the form set is left without a question.
  const std::string Keys = std::string(kOpenBmm) + "\n{down}\n\n{down}{down}{down}\n{down}{down}{down}{down}{down}\n" +
                           "{snap description}\nMy file\n{down}{down}\n{snap committed}" + "{esc}{esc}" + kContinue;
  const BoardResult Result = Boot(Keys);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const ScreenDump Description = Snap("description");
  EXPECT_THAT(Description.JoinedText(), HasSubstr("Modify Boot Option Description"));
  EXPECT_THAT(RowsWith(Description, "X.EFI"), ::testing::ElementsAre(MatchesRegex(" +X\\.EFI *")));
  EXPECT_THAT(Snap("committed").JoinedText(), HasSubstr("Add Boot Option"));
  Export();
  EXPECT_THAT(Efibootmgr("-v"),
              MatchesRegex("(.|\n)*Boot000[0-9A-F]\\* My file\t[^\n]*/File\\(\\\\EFI\\\\X\\.EFI\\)\n(.|\n)*"));
}

} // namespace
} // namespace Host::Test
