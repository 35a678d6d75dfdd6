// setvar and dmpstore at the board's prompt: what setvar wrote read back from the board's
// exported efivarfs folder, and dmpstore's save file read by a parser of its own (zlib's
// CRC-32), by efibootdump, and loaded again on a later boot.
#include "HostCommand.h"
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char *kVendorText = "5E4A2B3C-1111-2222-3333-444455556666";
constexpr const char *kVendorFile = "5e4a2b3c-1111-2222-3333-444455556666";

struct SavedRecord {
  std::string Name; // ASCII names only in these tests
  std::array<unsigned char, 16> Guid;
  UINT32 Attributes;
  std::string Data;
};

std::string GuidText(const std::array<unsigned char, 16> &G)
{
  char Text[37];
  UINT32 A;
  UINT16 B, C;
  std::memcpy(&A, G.data(), 4);
  std::memcpy(&B, G.data() + 4, 2);
  std::memcpy(&C, G.data() + 6, 2);
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", A, B, C, G[8], G[9], G[10],
                G[11], G[12], G[13], G[14], G[15]);
  return Text;
}

// The save file read without the firmware's code: sizes, name, GUID, attributes, data and
// each record's CRC-32 by zlib; false when the records do not tile the file.
bool ParseSaveFile(const std::string &File, std::vector<SavedRecord> &Records)
{
  size_t Position = 0;
  while (Position < File.size()) {
    if (File.size() - Position < 8) {
      return false;
    }
    UINT32 NameSize = 0;
    UINT32 DataSize = 0;
    std::memcpy(&NameSize, File.data() + Position, 4);
    std::memcpy(&DataSize, File.data() + Position + 4, 4);
    const size_t Length = size_t(NameSize) + DataSize + 32;
    if (File.size() - Position < Length || NameSize < 2 || NameSize % 2 != 0) {
      return false;
    }
    const auto *Bytes = reinterpret_cast<const unsigned char *>(File.data() + Position);
    UINT32 Crc = 0;
    std::memcpy(&Crc, Bytes + Length - 4, 4);
    if (Crc != crc32(0, Bytes, Length - 4)) {
      return false;
    }
    SavedRecord Record;
    for (UINT32 Index = 0; Index + 2 < NameSize; Index += 2) {
      Record.Name += char(Bytes[8 + Index]);
    }
    std::memcpy(Record.Guid.data(), Bytes + 8 + NameSize, 16);
    std::memcpy(&Record.Attributes, Bytes + 24 + NameSize, 4);
    Record.Data.assign(reinterpret_cast<const char *>(Bytes + 28 + NameSize), DataSize);
    Records.push_back(Record);
    Position += Length;
  }
  return true;
}

class VariableCommandsBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::filesystem::create_directories(Fs());
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/efibootdump"))
        << "efibootdump is missing: install the Debian package efibootmgr";
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path Exported() const { return State_.Path() / "efivars"; }

  // Types the lines at the prompt of fs0: and leaves the shell; the terminal's output
  // without escapes and carriage returns.
  std::string Type(const std::vector<std::string> &Lines)
  {
    const BoardResult Result = TypeAtShell(State_.Path(), Lines);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return PlainText(Result.Stdout);
  }

  // The board's non-volatile variables as efivarfs files: name to (attributes, data).
  std::optional<std::pair<UINT32, std::string>> ExportedVariable(const std::string &Name, const char *Guid)
  {
    std::filesystem::remove_all(Exported());
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--export-variables", Exported().string()});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const auto File = Exported() / (Name + "-" + Guid);
    if (!std::filesystem::exists(File)) {
      return std::nullopt;
    }
    const std::string Bytes = ReadHostFile(File);
    UINT32 Attributes = 0;
    std::memcpy(&Attributes, Bytes.data(), 4);
    return std::make_pair(Attributes, Bytes.substr(4));
  }

  // efibootmgr's listing of the board's exported variables.
  std::string Efibootmgr()
  {
    std::filesystem::remove_all(Exported());
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--export-variables", Exported().string()});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return HostOutput("EFIVARFS_PATH=" + Exported().string() + "/ efibootmgr -v");
  }

  TempDir State_;
};

TEST_F(VariableCommandsBoardTest, SetVarItemsAreTheBytesTheExportedVariablesHold)
{
  struct {
    const char *Item;
    std::optional<std::string> Bytes; // nothing: refused
  } const Cases[] = {
      {"=0x1", std::string("\x01", 1)},
      {"=0x123", std::string("\x23\x01", 2)},
      {"=0x12345", std::string("\x45\x23\x01\x00", 4)},
      {"=0x12345678901234567", std::nullopt},
      {"=0A0B", std::string("\x0A\x0B", 2)},
      {"=ABC", std::string("ABC")},
      {"=Hello", std::nullopt},
      {"=hello", std::string("hello")},
      {"=SHello", std::string("Hello")},
      {"=Lab", std::string("a\0b\0", 4)},
      {"=PPci(0x1c,0x2)", std::string("\x01\x01\x06\x00\x02\x1C\x7F\xFF\x04\x00", 10)},
      {"=Pbogus(", std::nullopt},
      {"=0x01 =Lab", std::string("\x01"
                                 "a\0b\0",
                                 5)},
  };
  std::vector<std::string> Lines;
  for (size_t Index = 0; Index < std::size(Cases); Index++) {
    Lines.push_back("setvar Item" + std::to_string(Index) + " -guid " + kVendorText + " -nv -bs " + Cases[Index].Item);
    Lines.push_back("echo %lasterror%");
  }
  // A bare "=" deletes what the line before made.
  Lines.push_back(std::string("setvar Gone -guid ") + kVendorText + " -nv -bs =0x55");
  Lines.push_back(std::string("setvar Gone -guid ") + kVendorText + " =");
  const std::string Text = Type(Lines);
  for (size_t Index = 0; Index < std::size(Cases); Index++) {
    SCOPED_TRACE(Cases[Index].Item);
    const std::string Name = "Item" + std::to_string(Index);
    const auto Variable = ExportedVariable(Name, kVendorFile);
    if (Cases[Index].Bytes.has_value()) {
      ASSERT_TRUE(Variable.has_value()) << Text;
      EXPECT_EQ(Variable->first, 0x3u);
      EXPECT_EQ(Variable->second, *Cases[Index].Bytes);
    } else {
      EXPECT_FALSE(Variable.has_value());
      EXPECT_THAT(Text, HasSubstr(std::string("setvar: Unable to set - ") + kVendorText + " - " + Name + "\n" +
                                  "FS0:\\> echo %lasterror%\n0xF\n"));
    }
  }
  EXPECT_THAT(Text, HasSubstr("setvar: Invalid argument - '0x12345678901234567'\n"));
  EXPECT_THAT(Text, HasSubstr("setvar: Invalid argument - 'Hello'\n"));
  EXPECT_THAT(Text, HasSubstr("setvar: DevicePathFromText conversion was not successful.\n"
                              "setvar: Invalid argument - 'Pbogus('\n"));
  EXPECT_FALSE(ExportedVariable("Gone", kVendorFile).has_value());
}

TEST_F(VariableCommandsBoardTest, SavedStoreIsReadIndependentlyAndLoadsBackAfterARestart)
{
  // A boot through the boot manager makes the shell's Boot0000.
  WriteHostFile(State_.Path() / "first.txt", "{esc}{wait 100ms}exit\n");
  ASSERT_EQ(
      RunBoardProgram(State_.Path(), {"--manual-clock", "--keys", (State_.Path() / "first.txt").string()}).ExitCode, 0);
  Type({std::string("setvar Alpha -guid ") + kVendorText + " -nv -rt =SAlpha",
        std::string("setvar Beta -guid ") + kVendorText + " -nv -bs =0x1234", "dmpstore -all -s save.bin",
        "echo %lasterror%"});
  std::vector<SavedRecord> Records;
  ASSERT_TRUE(ParseSaveFile(ReadHostFile(Fs() / "save.bin"), Records));
  const SavedRecord *Alpha = nullptr;
  const SavedRecord *Boot = nullptr;
  for (const SavedRecord &Record : Records) {
    if (Record.Name == "Alpha") {
      Alpha = &Record;
    }
    if (Record.Name == "Boot0000") {
      Boot = &Record;
    }
  }
  ASSERT_NE(Alpha, nullptr);
  EXPECT_EQ(GuidText(Alpha->Guid), kVendorFile);
  EXPECT_EQ(Alpha->Attributes, 0x7u);
  EXPECT_EQ(Alpha->Data, "Alpha");
  // Every non-volatile record holds what the board exports for it.
  for (const SavedRecord &Record : Records) {
    if ((Record.Attributes & 1) == 0) {
      continue;
    }
    SCOPED_TRACE(Record.Name);
    const auto Variable = ExportedVariable(Record.Name, GuidText(Record.Guid).c_str());
    ASSERT_TRUE(Variable.has_value());
    EXPECT_EQ(Variable->first, Record.Attributes);
    EXPECT_EQ(Variable->second, Record.Data);
  }
  // The saved boot option is a load option that efibootdump decodes.
  ASSERT_NE(Boot, nullptr);
  WriteHostFile(State_.Path() / "boot0000.bin", Boot->Data);
  EXPECT_THAT(HostOutput("efibootdump -f " + (State_.Path() / "boot0000.bin").string()), HasSubstr("UEFI Shell"));

  // A later boot deletes them, a third loads them back from the file.
  const std::string Deleted = Type({std::string("dmpstore -guid ") + kVendorText + " -d"});
  EXPECT_THAT(Deleted, HasSubstr(std::string("Delete variable '") + kVendorText + ":Alpha': Success"));
  EXPECT_FALSE(ExportedVariable("Alpha", kVendorFile).has_value());
  const std::string Loaded = Type({std::string("dmpstore -guid ") + kVendorText + " -l save.bin", "echo %lasterror%"});
  EXPECT_THAT(Loaded, HasSubstr("Load and set variables from file: save.bin.\n"));
  EXPECT_THAT(Loaded, HasSubstr(std::string("Variable NV+RT+BS '") + kVendorText + ":Alpha' DataSize = 0x05\n"));
  EXPECT_THAT(Loaded, HasSubstr("> echo %lasterror%\n0x0\n"));
  const auto Alpha2 = ExportedVariable("Alpha", kVendorFile);
  ASSERT_TRUE(Alpha2.has_value());
  EXPECT_EQ(*Alpha2, std::make_pair(UINT32(7), std::string("Alpha")));
  const auto Beta = ExportedVariable("Beta", kVendorFile);
  ASSERT_TRUE(Beta.has_value());
  EXPECT_EQ(*Beta, std::make_pair(UINT32(3), std::string("\x34\x12", 2)));
}

// What only the platform sets cannot be written or deleted from the shell, whether the
// boot manager booted it or the board started it: setvar
// and dmpstore report the refusal, the values stay, and other variables go as before.
TEST_F(VariableCommandsBoardTest, ReadOnlyGlobalVariablesRefuseTheShellsWritesAndDeletes)
{
  const std::vector<std::string> Lines = {
      "setvar PlatformLangCodes =Sxx-XX",
      "echo %lasterror%",
      "setvar ConOutDev =0x01",
      "setvar SecureBoot -bs -rt =0x01",
      "dmpstore PlatformLangCodes -d",
      "dmpstore ConInDev -d",
      std::string("setvar Mine -guid ") + kVendorText + " -nv -bs =0x01",
      std::string("dmpstore -guid ") + kVendorText + " -d",
      "dmpstore PlatformLangCodes",
      "dmpstore SecureBoot",
  };
  // Through the boot manager: a first boot makes the shell's option, a second types.
  const auto BootManager = [&](const std::vector<std::string> &Typed) {
    WriteHostFile(State_.Path() / "road.txt", "{esc}{wait 100ms}" + ShellKeys(Typed));
    const BoardResult Result =
        RunBoardProgram(State_.Path(), {"--manual-clock", "--keys", (State_.Path() / "road.txt").string()});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return PlainText(Result.Stdout);
  };
  BootManager({});
  const std::string Before = Efibootmgr();
  const std::string Booted = BootManager(Lines);
  EXPECT_EQ(Efibootmgr(), Before) << "nothing else changed";
  // Started by the board itself, no option runs.
  const std::string Started = Type(Lines);

  const std::string Global = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
  for (const std::string *Text : {&Booted, &Started}) {
    SCOPED_TRACE(Text == &Booted ? "booted" : "started");
    EXPECT_THAT(*Text, HasSubstr("setvar: Unable to set - " + Global +
                                 " - PlatformLangCodes\nFS0:\\> echo "
                                 "%lasterror%\n0xF\n"));
    for (const char *Name : {"ConOutDev", "SecureBoot"}) {
      EXPECT_THAT(*Text, HasSubstr("setvar: Unable to set - " + Global + " - " + Name + "\n")) << Name;
    }
    for (const char *Name : {"PlatformLangCodes", "ConInDev"}) {
      EXPECT_THAT(*Text, HasSubstr("Delete variable '" + Global + ":" + Name + "': Write Protected\n")) << Name;
    }
    EXPECT_THAT(*Text, HasSubstr(std::string("Delete variable '") + kVendorText + ":Mine': Success\n"));
    EXPECT_THAT(*Text, HasSubstr(":PlatformLangCodes' DataSize = 0x0C\n"));
    EXPECT_THAT(*Text, HasSubstr("*en-US;fr-FR.*"));
    EXPECT_THAT(*Text, HasSubstr("dmpstore: No matching variables found. Guid " + Global + ", Name SecureBoot"));
  }
}

TEST_F(VariableCommandsBoardTest, DamagedSaveFileSetsNothing)
{
  Type({std::string("setvar Kept -guid ") + kVendorText + " -nv -bs =SKept", "dmpstore -all -s save.bin",
        std::string("setvar Kept -guid ") + kVendorText + " =SChanged"});
  std::string File = ReadHostFile(Fs() / "save.bin");
  File[File.size() - 1] ^= 0x40;
  WriteHostFile(Fs() / "bad.bin", File);
  WriteHostFile(Fs() / "cut.bin", File.substr(0, File.size() - 7));
  const std::string Text =
      Type({"dmpstore -all -l bad.bin", "echo %lasterror%", "dmpstore -l cut.bin", "echo %lasterror%"});
  EXPECT_THAT(Text, HasSubstr("dmpstore: Incorrect file format.\ndmpstore: No matching variables found.\n"
                              "FS0:\\> echo %lasterror%\n0xE\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("dmpstore: Incorrect file format.\ndmpstore: No matching variables found. Guid "
                              "8BE4DF61-93CA-11D2-AA0D-00E098032B8C\nFS0:\\> echo %lasterror%\n0xE\n"));
  EXPECT_THAT(Text, Not(HasSubstr("Variable NV")));
  const auto Kept = ExportedVariable("Kept", kVendorFile);
  ASSERT_TRUE(Kept.has_value());
  EXPECT_EQ(Kept->second, "Changed");
}

// A save that cannot write every record (a failing write, a full FAT volume) tells so and
// leaves no file: the records it did write would load later as if they were the whole
// store. The variables themselves stay as they were.
TEST_F(VariableCommandsBoardTest, ASaveThatCannotWriteEveryRecordLeavesNoFileToLoad)
{
  ASSERT_TRUE(std::filesystem::exists("/usr/sbin/mkfs.fat")) << "mkfs.fat is missing: install dosfstools";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/mcopy")) << "mcopy is missing: install mtools";
  Type({std::string("setvar Kept -guid ") + kVendorText + " -nv -bs =SKeptData"});
  // A FAT12 volume with one cluster of room left: the larger records do not fit, a small
  // one after them still would.
  const std::string Disk = (State_.Path() / "small.img").string();
  WriteHostFile(State_.Path() / "filler.bin", Pattern(1456128, 3));
  ASSERT_EQ(RunHost("truncate -s 1440K " + Disk + " && mkfs.fat -F 12 " + Disk + " >/dev/null && mcopy -i " + Disk +
                    " " + (State_.Path() / "filler.bin").string() + " ::/")
                .Code,
            0);
  struct Case {
    const char *Name;
    std::vector<std::string> Options;
    const char *Volume;
    const char *Status;
  };
  const Case Cases[] = {
      {"a failing write", {"--fail", "FileWrite:3:EFI_DEVICE_ERROR"}, "fs0:", "0x7"},
      {"a full volume", {"--disk", Disk}, "fs1:", "0x6"},
  };
  for (const Case &Run : Cases) {
    SCOPED_TRACE(Run.Name);
    const std::vector<std::string> Lines = {Run.Volume, "dmpstore -all -s save.bin", "echo %lasterror%",
                                            "dmpstore -all -l save.bin", "echo %lasterror%"};
    const BoardResult Result = TypeAtShell(State_.Path(), Lines, Run.Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const std::string Text = PlainText(Result.Stdout);
    EXPECT_THAT(Text, HasSubstr("dmpstore: Cannot write file - 'save.bin'\n"));
    EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n" + std::string(Run.Status) + "\n"));
    EXPECT_THAT(Text, HasSubstr("dmpstore: Cannot open file - 'save.bin'\n"));
    EXPECT_THAT(Text, Not(HasSubstr("Load and set variables from file")));
  }
  EXPECT_FALSE(std::filesystem::exists(Fs() / "save.bin"));
  EXPECT_EQ(HostOutput("mdir -b -i " + Disk + " ::/"), "::/filler.bin\n");
  EXPECT_EQ(RunHost("fsck.fat -n " + Disk).Code, 0);
  const auto Kept = ExportedVariable("Kept", kVendorFile);
  ASSERT_TRUE(Kept.has_value());
  EXPECT_EQ(Kept->second, "KeptData");
}

// A failed save whose file cannot then be removed says so as well: the whole records it did
// write are still there and would load as if they were the whole store.
TEST_F(VariableCommandsBoardTest, AFailedSaveWhoseFileStaysSaysItCannotDeleteIt)
{
  Type({std::string("setvar Kept -guid ") + kVendorText + " -nv -bs =SKeptData"});
  const BoardResult Result =
      TypeAtShell(State_.Path(), {"fs0:", "dmpstore -all -s save.bin", "echo %lasterror%"},
                  {"--fail", "FileWrite:3:EFI_DEVICE_ERROR", "--fail", "FileDelete:1:EFI_ACCESS_DENIED"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = PlainText(Result.Stdout);
  EXPECT_THAT(Text, HasSubstr("dmpstore: Cannot write file - 'save.bin'\n"
                              "dmpstore: Cannot delete file - 'save.bin'\n"));
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x7\n"));
  std::vector<SavedRecord> Records;
  ASSERT_TRUE(ParseSaveFile(ReadHostFile(Fs() / "save.bin"), Records));
  EXPECT_FALSE(Records.empty());
}

} // namespace
} // namespace Host::Test
