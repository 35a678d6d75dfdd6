// The board's form browser on the user's road: FormOpen.efi typed at the shell opens the
// form probe's callback set, the display engine draws it, keys follow a link by device
// path into another form set and back, and a warning counts down on the manual clock;
// the screens and the probe's serial report of each callback are checked.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/HiiConfigAccess.h>

#include "FormProbe/FormProbeIds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FormBrowserBoardTest : public ::testing::Test {
protected:
  FormBrowserBoardTest()
  {
    std::filesystem::create_directories(Fs());
    std::filesystem::copy_file(BoardProcess::ImageDir() / "FormOpen.efi", Fs() / "FormOpen.efi");
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }

  // Boots the shell with the form probe, opens the callback set, types Keys in it and
  // leaves the shell.
  BoardResult Run(const std::string &Keys)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << "fs0:\nFormOpen.efi C3A81F43-5D2E-4B77-9C14-6A0E523B7101\n"
                                             << Keys << "exit\n";
    return RunBoardProgram(State_.Path(), {"--driver", "FormProbe.efi", "--boot", "Shell.efi", "--manual-clock",
                                           "--keys", KeyFile.string(), "--screen-dump",
                                           (State_.Path() / "screen.txt").string(), "--", "-nostartup"});
  }

  ScreenDump Snap(const std::string &Name) const
  {
    auto Dump = ReadScreenDump(State_.Path() / Name);
    EXPECT_TRUE(Dump.has_value()) << "no snapshot " << Name;
    return Dump.value_or(ScreenDump{});
  }

  // The probe's callbacks in the order the serial port got them.
  std::vector<std::string> Callbacks() const
  {
    std::istringstream In(ReadHostFile(State_.Path() / "serial.log"));
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(In, Line);) {
      if (!Line.empty() && Line.back() == '\r') {
        Line.pop_back();
      }
      if (Line.starts_with("FormProbe: Callback ")) {
        Lines.push_back(Line.substr(20));
      }
    }
    return Lines;
  }

  TempDir State_;
};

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

// The highlight colour somewhere in Row's prompt or value columns.
bool Highlighted(const ScreenDump &Dump, int Row)
{
  if (Row < 0 || unsigned(Row) >= Dump.Attributes.size()) {
    return false;
  }
  for (unsigned Column = 1; Column < 57 && Column < Dump.Attributes[Row].size(); Column++) {
    if (Dump.Attributes[Row][Column] == 0x07) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> Each(UINT32 Action, std::initializer_list<EFI_QUESTION_ID> Ids)
{
  std::vector<std::string> Lines;
  for (EFI_QUESTION_ID Id : Ids) {
    Lines.push_back(std::to_string(Action) + " " + std::to_string(Id));
  }
  return Lines;
}

TEST_F(FormBrowserBoardTest, ALinkByDevicePathTextLeadsIntoTheVariableSetAndEscComesBackToIt)
{
  // Six rows down from the first question lies the link to the variable set.
  const BoardResult Result =
      Run("{snap opened}{down}{down}{down}{down}{down}{down}{snap link}\n{snap other}{esc}{snap back}{esc}{snap left}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;

  const ScreenDump Opened = Snap("opened");
  EXPECT_THAT(Opened.Line(1), HasSubstr("Form Probe Callbacks"));
  // The section the suppressed question's FORM_OPEN built, and the value RETRIEVE gave.
  EXPECT_NE(RowOf(Opened, "Section built 1"), -1) << Opened.JoinedText();
  EXPECT_THAT(Opened.Line(RowOf(Opened, "Number the driver fills")), HasSubstr("[77]"));

  const ScreenDump Link = Snap("link");
  EXPECT_TRUE(Highlighted(Link, RowOf(Link, "Go to the variable set"))) << Link.JoinedText();

  // The variable set, its question named by the link highlighted.
  const ScreenDump Other = Snap("other");
  EXPECT_THAT(Other.Line(1), HasSubstr("Form Probe Variable"));
  EXPECT_TRUE(Highlighted(Other, RowOf(Other, "Probe mode"))) << Other.JoinedText();

  // Esc leaves the other set for the link, highlighted, in the callback set.
  const ScreenDump Back = Snap("back");
  EXPECT_THAT(Back.Line(1), HasSubstr("Form Probe Callbacks"));
  EXPECT_TRUE(Highlighted(Back, RowOf(Back, "Go to the variable set"))) << Back.JoinedText();

  const ScreenDump Left = Snap("left");
  EXPECT_EQ(Left.Line(0), "SendForm: Success, action request 0");

  // FORM_OPEN of every callback question, the suppressed one first, then RETRIEVE; the
  // link into the other set closes nothing; FORM_CLOSE as the set is left.
  const auto Main = {kCbOpener, kCbRetrieved, kCbGuarded, kCbRefusedRef, kCbSubRef,  kCbNested,
                     kCbData,   kCbReset,     kCbSubmit,  kCbExit,       kCbPassword};
  std::vector<std::string> Expected = Each(EFI_BROWSER_ACTION_FORM_OPEN, Main);
  for (const auto &Part : {Each(EFI_BROWSER_ACTION_RETRIEVE, Main), Each(EFI_BROWSER_ACTION_FORM_CLOSE, Main)}) {
    Expected.insert(Expected.end(), Part.begin(), Part.end());
  }
  EXPECT_THAT(Callbacks(), ::testing::ElementsAreArray(Expected));
}

TEST_F(FormBrowserBoardTest, AWarningCountsDownOnTheManualClockAndTheValueStays)
{
  // Up from the first question wraps to the last row: the switch that warns.
  const BoardResult Result =
      Run("{up} {snap two}{wait \"1\" 10s}{snap one}"
          "{wait \"[X]\" 10s}{snap after}{esc}{wait \"Changes have not saved\" 10s}n{snap left}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const ScreenDump Two = Snap("two");
  EXPECT_NE(RowOf(Two, "This switch only warns"), -1) << Two.JoinedText();
  const int Count = RowOf(Two, "Press ENTER to continue") + 2;
  EXPECT_THAT(Two.Line(unsigned(Count)), HasSubstr(" 2 ")) << Two.JoinedText();
  const ScreenDump One = Snap("one");
  EXPECT_THAT(One.Line(unsigned(Count)), HasSubstr(" 1 ")) << One.JoinedText();
  // The countdown ended by itself: the form again, the switch set.
  const ScreenDump After = Snap("after");
  EXPECT_EQ(RowOf(After, "This switch only warns"), -1) << After.JoinedText();
  EXPECT_THAT(After.Line(RowOf(After, "Switch that warns")), HasSubstr("[X]"));
  EXPECT_EQ(Snap("left").Line(0), "SendForm: Success, action request 0");
  EXPECT_THAT(ReadHostFile(State_.Path() / "serial.log"), Not(HasSubstr("RouteConfig")));
}

} // namespace
} // namespace Host::Test
