// The display engine on the board: FormOpen.efi typed at the shell opens a form set
// through the board's browser, Formpane draws it and runs its keys; each step's screen
// is compared cell by cell (characters, attributes, wide cells) with the snapshot kept
// beside this test.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::filesystem::path kSnapshots = FORMPANE_SNAPSHOTS;

std::vector<std::string> Lines(const std::string &Text)
{
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Result.push_back(Line);
  }
  return Result;
}

class FormpaneBoardTest : public ::testing::Test {
protected:
  FormpaneBoardTest()
  {
    std::filesystem::create_directories(Fs());
    std::filesystem::copy_file(BoardProcess::ImageDir() / "FormOpen.efi", Fs() / "FormOpen.efi");
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Boots the shell, types Keys at fs0: and leaves the shell.
  BoardResult Run(const std::string &Keys, std::vector<std::string> Options = {})
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << "fs0:\n" << Keys << "exit\n";
    for (const std::string Flag : {std::string("--boot"), std::string("Shell.efi"), std::string("--manual-clock"),
                                   std::string("--keys"), KeyFile.string(), std::string("--screen-dump"),
                                   ScreenFile().string(), std::string("--"), std::string("-nostartup")}) {
      Options.push_back(Flag);
    }
    return RunBoardProgram(State_.Path(), Options);
  }

  // "PlatformLang" stored before the boot, as the front page would choose it.
  void ChoosePlatformLang(const std::string &Language)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board Before(Options);
    ASSERT_EQ(Before.Variables().SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                 EFI_VARIABLE_RUNTIME_ACCESS,
                                             Language.size() + 1, Language.c_str()),
              EFI_SUCCESS);
  }

  // The snapshot NAME the key script took, as the screen dump writes it.
  std::string Snapshot(const std::string &Name) const { return ReadHostFile(State_.Path() / Name); }

  // Compares snapshot NAME with the one kept beside the test; the first differing cell
  // is named. FORMPANE_WRITE_SNAPSHOTS=1 writes the kept ones anew.
  void ExpectSnapshot(const std::string &Name) const
  {
    const std::string Actual = Snapshot(Name);
    ASSERT_FALSE(Actual.empty()) << "no snapshot " << Name << " was taken";
    const auto Kept = kSnapshots / (Name + ".txt");
    if (std::getenv("FORMPANE_WRITE_SNAPSHOTS") != nullptr) {
      std::ofstream(Kept, std::ios::binary) << Actual;
      return;
    }
    const std::string Expected = ReadHostFile(Kept);
    if (Actual == Expected) {
      return;
    }
    const auto Want = Lines(Expected);
    const auto Got = Lines(Actual);
    for (size_t Line = 0; Line < Want.size() || Line < Got.size(); Line++) {
      const std::string W = Line < Want.size() ? Want[Line] : "(none)";
      const std::string G = Line < Got.size() ? Got[Line] : "(none)";
      if (W != G) {
        ADD_FAILURE() << "snapshot " << Name << " differs in dump line " << Line << ":\n  kept: " << W
                      << "\n  seen: " << G << "\nscreen now:\n"
                      << Actual;
        return;
      }
    }
  }

  TempDir State_;
};

// The probe's display form set, with the probe driver on the board.
constexpr char kOpenDisplay[] = "FormOpen.efi C3A81F44-5D2E-4B77-9C14-6A0E523B7101\n";
const std::vector<std::string> kWithProbe = {"--driver", "FormProbe.efi"};

// The statement row (4 to 18 of an 80 x 25 form) that carries the highlight colour 0x07
// in the prompt or value columns; -1 for none.
int HighlightedRow(const ScreenDump &Dump)
{
  for (unsigned Row = 4; Row <= 18; Row++) {
    for (unsigned Column = 1; Column < 57; Column++) {
      if (Dump.Attributes[Row][Column] == 0x07) {
        return int(Row);
      }
    }
  }
  return -1;
}

TEST_F(FormpaneBoardTest, LeafmountFormIsDrawnAndEscReturnsToTheShell)
{
  const BoardResult Result = Run("FormOpen.efi 1\n{snap leafmount-form}{esc}{snap leafmount-left}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  ExpectSnapshot("leafmount-form");
  const auto Form = ReadScreenDump(State_.Path() / "leafmount-form");
  ASSERT_TRUE(Form.has_value());
  EXPECT_EQ(Form->Line(1), "│                     O/S Hardware Description Selection                       │");
  EXPECT_EQ(Form->Line(4), "   O/S Hardware Description   <Device Tree>              Select the hardware");
  EXPECT_EQ(Form->Attributes[4][30], 0x07u) << "the highlighted value";
  EXPECT_EQ(Form->Attributes[0][0], 0x1Fu) << "the title box";
  EXPECT_EQ(Form->Line(21), "│                         F9=Reset to Defaults      F10=Save                   │");
  const auto Left = ReadScreenDump(State_.Path() / "leafmount-left");
  ASSERT_TRUE(Left.has_value());
  EXPECT_EQ(Left->Line(0), "SendForm: Success, action request 0");
  EXPECT_EQ(Left->Line(1), "FS0:\\>");
}

TEST_F(FormpaneBoardTest, HotKeyHelpFollowsPlatformLang)
{
  ChoosePlatformLang("fr-FR");
  const BoardResult Result = Run("FormOpen.efi 1\n{snap leafmount-fr}{esc}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const auto Form = ReadScreenDump(State_.Path() / "leafmount-fr");
  ASSERT_TRUE(Form.has_value());
  EXPECT_THAT(Form->Line(21), HasSubstr("F9=Reset à Défauts"));
  EXPECT_THAT(Form->Line(21), HasSubstr("F10=Économiser"));
  EXPECT_THAT(Form->Line(22), HasSubstr("<Enter>=Choisir l'Entrée"));
  EXPECT_THAT(Form->Line(22), HasSubstr("Esc=Sortir"));
}

TEST_F(FormpaneBoardTest, F10AsksBeforeSavingAndNRedrawsTheForm)
{
  const BoardResult Result = Run("FormOpen.efi 1\n{f10}{snap save-asked}n{snap save-declined}{esc}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  ExpectSnapshot("save-asked");
  const std::string Asked = ScreenText(State_.Path() / "save-asked");
  EXPECT_THAT(Asked, HasSubstr("Save configuration changes?"));
  EXPECT_THAT(Asked, HasSubstr("Press 'Y' to confirm, 'N'/'ESC' to ignore."));
  // N puts the form back as it was first drawn.
  EXPECT_EQ(Snapshot("save-declined"), ReadHostFile(kSnapshots / "leafmount-form.txt"));
}

TEST_F(FormpaneBoardTest, RowsAreLaidOutFromTheirPromptsAndValues)
{
  const BoardResult Result = Run(std::string(kOpenDisplay) + "{snap display-rows}{esc}", kWithProbe);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  ExpectSnapshot("display-rows");
  const auto Dump = ReadScreenDump(State_.Path() / "display-rows");
  ASSERT_TRUE(Dump.has_value());
  const struct {
    unsigned Row;
    const char *Text;
  } Rows[] = {
      {4, "   Prompt of exactly 26 cols  [ ]"}, // P - 1 columns: one line
      {5, "   Prompt of twenty-seven     [ ]"}, // one more: cut at the last space
      {6, "   cols"},                           //
      {7, "   Supercalifragilisticexpial [ ]"}, // a word longer than the width is cut inside
      {8, "   idocious"},                       //
      {9, "   First line                 [ ]"}, // CR LF starts one new line
      {10, "   Second line"},                   //
      {11, "   Display date               [02/14/2025]"},
      {12, "   Display time               [23:59:58]"},
      {13, " ► Go to the modal form"},           // the link's mark two columns left
      {14, "   !                          [ ]"}, // a prompt that cannot be read
      {17, "   Nested group"},                   //
      {18, "     Nested setting           [ ]"}, // nested: indented by 2
  };
  for (const auto &Row : Rows) {
    EXPECT_EQ(Dump->Line(Row.Row).substr(0, std::string(Row.Text).size()), Row.Text) << Row.Row;
  }
  // Thirteen wide glyphs fill the prompt's 26 columns, each a wide cell and its
  // continuation; the fourteenth is not split.
  const auto Raw = Lines(Snapshot("display-rows"));
  ASSERT_GE(Raw.size(), 1u + 25 + 16);
  const std::string &Cells = Raw[1 + 25 + 15];
  for (unsigned Column = 3; Column < 29; Column += 2) {
    EXPECT_EQ(Cells.substr(Column * 3, 6), "70W70c") << Column;
  }
  EXPECT_EQ(Cells.substr(29 * 3, 3), "70 ");
  EXPECT_EQ(Dump->Line(16).substr(0, 6), "   本");
  // More rows below: the down arrow in the arrow colour.
  EXPECT_EQ(Dump->Attributes[19][55], 0x7Cu);
  EXPECT_THAT(Dump->Line(19), HasSubstr("↓"));
}

TEST_F(FormpaneBoardTest, UpAndDownStepOverSubtitlesScrollAndWrap)
{
  const struct {
    const char *Name;
    const char *Keys;
    int Row;              // highlighted screen row afterwards
    const char *RowText;  // the text that row starts with
    const char *FirstRow; // the first statement row's text
  } Cases[] = {
      {"DownMovesToTheNextRow", "{down}", 5, "   Prompt of twenty-seven", "   Prompt of exactly 26 cols"},
      {"VIsDown", "vv", 7, "   Supercalifragilisticexpial", "   Prompt of exactly 26 cols"},
      {"UpOnTheFirstRowWrapsToTheLast", "{up}", 18, "   Last setting", "   中文字符串测试宽字形提示文"},
      {"DownOnTheLastRowWrapsToTheTop", "{up}{down}", 4, "   Prompt of exactly 26 cols",
       "   Prompt of exactly 26 cols"},
      {"CaretIsUp", "{down}^", 4, "   Prompt of exactly 26 cols", "   Prompt of exactly 26 cols"},
      {"SubtitleIsSkipped", "{down}{down}{down}{down}{down}{down}{down}{down}{down}", 18, "     Nested setting",
       "   Prompt of exactly 26 cols"},
      // The four-line choice below needs four more lines: the long word's first line scrolls out.
      {"DownScrollsByTheLinesTheNextRowNeeds", "{down}{down}{down}{down}{down}{down}{down}{down}{down}{down}", 15,
       "   Overlong choice", "   idocious"},
      {"UpOverTheSubtitleToTheRowAbove", "{down}{down}{down}{down}{down}{down}{down}{down}{down}{up}", 15,
       "   中文字符串测试宽字形提示文", "   Prompt of exactly 26 cols"},
  };
  for (const auto &Case : Cases) {
    const std::string Snap = std::string("moved-") + Case.Name;
    const BoardResult Result = Run(std::string(kOpenDisplay) + Case.Keys + "{snap " + Snap + "}{esc}", kWithProbe);
    ASSERT_EQ(Result.ExitCode, 0) << Case.Name << Result.Stderr;
    const auto Dump = ReadScreenDump(State_.Path() / Snap);
    ASSERT_TRUE(Dump.has_value()) << Case.Name;
    EXPECT_EQ(HighlightedRow(*Dump), Case.Row) << Case.Name << "\n" << Dump->JoinedText();
    EXPECT_EQ(Dump->Line(unsigned(Case.Row)).substr(0, std::string(Case.RowText).size()), Case.RowText) << Case.Name;
    EXPECT_EQ(Dump->Line(4).substr(0, std::string(Case.FirstRow).size()), Case.FirstRow) << Case.Name;
  }
}

TEST_F(FormpaneBoardTest, LongHelpIsPagedWithDAndU)
{
  // Up wraps to the last row; six more up reach the row with 29 help lines.
  const BoardResult Result =
      Run(std::string(kOpenDisplay) + "{up}{up}{up}{up}{up}{up}{up}{snap help-0}d{snap help-1}d{snap help-2}"
                                      "d{snap help-2-again}u{snap help-1-again}{esc}",
          kWithProbe);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // The help column (from column 57) of a row: the row's glyphs counted in columns, a
  // wide one (its cell marked W in the dump) taking two.
  const auto Help = [this](const std::string &Name, unsigned Row) {
    const auto Raw = Lines(Snapshot(Name));
    if (Raw.size() < 1 + 2 * 25) {
      return std::string("(no snapshot)");
    }
    const std::string &Text = Raw[1 + Row];
    const std::string &Cells = Raw[1 + 25 + Row];
    unsigned Column = 0;
    size_t Index = 0;
    while (Index < Text.size() && Column < 57) {
      const bool Wide = Column * 3 + 2 < Cells.size() && Cells[Column * 3 + 2] == 'W';
      Index++;
      while (Index < Text.size() && (static_cast<unsigned char>(Text[Index]) & 0xC0) == 0x80) {
        Index++;
      }
      Column += Wide ? 2 : 1;
    }
    std::string Rest = Text.substr(Index);
    while (!Rest.empty() && Rest.back() == ' ') {
      Rest.pop_back();
    }
    return Rest;
  };
  const auto First = ReadScreenDump(State_.Path() / "help-0");
  ASSERT_TRUE(First.has_value());
  EXPECT_EQ(Help("help-0", 4), "Help line 01");
  EXPECT_EQ(Help("help-0", 17), "Help line 14");
  EXPECT_EQ(Help("help-0", 18), "           More (D/d)") << "right-aligned two columns from the edge";
  EXPECT_EQ(First->Attributes[18][70], 0x7Eu);
  EXPECT_EQ(Help("help-1", 4), "           More (U/u)");
  EXPECT_EQ(Help("help-1", 5), "Help line 15");
  EXPECT_EQ(Help("help-1", 17), "Help line 27");
  EXPECT_EQ(Help("help-1", 18), "           More (D/d)");
  EXPECT_EQ(Help("help-2", 4), "           More (U/u)");
  EXPECT_EQ(Help("help-2", 5), "Help line 28");
  EXPECT_EQ(Help("help-2", 6), "Help line 29");
  EXPECT_EQ(Help("help-2", 18), "") << "the last page has no bottom mark";
  EXPECT_EQ(Snapshot("help-2-again"), Snapshot("help-2")) << "d on the last page stays there";
  EXPECT_EQ(Help("help-1-again", 5), "Help line 15");
}

TEST_F(FormpaneBoardTest, SpaceTogglesACheckboxAndTheFrameMarksTheChange)
{
  const BoardResult Result = Run(
      std::string(kOpenDisplay) + " {snap toggled}{esc}{wait \"Changes have not saved\" 5s}{snap asked}n", kWithProbe);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const auto Toggled = ReadScreenDump(State_.Path() / "toggled");
  ASSERT_TRUE(Toggled.has_value());
  EXPECT_EQ(Toggled->Line(4).substr(0, 33), "   Prompt of exactly 26 cols  [X]");
  EXPECT_EQ(Toggled->Line(24).substr(52), "Configuration changed");
  EXPECT_EQ(Toggled->Attributes[24][52], 0x0Eu);
  EXPECT_EQ(HighlightedRow(*Toggled), 4) << "the same question is highlighted after the browser's round";
  // Leaving with the change unsaved asks; N discards.
  EXPECT_THAT(ScreenText(State_.Path() / "asked"), HasSubstr("Changes have not saved. Save Changes and exit?"));
}

TEST_F(FormpaneBoardTest, LeafmountChoiceOfAcpiIsSavedAndTakenAfterReset)
{
  std::filesystem::copy_file(BoardProcess::ImageDir() / "DtbProbe.efi", Fs() / "DtbProbe.efi");
  // The board stops at the reset; the next boot runs the probe and opens the form again.
  const BoardResult First = Run("FormOpen.efi 1\n\r{snap choices}{down}\r{snap acpi}{f10}{snap save}y{snap saved}{esc}"
                                "{wait \"SendForm: \" 10s}{snap sent}reset\n");
  EXPECT_THAT(First.Stderr, HasSubstr("hostboard: reset"));
  const std::string Choices = ScreenText(State_.Path() / "choices");
  EXPECT_THAT(Choices, HasSubstr("│ Device Tree    │")) << Choices;
  EXPECT_THAT(Choices, HasSubstr("│ ACPI           │"));
  const auto Acpi = ReadScreenDump(State_.Path() / "acpi");
  ASSERT_TRUE(Acpi.has_value());
  EXPECT_EQ(Acpi->Line(4).substr(0, 36), "   O/S Hardware Description   <ACPI>");
  EXPECT_THAT(ScreenText(State_.Path() / "save"), HasSubstr("Save configuration changes?"));
  EXPECT_THAT(ScreenText(State_.Path() / "saved"), Not(HasSubstr("Configuration changed"))) << "saved";
  EXPECT_THAT(ScreenText(State_.Path() / "sent"), HasSubstr("SendForm: Success, action request 1"))
      << "the browser's reset request";
  // The stored choice: attributes NV|BS (3), then 1 for ACPI.
  const auto Folder = State_.Path() / "export";
  const BoardResult Export = RunBoardProgram(State_.Path(), {"--export-variables", Folder.string()});
  ASSERT_EQ(Export.ExitCode, 0) << Export.Stderr;
  EXPECT_EQ(ReadHostFile(Folder / "DtAcpiPref-2b7a240d-d5ad-4fd6-be1c-dfa4415f5526"),
            std::string("\x03\x00\x00\x00\x01\x00\x00\x00", 8));

  const BoardResult Second = Run("DtbProbe.efi\nFormOpen.efi 1\n{snap after-reset}{esc}");
  ASSERT_EQ(Second.ExitCode, 0) << Second.Stderr;
  // The form clears the screen: the probe's lines are read from the board's output.
  EXPECT_THAT(Second.Stdout, HasSubstr("DTB table: none\n"));
  EXPECT_THAT(Second.Stdout, HasSubstr("ACPI marker: 1, 1 on an image handle\n"));
  const auto After = ReadScreenDump(State_.Path() / "after-reset");
  ASSERT_TRUE(After.has_value());
  EXPECT_EQ(After->Line(4).substr(0, 36), "   O/S Hardware Description   <ACPI>");
}

TEST_F(FormpaneBoardTest, PopUpProtocolShowsMessagesAndAnswersWithTheButtonChosen)
{
  std::filesystem::copy_file(BoardProcess::ImageDir() / "PopupProbe.efi", Fs() / "PopupProbe.efi");
  const struct {
    const char *Name;
    const char *Keys; // after the command
    const char *Arguments;
    const char *Printed;
  } Cases[] = {
      {"TypeFourIsRefused", "", "0 4 1", "CreatePopup: Invalid Parameter"},
      {"StyleSevenIsInfo", "{snap popup-info}\r", "7 0 1", "CreatePopup: Success, selection 0"},
      {"YesNoN", "{snap popup-two}n", "0 2 2", "CreatePopup: Success, selection 3"},
      {"YesNoEnterOnTheFirst", "\r", "0 2 1", "CreatePopup: Success, selection 2"},
      {"RightFromNoWraps", "{right}{right}\r", "0 2 1", "CreatePopup: Success, selection 2"},
      {"OkCancelIgnoresEscAndY", "{esc}y{right}\r", "2 1 1", "CreatePopup: Success, selection 1"},
      {"WideLineIsCut", "{snap popup-wide}o", "1 0 3", "CreatePopup: Success, selection 0"},
      // Last: it waits for no key, so the snapshot after it is the shell's next wait.
      {"NoSelectionReturnsAtOnce", "", "0 0 1 nokey", "CreatePopup: Success\n"},
  };
  std::string Keys;
  for (const auto &Case : Cases) {
    Keys += std::string("PopupProbe.efi ") + Case.Arguments + "\n" + Case.Keys;
    if (std::string(Case.Arguments).find("nokey") == std::string::npos) {
      Keys += "{wait \"CreatePopup\" 10s}";
    }
  }
  const BoardResult Result = Run(Keys + "{snap popup-end}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Console = Result.Stdout;
  for (const auto &Case : Cases) {
    EXPECT_THAT(Console, HasSubstr(Case.Printed)) << Case.Name;
  }
  const auto Info = ReadScreenDump(State_.Path() / "popup-info");
  ASSERT_TRUE(Info.has_value());
  EXPECT_THAT(Info->JoinedText(), HasSubstr("INFO"));
  // "a\r\nb": a box of 8 rows, rows 8 to 15, its lines on rows 11 and 12.
  const auto Two = ReadScreenDump(State_.Path() / "popup-two");
  ASSERT_TRUE(Two.has_value());
  EXPECT_THAT(Two->Line(8), HasSubstr("┌───────────────────┐"));
  EXPECT_THAT(Two->Line(15), HasSubstr("└───────────────────┘"));
  EXPECT_THAT(Two->Line(11), HasSubstr("│         a         │"));
  EXPECT_THAT(Two->Line(12), HasSubstr("│         b         │"));
  EXPECT_THAT(Two->Line(14), HasSubstr("[ Yes ]"));
  EXPECT_EQ(Two->Attributes[14][33], 0x07u) << "the first button highlighted";
  const auto Wide = ReadScreenDump(State_.Path() / "popup-wide");
  ASSERT_TRUE(Wide.has_value());
  EXPECT_THAT(Wide->JoinedText(), HasSubstr("...│"));
  EXPECT_THAT(Wide->JoinedText(), HasSubstr("WARNING"));
  const auto NoKey = ReadScreenDump(State_.Path() / "popup-end");
  ASSERT_TRUE(NoKey.has_value());
  EXPECT_THAT(NoKey->JoinedText(), HasSubstr("Continue with the update?")) << "the box stays on the screen";
}

TEST_F(FormpaneBoardTest, PasswordsRunTheirDialogueWithTheBrowsersCheck)
{
  // The password is the callback form's last row but one: up wraps to the last.
  const BoardResult Result = Run("FormOpen.efi C3A81F43-5D2E-4B77-9C14-6A0E523B7101\n{up}{up}\r{snap pw-new}abc{snap "
                                 "pw-typed}\r{snap pw-confirm}abc\r"
                                 "\r{snap pw-old}zzz\r{snap pw-wrong}\r"
                                 "\rabc\rxyz\rxyq\r{snap pw-differ}\r{esc}",
                                 kWithProbe);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // None set: only the new one and its confirmation are asked.
  EXPECT_THAT(ScreenText(State_.Path() / "pw-new"), HasSubstr("Please type in your new password"));
  EXPECT_THAT(ScreenText(State_.Path() / "pw-confirm"), HasSubstr("Please confirm your new password"));
  EXPECT_THAT(ScreenText(State_.Path() / "pw-typed"), HasSubstr("***"));
  EXPECT_THAT(ScreenText(State_.Path() / "pw-typed"), Not(HasSubstr("abc"))) << "never shown in the clear";
  EXPECT_THAT(ScreenText(State_.Path() / "pw-old"), HasSubstr("Please type in your password"));
  EXPECT_THAT(ScreenText(State_.Path() / "pw-wrong"), HasSubstr("Incorrect password"));
  EXPECT_THAT(ScreenText(State_.Path() / "pw-differ"), HasSubstr("Passwords are not the same"));
  const std::string Serial = ReadHostFile(State_.Path() / "serial.log");
  EXPECT_THAT(Serial, HasSubstr("FormProbe: password none set"));
  EXPECT_THAT(Serial, HasSubstr("FormProbe: password stored"));
  EXPECT_THAT(Serial, HasSubstr("FormProbe: password refused"));
  EXPECT_THAT(Serial, HasSubstr("FormProbe: password accepted"));
}

TEST_F(FormpaneBoardTest, EditedStringAndCorrectedOrderReachTheStoreOnSave)
{
  // The probe's order starts as zeros: the engine shows the mismatch once and hands the
  // browser the options appended; then the name is typed and the form saved.
  const BoardResult Result =
      Run("FormOpen.efi C3A81F40-5D2E-4B77-9C14-6A0E523B7101\n{snap mismatch}\r"
          "{down}{down}{down}{down}{down}{down}{down}\r{snap name-box}abc\r{snap name-shown}{f10}y{esc}"
          "{wait \"SendForm\" 10s}",
          kWithProbe);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(ScreenText(State_.Path() / "mismatch"), HasSubstr("Question value mismatch with Option value!"));
  EXPECT_THAT(ScreenText(State_.Path() / "name-box"), HasSubstr("│Please type in your data│"));
  EXPECT_THAT(ScreenText(State_.Path() / "name-shown"), HasSubstr("   Probe name                 abc\n"));
  const std::string Serial = ReadHostFile(State_.Path() / "serial.log");
  // The name's 16 bytes at offset 0x18 ("abc" in UTF-16), the order's three at 0x28.
  EXPECT_THAT(Serial, HasSubstr("&OFFSET=0018&WIDTH=0010&VALUE=00000000000000000000006300620061"));
  EXPECT_THAT(Serial, HasSubstr("&OFFSET=0028&WIDTH=0003&VALUE=030201"));
}

TEST_F(FormpaneBoardTest, EditingKeyHelpShowsItsInputHintInTheRowTheHotKeysLeave)
{
  // From the buffer set's first row, each case opens its question, snaps and leaves it.
  struct Case {
    const char *Snap;
    const char *Keys;
    const char *Upper;
    const char *Lower;
  };
  const Case Cases[] = {
      {"edit-hex", "{down}{down}\r", "│                         0-9 a-f are valid inputs                             │",
       "│                         <Enter>=Complete Entry    Esc=Exit Entry             │"},
      {"edit-decimal", "{down}\r", "│                         0123456789 are valid inputs                          │",
       "│                         <Enter>=Complete Entry    Esc=Exit Entry             │"},
      {"edit-time", "{down}{down}{down}\r",
       "│                         0123456789 are valid inputs                          │",
       "│                         <Enter>=Complete Entry    Esc=Exit Entry             │"},
      {"edit-order", "{down}{down}\r",
       "│ + =Move Selection Up                              - =Move Selection Down     │",
       "│ ↑↓=Move Highlight       <Enter>=Complete Entry    Esc=Exit Entry             │"},
  };
  std::string Keys = "FormOpen.efi C3A81F40-5D2E-4B77-9C14-6A0E523B7101\n\r";
  for (const Case &Each : Cases) {
    Keys += std::string(Each.Keys) + "{snap " + Each.Snap + "}{esc}";
  }
  const BoardResult Result = Run(Keys + "{snap edit-left}{esc}{wait \"Changes have not saved\" 5s}n", kWithProbe);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  for (const Case &Each : Cases) {
    const auto Screen = ReadScreenDump(State_.Path() / Each.Snap);
    ASSERT_TRUE(Screen.has_value()) << Each.Snap;
    EXPECT_EQ(Screen->Line(21), Each.Upper) << Each.Snap;
    EXPECT_EQ(Screen->Line(22), Each.Lower) << Each.Snap;
  }
  // Back on the form the hot keys are shown again.
  const auto Browsing = ReadScreenDump(State_.Path() / "edit-left");
  ASSERT_TRUE(Browsing.has_value());
  EXPECT_EQ(Browsing->Line(21), "│                         F9=Reset to Defaults      F10=Save                   │");
}

} // namespace
} // namespace Host::Test
