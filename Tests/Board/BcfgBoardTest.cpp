// bcfg in the booted shell: boot options added, moved and given optional data and a hot
// key at the prompt, then read by Linux's efibootmgr and efibootdump from the board's
// exported variables; efibootmgr's edits imported and seen by the next dump; damaged
// options from another tool named and refused; driver options run at the next boot.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char *kGlobalGuidText = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

class BcfgBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    for (const char *Tool : {"/usr/bin/efibootmgr", "/usr/bin/efibootdump", "/usr/bin/python3"}) {
      ASSERT_TRUE(std::filesystem::exists(Tool)) << Tool << " is missing: install the Debian packages of .ci/packages";
    }
    std::filesystem::create_directories(Fs());
    std::filesystem::copy_file(BoardProcess::ImageDir() / "BootProbe.efi", Fs() / "app.efi");
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path Folder() const { return State_.Path() / "efivars"; }
  std::filesystem::path VariableFile(const std::string &Name) const { return Folder() / (Name + kGlobalGuidText); }

  // Types the lines at the prompt of fs0: and leaves the shell; the terminal's output
  // comes back without its escapes and carriage returns. The board boots its boot
  // selection unless Options say otherwise.
  std::string Type(const std::vector<std::string> &Lines, std::vector<std::string> Options = {})
  {
    std::string Keys = "{esc}{wait 100ms}fs0:\n";
    for (const std::string &Line : Lines) {
      Keys += Line + "\n";
    }
    Keys += "exit\n";
    const auto KeyFile = State_.Path() / "keys.txt";
    WriteHostFile(KeyFile, Keys);
    Options.insert(Options.begin(), {"--manual-clock", "--keys", KeyFile.string()});
    const BoardResult Result = RunBoardProgram(State_.Path(), Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return PlainText(Result.Stdout);
  }
  std::string TypeInShell(const std::vector<std::string> &Lines)
  {
    return Type(Lines, {"--boot", "Shell.efi", "--", "-nostartup"});
  }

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
  std::string Tool(const std::string &Command)
  {
    return HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ " + Command);
  }

  // The boot selection makes Boot0000 (the shell); bcfg adds App as Boot0001, gives it
  // optional data and a CTRL-B hot key, and moves it to the front.
  std::string AddAppOption()
  {
    return Type({"bcfg boot add 1 fs0:\\\\app.efi \"App\"", "bcfg boot -opt 1 ^\"abc^\"",
                 "bcfg boot -opt 1 0x40000200 0 0x42", "bcfg boot mv 1 0", "bcfg boot dump -v"});
  }

  TempDir State_;
};

TEST_F(BcfgBoardTest, OptionsEditedAtThePromptAreWhatEfibootmgrReads)
{
  const std::string Screen = AddAppOption();
  EXPECT_THAT(Screen, HasSubstr("Target = 0001.\nbcfg: Add Boot0001 as 1\n"));
  EXPECT_THAT(Screen, HasSubstr("Option: 00. Variable: Boot0001   \n  Desc    - App\n"));
  EXPECT_THAT(Screen, HasSubstr("/\\app.efi\n  Optional- Y\n  00000000: 61 00 62 00 63 00 00 00-"));
  EXPECT_THAT(Screen, HasSubstr("Option: 01. Variable: Boot0000   \n  Desc    - UEFI Shell\n"));
  std::smatch Shown;
  ASSERT_TRUE(std::regex_search(Screen, Shown, std::regex("DevPath - (PciRoot\\(0x0\\)[^\n]*)/\\\\app.efi\n")));
  const std::string Disk =
      std::regex_replace(Shown[1].str(), std::regex("Sata\\(0x0,0xffff,0x0\\)"), "Sata(0,65535,0)");

  Export();
  const std::string Listing = Tool("efibootmgr -v");
  EXPECT_THAT(Listing, HasSubstr("BootOrder: 0001,0000\n"));
  EXPECT_THAT(Listing, HasSubstr("Boot0001* App\t" + Disk + "/File(\\app.efi)a.b.c...\n"));
  EXPECT_THAT(Listing, HasSubstr("Boot0000* UEFI Shell\t"));
  EXPECT_THAT(Tool("efibootdump Boot0001"), HasSubstr("Boot0001: * App " + Disk + "/File(\\app.efi)a.b.c..."));
  EXPECT_THAT(Tool("efibootdump Boot0000"), HasSubstr("Boot0000: * UEFI Shell MemoryMapped("));

  // The hot key as Python packs it from the option's own bytes.
  const std::string Expected =
      HostOutput("python3 -c 'import struct,sys,zlib; b=open(sys.argv[1],\"rb\").read()[4:]; "
                 "print(struct.pack(\"<IIHHH\", 0x40000200, zlib.crc32(b), 1, 0, 0x42).hex())' " +
                 VariableFile("Boot0001").string());
  const std::string Key = ReadHostFile(VariableFile("Key0000"));
  ASSERT_EQ(Key.size(), 4U + 14U);
  std::string KeyHex;
  for (unsigned char Byte : Key.substr(4)) {
    char Pair[3];
    std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
    KeyHex += Pair;
  }
  EXPECT_EQ(KeyHex + "\n", Expected);
  EXPECT_EQ(Key.substr(0, 4), std::string("\x07\x00\x00\x00", 4)) << "non-volatile, boot and runtime access";
}

TEST_F(BcfgBoardTest, EfibootmgrEditsShowInTheNextDump)
{
  AddAppOption();
  Export();
  Tool("efibootmgr -o 0000,0001");
  Tool("efibootmgr -A -b 0001");
  Import();
  std::string Screen = TypeInShell({"bcfg boot dump", "bcfg boot mod 1 \"Renamed\""});
  EXPECT_THAT(Screen, HasSubstr("Option: 00. Variable: Boot0000   \n  Desc    - UEFI Shell\n"));
  EXPECT_THAT(Screen, HasSubstr("Option: 01. Variable: Boot0001   \n  Desc    - App\n"));
  Export();
  // mod keeps what it does not change: inactive, the optional data.
  EXPECT_THAT(Tool("efibootmgr -v"), HasSubstr("Boot0001  Renamed\t"));
  EXPECT_THAT(Tool("efibootmgr -v"), HasSubstr("/File(\\app.efi)a.b.c...\n"));

  Tool("efibootmgr -B -b 0000");
  Import();
  Screen = TypeInShell({"bcfg boot dump"});
  EXPECT_THAT(Screen, HasSubstr("Option: 00. Variable: Boot0001   \n  Desc    - Renamed\n"));
  EXPECT_THAT(Screen, Not(HasSubstr("Boot0000")));
}

// -opt data comes from a file or a text: a folder or an empty name is no file, so the
// option keeps its data, and a quoted folder name is taken as the text it is.
TEST_F(BcfgBoardTest, OptionalDataOfAFolderOrNoNameIsRefusedAndTheOptionKept)
{
  AddAppOption();
  std::filesystem::create_directories(Fs() / "dir1");
  struct Case {
    const char *Line;
    const char *Message;
  };
  const Case Refused[] = {
      {"bcfg boot -opt 0 dir1", "bcfg: File not found - 'dir1'\n"},
      {"bcfg boot -opt 0 fs0:\\\\dir1", "bcfg: File not found - 'fs0:\\dir1'\n"},
      {"bcfg boot -opt 0 \"\"", "bcfg: File not found - ''\n"},
  };
  for (const Case &Each : Refused) {
    const std::string Screen = TypeInShell({Each.Line, "bcfg boot dump -v"});
    EXPECT_THAT(Screen, HasSubstr(Each.Message)) << Each.Line;
    EXPECT_THAT(Screen, HasSubstr("Optional- Y\n  00000000: 61 00 62 00 63 00 00 00-")) << Each.Line;
  }
  Export();
  EXPECT_THAT(Tool("efibootmgr -v"), HasSubstr("/File(\\app.efi)a.b.c...\n"));

  TypeInShell({"bcfg boot -opt 0 ^\"dir1^\""});
  Export();
  EXPECT_THAT(Tool("efibootmgr -v"), HasSubstr("/File(\\app.efi)d.i.r.1...\n"));
}

TEST_F(BcfgBoardTest, DamagedOptionsOfAnotherToolAreNamedAndRefused)
{
  AddAppOption();
  Export();
  // Load options as a careless tool might write them: 7 bytes, a FilePathListLength past
  // the end, a description without its NUL, a path node of length 0.
  const std::string Head("\x07\x00\x00\x00\x01\x00\x00\x00", 8);
  const std::string Path("\x04\x04\x0c\x00"
                         "a\0b\0\0\0\x00\x00"
                         "\x7f\xff\x04\x00",
                         16);
  const std::string Desc("D\0\0\0", 4);
  const std::string Damaged[] = {
      Head + std::string("\x04\x00\x00", 3),
      Head + std::string("\x40\x00", 2) + Desc + Path,
      Head + std::string("\x10\x00", 2) + std::string("DDDDDDDD", 8),
      Head + std::string("\x10\x00", 2) + Desc + std::string("\x04\x04\x00\x00", 4) + Path.substr(4),
  };
  for (size_t Index = 0; Index < std::size(Damaged); Index++) {
    WriteHostFile(VariableFile("Boot000" + std::to_string(Index + 2)), Damaged[Index]);
  }
  WriteHostFile(VariableFile("BootOrder"), std::string("\x07\x00\x00\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00"
                                                       "\x09\x00\x00\x00",
                                                       18));
  Import();
  const std::string Screen =
      TypeInShell({"bcfg boot dump", "bcfg boot -opt 1 ^\"abc^\"", "bcfg boot -opt 2 ^\"abc^\"",
                   "bcfg boot -opt 3 ^\"abc^\"", "bcfg boot -opt 4 ^\"abc^\"", "bcfg boot rm 10000", "bcfg boot rm 5"});
  for (const char *Name : {"Boot0002", "Boot0003", "Boot0004", "Boot0005"}) {
    EXPECT_THAT(Screen, HasSubstr(std::string("bcfg: Variable '") + Name + "' corrupt.\n"));
    EXPECT_THAT(Screen, HasSubstr(std::string("bcfg: Unable to set ") + Name + "\n"));
  }
  EXPECT_THAT(Screen, HasSubstr("Option: 00. Variable: Boot0001   \n  Desc    - App\n"));
  EXPECT_THAT(Screen, HasSubstr("bcfg: Unable to read from 'Boot0009'\n"));
  EXPECT_THAT(Screen, HasSubstr("Option: 06. Variable: Boot0000   \n  Desc    - UEFI Shell\n"));
  EXPECT_THAT(Screen, HasSubstr("bcfg: Invalid argument - '10000'\n"));

  Export();
  for (size_t Index = 0; Index < std::size(Damaged); Index++) {
    EXPECT_EQ(ReadHostFile(VariableFile("Boot000" + std::to_string(Index + 2))), Damaged[Index]) << Index;
  }
  // The entry whose variable is gone is the one rm removed.
  EXPECT_EQ(ReadHostFile(VariableFile("BootOrder")),
            std::string("\x07\x00\x00\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x00\x00", 16));
}

// The shell handle number of the driver whose line of drivers holds Name.
std::string DriverHandleNumber(const std::string &Screen, const std::string &Name)
{
  std::smatch Match;
  if (!std::regex_search(Screen, Match, std::regex("\n *([0-9A-F]+) [0-9A-F]{8} [^\n]*" + Name))) {
    return "";
  }
  return Match[1].str();
}

TEST_F(BcfgBoardTest, DriverOptionsRunAtTheNextBootAndAddhWritesTheImagesPath)
{
  std::filesystem::copy_file(BoardProcess::ImageDir() / "ModelDriver.efi", Fs() / "ModelDriver.efi");
  WriteHostFile(Fs() / "Missing.efi", "");
  std::string Screen = Type({"bcfg driver add 0 fs0:\\\\ModelDriver.efi \"Model\"",
                             "bcfg driver add 1 fs0:\\\\Missing.efi \"Gone\"", "drivers"});
  EXPECT_THAT(Screen, HasSubstr("bcfg: Add Driver0000 as 0\n"));
  EXPECT_THAT(Screen, HasSubstr("bcfg: Add Driver0001 as 1\n"));
  EXPECT_EQ(DriverHandleNumber(Screen, "Model Driver"), "") << "not loaded before the next boot";
  std::filesystem::remove(Fs() / "Missing.efi");

  std::filesystem::remove(State_.Path() / "serial.log");
  Screen = Type({"drivers"});
  const std::string Serial = ReadHostFile(State_.Path() / "serial.log");
  EXPECT_THAT(Serial, HasSubstr("ModelDriver: entry -> Success"));
  EXPECT_THAT(Serial, HasSubstr("[Bds] Driver0001 \"Gone\" not loaded - Not Found"));
  EXPECT_THAT(Serial, HasSubstr("ModelDriver: Start C0 -> Success")) << "connected after the driver options ran";
  const std::string Handle = DriverHandleNumber(Screen, "Model Driver");
  ASSERT_NE(Handle, "");
  EXPECT_THAT(Screen, HasSubstr("\\ModelDriver.efi"));

  // The same numbering at the next boot: drivers first, then addh of that handle.
  Screen = Type(
      {"drivers", "bcfg driver addh 2 " + Handle + " \"Again\"", "bcfg driver addh 2 1 \"Bad\"", "bcfg driver dump"});
  EXPECT_EQ(DriverHandleNumber(Screen, "Model Driver"), Handle);
  EXPECT_THAT(Screen, HasSubstr("Target = 0002.\nbcfg: Add Driver0002 as 2\n"));
  // Handle 1 is no loaded image: an option without a path is not written.
  EXPECT_THAT(Screen, HasSubstr("bcfg: The handle [01] does not have DevicePath.\n"));
  EXPECT_THAT(Screen, Not(HasSubstr("Driver0003")));
  const std::regex Path("Variable: (Driver000[02]) *\n  Desc    - [A-Za-z]+\n  DevPath - ([^\n]*)\n");
  std::vector<std::string> Found;
  for (std::sregex_iterator It(Screen.begin(), Screen.end(), Path), End; It != End; ++It) {
    Found.push_back((*It)[2].str());
  }
  ASSERT_EQ(Found.size(), 2U) << Screen;
  EXPECT_EQ(Found[0], Found[1]) << "addh wrote the loaded image's own file path";
  EXPECT_THAT(Found[1], HasSubstr("/\\ModelDriver.efi"));
}

} // namespace
} // namespace Host::Test
