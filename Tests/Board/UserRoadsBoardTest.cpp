// A firmware engineer's roads through several commands and pages, across board
// restarts: boot options made at the prompt, booted, reordered in setup and read by
// efibootmgr after each restart; variables saved, deleted and loaded back with dmpstore;
// a script's redirected files and last errors around a reset; the flash and the EEPROM
// written at the prompt and read back after a restart, also through flashrom; the
// hardware description chosen in setup, handed over at the next boot (iasl, fdtget).
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The shell's start-up countdown skipped, then the prompt of fs0:.
const std::string kIntoShell = "{esc}{wait \"Shell>\" 20s}fs0:\n";

std::string Repeat(const char *Key, unsigned Count)
{
  std::string Keys;
  for (unsigned Step = 0; Step < Count; Step++) {
    Keys += Key;
  }
  return Keys;
}

// UCS-2 text as a file written through > holds it: the byte-order mark, then each
// character in two bytes.
std::string Ucs2File(const std::string &Text)
{
  std::string Bytes = "\xFF\xFE";
  for (const char Char : Text) {
    Bytes += Char;
    Bytes += '\0';
  }
  return Bytes;
}

class UserRoadsBoardTest : public ::testing::Test {
protected:
  UserRoadsBoardTest() { fs::create_directories(Fs()); }

  fs::path State() const { return State_.Path(); }
  fs::path Fs() const { return State_.Path() / "fs0"; }
  fs::path ScreenFile() const { return State_.Path() / "screen.txt"; }
  fs::path Folder() const { return State_.Path() / "efivars"; }

  // Boots the board as it starts for a user (the boot selection) with the keys typed on
  // the manual clock; the terminal's text without escapes.
  std::string Boot(const std::string &Keys, std::vector<std::string> Options = {}, int ExitCode = 0)
  {
    Options.insert(Options.end(), {"--screen-dump", ScreenFile().string()});
    const BoardResult Result = RunBoardWithKeys(State(), Keys, Options);
    EXPECT_EQ(Result.ExitCode, ExitCode) << Result.Stderr << PlainText(Result.Stdout);
    return PlainText(Result.Stdout);
  }
  // Boots the shell alone and types the lines at the prompt of fs0:, then leaves it.
  std::string Shell(const std::vector<std::string> &Lines, const std::vector<std::string> &Options = {})
  {
    const BoardResult Result = TypeAtShell(State(), Literally(Lines), Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr << PlainText(Result.Stdout);
    return PlainText(Result.Stdout);
  }
  // A {snap NAME} grid of the last boot, as text.
  std::string Snapshot(const char *Name) const { return ScreenText(State() / Name); }

  // The board's non-volatile variables as efivarfs files (attributes, then data), by name.
  std::map<std::string, std::string> Variables()
  {
    fs::remove_all(Folder());
    const BoardResult Result = RunBoardProgram(State(), {"--export-variables", Folder().string()});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    std::map<std::string, std::string> Files;
    for (const auto &Entry : fs::directory_iterator(Folder())) {
      Files[Entry.path().filename().string()] = ReadHostFile(Entry.path());
    }
    return Files;
  }
  std::string Efibootmgr()
  {
    Variables();
    return HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ efibootmgr -v");
  }

  TempDir State_;
};

TEST_F(UserRoadsBoardTest, BootOptionsMadeAtThePromptBootAndTheOrderSetupSavesHoldsAcrossRestarts)
{
  ASSERT_TRUE(fs::exists("/usr/bin/efibootmgr"))
      << "efibootmgr is missing: install the Debian packages of .ci/packages";
  fs::copy_file(BoardProcess::ImageDir() / "BootProbe.efi", Fs() / "app.efi");
  fs::copy_file(BoardProcess::ImageDir() / "Hello.efi", Fs() / "hello.efi");

  // The first boot makes the shell's option and boots it; two options are added, the
  // second moved to the front and the first removed again.
  const std::string Typed = Boot(kIntoShell + Literally("bcfg boot add 1 fs0:\\hello.efi \"Hello App\"\n"
                                                        "bcfg boot add 2 fs0:\\app.efi \"Probe App\"\n"
                                                        "bcfg boot mv 2 0\n"
                                                        "bcfg boot rm 2\n"
                                                        "exit\n"));
  EXPECT_THAT(Typed, HasSubstr("bcfg: Add Boot0001 as 1\n"));
  EXPECT_THAT(Typed, HasSubstr("bcfg: Add Boot0002 as 2\n"));
  std::string Listing = Efibootmgr();
  EXPECT_THAT(Listing, HasSubstr("BootOrder: 0002,0000\n"));
  EXPECT_THAT(Listing, HasSubstr("Boot0002* Probe App\tPciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)/HD(1,GPT,"));
  EXPECT_THAT(Listing, HasSubstr(")/File(\\app.efi)\n"));
  EXPECT_THAT(Listing, Not(HasSubstr("Boot0001")));

  // Restarted, the board boots the option at the front.
  EXPECT_THAT(Boot(""), HasSubstr("BootCurrent 0002\n"));

  // Setup lists it first on the boot manager and on the order page, where the shell's
  // option moves up; F10 saves the order and Continue boots the shell, now first.
  // Each page change waits for the firmware to ask for a key (a snapshot), so that no
  // key is typed into a page that is not there yet.
  const std::string IntoOrder = "{down}\n{snap bmm}\n{snap boot-options}" + Repeat("{down}", 3) +
                                "\n{snap order}\n{snap popup}{down}+{snap moved}\n{snap edited}";
  Boot("{snap front}" + Repeat("{down}", 2) + "\n{snap boot-manager}{esc}{snap front-again}" + IntoOrder +
           "{f10}{snap ask}y{snap saved}{esc}{snap boot-options-again}{esc}{snap bmm-again}{esc}{snap front-last}"
           "{down}\n{wait \"Shell>\" 20s}exit\n",
       {"--setup"});
  EXPECT_THAT(Snapshot("boot-manager"), HasSubstr("   Probe App  "));
  EXPECT_LT(Snapshot("boot-manager").find("Probe App"), Snapshot("boot-manager").find("UEFI Shell"));
  EXPECT_THAT(Snapshot("order"), HasSubstr("Change the order           <Probe App>"));
  EXPECT_THAT(Snapshot("order"), HasSubstr("                           <UEFI Shell>"));
  EXPECT_THAT(Snapshot("edited"), HasSubstr("Change the order           <UEFI Shell>"));
  EXPECT_THAT(Snapshot("ask"), HasSubstr("Save configuration changes?"));
  EXPECT_THAT(Snapshot("saved"), HasSubstr("Change the order           <UEFI Shell>"));
  EXPECT_THAT(Snapshot("saved"), Not(HasSubstr("Configuration changed")));

  // The saved order after a restart: efibootmgr and the boot manager page agree.
  Listing = Efibootmgr();
  EXPECT_TRUE(Listing.starts_with("BootOrder: 0000,0002")) << Listing;
  EXPECT_THAT(Listing, HasSubstr("Boot0002* Probe App\t"));
  Boot("{snap front}" + Repeat("{down}", 2) + "\n{snap boot-manager}{esc}{snap front-again}" + Repeat("{down}", 2) +
           "\n{wait \"Shell>\" 20s}exit\n",
       {"--setup"});
  EXPECT_LT(Snapshot("boot-manager").find("UEFI Shell"), Snapshot("boot-manager").find("Probe App"));
}

TEST_F(UserRoadsBoardTest, VariablesSavedDeletedAndLoadedBackWithDmpstoreAreAllThereAfterARestart)
{
  fs::copy_file(BoardProcess::ImageDir() / "Hello.efi", Fs() / "hello.efi");
  const std::string Guid = "11111111-2222-3333-4444-555555555555";
  Shell({"setvar Kept -guid " + Guid + " -nv -bs -rt =L\"hello\" =0x12345678",
         "setvar Plain -guid " + Guid + " -nv -bs =aabbcc", "bcfg boot add 0 fs0:\\hello.efi \"Hello App\""});
  const std::map<std::string, std::string> Before = Variables();
  ASSERT_EQ(Before.count("Kept-" + Guid), 1u);
  EXPECT_EQ(Before.at("Kept-" + Guid), std::string("\x07\0\0\0h\0e\0l\0l\0o\0\x78\x56\x34\x12", 18));
  EXPECT_EQ(Before.at("Plain-" + Guid), std::string("\x03\0\0\0\xAA\xBB\xCC", 7));

  const std::vector<std::string> Lines = {"dmpstore -all -s fs0:\\all.bin",
                                          "dmpstore -d Boot0000",
                                          "dmpstore -d -guid " + Guid,
                                          "dmpstore -d BootOrder",
                                          "dmpstore -guid " + Guid,
                                          "dmpstore -all -l fs0:\\all.bin",
                                          "echo %lasterror%"};
  const std::vector<std::string> Outputs = OutputsOfLines(Shell(Lines), Lines);
  ASSERT_EQ(Outputs.size(), Lines.size());
  EXPECT_THAT(Outputs[0], HasSubstr("Variable NV+RT+BS '" + Guid + ":Kept' DataSize = 0x0E\n"));
  EXPECT_THAT(Outputs[1], HasSubstr("Delete variable '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:Boot0000': Success\n"));
  EXPECT_THAT(Outputs[2], HasSubstr("Delete variable '" + Guid + ":Plain': Success\n"));
  EXPECT_EQ(Outputs[4], "dmpstore: No matching variables found. Guid " + Guid + "\n");
  EXPECT_THAT(Outputs[5], HasSubstr("Variable NV+BS '" + Guid + ":Plain' DataSize = 0x03\n"));
  EXPECT_EQ(Outputs[6], "0x0\n");

  // After the restart every non-volatile variable is back, attributes and bytes.
  const std::map<std::string, std::string> After = Variables();
  for (const auto &[Name, Bytes] : Before) {
    ASSERT_EQ(After.count(Name), 1u) << Name << " is lost";
    EXPECT_EQ(After.at(Name), Bytes) << Name;
  }
  EXPECT_EQ(After.size(), Before.size());
  const std::string Listing = HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ efibootmgr -v");
  EXPECT_THAT(Listing, HasSubstr("BootOrder: 0000\n"));
  EXPECT_THAT(Listing, HasSubstr("Boot0000* Hello App\t"));
}

TEST_F(UserRoadsBoardTest, AScriptsRedirectedFilesAndLastErrorsAreKeptAcrossAReset)
{
  WriteHostFile(Fs() / "road.nsh", "echo -off\r\n"
                                   "echo first > out.txt\r\n"
                                   "echo second >> out.txt\r\n"
                                   "echo ascii >a asc.txt\r\n"
                                   "echo more >>a asc.txt\r\n"
                                   "ls missing.txt 2> err.txt\r\n"
                                   "echo \"ls %lasterror%\" >> out.txt\r\n"
                                   "type missing.txt\r\n"
                                   "echo \"type %lasterror%\" >> out.txt\r\n"
                                   "cd missing\r\n"
                                   "echo \"cd %lasterror%\" >>a asc.txt\r\n"
                                   "if %lasterror% == 0xE then\r\n"
                                   "  echo \"told\" >>a asc.txt\r\n"
                                   "endif\r\n"
                                   "set -v gone yes\r\n"
                                   "set kept yes\r\n"
                                   "exit /b 5\r\n"
                                   "echo \"after exit\" >> out.txt\r\n");
  const std::string Keys = Literally("fs0:\nroad.nsh\necho %lasterror%\nreset\n") + "{wait \"Shell>\" 20s}" +
                           Literally("fs0:\ntype out.txt\necho [%gone%] [%kept%] %lasterror%\nexit\n");
  const BoardResult Result = BootShellWithKeys(State(), Keys);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = PlainText(Result.Stdout);
  EXPECT_THAT(Text, HasSubstr("FS0:\\> echo %lasterror%\n0x5\nFS0:\\> reset\n"));
  EXPECT_THAT(Text, HasSubstr("FS0:\\> type out.txt\nfirst\nsecond\nls 0xE\ntype 0xE\n"));
  EXPECT_THAT(Text, HasSubstr("FS0:\\> echo [%gone%] [%kept%] %lasterror%\n[] [yes] 0x0\n"));

  EXPECT_EQ(ReadHostFile(Fs() / "out.txt"), Ucs2File("first\r\nsecond\r\nls 0xE\r\ntype 0xE\r\n"));
  EXPECT_EQ(ReadHostFile(Fs() / "asc.txt"), "ascii\r\nmore\r\ncd 0xE\r\ntold\r\n");
  // The commands' errors go to the console, so the error file holds only its mark.
  EXPECT_EQ(ReadHostFile(Fs() / "err.txt"), "\xFF\xFE");
}

TEST_F(UserRoadsBoardTest, AnImageFupdateWritesAndEepromBytesAreReadBackAfterARestart)
{
  ASSERT_TRUE(fs::exists("/usr/sbin/flashrom")) << "flashrom is missing: install the Debian packages of .ci/packages";
  // A board firmware image: magic, size, the 32-bit word sum taken with its field as 0.
  std::string Image(12, '\0');
  Image += Pattern(70000, 9);
  Image.resize((Image.size() + 3) / 4 * 4, '\x5A');
  auto Put = [&Image](size_t At, uint32_t Value) {
    for (unsigned Byte = 0; Byte < 4; Byte++) {
      Image[At + Byte] = char((Value >> (8 * Byte)) & 0xFF);
    }
  };
  Put(0, 0xB105B002);
  Put(4, uint32_t(Image.size()));
  uint32_t Sum = 0;
  for (size_t At = 0; At < Image.size(); At += 4) {
    Sum += uint32_t(uint8_t(Image[At])) | uint32_t(uint8_t(Image[At + 1])) << 8 |
           uint32_t(uint8_t(Image[At + 2])) << 16 | uint32_t(uint8_t(Image[At + 3])) << 24;
  }
  Put(8, Sum);
  WriteHostFile(Fs() / "fw.img", Image);

  const std::vector<std::string> First = {"fupdate fw.img", "eeprom write 0x57 0x0 0x10 0x4 -d 0x5a",
                                          "echo %lasterror%"};
  const std::vector<std::string> Done = OutputsOfLines(Shell(First), First);
  ASSERT_EQ(Done.size(), First.size());
  EXPECT_EQ(Done[0], "fupdate: Update " + std::to_string(Image.size()) + " bytes at offset 0x0 succeeded!\n");
  EXPECT_EQ(Done[1], "Transfered:\n0x5a 0x5a 0x5a 0x5a \n");
  EXPECT_EQ(Done[2], "0x0\n");

  const std::string Length = std::to_string(Image.size());
  const std::vector<std::string> Second = {"sf probe", "sf readfile back.bin 0 " + Length,
                                           "eeprom read 0x57 0x0 0xe 0x8"};
  const std::vector<std::string> Read = OutputsOfLines(Shell(Second), Second);
  ASSERT_EQ(Read.size(), Second.size());
  EXPECT_EQ(Read[1], "");
  EXPECT_EQ(Read[2], "Transfered:\n0xff 0xff 0x5a 0x5a 0x5a 0x5a 0xff 0xff \n\n");
  EXPECT_EQ(ReadHostFile(Fs() / "back.bin"), Image);

  const std::string Flash = ReadHostFile(State() / "spi-flash.bin");
  ASSERT_EQ(Flash.size(), 16u * 1024 * 1024);
  EXPECT_EQ(Flash.substr(0, Image.size()), Image);
  EXPECT_EQ(Flash.substr(Image.size(), 4096), std::string(4096, '\xFF'));
  const std::string Eeprom = ReadHostFile(State() / "eeprom-0-57.bin");
  ASSERT_EQ(Eeprom.size(), 256u);
  EXPECT_EQ(Eeprom.substr(0xE, 8), "\xFF\xFF\x5A\x5A\x5A\x5A\xFF\xFF");
  // flashrom's emulation of the chip reads the same bytes from the flash file.
  const fs::path Copy = State() / "flashrom.bin";
  const fs::path Chip = State() / "chip.bin";
  fs::copy_file(State() / "spi-flash.bin", Chip);
  const HostResult Flashrom =
      RunHost("/usr/sbin/flashrom -p dummy:emulate=W25Q128FV,image=" + Chip.string() + " -r " + Copy.string());
  ASSERT_EQ(Flashrom.Code, 0) << Flashrom.Output;
  EXPECT_EQ(ReadHostFile(Copy), Flash);
}

TEST_F(UserRoadsBoardTest, TheHardwareDescriptionChosenInSetupIsWhatTheNextBootsHandOver)
{
  for (const char *Tool : {"/usr/bin/iasl", "/usr/bin/fdtget"}) {
    ASSERT_TRUE(fs::exists(Tool)) << Tool << " is missing: install the Debian packages of .ci/packages";
  }
  fs::copy_file(BoardProcess::ImageDir() / "DtbProbe.efi", Fs() / "DtbProbe.efi");
  // Device Manager, the selection form, its one-of moved by Key and saved with F10.
  auto Choose = [this](const char *Key) {
    Boot("{snap front}{down}\n{snap devmgr}\n{snap form}\n{snap popup}" + std::string(Key) +
             "\n{snap chosen}{f10}{snap ask}y{snap saved}{esc}{snap devmgr-again}{esc}{snap front-again}",
         {"--boot", "Vestibule.efi"}, 3);
  };
  const std::vector<std::string> Probe = {"DtbProbe.efi", "acpiview -l", "acpiview -s DSDT -d"};

  // The first boot chooses the device tree; ACPI chosen in setup holds after a restart.
  Choose("{down}");
  EXPECT_THAT(Snapshot("popup"), HasSubstr("Device Tree"));
  EXPECT_THAT(Snapshot("saved"), HasSubstr("<ACPI>"));
  std::vector<std::string> Shown = OutputsOfLines(Shell(Probe), Probe);
  ASSERT_EQ(Shown.size(), Probe.size());
  EXPECT_THAT(Shown[0], HasSubstr("DTB table: none"));
  EXPECT_THAT(Shown[1], HasSubstr(". DSDT\n"));
  EXPECT_THAT(Shown[2], HasSubstr("DONE."));
  const HostResult Decompiled = RunHost("cd " + Quote(Fs()) + " && iasl -d DSDT0000.bin");
  EXPECT_EQ(Decompiled.Code, 0) << Decompiled.Output;
  EXPECT_THAT(ReadHostFile(Fs() / "DSDT0000.dsl"), HasSubstr("DefinitionBlock ("));

  // The device tree chosen again: the blob is handed over and the ACPI tables are gone.
  Choose("{up}");
  EXPECT_THAT(Snapshot("saved"), HasSubstr("<Device Tree>"));
  Shown = OutputsOfLines(Shell({"DtbProbe.efi", "acpiview -l"}), {"DtbProbe.efi", "acpiview -l"});
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_THAT(Shown[0],
              HasSubstr("DTB table: " + std::to_string(fs::file_size(BoardProcess::ImageDir() / "hostboard.dtb")) +
                        " bytes, written (Success)\n"));
  EXPECT_THAT(Shown[1], Not(HasSubstr("DSDT")));
  const HostResult Model = RunHost("fdtget " + Quote(Fs() / "dtb.bin") + " / model");
  EXPECT_EQ(Model.Code, 0);
  EXPECT_EQ(Model.Output, "Tessel hostboard\n");
}

} // namespace
} // namespace Host::Test
