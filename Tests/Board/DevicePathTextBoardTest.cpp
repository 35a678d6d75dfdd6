// Device paths as the user meets them: Boot#### options another tool wrote byte by byte
// (disk partitions, USB, network, vendor, offset and unknown nodes) shown by bcfg at the
// prompt and read by Linux's efibootmgr from the same variable folder; the same paths
// typed back with setvar give the same bytes; options bcfg adds for files on the board's
// NVMe, USB, SD and eMMC volumes read alike in efibootmgr.
#include "BoardProcess.h"
#include "DevicePathTextMeaning.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// The leading hyphen joins this to a variable's name to make the file name of the variable folder,
// as in Boot0010-8be4df61-... The vendor GUID below has none because setvar takes it bare after
// -guid, so the reading test puts the hyphen in itself.
constexpr const char *kGlobalGuidText = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char *kVendorGuid = "5b9e2a71-8c34-4f0d-a6e2-13c7d84f9a60";

using Bytes = std::vector<std::uint8_t>;

// One device path node: type, subtype, a 16-bit length with the low byte first, then the body. The
// length counts the four header bytes too, so Pci(0x1C, 2), with a body of two bytes, becomes 01
// 01 06 00 02 1C. A body may have at most 65531 bytes for the length to fit.
Bytes Node(std::uint8_t Type, std::uint8_t SubType, const Bytes &Body)
{
  const std::size_t Length = Body.size() + 4;
  Bytes Out = {Type, SubType, std::uint8_t(Length), std::uint8_t(Length >> 8)};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// Appends the lowest Width bytes of Value, low byte first: 0x800 at width 2 gives 00 08. Higher
// bytes are dropped, and Width must not pass 8, since the shift would then reach the size of the
// type.
void PutLe(Bytes &Out, std::uint64_t Value, int Width)
{
  for (int Index = 0; Index < Width; Index++) {
    Out.push_back(std::uint8_t(Value >> (8 * Index)));
  }
}

Bytes Le(std::uint64_t Value, int Width)
{
  Bytes Out;
  PutLe(Out, Value, Width);
  return Out;
}

Bytes Cat(std::initializer_list<Bytes> Parts)
{
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// A GUID's bytes as a device path stores them.
Bytes Guid(std::uint32_t Data1, std::uint16_t Data2, std::uint16_t Data3, std::uint64_t Data4)
{
  Bytes Out = Cat({Le(Data1, 4), Le(Data2, 2), Le(Data3, 2)});
  // The first three fields above are stored low byte first, but the last eight bytes keep the
  // order of the text. So 3C1A5E6B begins as 6B 5E 1A 3C, while 9A0E7B3F1C2D4E5F starts with 9A
  // and ends with 5F.
  for (int Index = 7; Index >= 0; Index--) {
    Out.push_back(std::uint8_t(Data4 >> (8 * Index)));
  }
  return Out;
}

Bytes PciRoot()
{
  return Node(2, 1, Cat({Le(0x0A0341D0, 4), Le(0, 4)}));
}
// The function byte comes before the device byte in the node, the reverse of the arguments here
// and of the text Pci(0x1c,0x2).
Bytes Pci(std::uint8_t Device, std::uint8_t Function)
{
  return Node(1, 1, {Function, Device});
}
Bytes File(const std::string &Name)
{
  Bytes Body;
  // Each character becomes a 16-bit unit. The cast to an unsigned byte keeps a char above 0x7F
  // from being sign-extended into the high byte.
  for (char C : Name) {
    PutLe(Body, std::uint8_t(C), 2);
  }
  // The terminating zero unit belongs to the node and counts in its length; a path typed back must
  // produce it as well.
  PutLe(Body, 0, 2);
  return Node(4, 4, Body);
}
Bytes Mac()
{
  Bytes Body = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  // The address field has a fixed 32 bytes, so the six of the MAC are padded with zeros. The
  // interface type follows, the 0x1 in MAC(525400123456,0x1).
  Body.resize(32);
  Body.push_back(1);
  return Node(3, 11, Body);
}
Bytes Ipv4(const Bytes &Remote, const Bytes &Local, const Bytes &Gateway, const Bytes &Mask, std::uint8_t Static)
{
  // The node stores the local address before the remote one, while the parameters follow the text,
  // where the remote address leads. Between the addresses and the static flag stand two ports of 0
  // and protocol 6, which the text calls TCP.
  return Node(3, 12, Cat({Local, Remote, Le(0, 2), Le(0, 2), Le(6, 2), {Static}, Gateway, Mask}));
}
// The terminator 7F FF 04 00. It has no text of its own, yet the stored bytes must end with it.
Bytes End()
{
  return Node(0x7F, 0xFF, {});
}

Bytes Hex(const std::string &Text)
{
  Bytes Out;
  // Takes two digits per byte; a single digit left at the end is dropped, and an empty text gives
  // no bytes.
  for (std::size_t Index = 0; Index + 1 < Text.size(); Index += 2) {
    Out.push_back(std::uint8_t(std::stoul(Text.substr(Index, 2), nullptr, 16)));
  }
  return Out;
}

// One path in its stored bytes and its two texts. The import test uses Path, Shown and PeerNodes,
// the setvar test Typed and Path, so a change to a path must be made in all of them.
struct PathCase {
  const char *Description;
  Bytes Path;
  // bcfg's text: the display form, without shortcuts.
  const char *Shown;
  // The full form a user types back; it must give the same bytes.
  const char *Typed;
  // The leading nodes efibootmgr reads with the same meaning (efivar prints its own
  // forms of IPv4 and IPv6 nodes and cannot read an unknown node type).
  std::size_t PeerNodes;
};

// The order of the rows matters: a row's index makes its variable names, Boot0010 onwards in one
// test and Path0 onwards in the other.
std::vector<PathCase> Cases()
{
  const Bytes Sata = Node(3, 18, Cat({Le(0, 2), Le(0xFFFF, 2), Le(0, 2)}));
  // Partition number, first block, block count, a 16-byte signature, then the partition table
  // format and the signature type. For GPT the signature is the partition's GUID and the last two
  // bytes are 2 and 2.
  const Bytes Gpt = Node(
      4, 1,
      Cat({Le(1, 4), Le(0x800, 8), Le(0x100000, 8), Guid(0x3C1A5E6B, 0xD2A7, 0x4D2C, 0x9A0E7B3F1C2D4E5F), {2, 2}}));
  // An MBR signature has only four bytes; twelve zeros fill the field to the 16 bytes a GUID
  // takes, so both kinds of node have the same length.
  const Bytes Mbr = Node(4, 1, Cat({Le(2, 4), Le(0x800, 8), Le(0x1000, 8), Le(0x12345678, 4), Bytes(12), {1, 1}}));
  const Bytes Zero4(4);
  // Local address, remote address, two ports, protocol, address origin, prefix length and gateway.
  // An origin of 0 is what the text calls Static, whereas the IPv4 node says it with 1. The braces
  // in {64} make one byte of value 64, but Bytes(16) makes sixteen zero bytes.
  const Bytes Ipv6 = Node(3, 13,
                          Cat({Hex("20010db8000000000000000000000002"),
                               Hex("fe800000000000000000000000000001"),
                               Le(0, 2),
                               Le(0, 2),
                               Le(6, 2),
                               {0},
                               {64},
                               Bytes(16)}));
  const std::string UriText = "http://192.168.1.1/boot.efi";
  // Typed may spell the same values differently from Shown: Pci(20,0) is Pci(0x14,0x0), and the
  // GPT GUID is in capitals. The IP rows must differ, because the display form shows just the
  // remote address and the other fields could not be rebuilt from it.
  return {
      {"GPT disk", Cat({PciRoot(), Pci(0x1C, 2), Sata, Gpt, File("\\EFI\\BOOT\\BOOTAA64.EFI"), End()}),
       "PciRoot(0x0)/Pci(0x1c,0x2)/Sata(0x0,0xffff,0x0)/HD(1,GPT,3c1a5e6b-d2a7-4d2c-9a0e-7b3f1c2d4e5f,0x800,0x100000)/"
       "\\EFI\\BOOT\\BOOTAA64.EFI",
       "PciRoot(0x0)/Pci(0x1c,0x2)/Sata(0x0,0xffff,0x0)/HD(1,GPT,3C1A5E6B-D2A7-4D2C-9A0E-7B3F1C2D4E5F,0x800,0x100000)/"
       "\\EFI\\BOOT\\BOOTAA64.EFI",
       5},
      {"MBR disk", Cat({PciRoot(), Pci(0x1F, 2), Mbr, File("\\My Apps\\app.efi"), End()}),
       "PciRoot(0x0)/Pci(0x1f,0x2)/HD(2,MBR,0x12345678,0x800,0x1000)/\\My Apps\\app.efi",
       "PciRoot(0x0)/Pci(0x1f,0x2)/HD(2,MBR,0x12345678,0x800,0x1000)/\\My Apps\\app.efi", 4},
      {"USB stick", Cat({PciRoot(), Pci(0x14, 0), Node(3, 5, {3, 0}), End()}),
       "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)", "PciRoot(0)/Pci(20,0)/USB(3,0)", 3},
      {"PXE IPv4",
       Cat({PciRoot(), Pci(2, 0), Mac(),
            Ipv4({192, 168, 1, 10}, {192, 168, 1, 20}, {192, 168, 1, 1}, {255, 255, 255, 0}, 1), End()}),
       "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv4(192.168.1.10)",
       "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv4(192.168.1.10,TCP,Static,192.168.1.20,192.168.1.1,"
       "255.255.255.0)",
       3},
      {"PXE IPv6", Cat({PciRoot(), Pci(2, 0), Mac(), Ipv6, End()}),
       "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv6(fe80:0000:0000:0000:0000:0000:0000:0001)",
       "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv6(fe80::1,TCP,Static,2001:db8::2,64,::)", 3},
      {"HTTP boot",
       Cat({PciRoot(), Pci(2, 0), Mac(), Ipv4(Zero4, Zero4, Zero4, Zero4, 0),
            Node(3, 24, Bytes(UriText.begin(), UriText.end())), End()}),
       "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)/Uri(http://192.168.1.1/boot.efi)",
       "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0,TCP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/"
       "Uri(http://192.168.1.1/boot.efi)",
       3},
      {"Vendor",
       Cat({Node(1, 4, Cat({Guid(0x12345678, 0x9ABC, 0xDEF0, 0x123456789ABCDEF0), {1, 2}})),
            Node(4, 3, Guid(0xAABBCCDD, 0xEEFF, 0x0011, 0x2233445566778899)), End()}),
       "VenHw(12345678-9abc-def0-1234-56789abcdef0,0102)/VenMedia(aabbccdd-eeff-0011-2233-445566778899)",
       "VenHw(12345678-9abc-def0-1234-56789abcdef0,0102)/VenMedia(aabbccdd-eeff-0011-2233-445566778899)", 2},
      {"Offset", Cat({Node(4, 8, Cat({Le(0, 4), Le(0x10, 8), Le(0x1FF, 8)})), File("\\x.efi"), End()}),
       "Offset(0x10,0x1ff)/\\x.efi", "Offset(0x10,0x1ff)/\\x.efi", 2},
      // Last: efibootmgr stops its listing at a path it cannot read.
      {"Unknown", Cat({Node(0x20, 3, {0x00, 0xFF}), Node(3, 200, {0x01, 0xAB}), End()}),
       "Path(32,3,00ff)/Msg(200,01ab)", "Path(32,3,00ff)/Msg(200,01ab)", 0},
  };
}

// efivar writes an NVMe node's identifier bytes in node order, the board from the last
// byte to the first: its pieces are turned round before the meanings are compared.
std::string NvmeInOurOrder(const std::string &PathText)
{
  std::string Out;
  for (const std::string &Text : SplitOutsideParentheses(PathText, '/')) {
    std::string NodeText = Text;
    if (LowerAscii(Text).starts_with("nvme(") && Text.back() == ')') {
      // Drops the five characters of "nvme(" and the closing parenthesis. With two arguments the
      // pieces of the second are reversed, so NVMe(0x1,01-02-03) becomes NVMe(0x1,03-02-01); a
      // node with another number of arguments stays as it was.
      const std::vector<std::string> Arguments = SplitOutsideParentheses(Text.substr(5, Text.size() - 6), ',');
      if (Arguments.size() == 2) {
        std::vector<std::string> Pieces = SplitOutsideParentheses(Arguments[1], '-');
        std::reverse(Pieces.begin(), Pieces.end());
        NodeText = "NVMe(" + Arguments[0] + ",";
        for (std::size_t Index = 0; Index < Pieces.size(); Index++) {
          NodeText += (Index == 0 ? "" : "-") + Pieces[Index];
        }
        NodeText += ")";
      }
    }
    Out += (Out.empty() ? "" : "/") + NodeText;
  }
  return Out;
}

// Turns at most Count nodes into their meanings. Nodes after that are ignored, but a path with
// fewer gives a shorter list, so comparing two lists also catches a missing node.
std::vector<std::string> LeadingMeanings(const std::string &PathText, std::size_t Count)
{
  std::vector<std::string> Nodes;
  for (const std::string &Text : SplitOutsideParentheses(PathText, '/')) {
    if (Nodes.size() == Count) {
      break;
    }
    Nodes.push_back(DevicePathNodeMeaning(Text));
  }
  return Nodes;
}

// Backslashes of a typed line, as the key script writes them.
std::string Keys(const std::string &Line)
{
  std::string Out;
  for (char C : Line) {
    Out += C;
    if (C == '\\') {
      Out += '\\';
    }
  }
  return Out;
}

// The board runs of one test share State_, so variables imported or set in one run are there for
// the next. Variables pass between the board and the host's tools through Folder().
class DevicePathTextBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp keeps the test's body from running.
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/efibootmgr"))
        << "efibootmgr is missing: install the Debian packages of .ci/packages";
    std::filesystem::create_directories(State_.Path() / "fs0");
  }

  std::filesystem::path Folder() const { return State_.Path() / "efivars"; }

  void WriteVariable(const std::string &Name, const std::string &GuidText, const Bytes &Data)
  {
    // A file of this folder starts with four attribute bytes, low byte first; 7 means non-volatile
    // with boot and runtime access. The explicit length 4 is needed, since the constructor would
    // otherwise stop at the first zero byte.
    std::string File("\x07\x00\x00\x00", 4);
    File.append(Data.begin(), Data.end());
    WriteHostFile(Folder() / (Name + GuidText), File);
  }
  Bytes ReadVariable(const std::string &Name, const std::string &GuidText)
  {
    const std::string File = ReadHostFile(Folder() / (Name + GuidText));
    // Leaves out the four attribute bytes, so tests compare the data alone; a file too short to
    // hold them reads as empty.
    return File.size() < 4 ? Bytes() : Bytes(File.begin() + 4, File.end());
  }

  // Each line's output at the shell's prompt.
  std::vector<std::string> Type(const std::vector<std::string> &Lines, const std::vector<std::string> &Devices = {})
  {
    std::string Script = "fs0:\n";
    for (const std::string &Line : Lines) {
      Script += Keys(Line) + "\n";
    }
    // The opening fs0: and this exit are not in Lines, so the outputs returned are meant to match
    // Lines one for one; callers check the count before they index.
    Script += "exit\n";
    const auto KeyFile = State_.Path() / "keys.txt";
    WriteHostFile(KeyFile, Script);
    std::vector<std::string> Arguments = {"--manual-clock", "--keys", KeyFile.string(), "--boot", "Shell.efi"};
    Arguments.insert(Arguments.end(), Devices.begin(), Devices.end());
    // What follows "--" goes to the shell and not to the board, so the devices must be added
    // before it. With -nostartup the shell runs no startup script ahead of the typed lines.
    Arguments.insert(Arguments.end(), {"--", "-nostartup"});
    const BoardResult Result = RunBoardProgram(State_.Path(), Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return OutputsOfLines(PlainText(Result.Stdout), Lines);
  }

  void Import()
  {
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--import-variables", Folder().string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  }
  void Export()
  {
    // Clears the folder first, so that whatever is read from it afterwards came from this export
    // and not from an earlier step.
    std::filesystem::remove_all(Folder());
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--export-variables", Folder().string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  }

  TempDir State_;
};

TEST_F(DevicePathTextBoardTest, BootOptionsOfAnotherToolReadAlikeAtThePromptAndInEfibootmgr)
{
  const std::vector<PathCase> All = Cases();
  Bytes Order;
  for (std::size_t Index = 0; Index < All.size(); Index++) {
    const PathCase &Case = All[Index];
    // A load option: attributes with 1 for active, the path's length in two bytes, the
    // zero-terminated 16-bit description, then the path. The length includes the end node: for the
    // USB stick 12 + 6 + 6 + 4 = 28, stored as 1C 00.
    Bytes Option = Cat({Le(1, 4), Le(Case.Path.size(), 2)});
    for (const char *C = Case.Description; *C != 0; C++) {
      PutLe(Option, std::uint8_t(*C), 2);
    }
    PutLe(Option, 0, 2);
    Option.insert(Option.end(), Case.Path.begin(), Case.Path.end());
    char Name[16];
    // Index 0 gives Boot0010 and index 8 gives Boot0018. The same number goes into BootOrder as
    // two bytes, 10 00 for the first.
    std::snprintf(Name, sizeof(Name), "Boot%04zX", 0x10 + Index);
    WriteVariable(Name, kGlobalGuidText, Option);
    PutLe(Order, 0x10 + Index, 2);
  }
  WriteVariable("BootOrder", kGlobalGuidText, Order);
  Import();

  const std::vector<std::string> Outputs = Type({"bcfg boot dump -v"});
  ASSERT_EQ(Outputs.size(), 1U);
  // The environment variable points efibootmgr at the test's folder instead of the host's own
  // firmware variables.
  const std::string Listing = HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ efibootmgr -v");
  for (std::size_t Index = 0; Index < All.size(); Index++) {
    const PathCase &Case = All[Index];
    SCOPED_TRACE(Case.Description);
    char Variable[16];
    std::snprintf(Variable, sizeof(Variable), "Boot%04zX", 0x10 + Index);
    // Nothing follows the path in the option's bytes, so bcfg must report no optional data.
    EXPECT_THAT(Outputs[0], HasSubstr(std::string("Variable: ") + Variable + "   \n  Desc    - " + Case.Description +
                                      "\n  DevPath - " + Case.Shown + "\n  Optional- N\n"));
    if (Case.PeerNodes == 0) {
      continue;
    }
    // The asterisk is efibootmgr's mark for an active option and comes from the attribute 1
    // written above. The path starts after the tab and runs to the end of the line.
    const std::string Head = std::string(Variable) + "* " + Case.Description + "\t";
    const std::size_t Start = Listing.find(Head);
    ASSERT_NE(Start, std::string::npos) << Listing;
    const std::size_t Begin = Start + Head.size();
    const std::string Theirs = Listing.substr(Begin, Listing.find('\n', Begin) - Begin);
    EXPECT_EQ(LeadingMeanings(Case.Shown, Case.PeerNodes), LeadingMeanings(Theirs, Case.PeerNodes))
        << Case.Shown << " / " << Theirs;
  }
}

TEST_F(DevicePathTextBoardTest, PathsTypedBackWithSetvarAreTheBytesOfTheOptions)
{
  const std::vector<PathCase> All = Cases();
  std::vector<std::string> Lines;
  for (std::size_t Index = 0; Index < All.size(); Index++) {
    // The =P form has setvar parse the quoted text as a device path. Without -nv the variable
    // would not outlast this run, and the export is a run of its own.
    Lines.push_back("setvar Path" + std::to_string(Index) + " -guid " + kVendorGuid + " -bs -nv =P\"" +
                    All[Index].Typed + "\"");
  }
  // %lasterror% holds the status of the last setvar alone; the earlier ones are checked below by
  // their empty output.
  Lines.push_back("echo %lasterror%");
  const std::vector<std::string> Outputs = Type(Lines);
  ASSERT_EQ(Outputs.size(), Lines.size());
  EXPECT_EQ(Outputs.back(), "0x0\n");
  Export();
  for (std::size_t Index = 0; Index < All.size(); Index++) {
    SCOPED_TRACE(All[Index].Typed);
    EXPECT_EQ(Outputs[Index], "");
    // The whole path is compared, with the end node that the typed text does not mention.
    EXPECT_EQ(ReadVariable("Path" + std::to_string(Index), std::string("-") + kVendorGuid), All[Index].Path);
  }
}

// The paths of the board's own volumes and disks, as bcfg adds options for files on them:
// efibootmgr reads each node alike.
TEST_F(DevicePathTextBoardTest, OptionsAddedOnEachKindOfVolumeReadAlikeInEfibootmgr)
{
  const auto Nvme = State_.Path() / "nvme";
  const auto Usb = State_.Path() / "usb";
  std::filesystem::create_directories(Nvme);
  std::filesystem::create_directories(Usb);
  WriteHostFile(Nvme / "n.efi", "n");
  WriteHostFile(Usb / "u.efi", "u");
  std::vector<std::string> Options = {"--fs", Nvme.string() + ",nvme", "--fs", Usb.string() + ",usb"};
  for (const char *Kind : {"sd", "emmc"}) {
    const auto Image = State_.Path() / (std::string(Kind) + ".img");
    // With -C mkfs.fat creates the image file itself, here with 4096 blocks of 1 KiB, which is 4
    // MiB.
    ASSERT_EQ(RunHost("mkfs.fat -C " + Image.string() + " 4096").Code, 0) << "mkfs.fat (dosfstools) makes the volume";
    WriteHostFile(State_.Path() / "m.efi", "m");
    ASSERT_EQ(RunHost("mcopy -i " + Image.string() + " " + (State_.Path() / "m.efi").string() + " ::/").Code, 0)
        << "mcopy (mtools) fills the volume";
    Options.insert(Options.end(), {"--disk", Image.string() + "," + Kind});
  }
  // The consistent mapping orders the volumes: the USB stick, the NVMe namespace, then the
  // SD card and the eMMC device.
  const struct {
    // Position 0 puts each new option ahead of those before it, so the list ends up in reverse.
    // The checks therefore find an option by its description and not by its place or number.
    const char *Line;
    const char *Description;
    const char *Node;
  } Adds[] = {
      {"bcfg boot add 0 fs0:\\u.efi usb", "usb", "/USB("},
      {"bcfg boot add 0 fs1:\\n.efi nvme", "nvme", "/NVMe("},
      {"bcfg boot add 0 fs2:\\m.efi sd", "sd", "/SD("},
      {"bcfg boot add 0 fs3:\\m.efi emmc", "emmc", "/eMMC("},
  };
  std::vector<std::string> Lines;
  for (const auto &Add : Adds) {
    Lines.push_back(Add.Line);
  }
  Lines.push_back("bcfg boot dump");
  const std::vector<std::string> Outputs = Type(Lines, Options);
  ASSERT_EQ(Outputs.size(), Lines.size());
  Export();
  const std::string Listing = HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ efibootmgr -v");
  for (const auto &Add : Adds) {
    SCOPED_TRACE(Add.Line);
    const std::string Marker = std::string("  Desc    - ") + Add.Description + "\n  DevPath - ";
    const std::size_t Shown = Outputs.back().find(Marker);
    ASSERT_NE(Shown, std::string::npos) << Outputs.back();
    const std::size_t Begin = Shown + Marker.size();
    const std::string Ours = Outputs.back().substr(Begin, Outputs.back().find('\n', Begin) - Begin);
    EXPECT_THAT(Ours, HasSubstr(Add.Node));
    const std::string Head = std::string("* ") + Add.Description + "\t";
    const std::size_t Start = Listing.find(Head);
    ASSERT_NE(Start, std::string::npos) << Listing;
    const std::size_t From = Start + Head.size();
    const std::string Theirs = Listing.substr(From, Listing.find('\n', From) - From);
    // Counts the nodes of the board's own text, so that the comparison covers its whole path down
    // to the file name, unlike the fixed PeerNodes of the first test.
    const std::size_t Nodes = SplitOutsideParentheses(Ours, '/').size();
    // Only efibootmgr's text is turned round; the board's is the order the comparison takes as its
    // own.
    EXPECT_EQ(LeadingMeanings(Ours, Nodes), LeadingMeanings(NvmeInOurOrder(Theirs), Nodes)) << Ours << " / " << Theirs;
  }
}

} // namespace
} // namespace Host::Test
