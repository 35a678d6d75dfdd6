// The board's flash commands at the prompt: eeprom over the I2C EEPROMs, sf over the SPI
// NOR flash, fupdate onto the flash and SD and eMMC cards. What they did is read back
// from the screen, from the chips' files in the state folder, from the disk images (with
// sfdisk) and through flashrom's emulation of the same chip.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Tests build their expected images at this full size and compare them with the whole flash file,
// so a stray write anywhere on the chip shows. The last valid offset is 0xFFFFFF.
constexpr size_t kFlashSize = 16 * 1024 * 1024;
// Debian's flashrom, whose dummy programmer emulates the board's chip.
const std::string kFlashrom = "/usr/sbin/flashrom";

// The board firmware image the project's tool makes of a payload.
std::string MakeImage(const std::filesystem::path &Folder, const std::string &Name, const std::string &Payload)
{
  const auto PayloadFile = Folder / (Name + ".payload");
  WriteHostFile(PayloadFile, Payload);
  const auto Image = Folder / Name;
  // UPDATE_IMAGE_TOOL has to be a string literal, as it is joined to the blank after it at compile
  // time. The shell folds stderr into the output and adds the exit status as the last line.
  const std::string Output =
      HostOutput(UPDATE_IMAGE_TOOL " " + PayloadFile.string() + " " + Image.string() + " 2>&1; echo status $?");
  // The exact match also demands that the tool prints nothing. EXPECT is used because gtest's
  // ASSERT macros return without a value and so do not compile in a function that returns a
  // string.
  EXPECT_EQ(Output, "status 0\n");
  return ReadHostFile(Image);
}

std::string Pattern(size_t Size, unsigned Seed)
{
  std::string Bytes(Size, '\0');
  for (size_t Index = 0; Index < Size; Index++) {
    // 131 is odd, so each block of 256 bytes holds every byte value once. The Index >> 8 term
    // shifts each block by one against the block before it, so the data repeats only after 64 KiB
    // and bytes landing at a nearby wrong offset are noticed. Pattern(256, 2) starts 0x22, 0xA5,
    // 0x28, 0xAB: for Index 1, 131 + 34 = 165.
    Bytes[Index] = char((Index * 131 + Seed * 17 + (Index >> 8)) & 0xFF);
  }
  return Bytes;
}

class FlashCommandsBoardTest : public ::testing::Test {
protected:
  FlashCommandsBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path State() const { return State_.Path(); }
  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path FlashFile() const { return State_.Path() / "spi-flash.bin"; }
  // The name carries the bus and then the chip's address in hex: eeprom-1-57.bin is the chip at
  // 0x57 on bus 1. The default is the chip a board has without any configuration.
  std::filesystem::path EepromFile(const char *Name = "eeprom-0-57.bin") const { return State_.Path() / Name; }

  // Types the lines at the prompt of fs0: and leaves the shell; the terminal's output
  // comes back without its escapes and carriage returns.
  std::string Type(const std::vector<std::string> &Lines, const std::vector<std::string> &BoardOptions = {})
  {
    // Each call boots a new board on the same state folder. What carries over from one call to the
    // next is in the files there; RAM contents and an earlier sf probe are gone, so a test that
    // needs them repeats those lines in the same call. The exit code stays 0 when a typed command
    // fails, which is why tests echo %lasterror% after the lines they care about.
    const BoardResult Result = TypeAtShell(State(), Lines, BoardOptions);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return PlainText(Result.Stdout);
  }

  // A flash file whose regions hold known bytes, everything else erased.
  std::string SeedFlash(const std::vector<std::pair<size_t, std::string>> &Regions)
  {
    // 0xFF is the erased state of NOR flash. A region has to end within kFlashSize, since replace
    // would otherwise lengthen the string, and a later region overwrites an earlier one. Tests
    // keep the returned copy, apply the changes they expect to it and compare it with the file.
    std::string Flash(kFlashSize, '\xFF');
    for (const auto &[Offset, Bytes] : Regions) {
      Flash.replace(Offset, Bytes.size(), Bytes);
    }
    WriteHostFile(FlashFile(), Flash);
    return Flash;
  }

  TempDir State_;
};

TEST_F(FlashCommandsBoardTest, EepromListConnectsTheI2cStackOfABoardStartedWithoutConnecting)
{
  const std::string Text = Type({"eeprom list", "echo %lasterror%", "eeprom list"}, {"--no-connect"});
  // The echo line inside the expected text ties the match to the first listing. A stack that got
  // connected only in time for the second listing would fail here.
  EXPECT_THAT(Text, HasSubstr("> eeprom list\n1 devices found: 0x57 at bus 0\n\nFS0:\\> echo %lasterror%\n0x0\n"))
      << Text;
  // Finding the chip is enough to leave its file behind, filled with 256 erased bytes, although
  // nothing was written to it.
  EXPECT_EQ(ReadHostFile(EepromFile()), std::string(256, '\xFF'));
}

TEST_F(FlashCommandsBoardTest, EepromWritesAndReadsAsItsHelpShows)
{
  // The arguments after the verb are chip address, bus, offset and length, and -d gives the fill
  // byte. Numbers are hex with or without the prefix: 5a in the second write is 0x5A.
  const std::string Text = Type({"eeprom write 0x57 0x0 0x0 0x10 -d 0xab", "eeprom read 0x57 0x0 0x0 0x10",
                                 "echo %lasterror%", "eeprom write 0x57 0 0x28 0x20 -d 5a", "echo %lasterror%"});
  const std::string Dump = "Transfered:\n" + std::string("0xab 0xab 0xab 0xab 0xab 0xab 0xab 0xab \n") +
                           "0xab 0xab 0xab 0xab 0xab 0xab 0xab 0xab \n\n";
  EXPECT_THAT(Text, HasSubstr("> eeprom read 0x57 0x0 0x0 0x10\n" + Dump + "FS0:\\> echo %lasterror%\n0x0\n")) << Text;
  // The second write crosses two 16-byte pages and lands whole.
  std::string Expected(256, '\xFF');
  Expected.replace(0, 16, std::string(16, '\xAB'));
  // The 0x20 bytes run from 0x28 to 0x47, which is 8 bytes in the page at 0x20, 16 in the page at
  // 0x30 and 8 in the page at 0x40. A write sent as one piece would wrap inside its page on a real
  // chip, so the command or its driver has to split it.
  Expected.replace(0x28, 0x20, std::string(0x20, '\x5A'));
  EXPECT_EQ(ReadHostFile(EepromFile()), Expected);
  EXPECT_THAT(Text, HasSubstr("> eeprom write 0x57 0 0x28 0x20 -d 5a\nTransfered:\n0x5a 0x5a")) << Text;
}

TEST_F(FlashCommandsBoardTest, EepromFindsChipsOnEveryBusAndRefusesWritesToAReadOnlyOne)
{
  // A section without keys gives the default chip: bus 0, address 0x57, 256 bytes. The second chip
  // has the same address on bus 1, so only the bus argument tells the two apart.
  WriteHostFile(State() / "board.ini", "[folder]\npath = fs0\n\n"
                                       "[eeprom]\n\n"
                                       "[eeprom]\nbus = 1\naddress = 0x57\nsize = 1K\npage = 32\n\n"
                                       "[eeprom]\naddress = 0x50\nread-only = yes\n");
  const std::string ReadOnlyBefore = Pattern(256, 3);
  WriteHostFile(EepromFile("eeprom-0-50.bin"), ReadOnlyBefore);
  // The write covers 0x3F0 to 0x3FF, the last 16 bytes of the 1K chip, and the read takes its last
  // four. Both end exactly at the chip's size, the largest range it has to accept.
  const std::string Text = Type({"eeprom list", "eeprom write 0x57 1 0x3f0 0x10 -d 0x11", "echo %lasterror%",
                                 "eeprom read 0x57 1 0x3fc 4", "eeprom write 0x50 0 0 4 -d 0x22", "echo %lasterror%"},
                                {"--config", (State() / "board.ini").string()});
  // The rows are grouped by bus, and within bus 0 they keep the order of the configuration, with
  // 0x57 before 0x50. The text is matched as a whole, so a change of that order fails the test.
  EXPECT_THAT(Text, HasSubstr("3 devices found: 0x57 at bus 0\n0x50 at bus 0\n0x57 at bus 1\n\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> eeprom read 0x57 1 0x3fc 4\nTransfered:\n0x11 0x11 0x11 0x11 \n")) << Text;
  std::string Bus1(1024, '\xFF');
  Bus1.replace(0x3F0, 0x10, std::string(0x10, '\x11'));
  EXPECT_EQ(ReadHostFile(EepromFile("eeprom-1-57.bin")), Bus1);
  // The chip with the same address on bus 0 must not see the write meant for bus 1.
  EXPECT_EQ(ReadHostFile(EepromFile()), std::string(256, '\xFF'));
  EXPECT_THAT(Text, HasSubstr("> eeprom write 0x50 0 0 4 -d 0x22\nError - transfer failed: Write Protected\n"
                              "FS0:\\> echo %lasterror%\n0x15\n"))
      << Text;
  EXPECT_EQ(ReadHostFile(EepromFile("eeprom-0-50.bin")), ReadOnlyBefore);
}

// A write whose chip file cannot be written (a full disk) is reported failed; the chip
// keeps the file's bytes, so a read after it shows them and a later write adds only its own.
TEST_F(FlashCommandsBoardTest, EepromReadsTheOldBytesAfterAWriteWhoseFileWriteFailed)
{
  const std::string Before = Pattern(256, 2);
  WriteHostFile(EepromFile(), Before);
  // The --fail option names an operation, which of its calls fails and with what status. Here the
  // first write of the chip's file fails and the later one, for offset 0x10, goes through. If the
  // chip kept the refused 0xAB bytes in memory, that later write would carry them into the file as
  // well.
  const std::string Text = Type({"eeprom write 0x57 0 0 4 -d 0xab", "echo %lasterror%", "eeprom read 0x57 0 0 4",
                                 "echo %lasterror%", "eeprom write 0x57 0 0x10 1 -d 0x11"},
                                {"--fail", "EepromFileWrite:1:EFI_VOLUME_FULL"});
  EXPECT_THAT(Text, HasSubstr("> eeprom write 0x57 0 0 4 -d 0xab\nError - transfer failed: Volume Full\n"
                              "FS0:\\> echo %lasterror%\n0x15\n"))
      << Text;
  char Old[64];
  // The command prints bytes without zero padding, hence %x. The UINT8 casts matter where char is
  // signed: 0xA5 would otherwise be widened to 0xFFFFFFA5. The text for these bytes takes 61
  // characters and the terminator, so the 64-byte buffer is almost full, and a longer text would
  // be cut without an error.
  std::snprintf(Old, sizeof(Old), "Transfered:\n0x%x 0x%x 0x%x 0x%x \nFS0:\\> echo %%lasterror%%\n0x0\n",
                UINT8(Before[0]), UINT8(Before[1]), UINT8(Before[2]), UINT8(Before[3]));
  EXPECT_THAT(Text, HasSubstr(std::string("> eeprom read 0x57 0 0 4\n") + Old)) << Text;
  std::string Expected = Before;
  Expected[0x10] = '\x11';
  EXPECT_TRUE(ReadHostFile(EepromFile()) == Expected) << "the chip's file differs";
}

TEST_F(FlashCommandsBoardTest, EepromRefusesBadLinesWithTheirMessageAndStatus)
{
  const std::string Before = Pattern(256, 1);
  WriteHostFile(EepromFile(), Before);
  struct Case {
    const char *Line;
    const char *Message;
    const char *Status;
  };
  // Bad arguments and chips that are not found give status 0x2, while a transfer that was tried
  // and refused gives 0x15. Several values sit just past a limit: 0x100 does not fit a byte,
  // 100000000 read as hex does not fit 32 bits, and 0xf8 + 9 = 0x101 ends one byte after the
  // 256-byte chip.
  const Case Cases[] = {
      {"eeprom read 0x57 0 0", "Not enough arguments given.\nBasic EEPROM commands:\n", "0x2"},
      {"eeprom write 0x57 0", "Not enough arguments given.\n", "0x2"},
      {"eeprom read write 0x57 0 0 1", "Error - type read, write, list or help.\n", "0x2"},
      {"eeprom 0x57 0 0 1", "Error - type read, write, list or help.\n", "0x2"},
      {"eeprom write 0x57 0 0 1", "Error - no data to write.\n", "0x2"},
      {"eeprom write 0x57 0 0 1 -d 0x100", "Error - invalid argument '0x100'.\n", "0x2"},
      {"eeprom read 0x57 0 0 zz", "Error - invalid argument 'zz'.\n", "0x2"},
      {"eeprom read 0x10057 0 0 1", "Error - invalid argument '0x10057'.\n", "0x2"},
      {"eeprom read 0x57 0 0 100000000", "Error - invalid argument '100000000'.\n", "0x2"},
      {"eeprom read 0x57 0 0 1 -m", "Error - no memory address given.\n", "0x2"},
      {"eeprom read 0x58 0 0 1", "Failed to locate EEPROM protocol.\n", "0x2"},
      {"eeprom read 0x57 1 0 1", "Failed to locate EEPROM protocol.\n", "0x2"},
      {"eeprom read 0x57 0 0xf8 9", "Error - transfer failed: Invalid Parameter\n", "0x15"},
      {"eeprom write 0x57 0 0 0x10 -m 0x1000", "Error - transfer failed: Invalid Parameter\n", "0x15"},
      {"eeprom write 0x57 0 0x2ffffff0 0x20 -m 0x2fffff0", "Error - transfer failed: Invalid Parameter\n", "0x15"},
      {"eeprom read 0x57 0 0 0x10 -m 0x2fffff8", "Error - transfer failed: Invalid Parameter\n", "0x15"},
  };
  std::vector<std::string> Lines;
  for (const Case &C : Cases) {
    // The echo has to follow its command directly, because the next command replaces %lasterror%.
    Lines.push_back(C.Line);
    Lines.push_back("echo %lasterror%");
  }
  const std::string Text = Type(Lines);
  for (const Case &C : Cases) {
    // The prompt's end and the newline make the match cover the whole typed line. Without the
    // newline, "eeprom write 0x57 0 0 1" would also match the start of the line that adds -d
    // 0x100.
    const std::string Line = std::string("> ") + C.Line + "\n";
    const size_t At = Text.find(Line);
    // These two checks must stop the test: with npos as a position, the substr calls below would
    // throw or cut out the wrong text.
    ASSERT_NE(At, std::string::npos) << C.Line << "\n" << Text;
    const size_t Next = Text.find("> echo %lasterror%\n", At);
    ASSERT_NE(Next, std::string::npos) << C.Line;
    const std::string Output = Text.substr(At + Line.size(), Next - At - Line.size());
    EXPECT_THAT(Output, HasSubstr(C.Message)) << C.Line;
    EXPECT_THAT(Output, Not(HasSubstr("Transfered"))) << C.Line;
    // 19 is the length of "> echo %lasterror%\n", so the text compared starts at the status. One
    // more character is taken for the newline, so that a status such as 0x20 does not pass for
    // 0x2.
    EXPECT_EQ(Text.substr(Next + 19, std::string(C.Status).size() + 1), std::string(C.Status) + "\n") << C.Line;
  }
  EXPECT_EQ(ReadHostFile(EepromFile()), Before);
}

TEST_F(FlashCommandsBoardTest, SfProbesReadsWritesErasesAndUpdatesWithTheChipsRules)
{
  const std::string Ones(16, '\x3C');
  // Each region prepares one rule: zeros that an erase must turn to 0xFF, 0xF0 bytes that a plain
  // write can only clear bits of, the source bytes for both writes, a full 4 KiB of 0x77 around
  // the update, and a pattern for the file reads.
  std::string Flash = SeedFlash({{0x20000, std::string(0x1000, '\0')},
                                 {0x30000, std::string(16, '\xF0')},
                                 {0x40000, Ones},
                                 {0x50000, std::string(0x1000, '\x77')},
                                 {0xE00000, Pattern(32, 9)}});
  // The file is longer than the 32 bytes read into it later, so its old tail would survive if
  // readfile did not cut it.
  WriteHostFile(Fs() / "old.bin", std::string(100, 'x'));
  const std::string Text =
      Type({"sf read 0x100000 0x40000 16", "echo %lasterror%", "sf probe", "echo %lasterror%",
            "sf read write 0x100000 0 16", "echo %lasterror%", "sf erase 0x20000 0x1000", "sf read 0x100000 0x40000 16",
            "sf write 0x100000 0x30000 16", "sf update 0x100000 0x50100 16", "sf readfile new.bin 0x40000 16",
            "sf readfile old.bin 0xe00000 32", "sf readfile hex.bin 0xe00000 0x20", "echo %lasterror%",
            "sf read 0x100000 0xe00000 32", "eeprom write 0x57 0 0 0x20 -m 0x100000"});
  EXPECT_THAT(Text, HasSubstr("> sf read 0x100000 0x40000 16\nPlease run sf probe\nFS0:\\> echo %lasterror%\n0x15\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> sf probe\nFS0:\\> echo %lasterror%\n0x0\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> sf read write 0x100000 0 16\nsf: Too many flags\n\nBasic SPI command\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> sf erase 0x20000 0x1000\nsf: 4096 bytes succesfully erased at offset 0x20000\n"));
  EXPECT_THAT(Text, HasSubstr("> sf read 0x100000 0x40000 16\nsf: Read 16 bytes from offset 0x40000\n"));
  EXPECT_THAT(Text, HasSubstr("> sf write 0x100000 0x30000 16\nsf: Write 16 bytes at offset 0x30000\n"));
  EXPECT_THAT(Text, HasSubstr("> sf update 0x100000 0x50100 16\nsf: Update 16 bytes at offset 0x50100\n"));
  EXPECT_THAT(Text, HasSubstr("> sf readfile hex.bin 0xe00000 0x20\nFS0:\\> echo %lasterror%\n0x0\n")) << Text;
  Flash.replace(0x20000, 0x1000, std::string(0x1000, '\xFF'));
  // Programming NOR flash only turns ones into zeros, so the result is the old byte ANDed with the
  // new one: 0xF0 & 0x3C = 0x30. A write that erased first would leave 0x3C.
  Flash.replace(0x30000, 16, std::string(16, '\x30'));
  // An update erases and rewrites around its range, so the 16 bytes hold 0x3C exactly and the rest
  // of the 0x77 sector has to be put back.
  Flash.replace(0x50100, 16, Ones);
  // The strings are compared inside EXPECT_TRUE so that a failure does not print 16 MiB of bytes.
  EXPECT_TRUE(ReadHostFile(FlashFile()) == Flash) << "the flash file differs";
  EXPECT_EQ(ReadHostFile(Fs() / "new.bin"), Ones);
  EXPECT_EQ(ReadHostFile(Fs() / "old.bin"), Pattern(32, 9));
  EXPECT_EQ(ReadHostFile(Fs() / "hex.bin"), Pattern(32, 9));
  // What sf put in RAM, eeprom took into the chip.
  EXPECT_EQ(ReadHostFile(EepromFile()).substr(0, 32), Pattern(32, 9));
  EXPECT_EQ(ReadHostFile(EepromFile()).substr(32), std::string(256 - 32, '\xFF'));
  // flashrom's emulation of the chip reads from a copy of the file what sf wrote.
  const auto Copy = State() / "copy.bin";
  const auto Read = State() / "flashrom.bin";
  std::filesystem::copy_file(FlashFile(), Copy);
  const std::string Flashrom = HostOutput(kFlashrom + " -p dummy:emulate=W25Q128FV,image=" + Copy.string() + " -r " +
                                          Read.string() + " 2>&1; echo status $?");
  EXPECT_THAT(Flashrom, HasSubstr("status 0\n")) << Flashrom;
  EXPECT_TRUE(ReadHostFile(Read) == Flash) << Flashrom;
}

// An update whose flash file cannot be written (a full disk) is reported failed; reads
// after it succeed and give the chip's old bytes, and the file keeps them.
TEST_F(FlashCommandsBoardTest, SfReadsTheOldBytesAfterAnUpdateWhoseFileWriteFailed)
{
  const std::string Flash = SeedFlash({{0x50000, Pattern(0x1000, 3)}});
  // The suffixes -update and -read tell the two statuses apart in the output. The typed line
  // itself holds %lasterror%, not 0x0, so it cannot be taken for a result. The read covers the
  // whole 4 KiB sector, not just the 16 bytes, because an update that had erased it in memory
  // would show there.
  const std::string Text = Type({"sf probe", "sf update 0x100000 0x50100 16", "echo %lasterror%-update",
                                 "sf readfile after.bin 0x50000 0x1000", "echo %lasterror%-read"},
                                {"--fail", "FlashFileWrite:1:EFI_OUT_OF_RESOURCES"});
  // Only a nonzero status is required here, whatever its value.
  EXPECT_THAT(Text, Not(HasSubstr("\n0x0-update\n"))) << Text;
  EXPECT_THAT(Text, HasSubstr("\n0x0-read\n")) << Text;
  EXPECT_EQ(ReadHostFile(Fs() / "after.bin"), Pattern(0x1000, 3));
  EXPECT_TRUE(ReadHostFile(FlashFile()) == Flash) << "the flash file differs";
}

TEST_F(FlashCommandsBoardTest, SfRefusesBadArgumentsAndMemoryOutsideTheWindow)
{
  // The pattern lies where a 64-bit offset cut to 32 bits would land: 0x100e00000 becomes
  // 0xe00000. An update that dropped the high bits would change it.
  const std::string Flash = SeedFlash({{0xE00000, Pattern(64, 4)}});
  struct Case {
    const char *Line;
    const char *Message;
  };
  // The oversized lengths follow the same idea: 0x100000020 would shrink to 32 and 4294967296 to
  // 0. The transfer errors come from ranges: 0xfffff0 + 17 ends one byte past the 16 MiB chip, and
  // an erase at 0xe00800 does not start on a 4 KiB boundary.
  const Case Cases[] = {
      {"sf update 0x100000 0x100e00000 16", "sf: Wrong offset parameter\n"},
      {"sf read 0x100000 0xe00000 0x100000020", "sf: Wrong length parameter\n"},
      {"sf read 0x100000 0xe00000 4294967296", "sf: Wrong length parameter\n"},
      {"sf read 0x100000 zz 16", "sf: Wrong offset parameter\n"},
      {"sf read 0x1000x 0 16", "sf: Wrong address parameter\n"},
      {"sf read", "sf: No address parameter!\n"},
      {"sf read 0x100000", "sf: No offset Parameter!\n"},
      {"sf read 0x100000 0", "sf: No lenght parameter!\n"},
      {"sf 0x100000 0 16", "sf: No offset Parameter!\n"},
      {"sf writefile missing.bin 0", "sf: Wrong FilePath parameter!\n"},
      {"sf read 0x1000 0xe00000 16", "sf: Error while performing spi transfer\n"},
      {"sf update 0x2fffff8 0xe00000 16", "sf: Error while performing spi transfer\n"},
      {"sf read 0x100000 0xfffff0 17", "sf: Error while performing spi transfer\n"},
      {"sf erase 0xe00800 0x1000", "sf: Error while performing spi transfer\n"},
  };
  std::vector<std::string> Lines = {"sf probe"};
  for (const Case &C : Cases) {
    Lines.push_back(C.Line);
    Lines.push_back("echo %lasterror%");
  }
  const std::string Text = Type(Lines);
  for (const Case &C : Cases) {
    // Message and next prompt are matched without a gap, so a command that reports its error and
    // then prints anything more also fails.
    EXPECT_THAT(Text, HasSubstr(std::string("> ") + C.Line + "\n" + C.Message + "FS0:\\> echo %lasterror%\n0x15\n"))
        << C.Line << "\n"
        << Text;
  }
  EXPECT_TRUE(ReadHostFile(FlashFile()) == Flash) << "the flash file changed";
  EXPECT_FALSE(std::filesystem::exists(Fs() / "missing.bin"));
}

// writefile and updatefile only read their file: a read-only file, or one on a
// read-only volume, is flashed; readfile into either is still refused.
TEST_F(FlashCommandsBoardTest, SfFlashesAFileThatMayOnlyBeRead)
{
  const auto ReadOnlyVolume = State() / "ro";
  std::filesystem::create_directories(ReadOnlyVolume);
  WriteHostFile(Fs() / "locked.bin", Pattern(100, 1));
  const auto ReadOnly =
      std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
  std::filesystem::permissions(Fs() / "locked.bin", ReadOnly);
  WriteHostFile(ReadOnlyVolume / "image.bin", Pattern(5000, 2));
  // The 5000-byte image is longer than a 4 KiB sector. Updated at 0x3100 it ends at 0x4487, so it
  // covers parts of two sectors and starts in the middle of one.
  const struct {
    const char *Line;
    const char *Report;
  } Cases[] = {
      {"sf writefile locked.bin 0x1000", "sf: Write 100 bytes at offset 0x1000\n"},
      {"sf updatefile fs1:image.bin 0x3100", "sf: Update 5000 bytes at offset 0x3100\n"},
      {"sf writefile fs1:image.bin 0x8000", "sf: Write 5000 bytes at offset 0x8000\n"},
      {"sf updatefile locked.bin 0x20000", "sf: Update 100 bytes at offset 0x20000\n"},
      {"sf readfile locked.bin 0 16", "sf: Cannot open file\nsf: Error while preparing file\n"},
      {"sf readfile fs1:new.bin 0 16", "sf: Cannot open file\nsf: Error while preparing file\n"},
  };
  std::vector<std::string> Lines = {"sf probe"};
  for (const auto &Case : Cases) {
    Lines.push_back(Case.Line);
    Lines.push_back("echo %lasterror%");
  }
  // The order of the --fs options gives the volume names: the usual folder stays fs0: and the
  // read-only one becomes fs1:.
  const std::string Text = Type(Lines, {"--fs", Fs().string(), "--fs", ReadOnlyVolume.string() + ",ro"});
  for (const auto &Case : Cases) {
    const bool Refused = std::string(Case.Line).starts_with("sf readfile");
    EXPECT_THAT(Text, HasSubstr(std::string("> ") + Case.Line + "\n" + Case.Report + "FS0:\\> echo %lasterror%\n" +
                                (Refused ? "0x15\n" : "0x0\n")))
        << Case.Line << "\n"
        << Text;
  }
  // The flash had no file before this test, so everything outside the four ranges is expected
  // erased. That is also why the two plain writes store their bytes unchanged.
  std::string Flash(kFlashSize, '\xFF');
  Flash.replace(0x1000, 100, Pattern(100, 1));
  Flash.replace(0x3100, 5000, Pattern(5000, 2));
  Flash.replace(0x8000, 5000, Pattern(5000, 2));
  Flash.replace(0x20000, 100, Pattern(100, 1));
  EXPECT_TRUE(ReadHostFile(FlashFile()) == Flash) << "the flash file differs";
  EXPECT_EQ(ReadHostFile(Fs() / "locked.bin"), Pattern(100, 1));
  EXPECT_FALSE(std::filesystem::exists(ReadOnlyVolume / "new.bin"));
}

TEST_F(FlashCommandsBoardTest, SfReadsBackWhatFlashromWroteToAFreshImage)
{
  const std::string Data = Pattern(kFlashSize, 7);
  WriteHostFile(State() / "data.bin", Data);
  const auto Image = State() / "flashrom-image.bin";
  // The image starts as zeros, the fully programmed state, so flashrom has to erase the chip
  // before it can write any one bits.
  WriteHostFile(Image, std::string(kFlashSize, '\0'));
  const std::string Flashrom = HostOutput(kFlashrom + " -p dummy:emulate=W25Q128FV,image=" + Image.string() + " -w " +
                                          (State() / "data.bin").string() + " 2>&1; echo status $?");
  ASSERT_THAT(Flashrom, HasSubstr("status 0\n")) << Flashrom;
  WriteHostFile(State() / "board.ini", "[folder]\npath = fs0\n\n[spi-flash]\nfile = flashrom-image.bin\n");
  const std::string Text = Type({"sf probe", "sf readfile whole.bin 0 0x1000000", "echo %lasterror%"},
                                {"--config", (State() / "board.ini").string()});
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x0\n")) << Text;
  EXPECT_TRUE(ReadHostFile(Fs() / "whole.bin") == Data);
}

struct ChipFileCase {
  const char *Name;
  const char *Section; // the chip's configuration section
  const char *File;    // its file in the state folder
  size_t Size;
  // The write must be the last line: Run adds the status echo behind it, and the read-only test
  // looks for the refusal right after Lines.back().
  std::vector<std::string> Lines; // they write four bytes at Offset
  size_t Offset;
  // It is a C string given to replace, which takes it up to its first zero byte. None of the four
  // bytes may be zero, or the expected image would become shorter.
  const char *Written; // the four bytes
  const char *Refusal; // what the write prints on a write-protected chip
};

// The flash case puts its data in RAM with mm first. The 32-bit value 0x11223344 is stored
// little-endian, so the chip receives 44 33 22 11.
const ChipFileCase kChipFiles[] = {
    {"Flash",
     "[spi-flash]\nfile = flash.bin\nsize = 64K\n",
     "flash.bin",
     64 * 1024,
     {"sf probe", "mm 0x100000 -w 4 0x11223344 -n", "sf write 0x100000 0x1000 4"},
     0x1000,
     "\x44\x33\x22\x11",
     "sf: Error while performing spi transfer\n"},
    {"Eeprom",
     "[eeprom]\n",
     "eeprom-0-57.bin",
     256,
     {"eeprom write 0x57 0 0x10 4 -d 0x22"},
     0x10,
     "\x22\x22\x22\x22",
     "Error - transfer failed: Write Protected\n"},
};

// Test listings name a case by its name.
void PrintTo(const ChipFileCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class ChipFileBoardTest : public FlashCommandsBoardTest, public ::testing::WithParamInterface<ChipFileCase> {
protected:
  std::string Run()
  {
    WriteHostFile(State() / "board.ini", std::string("[folder]\npath = fs0\n\n") + GetParam().Section);
    std::vector<std::string> Lines = GetParam().Lines;
    Lines.push_back("echo %lasterror%");
    return Type(Lines, {"--config", (State() / "board.ini").string()});
  }
};

// A chip file its user made read-only is a write-protected chip: the write is refused
// with the chip's error, and the file keeps its bytes and its mode.
TEST_P(ChipFileBoardTest, AReadOnlyFileIsAWriteProtectedChip)
{
  const ChipFileCase &Case = GetParam();
  const auto File = State() / Case.File;
  const std::string Before = Pattern(Case.Size, 5);
  WriteHostFile(File, Before);
  const auto ReadOnly =
      std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
  // The mode has to be set before Run, because the board meets the file when it boots.
  std::filesystem::permissions(File, ReadOnly);
  const std::string Text = Run();
  EXPECT_THAT(Text, HasSubstr("> " + Case.Lines.back() + "\n" + Case.Refusal + "FS0:\\> echo %lasterror%\n0x15\n"))
      << Text;
  EXPECT_TRUE(ReadHostFile(File) == Before) << "the chip's file changed";
  // A board that saved by putting a new file in place of the old one could leave another mode
  // behind, even with equal bytes.
  EXPECT_EQ(std::filesystem::symlink_status(File).permissions(), ReadOnly);
}

// A chip file that is a link (to an image kept elsewhere, say) is written at its target;
// the link stays.
TEST_P(ChipFileBoardTest, AFileThatIsALinkIsWrittenAtItsTarget)
{
  const ChipFileCase &Case = GetParam();
  const auto Target = State() / "images" / Case.File;
  std::string Bytes = Pattern(Case.Size, 6);
  for (size_t Index = 0; Index < 4; Index++) {
    // The bytes to be written start erased, since a plain sf write can only clear bits and would
    // otherwise mix the pattern into the result.
    Bytes[Case.Offset + Index] = '\xFF';
  }
  WriteHostFile(Target, Bytes);
  std::filesystem::create_symlink(Target, State() / Case.File);
  const std::string Text = Run();
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x0\n")) << Text;
  Bytes.replace(Case.Offset, 4, Case.Written);
  EXPECT_TRUE(ReadHostFile(Target) == Bytes) << "the link's target does not hold the write";
  // Saving through a temporary file renamed over the path would replace the link and leave the
  // target old; this check and the one before catch both halves of that.
  EXPECT_TRUE(std::filesystem::is_symlink(State() / Case.File));
}

// The case's name becomes the last part of the test's name, so gtest needs it to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chips, ChipFileBoardTest, ::testing::ValuesIn(kChipFiles),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(FlashCommandsBoardTest, TheHelpsExamplesPastTheDefaultChipRunOnALargerOne)
{
  // 0x4000000 is 64 MiB, past the end of the 16 MiB chip and inside the 128 MiB one. It is also
  // beyond 0xFFFFFF, the highest offset three address bytes can express.
  const std::vector<std::string> Lines = {"sf probe", "sf write 0x200000 0x4000000 16", "echo %lasterror%"};
  // The board's 16 MiB chip ends before the example's offset: the Part's failure.
  std::string Text = Type(Lines);
  EXPECT_THAT(Text, HasSubstr("> sf write 0x200000 0x4000000 16\nsf: Error while performing spi transfer\n"
                              "FS0:\\> echo %lasterror%\n0x15\n"))
      << Text;
  // A 128 MiB chip takes it, at four-byte addresses.
  std::filesystem::remove(FlashFile());
  WriteHostFile(State() / "board.ini", "[folder]\npath = fs0\n\n[spi-flash]\nsize = 128M\n");
  // The probe of the earlier call does not count on this new boot, so these lines are refused.
  Text = Type({"sf read 0x200000 0x7fffff0 16", "sf write 0x200000 0x4000000 16", "echo %lasterror%"},
              {"--config", (State() / "board.ini").string()});
  EXPECT_THAT(Text, HasSubstr("Please run sf probe")) << Text;
  // The read of the chip's last 16 bytes, still erased, fills RAM with 0xFF; mm then sets the
  // first byte to 0x5A. The write therefore has known data: one 0x5A and fifteen 0xFF.
  Text = Type({"sf probe", "sf read 0x200000 0x7fffff0 16", "mm 200000 5A", "sf write 0x200000 0x4000000 16",
               "echo %lasterror%"},
              {"--config", (State() / "board.ini").string()});
  EXPECT_THAT(Text, HasSubstr("> sf write 0x200000 0x4000000 16\nsf: Write 16 bytes at offset 0x4000000\n"
                              "FS0:\\> echo %lasterror%\n0x0\n"))
      << Text;
  const std::string Flash = ReadHostFile(FlashFile());
  ASSERT_EQ(Flash.size(), 128u * 1024 * 1024);
  EXPECT_EQ(Flash.substr(0x4000000, 16), "\x5A" + std::string(15, '\xFF'));
  // The 16 bytes just below the target stay erased, so the write did not start early.
  EXPECT_EQ(Flash.substr(0x3FFFFF0, 16), std::string(16, '\xFF'));
}

class FupdateBoardTest : public FlashCommandsBoardTest {
protected:
  FupdateBoardTest()
  {
    // An SD card with an MBR partition from 1 MiB, an unpartitioned eMMC device, a SATA disk.
    WriteHostFile(Sd(), std::string(8 * 1024 * 1024, '\0'));
    // In 512-byte sectors, 2048 is the 1 MiB start and 4096 a size of 2 MiB. That leaves a gap
    // between the table in sector 0 and the partition, and the image has to fit there. The doubled
    // backslashes leave the line breaks for printf to make.
    HostOutput("printf 'label: dos\\nstart=2048, size=4096, type=83\\n' | sfdisk -q " + Sd().string());
    WriteHostFile(Emmc(), std::string(4 * 1024 * 1024, '\0'));
    WriteHostFile(Sata(), std::string(4 * 1024 * 1024, '\0'));
    // The tool adds 12 bytes, so 988 make an image of 1000. That is no multiple of 512, which
    // makes the rounding to whole blocks on the cards visible.
    Image_ = MakeImage(Fs(), "img.bin", Pattern(988, 5));
  }

  std::filesystem::path Sd() const { return State() / "sd.img"; }
  std::filesystem::path Emmc() const { return State() / "emmc.img"; }
  std::filesystem::path Sata() const { return State() / "sata.img"; }
  std::vector<std::string> Disks() const
  {
    return {"--disk", Sd().string() + ",sd", "--disk", Emmc().string() + ",emmc", "--disk", Sata().string()};
  }

  // The handle number fupdate list gives a path, from a first boot.
  std::string ListedHandle(const std::string &Text, const std::string &Path)
  {
    std::smatch Match;
    // The parentheses of a device path are escaped, as they would otherwise form regex groups. The
    // leading newline and the six blanks tie the match to a complete row. An empty result means
    // the path is not listed, and callers check for it before they use the handle.
    if (!std::regex_search(
            Text, Match,
            std::regex("\n([0-9A-F]{2})      " + std::regex_replace(Path, std::regex("[()]"), "\\$&") + "\n"))) {
      return "";
    }
    return Match[1].str();
  }

  std::string Image_;
};

// The digits are in upper case while fupdate list prints them in lower case, so -p has to accept a
// path whatever its case.
constexpr const char *kSdPath = "VenHw(0D51905B-B77E-452A-A2C0-ECA0CC8D514A,000078F20000000000)/SD(0x0)";

TEST_F(FupdateBoardTest, TheToolsImageCarriesItsMagicSizeAndSum)
{
  ASSERT_EQ(Image_.size(), 1000u);
  // The check is computed in Python, apart from the tool's own code. The image is read as
  // little-endian 32-bit words: word 0 is the magic, word 1 the length of the whole file, and word
  // 2 the sum of all other words modulo 2^32.
  const std::string Check = HostOutput(
      "python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); w=struct.unpack('<%dI' % (len(d)//4), d); "
      "print(hex(w[0]), w[1] == len(d), (sum(w) - w[2]) % 2**32 == w[2])\" " +
      (Fs() / "img.bin").string());
  EXPECT_EQ(Check, "0xb105b002 True True\n");
}

TEST_F(FupdateBoardTest, ListsTheSpiFlashAndTheCardsOnly)
{
  const std::string Text = Type({"fupdate list", "echo %lasterror%"}, Disks());
  const std::string Lower = "vendor";
  EXPECT_THAT(Text, HasSubstr("> fupdate list\nHandle  Path\nspi     spi\n")) << Text;
  const size_t Start = Text.find("spi     spi\n") + 12;
  const size_t End = Text.find("> echo %lasterror%", Start);
  const std::string Rows = Text.substr(Start, End - Start);
  // regex_match has to consume the whole text between the header rows and the next prompt, so a
  // third row, such as one for the SATA disk, fails the test.
  EXPECT_TRUE(std::regex_match(
      Rows,
      std::regex("[0-9A-F]{2}      VenHw\\(0d51905b-b77e-452a-a2c0-eca0cc8d514a,000078f20000000000\\)/SD\\(0x0\\)\n"
                 "[0-9A-F]{2}      VenHw\\(0d51905b-b77e-452a-a2c0-eca0cc8d514a,000079f20000000000\\)/eMMC\\(0x0\\)/"
                 "Ctrl\\(0x0\\)\nFS0:\\\\")))
      << Rows;
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x0\n"));
}

TEST_F(FupdateBoardTest, WritesTheImageToTheFlashAndTheCardsAtTheirBootBlocks)
{
  // Handles are read in one boot and used in the next. This relies on both boots getting the same
  // disks in the same order, so Disks() is passed each time.
  const std::string Listing = Type({"fupdate list"}, Disks());
  const std::string SdHandle =
      ListedHandle(Listing, "VenHw(0d51905b-b77e-452a-a2c0-eca0cc8d514a,000078f20000000000)/SD(0x0)");
  const std::string EmmcHandle =
      ListedHandle(Listing, "VenHw(0d51905b-b77e-452a-a2c0-eca0cc8d514a,000079f20000000000)/eMMC(0x0)/Ctrl(0x0)");
  ASSERT_FALSE(SdHandle.empty()) << Listing;
  ASSERT_FALSE(EmmcHandle.empty()) << Listing;
  const std::string TableBefore = HostOutput("sfdisk -d " + Sd().string() + " 2>&1");
  std::string Text = Type({"fupdate img.bin", "echo %lasterror%", "fupdate img.bin " + SdHandle, "echo %lasterror%",
                           "fupdate img.bin " + EmmcHandle, "echo %lasterror%"},
                          Disks());
  // The flash takes the image's exact 1000 bytes. The cards are written in 512-byte blocks, so
  // there the same image is reported as 1024 bytes, two blocks.
  EXPECT_THAT(Text, HasSubstr("> fupdate img.bin\nfupdate: Update 1000 bytes at offset 0x0 succeeded!\n"
                              "FS0:\\> echo %lasterror%\n0x0\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> fupdate img.bin " + SdHandle +
                              "\nUpdating image in BlockDevice\nfupdate: Update 1024 bytes at offset 0x200 succeeded!\n"
                              "FS0:\\> echo %lasterror%\n0x0\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> fupdate img.bin " + EmmcHandle +
                              "\nUpdating image in BlockDevice\nfupdate: Update 1024 bytes at offset 0x0 succeeded!\n"))
      << Text;
  const std::string Flash = ReadHostFile(FlashFile());
  EXPECT_TRUE(Flash.substr(0, 1000) == Image_);
  EXPECT_EQ(Flash.substr(1000, 4096), std::string(4096, '\xFF'));
  const std::string Card = ReadHostFile(Sd());
  EXPECT_TRUE(Card.substr(512, 1000) == Image_);
  // The image ends at 512 + 1000 = 1512, and the 24 bytes up to 1536 fill its second block. They
  // must be zeros, not whatever followed the image in memory.
  EXPECT_EQ(Card.substr(1512, 24), std::string(24, '\0'));
  EXPECT_EQ(HostOutput("sfdisk -d " + Sd().string() + " 2>&1"), TableBefore);
  const std::string Device = ReadHostFile(Emmc());
  EXPECT_TRUE(Device.substr(0, 1000) == Image_);
  EXPECT_EQ(Device.substr(1000, 24), std::string(24, '\0'));
  // flashrom's chip over a copy of the flash file holds the image at 0.
  const auto Copy = State() / "copy.bin";
  const auto Read = State() / "flashrom.bin";
  std::filesystem::copy_file(FlashFile(), Copy);
  const std::string Flashrom = HostOutput(kFlashrom + " -p dummy:emulate=W25Q128FV,image=" + Copy.string() + " -r " +
                                          Read.string() + " 2>&1; echo status $?");
  EXPECT_THAT(Flashrom, HasSubstr("status 0\n")) << Flashrom;
  EXPECT_TRUE(ReadHostFile(Read) == Flash);
  // The card again by its device path, the whole image the same.
  WriteHostFile(Sd(), std::string(8 * 1024 * 1024, '\0'));
  HostOutput("printf 'label: dos\\nstart=2048, size=4096, type=83\\n' | sfdisk -q " + Sd().string());
  // The card was wiped and partitioned again so that the first update's bytes cannot pass for the
  // second's. sfdisk gives a new table its own disk identifier, so the dump to compare with is
  // taken again too.
  const std::string NewTable = HostOutput("sfdisk -d " + Sd().string() + " 2>&1");
  Text = Type({std::string("fupdate img.bin -p ") + kSdPath, "echo %lasterror%"}, Disks());
  EXPECT_THAT(Text, HasSubstr("fupdate: Update 1024 bytes at offset 0x200 succeeded!\nFS0:\\> echo %lasterror%\n0x0\n"))
      << Text;
  EXPECT_TRUE(ReadHostFile(Sd()).substr(512, 1000) == Image_);
  EXPECT_EQ(HostOutput("sfdisk -d " + Sd().string() + " 2>&1"), NewTable);
}

TEST_F(FupdateBoardTest, RefusesBadImagesAndDevicesWritingNothing)
{
  std::string WrongMagic = Image_;
  WrongMagic.replace(0, 4, "\x78\x56\x34\x12");
  std::string WrongSum = Image_;
  // One flipped bit in the payload changes the sum and leaves magic and size valid, so the
  // checksum test is the one that has to refuse the image.
  WrongSum[500] = char(WrongSum[500] ^ 1);
  // The size sits in bytes 4 to 7, little-endian. The stored sum is not corrected, so these images
  // have a wrong sum as well, and the size has to be checked first for its message to appear.
  auto WithSize = [this](UINT32 Size) {
    std::string Bytes = Image_;
    for (int Index = 0; Index < 4; Index++) {
      Bytes[4 + Index] = char(Size >> (8 * Index));
    }
    return Bytes;
  };
  WriteHostFile(Fs() / "magic.bin", WrongMagic);
  WriteHostFile(Fs() / "sum.bin", WrongSum);
  WriteHostFile(Fs() / "short.bin", Image_.substr(0, 8));
  WriteHostFile(Fs() / "past.bin", WithSize(1004));
  WriteHostFile(Fs() / "odd.bin", WithSize(998));
  WriteHostFile(Fs() / "tiny.bin", WithSize(8));
  const std::string Listing = Type({"fupdate list", "devices"}, Disks());
  // The SATA disk's controller handle, from devices: a disk that is no card.
  std::smatch Match;
  ASSERT_TRUE(
      std::regex_search(Listing, Match, std::regex("\n *([0-9A-F]+) R - - +[0-9]+ +[0-9]+ +[0-9]+ SATA Disk\n")))
      << Listing;
  const std::string SataHandle = Match[1].str();
  const std::string CardBefore = ReadHostFile(Sd());
  struct Case {
    std::string Line;
    std::string Message;
  };
  // The size cases are 1004, past the end of the file; 998, not a multiple of four; and 8, less
  // than the 12 bytes the tool puts in front. For short.bin the size reported is that of the file,
  // not the 1000 in its header. FFF is valid hex but no handle, while 1z is not hex at all.
  const std::vector<Case> Cases = {
      {"fupdate magic.bin", "fupdate: Bad Image magic 0x12345678 != 0xB105B002\n"},
      {"fupdate sum.bin", "fupdate: Bad Image checksum. 0x"},
      {"fupdate short.bin", "fupdate: Bad Image size 0x8\n"},
      {"fupdate past.bin", "fupdate: Bad Image size 0x3EC\n"},
      {"fupdate odd.bin", "fupdate: Bad Image size 0x3E6\n"},
      {"fupdate tiny.bin", "fupdate: Bad Image size 0x8\n"},
      {"fupdate sum.bin -p " + std::string(kSdPath), "fupdate: Bad Image checksum. 0x"},
      {"fupdate img.bin " + SataHandle, "fupdate: device not supported\n"},
      {"fupdate img.bin -p " + std::string(kSdPath) + "/HD(1,MBR,0x00000000,0x800,0x1000)",
       "fupdate: cannot locate selected block device\n"},
      {"fupdate img.bin -p PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x7,0xFFFF,0x0)",
       "fupdate: cannot locate selected block device\n"},
      {"fupdate img.bin 1z", "fupdate: handle to device have to be hex number\n"},
      {"fupdate img.bin FFF", "fupdate: FFF is not correct device handle\n"},
      {"fupdate missing.bin", "fupdate: File not found\n"},
      {"fupdate", "fupdate: No image specified\n"},
  };
  std::vector<std::string> Lines;
  for (const Case &C : Cases) {
    Lines.push_back(C.Line);
    Lines.push_back("echo %lasterror%");
  }
  const std::string Text = Type(Lines, Disks());
  for (const Case &C : Cases) {
    const std::string Line = "> " + C.Line + "\n";
    const size_t At = Text.find(Line);
    ASSERT_NE(At, std::string::npos) << C.Line << "\n" << Text;
    const size_t Next = Text.find("> echo %lasterror%\n", At);
    ASSERT_NE(Next, std::string::npos) << C.Line;
    const std::string Output = Text.substr(At + Line.size(), Next - At - Line.size());
    EXPECT_THAT(Output, HasSubstr(C.Message)) << C.Line;
    EXPECT_THAT(Output, Not(HasSubstr("succeeded"))) << C.Line;
    EXPECT_EQ(Text.substr(Next + 19, 5), "0x15\n") << C.Line;
  }
  // The flash was never written: it is still new, without a file.
  EXPECT_FALSE(std::filesystem::exists(FlashFile()));
  EXPECT_TRUE(ReadHostFile(Sd()) == CardBefore);
  EXPECT_EQ(ReadHostFile(Emmc()), std::string(4 * 1024 * 1024, '\0'));
  EXPECT_EQ(ReadHostFile(Sata()), std::string(4 * 1024 * 1024, '\0'));
}

} // namespace
} // namespace Host::Test
