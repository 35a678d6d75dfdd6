// The way into setup and its front page as a user meets them: hostboard --setup, the
// shell's reset -fwui, F2 or Esc during the Timeout countdown, and nothing bootable start
// Vestibule before the boot options; its banner shows the SMBIOS table that dmidecode
// reads from the same file; the language one-of writes PlatformLang; Continue boots on,
// Reset restarts; a database with the test-key token set shows the warning.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ImageFolderVolume.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kGlobalGuid[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
// From the top of the front page: Reset is above it, Continue above Reset.
constexpr char kContinue[] = "{up}{up}\n";
constexpr char kShellExit[] = "{wait \"Shell>\" 10s}exit\n";

std::string Bytes(std::initializer_list<int> Values)
{
  std::string Out;
  for (int Value : Values) {
    Out.push_back(char(Value));
  }
  return Out;
}

std::filesystem::path Fixture(const std::string &Name)
{
  return std::filesystem::path(SMBIOS_FIXTURES) / (Name + ".bin");
}

// An active EFI_LOAD_OPTION for a file of the board's firmware volume (MemMap()/FvFile()).
std::string FvFileOption(const std::string &ImageName, const std::u16string &Description)
{
  std::string Path = Bytes({0x01, 0x03, 24, 0, 0x0B, 0, 0, 0}) + std::string(16, '\0');
  const EFI_GUID File = FileGuidOf(ImageName);
  Path += Bytes({0x04, 0x06, 20, 0}) + std::string(reinterpret_cast<const char *>(&File), sizeof(File));
  Path += Bytes({0x7F, 0xFF, 4, 0});
  std::string Option = Bytes({1, 0, 0, 0, int(Path.size() & 0xFF), int(Path.size() >> 8)});
  Option += std::string(reinterpret_cast<const char *>(Description.c_str()), (Description.size() + 1) * 2);
  return Option + Path;
}

class SetupBoardTest : public ::testing::Test {
protected:
  // Boots the board's boot selection with Options and the key script; the screen is
  // dumped, and each {snap NAME} lands beside it.
  BoardResult Boot(const std::string &Keys, std::vector<std::string> Options = {"--setup"})
  {
    const auto KeyFile = State_.Path() / "keys";
    std::ofstream(KeyFile, std::ios::binary) << Keys;
    for (const std::string &Flag : {std::string("--manual-clock"), std::string("--keys"), KeyFile.string(),
                                    std::string("--screen-dump"), (State_.Path() / "screen").string()}) {
      Options.push_back(Flag);
    }
    std::filesystem::remove(State_.Path() / "serial.log");
    return RunBoardProgram(State_.Path(), Options);
  }

  ScreenDump Snap(const std::string &Name)
  {
    std::optional<ScreenDump> Dump = ReadScreenDump(State_.Path() / Name);
    EXPECT_TRUE(Dump.has_value()) << "no snap " << Name;
    return Dump.value_or(ScreenDump{});
  }
  bool HasSnap(const std::string &Name) const { return std::filesystem::exists(State_.Path() / Name); }
  std::string SerialLog() const { return ReadHostFile(State_.Path() / "serial.log"); }

  // A variable as its efivarfs file of the board's export: attributes, then the data;
  // empty when absent.
  std::string Exported(const std::string &Name, const std::string &Guid = kGlobalGuid)
  {
    const auto Folder = State_.Path() / "export";
    std::filesystem::remove_all(Folder);
    const BoardResult Export = RunBoardProgram(State_.Path(), {"--export-variables", Folder.string()});
    EXPECT_EQ(Export.ExitCode, 0) << Export.Stderr;
    return ReadHostFile(Folder / (Name + "-" + Guid));
  }

  // Stores the efivarfs files Files (name, attributes and data) before the next boot.
  void Import(const std::vector<std::pair<std::string, std::string>> &Files)
  {
    const auto Folder = State_.Path() / "import";
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    for (const auto &[Name, Content] : Files) {
      std::ofstream(Folder / (Name + "-" + kGlobalGuid), std::ios::binary) << Content;
    }
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--import-variables", Folder.string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  }

  TempDir State_;
};

// ---- The banner ----

// The banner's rows: blue on grey across the screen, no box, the table's texts.
void ExpectBanner(const ScreenDump &Screen)
{
  ASSERT_EQ(Screen.Rows, 25u);
  for (unsigned Row = 0; Row <= 5; Row++) {
    for (unsigned Column = 0; Column < Screen.Columns; Column++) {
      ASSERT_EQ(Screen.Attributes[Row][Column], 0x71u) << "row " << Row << " column " << Column;
    }
    EXPECT_THAT(Screen.Text[Row], Not(HasSubstr("\u2500"))) << Row;
    EXPECT_THAT(Screen.Text[Row], Not(HasSubstr("\u2502"))) << Row;
  }
  EXPECT_EQ(Screen.Line(0), "");
  EXPECT_EQ(Screen.Line(1), " Hostboard Z1");
  EXPECT_THAT(Screen.Line(2), ::testing::MatchesRegex(" Cortex-A72 r0p3 +2\\.40 GHz"));
  EXPECT_THAT(Screen.Line(3), ::testing::MatchesRegex(" ZENTRIX_EFI +6144 MB RAM"));
  EXPECT_EQ(Screen.Line(4), "");
  EXPECT_EQ(Screen.Line(5), "");
}

TEST_F(SetupBoardTest, BannerShowsTheSmbiosTableAndOddRecordsChangeNothing)
{
  for (const char *Name : {"front-page", "front-page-odd"}) {
    SCOPED_TRACE(Name);
    const BoardResult Result =
        Boot(std::string("{snap front}") + kContinue + kShellExit, {"--setup", "--smbios", Fixture(Name).string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    ExpectBanner(Snap("front"));
  }
}

TEST_F(SetupBoardTest, DmidecodeReadsTheBannersTableAlike)
{
  const std::string Dump = Fixture("front-page").string();
  HostResult Run = RunHost("dmidecode --from-dump " + Dump + " -s system-product-name", HostErrors::Dropped);
  ASSERT_EQ(Run.Code, 0) << "dmidecode is needed";
  EXPECT_EQ(Run.Output, "Hostboard Z1\n");
  Run = RunHost("dmidecode --from-dump " + Dump + " -s processor-version", HostErrors::Dropped);
  EXPECT_EQ(Run.Output, "Cortex-A72 r0p3\n");
  Run = RunHost("dmidecode --from-dump " + Dump + " -s processor-frequency", HostErrors::Dropped);
  EXPECT_EQ(Run.Output, "2400 MHz\n");
  Run = RunHost("dmidecode --from-dump " + Dump + " -t 19", HostErrors::Dropped);
  ASSERT_EQ(Run.Code, 0);
  unsigned long long TotalMb = 0;
  const std::regex Range("Range Size: ([0-9]+) (kB|MB|GB)");
  for (auto It = std::sregex_iterator(Run.Output.begin(), Run.Output.end(), Range); It != std::sregex_iterator();
       ++It) {
    const unsigned long long Size = std::stoull((*It)[1].str());
    const std::string Unit = (*It)[2].str();
    TotalMb += Unit == "GB" ? Size * 1024 : Unit == "MB" ? Size : Size / 1024;
  }
  EXPECT_EQ(TotalMb, 6144u) << Run.Output;
}

// ---- Ways into setup ----

TEST_F(SetupBoardTest, SetupAtEveryBootComesBeforeTheBootOrderAndContinueBootsOn)
{
  const BoardResult Result = Boot(std::string("{snap front}") + kContinue + kShellExit);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const ScreenDump Front = Snap("front");
  EXPECT_THAT(Front.JoinedText(), HasSubstr("Select Language"));
  EXPECT_THAT(Front.JoinedText(), HasSubstr("Continue"));
  EXPECT_THAT(ScreenText(State_.Path() / "screen"), HasSubstr("UEFI Interactive Shell"));
  // The request the board made for setup was taken.
  EXPECT_EQ(Exported("OsIndications"), Bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SetupBoardTest, ContinueBootsTheFirstOptionOfBootOrder)
{
  const std::string Attributes = Bytes({7, 0, 0, 0});
  Import({{"Boot0001", Attributes + FvFileOption("BootProbe.efi", u"Probe")},
          {"Boot0002", Attributes + FvFileOption("Shell.efi", u"Second")},
          {"BootOrder", Attributes + Bytes({1, 0, 2, 0})}});
  const BoardResult Result = Boot(std::string("{snap front}") + kContinue);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Snap("front").JoinedText(), HasSubstr("Select Language"));
  const std::string Screen = ScreenText(State_.Path() / "screen");
  EXPECT_THAT(Screen, HasSubstr("BootCurrent 0001"));
  EXPECT_THAT(Screen, Not(HasSubstr("UEFI Interactive Shell")));
}

TEST_F(SetupBoardTest, ResetFwuiFromTheShellStartsSetupOnceAtTheNextBoot)
{
  // Fresh board: the shell boots; reset -fwui; setup; Continue; the shell again.
  const BoardResult Result =
      Boot(std::string(kShellExit).replace(std::string(kShellExit).find("exit"), 4, "reset -fwui") + "{snap front}" +
               kContinue + kShellExit,
           {});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Snap("front").JoinedText(), HasSubstr("Select Language"));
  EXPECT_EQ(Exported("OsIndications"), Bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Without the request the next boot goes straight to the shell.
  std::filesystem::remove(State_.Path() / "front");
  ASSERT_EQ(Boot(std::string("{snap next}") + kShellExit, {}).ExitCode, 0);
  EXPECT_THAT(Snap("next").JoinedText(), Not(HasSubstr("Select Language")));
}

TEST_F(SetupBoardTest, F2OrEscDuringTheTimeoutStartSetupAnotherKeyBootsOn)
{
  struct Case {
    const char *Key;
    bool Setup;
  };
  const Case Cases[] = {{"{f2}", true}, {"{esc}", true}, {"x", false}};
  Import({{"Timeout", Bytes({7, 0, 0, 0, 3, 0})}});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Key);
    std::filesystem::remove(State_.Path() / "front");
    const std::string Keys = std::string(C.Key) + (C.Setup ? std::string("{snap front}") + kContinue : "") + kShellExit;
    const BoardResult Result = Boot(Keys, {});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_EQ(HasSnap("front"), C.Setup);
    if (C.Setup) {
      EXPECT_THAT(Snap("front").JoinedText(), HasSubstr("Select Language"));
    }
    EXPECT_THAT(ScreenText(State_.Path() / "screen"), HasSubstr("UEFI Interactive Shell"));
  }
}

TEST_F(SetupBoardTest, SetupRunsAloneAndClearsTheLogo)
{
  const BoardResult Result =
      Boot(std::string("{snap front}") + kContinue, {"--boot", "Vestibule.efi", "--driver", "LogoProbe.efi"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Snap("front").JoinedText(), HasSubstr("Select Language"));
  EXPECT_THAT(SerialLog(), HasSubstr("LogoProbe: installed - Success\r\nLogoProbe: SetBootLogo NULL 0 0 0 0\r\n"));
  EXPECT_THAT(ScreenText(State_.Path() / "screen"), Not(HasSubstr("UEFI Interactive Shell")));
}

// ---- The front page's entries ----

TEST_F(SetupBoardTest, PagesOfTheFrontPageClassAreListedInDatabaseOrder)
{
  ASSERT_EQ(Boot(std::string("{snap front}") + kContinue + kShellExit).ExitCode, 0);
  const std::string Text = Snap("front").JoinedText();
  const size_t Language = Text.find("Select Language");
  const size_t Devices = Text.find("Device Manager");
  const size_t Boot = Text.find("Boot Manager");
  const size_t Continue = Text.find("Continue");
  const size_t Reset = Text.find("Reset\n");
  ASSERT_NE(Devices, std::string::npos) << Text;
  ASSERT_NE(Boot, std::string::npos) << Text;
  EXPECT_LT(Language, Devices);
  EXPECT_LT(Devices, Boot);
  EXPECT_LT(Boot, Continue);
  EXPECT_LT(Continue, Reset);
  EXPECT_THAT(Text, Not(HasSubstr("Front Page\n")));
}

TEST_F(SetupBoardTest, ResetRestartsTheBoardIntoSetupAgain)
{
  // A first boot gives the board its shell option. Reset is the last entry, one up from
  // the top.
  ASSERT_EQ(Boot(kShellExit, {}).ExitCode, 0);
  const BoardResult Result = Boot(std::string("{snap first}{up}\n{snap second}") + kContinue + kShellExit);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Snap("first").JoinedText(), HasSubstr("Select Language"));
  EXPECT_THAT(Snap("second").JoinedText(), HasSubstr("Select Language"));
  EXPECT_THAT(ScreenText(State_.Path() / "screen"), HasSubstr("UEFI Interactive Shell"));
}

// ---- The language ----

TEST_F(SetupBoardTest, LanguagesOfThePlatformAreOfferedAndFrenchIsWrittenAndShown)
{
  const BoardResult Result =
      Boot(std::string("{snap front}\n{snap choices}{down}\n{snap french}") + kContinue + kShellExit);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Choices = Snap("choices").JoinedText();
  EXPECT_THAT(Choices, HasSubstr("English"));
  EXPECT_THAT(Choices, HasSubstr("Fran\u00E7ais"));
  EXPECT_EQ(Exported("PlatformLang"), Bytes({7, 0, 0, 0}) + std::string("fr-FR", 6));
  const std::string French = Snap("french").JoinedText();
  EXPECT_THAT(French, HasSubstr("Choisir la Langue"));
  EXPECT_THAT(French, HasSubstr("Continuer"));
  EXPECT_THAT(French, HasSubstr("<Fran\u00E7ais>"));
}

TEST_F(SetupBoardTest, RefusedLanguageWriteKeepsTheOldLanguageShown)
{
  // The PlatformLang write is found as the first SetVariable call, on a fresh board each
  // time, whose failure leaves the language as it was while the front page goes on.
  const std::string Keys = std::string("{snap front}\n{down}\n{snap after}") + kContinue + kShellExit;
  bool Found = false;
  for (unsigned Nth = 1; Nth <= 40 && !Found; Nth++) {
    for (const auto &Entry : std::filesystem::directory_iterator(State_.Path())) {
      std::filesystem::remove_all(Entry.path());
    }
    const BoardResult Result =
        Boot(Keys, {"--setup", "--fail", "SetVariable:" + std::to_string(Nth) + ":EFI_DEVICE_ERROR"});
    if (Result.ExitCode != 0 || !HasSnap("after")) {
      continue;
    }
    const std::string After = Snap("after").JoinedText();
    if (After.find("Select Language") == std::string::npos ||
        Exported("PlatformLang").find("fr-FR") != std::string::npos) {
      continue;
    }
    Found = true;
    SCOPED_TRACE(Nth);
    EXPECT_THAT(After, HasSubstr("Continue\n"));
    EXPECT_THAT(After, Not(HasSubstr("Choisir la Langue")));
    EXPECT_EQ(Exported("PlatformLang"), Bytes({7, 0, 0, 0}) + std::string("en-US", 6));
  }
  EXPECT_TRUE(Found);
}

// ---- The reset reminder ----

TEST_F(SetupBoardTest, SavedResetQuestionBringsTheReminderAndEnterRestartsWithTheNewValue)
{
  // Device Manager, Leafmount's form, ACPI chosen and saved, back to the front page,
  // Continue (three up from Device Manager: the language, Reset, Continue); the reminder,
  // another key, Enter; after the restart the form again.
  const std::string Keys = "{snap front}{down}\n{snap devices}\n\n{down}\n{f10}y{esc}{esc}{up}{up}{up}\n"
                           "{snap reminder}x{snap again}\n"
                           "{snap restarted}{down}\n\n{snap form}{esc}{esc}{up}{up}{up}\n";
  const BoardResult Result = Boot(Keys, {"--boot", "Vestibule.efi"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Snap("devices").JoinedText(), HasSubstr("O/S Hardware Description Selection"));
  for (const char *Name : {"reminder", "again"}) {
    SCOPED_TRACE(Name);
    const ScreenDump Reminder = Snap(Name);
    const std::string Text = Reminder.JoinedText();
    const size_t Line = Text.find("Configuration changed. Reset to apply it Now.");
    ASSERT_NE(Line, std::string::npos) << Text;
    EXPECT_THAT(Text, HasSubstr("Press ENTER to reset"));
    // The box's cells are light grey on blue.
    bool BoxSeen = false;
    for (unsigned Row = 0; Row < Reminder.Rows; Row++) {
      const size_t At = Reminder.Text[Row].find("Configuration changed.");
      if (At == std::string::npos) {
        continue;
      }
      BoxSeen = true;
      EXPECT_EQ(Reminder.Attributes[Row][20], 0x17u);
      EXPECT_EQ(Reminder.Attributes[Row - 1][20], 0x17u);
    }
    EXPECT_TRUE(BoxSeen);
  }
  EXPECT_THAT(Snap("restarted").JoinedText(), HasSubstr("Select Language"));
  EXPECT_THAT(Snap("form").JoinedText(), HasSubstr("<ACPI>"));
  EXPECT_EQ(Exported("DtAcpiPref", "2b7a240d-d5ad-4fd6-be1c-dfa4415f5526"), Bytes({3, 0, 0, 0, 1, 0, 0, 0}));
}

// ---- The test key ----

TEST_F(SetupBoardTest, TestKeyWarningReplacesLineFiveLeftOnly)
{
  // The board's image folder with the configuration database that has the token set.
  const auto Folder = State_.Path() / "images";
  std::filesystem::create_directories(Folder);
  for (const auto &Entry : std::filesystem::directory_iterator(BoardProcess::ImageDir())) {
    if (Entry.path().filename() != "Knobstore.pcd") {
      std::filesystem::create_symlink(Entry.path(), Folder / Entry.path().filename());
    }
  }
  std::filesystem::copy_file(TEST_KEY_DATABASE, Folder / "Knobstore.pcd");
  const BoardResult Result = Boot(std::string("{snap front}") + kContinue + kShellExit,
                                  {"--setup", "--images", Folder.string(), "--smbios", Fixture("front-page").string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const ScreenDump Front = Snap("front");
  EXPECT_EQ(Front.Line(5), " WARNING: Test key detected.");
  EXPECT_EQ(Front.Line(4), "");
  EXPECT_EQ(Front.Line(1), " Hostboard Z1");
  EXPECT_THAT(Front.Line(3), ::testing::MatchesRegex(" ZENTRIX_EFI +6144 MB RAM"));
}

TEST_F(SetupBoardTest, SetupWithoutTheConfigurationDatabaseComesUpOrBootsOnWithoutAnAssertion)
{
  // With the display engine alone the front page is shown without the warning; with no
  // driver at all the browser cannot draw it and the board boots on.
  struct Case {
    const char *Name;
    std::vector<std::string> Options;
    bool FrontPage;
  };
  const Case Cases[] = {
      {"display engine only",
       {"--setup", "--no-drivers", "--driver", "Formpane.efi", "--smbios", Fixture("front-page").string()},
       true},
      {"no drivers", {"--setup", "--no-drivers"}, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove(State_.Path() / "front");
    const std::string Keys = C.FrontPage ? std::string("{wait \"Continue\" 10s}{snap front}") + kContinue + kShellExit
                                         : std::string(kShellExit);
    const BoardResult Result = Boot(Keys, C.Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_THAT(SerialLog(), Not(HasSubstr("ASSERT"))) << SerialLog();
    EXPECT_THAT(ScreenText(State_.Path() / "screen"), HasSubstr("UEFI Interactive Shell"));
    EXPECT_EQ(HasSnap("front"), C.FrontPage);
    if (C.FrontPage) {
      const ScreenDump Front = Snap("front");
      EXPECT_EQ(Front.Line(1), " Hostboard Z1");
      EXPECT_EQ(Front.Line(5), "");
      EXPECT_THAT(Front.JoinedText(), HasSubstr("Select Language"));
    }
  }
}

} // namespace
} // namespace Host::Test
