// dblk and loadpcirom at the board's prompt: blocks of a disk image as xxd reads the same
// file, the block-count limit, a mapping without block I/O and a disk that wants aligned
// buffers; option ROM files built here around the test drivers (legacy and EFI images,
// compressed by the board's eficompress, damaged ones, one on a read-only volume).
#include "HostCommand.h"
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <Uefi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// The bytes of the shell's hex dump lines, in order.
std::vector<unsigned> DumpBytes(const std::string &Text)
{
  // The pattern needs a newline before each row, which is why Type puts one in front of every
  // output. The match stops after at most 16 byte pairs, so the next row's newline is left for the
  // next match. Lines without the two-space indent and eight-digit offset, such as the LBA header,
  // are passed over.
  std::vector<unsigned> Bytes;
  const std::regex Line("\n  [0-9A-F]{8}: ((?:[0-9A-F]{2}[ -]){1,16})");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Line); It != std::sregex_iterator(); ++It) {
    std::string Row = (*It)[1].str();
    // The dump may join two pairs with a dash, as in "07-08", and the stream below splits on white
    // space only.
    std::replace(Row.begin(), Row.end(), '-', ' ');
    std::istringstream Values(Row);
    std::string Byte;
    while (Values >> Byte) {
      Bytes.push_back(std::stoul(Byte, nullptr, 16));
    }
  }
  return Bytes;
}

// xxd's plain hexadecimal of a file's first bytes.
std::vector<unsigned> XxdBytes(const std::filesystem::path &File, size_t Length, size_t Offset = 0)
{
  std::string Hex =
      HostOutput("xxd -p -s " + std::to_string(Offset) + " -l " + std::to_string(Length) + " " + File.string());
  // xxd breaks plain output into several lines, and a newline left in would shift the digit pairs.
  std::erase(Hex, '\n');
  std::vector<unsigned> Bytes;
  // Testing Index + 1 keeps substr on whole pairs and lets empty output end the loop at once,
  // giving an empty vector.
  for (size_t Index = 0; Index + 1 < Hex.size(); Index += 2) {
    Bytes.push_back(std::stoul(Hex.substr(Index, 2), nullptr, 16));
  }
  return Bytes;
}

// Each test gets its own fixture and so its own state folder, but all boots within one test share
// that folder. Files written by one boot can therefore be used by the next.
class DeviceCommandsBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/xxd")) << "xxd is missing: install the Debian package xxd";
    std::filesystem::create_directories(State_.Path() / "fs0");
  }

  // Each typed line's output, up to the next prompt.
  std::vector<std::string> Type(const std::vector<std::string> &Lines, const std::vector<std::string> &Options)
  {
    const BoardResult Result = TypeAtShell(State_.Path(), Lines, Options);
    // An ASSERT macro can't be used here because the function returns a value, so a failed boot is
    // recorded and the outputs are still split.
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    std::vector<std::string> Outputs = OutputsOfLines(PlainText(Result.Stdout), Lines);
    for (std::string &Output : Outputs) {
      // With this newline an expectation can begin with "\n" and so pin text to the start of a
      // line, even in the first line of an output.
      Output.insert(0, "\n");
    }
    return Outputs;
  }

  std::filesystem::path MakeDisk(const char *Name)
  {
    // The fixed seed gives the same image in every run, and the varied bytes make a read from the
    // wrong block show up as a mismatch. The 64 KiB hold 128 blocks of 512 bytes or 16 blocks of
    // 4096.
    std::mt19937 Random(7);
    std::string Bytes(64 * 1024, '\0');
    for (char &Byte : Bytes) {
      Byte = char(Random());
    }
    const auto Image = State_.Path() / Name;
    WriteHostFile(Image, Bytes);
    return Image;
  }

  TempDir State_;
};

TEST_F(DeviceCommandsBoardTest, DblkShowsTheBlocksXxdReads)
{
  const auto Image = MakeDisk("disk.img");
  // dblk takes its block number and count in hexadecimal. The expectations below use the index of
  // the line typed here, so adding a line in the middle shifts all later ones.
  const auto Outputs =
      Type({"dblk blk0 0 1", "dblk blk0 3 2", "dblk blk0 0 20", "echo %lasterror%", "dblk fs0:", "echo %lasterror%",
            "dblk blk0 0 0", "dblk blk0 x 0", "dblk nosuch", "dblk", "dblk blk0 0 1 2"},
           {"--disk", Image.string()});
  EXPECT_THAT(Outputs[0], HasSubstr("\nLBA 0000000000000000 Size 00000200 bytes BlkIo "));
  EXPECT_EQ(DumpBytes(Outputs[0]), XxdBytes(Image, 512));
  EXPECT_THAT(Outputs[1], HasSubstr("\nLBA 0000000000000003 Size 00000400 bytes BlkIo "));
  EXPECT_EQ(DumpBytes(Outputs[1]), XxdBytes(Image, 1024, 3 * 512));
  // 0x20 blocks are more than a dump holds: 16 are shown.
  EXPECT_THAT(Outputs[2], HasSubstr("\nLBA 0000000000000000 Size 00002000 bytes BlkIo "));
  // 16 blocks of 512 bytes are 8192, the 0x2000 in the header; the next line's status shows that
  // cutting the count is no error.
  EXPECT_EQ(DumpBytes(Outputs[2]), XxdBytes(Image, 16 * 512));
  EXPECT_EQ(Outputs[3], "\n0x0\n");
  EXPECT_EQ(Outputs[4], "\ndblk: Mapped device 'fs0:' does not have protocol BlockIo\n");
  EXPECT_EQ(Outputs[5], "\n0x2\n");
  EXPECT_EQ(Outputs[6], "\ndblk: Invalid argument - '0'\n");
  // Both bad arguments are reported, so parsing goes on after the first one.
  EXPECT_EQ(Outputs[7], "\ndblk: Invalid argument - 'x'\ndblk: Invalid argument - '0'\n");
  EXPECT_EQ(Outputs[8], "\ndblk: Invalid argument - 'nosuch'\n");
  EXPECT_EQ(Outputs[9], "\ndblk: Too few arguments.\n");
  EXPECT_EQ(Outputs[10], "\ndblk: Too many arguments.\n");
}

// Every kind of volume and disk the board's options name boots to the prompt behind its
// controller's path, and its file reads.
TEST_F(DeviceCommandsBoardTest, EveryVolumeAndDiskKindIsMountedBehindItsController)
{
  // The nodes are cut off where the details of the port or device begin. Only the nvme row tells
  // the two apart, with namespace 1 for the folder and 2 for the disk; for sata and usb both
  // strings are the same.
  const struct {
    const char *Kind;
    const char *FolderNode;
    const char *DiskNode;
  } Cases[] = {
      {"sata", "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(", "PciRoot(0x0)/Pci(0x1f,0x2)/Sata("},
      {"nvme", "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,", "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x2,"},
      {"usb", "PciRoot(0x0)/Pci(0x1d,0x0)/USB(", "PciRoot(0x0)/Pci(0x1d,0x0)/USB("},
  };
  const auto Folder = State_.Path() / "volume";
  std::filesystem::create_directories(Folder);
  WriteHostFile(Folder / "note.txt", "on the volume\n");
  const auto Image = MakeDisk("disk.img");
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Kind);
    // TypeAtShell is called directly so that a failed boot can end the test before the outputs are
    // indexed.
    const BoardResult Result =
        TypeAtShell(State_.Path(), {"map", "type note.txt"},
                    {"--fs", Folder.string() + "," + Case.Kind, "--disk", Image.string() + "," + Case.Kind});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const std::vector<std::string> Outputs = OutputsOfLines(PlainText(Result.Stdout), {"map", "type note.txt"});
    EXPECT_THAT(Outputs[0], HasSubstr(" FS0: "));
    EXPECT_THAT(Outputs[0], HasSubstr(Case.FolderNode));
    EXPECT_THAT(Outputs[0], HasSubstr(" BLK0: "));
    EXPECT_THAT(Outputs[0], HasSubstr(Case.DiskNode));
    EXPECT_THAT(Outputs[1], HasSubstr("on the volume"));
  }
}

TEST_F(DeviceCommandsBoardTest, DblkReadsADiskThatWantsAlignedBuffers)
{
  const auto Image = MakeDisk("aligned.img");
  // Three blocks from LBA 1 are bytes 512 to 2047 of the image.
  const auto Outputs = Type({"dblk blk0 1 3", "echo %lasterror%"}, {"--disk", Image.string() + ",align=512"});
  EXPECT_EQ(DumpBytes(Outputs[0]), XxdBytes(Image, 3 * 512, 512)) << Outputs[0];
  EXPECT_EQ(Outputs[1], "\n0x0\n");
}

TEST_F(DeviceCommandsBoardTest, DblkReadsADiskInTheBlocksItsOptionGives)
{
  const auto Image = MakeDisk("large-blocks.img");
  // With 4096-byte blocks LBA 2 begins at byte 8192, and one block gives the size 0x1000 in the
  // header.
  const auto Outputs = Type({"dblk blk0 2 1", "echo %lasterror%"}, {"--disk", Image.string() + ",block=4096"});
  EXPECT_THAT(Outputs[0], HasSubstr("\nLBA 0000000000000002 Size 00001000 bytes BlkIo ")) << Outputs[0];
  EXPECT_EQ(DumpBytes(Outputs[0]), XxdBytes(Image, 4096, 2 * 4096));
  EXPECT_EQ(Outputs[1], "\n0x0\n");
}

// One image of a PCI option ROM: its header, the PCI data structure at 0x1C and the
// payload at 0x40, padded to whole 512-byte units.
struct RomImage {
  // The tests fill these fields by position, as in {Legacy, 0, false}, so their order must not
  // change.
  std::string Payload;
  UINT8 CodeType = 3; // 3: an EFI image
  bool Last = true;
  UINT16 Compression = 0;
  UINT16 Signature = 0xAA55;
  // Being optional, it can tell an explicit 0, used for a damaged image, from a length to be
  // computed. It changes only the PCI data structure, not the size in the ROM header.
  std::optional<UINT16> Length; // in 512-byte units; the padded size when unset
};

// Writes the low byte first, so 0xAA55 becomes 55 AA. The string must already reach past Offset +
// 1, since indexing doesn't grow it.
void Put16(std::string &Bytes, size_t Offset, UINT16 Value)
{
  Bytes[Offset] = char(Value);
  Bytes[Offset + 1] = char(Value >> 8);
}

std::string BuildRom(const std::vector<RomImage> &Images)
{
  std::string Rom;
  for (const RomImage &Image : Images) {
    std::string Bytes(0x40, '\0');
    Bytes += Image.Payload;
    // Rounds up to whole units: a 1024-byte payload makes 1088 bytes with the header, which
    // becomes 1536, or 3 units.
    Bytes.resize((Bytes.size() + 511) / 512 * 512, '\0');
    const UINT16 Units = UINT16(Bytes.size() / 512);
    Put16(Bytes, 0, Image.Signature);
    Put16(Bytes, 2, Units);
    // Only EFI images carry these header fields: the EFI signature, the subsystem (11, a boot
    // service driver), the x64 machine type, the compression type and the payload's offset. The
    // signature is 32 bits wide, and its upper half stays zero from the initial fill.
    if (Image.CodeType == 3) {
      Put16(Bytes, 4, 0x0EF1);
      Put16(Bytes, 8, 11);
      Put16(Bytes, 10, 0x8664);
      Put16(Bytes, 12, Image.Compression);
      Put16(Bytes, 22, 0x40);
    }
    Put16(Bytes, 24, 0x1C);
    Bytes.replace(0x1C, 4, "PCIR");
    Put16(Bytes, 0x1C + 4, 0x8086);
    Put16(Bytes, 0x1C + 6, 0x1234);
    // The structure is 0x18 bytes long and ends at 0x34, before the payload at 0x40.
    Put16(Bytes, 0x1C + 10, 0x18);
    Put16(Bytes, 0x1C + 16, Image.Length.value_or(Units));
    Bytes[0x1C + 20] = char(Image.CodeType);
    // Bit 7 marks the last image; when it is clear, another image follows after the given length.
    Bytes[0x1C + 21] = char(Image.Last ? 0x80 : 0x00);
    Rom += Bytes;
  }
  return Rom;
}

std::string Driver(const char *Name)
{
  return ReadHostFile(BoardProcess::ImageDir() / Name);
}

TEST_F(DeviceCommandsBoardTest, LoadPciRomStartsOnlyTheEfiDriverImages)
{
  const auto Fs = State_.Path() / "fs0";
  const std::string Legacy(1024, '\x90');
  // The driver comes second, so the loader has to step over the legacy image to reach it.
  WriteHostFile(Fs / "legacy.rom", BuildRom({{Legacy, 0, false}, {Driver("TestDriver.efi")}}));
  WriteHostFile(Fs / "noaa55.rom", BuildRom({{Driver("TestDriver.efi"), 3, true, 0, 0x1234}}));
  // The first image claims a length of 0 units, so its length doesn't lead on to the driver behind
  // it.
  WriteHostFile(Fs / "zero.rom", BuildRom({{Legacy, 0, false, 0, 0xAA55, 0}, {Driver("TestDriver.efi")}}));
  const std::string Whole = BuildRom({{Legacy, 0, false}, {Driver("TestDriver.efi")}});
  // 700 bytes are more than one unit, so the last image's stated length runs past the end of the
  // file.
  WriteHostFile(Fs / "cut.rom", Whole.substr(0, Whole.size() - 700));
  // The explicit count makes a three-byte file, which ends long before the pointer to the PCI data
  // structure at offset 24.
  WriteHostFile(Fs / "tiny.rom", std::string("\x55\xAA\x01", 3));
  const auto Outputs =
      Type({"loadpcirom legacy.rom", "echo %lasterror%", "dh", "loadpcirom noaa55.rom",
            "loadpcirom zero.rom cut.rom tiny.rom", "loadpcirom missing.rom", "echo %lasterror%", "loadpcirom"},
           {});
  EXPECT_EQ(Outputs[0], "\nImage 'FS0:\\legacy.rom' load result: Success\n");
  EXPECT_EQ(Outputs[1], "\n0x0\n");
  // The GUID's letters are accepted in either case.
  EXPECT_THAT(Outputs[2],
              ::testing::ContainsRegex("3[Ff]0[Cc]1[Ee]27-55[Aa]4-4[Bb]8[Dd]-8[Ee]61-0[Aa]934[Cc]7[Bb]21[Dd]5"));
  EXPECT_EQ(Outputs[3], "\nloadpcirom: File 'FS0:\\noaa55.rom' Image 0 is corrupt.\n"
                        "Image 'FS0:\\noaa55.rom' load result: Not Found\n");
  // The three files go to one command, and each gets its own result, so a damaged file doesn't
  // stop those after it.
  EXPECT_THAT(Outputs[4], HasSubstr("Image 'FS0:\\zero.rom' load result: Not Found\n"));
  EXPECT_THAT(Outputs[4], HasSubstr("Image 'FS0:\\cut.rom' load result: Not Found\n"));
  EXPECT_THAT(Outputs[4], HasSubstr("Image 'FS0:\\tiny.rom' load result: Not Found\n"));
  EXPECT_THAT(Outputs[4], ::testing::Not(HasSubstr("unable to")));
  EXPECT_EQ(Outputs[5], "\nloadpcirom: Cannot open file - 'missing.rom'\n");
  // 0xF is the shell's access-denied status, not 0xE for not found.
  EXPECT_EQ(Outputs[6], "\n0xF\n");
  EXPECT_EQ(Outputs[7], "\nloadpcirom: Too few arguments.\n");
}

TEST_F(DeviceCommandsBoardTest, CompressedRomImageStartsAndItsControllerIsConnected)
{
  const auto Fs = State_.Path() / "fs0";
  WriteHostFile(Fs / "probe.efi", Driver("DriverEntryProbe.efi"));
  // This first boot only makes the compressed file; the ROM around it is built on the host and
  // loaded by a second boot.
  Type({"eficompress probe.efi probe.z"}, {});
  const std::string Compressed = ReadHostFile(Fs / "probe.z");
  ASSERT_FALSE(Compressed.empty());
  WriteHostFile(Fs / "packed.rom", BuildRom({{std::string(512, '\0'), 0, false}, {Compressed, 3, true, 1}}));
  // Must come between the two boots, so that the lines checked below can only come from the
  // second.
  std::filesystem::remove(State_.Path() / "serial.log");
  const auto Outputs = Type({"loadpcirom packed.rom"}, {});
  EXPECT_EQ(Outputs[0], "\nImage 'FS0:\\packed.rom' load result: Success\n");
  const std::string Log = ReadHostFile(State_.Path() / "serial.log");
  EXPECT_THAT(Log, HasSubstr("DriverEntryProbe: entry"));
  EXPECT_THAT(Log, HasSubstr("DriverEntryProbe: Start"));
}

TEST_F(DeviceCommandsBoardTest, NoConnectLeavesTheControllerAloneAndReadOnlyRomsLoad)
{
  const auto Ro = State_.Path() / "ro";
  WriteHostFile(Ro / "probe.rom", BuildRom({{Driver("DriverEntryProbe.efi")}}));
  // The mode is set after writing, as the file can then no longer be opened for writing by an
  // ordinary user.
  std::filesystem::permissions(Ro / "probe.rom", std::filesystem::perms::owner_read);
  // The order of the sections counts: the second folder is the one typed as fs1: below.
  WriteHostFile(State_.Path() / "board.ini", "[folder]\npath = fs0\n\n[folder]\npath = ro\nread-only = yes\n");
  const auto Outputs =
      Type({"loadpcirom -nc fs1:probe.rom", "echo %lasterror%"}, {"--config", (State_.Path() / "board.ini").string()});
  EXPECT_EQ(Outputs[0], "\nImage 'FS1:\\probe.rom' load result: Success\n");
  EXPECT_EQ(Outputs[1], "\n0x0\n");
  const std::string Log = ReadHostFile(State_.Path() / "serial.log");
  // The entry line shows that the driver ran, which gives the missing Start line below its
  // meaning: -nc left out the connecting step.
  EXPECT_THAT(Log, HasSubstr("DriverEntryProbe: entry"));
  EXPECT_THAT(Log, ::testing::Not(HasSubstr("DriverEntryProbe: Start")));
}

} // namespace
} // namespace Host::Test
