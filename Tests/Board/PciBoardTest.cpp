// pci at the board's prompt against lspci reading the same configuration spaces: the
// board's own functions come from BoardPci.txt, which lspci -F decodes independently;
// an imported /sys space against lspci on the host's own device; mm -pci on a register.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The path comes from the build as the macro BOARD_PCI_TEXT. The expected function list and
// register values are read from it through lspci, so changing that text changes what several tests
// below expect.
const std::string kBoardText = BOARD_PCI_TEXT;

// Runs lspci on the board's own text. Tests that build their own file or look at the host's device
// call HostOutput directly, since the -F path is fixed here.
std::string Lspci(const std::string &Arguments)
{
  return HostOutput("lspci -F " + kBoardText + " " + Arguments, HostErrors::Dropped);
}

// The bytes of hex-dump lines "OFFSET: xx xx ..." (both pci's and lspci's forms).
std::map<unsigned, unsigned> DumpBytes(const std::string &Text, const std::regex &Line)
{
  // Line must capture the hexadecimal offset as group 1 and the run of bytes as group 2. Byte N of
  // a row lands at offset plus N, and a later row with the same offset replaces the earlier one.
  std::map<unsigned, unsigned> Bytes;
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Line); It != std::sregex_iterator(); ++It) {
    const unsigned Offset = std::stoul((*It)[1].str(), nullptr, 16);
    std::string Row = (*It)[2].str();
    // pci writes a dash between the eighth and ninth bytes. Left in, "00-00" would be read as a
    // single value, and the bytes after it would land one offset too low.
    std::replace(Row.begin(), Row.end(), '-', ' ');
    std::istringstream Values(Row);
    std::string Byte;
    for (unsigned Index = 0; Values >> Byte; Index++) {
      Bytes[Offset + Index] = std::stoul(Byte, nullptr, 16);
    }
  }
  return Bytes;
}

// Exactly two blanks must follow the newline, which keeps out the dumps of single capabilities:
// those are indented deeper, as the TPH test shows. A row may hold fewer than 16 bytes, so a short
// last row still counts.
const std::regex kPciDumpLine("\n  ([0-9A-F]{8}): ((?:[0-9A-F]{2}[ -]){1,16})");
// Offsets have two digits below 0x100 and three from there on. The blank required after the colon
// keeps out a heading such as "00:03.0 ...", and the blank after a byte is optional because the
// row's last byte may end the line.
const std::regex kLspciDumpLine("(?:^|\n)([0-9a-f]{2,3}): ((?:[0-9a-f]{2} ?){16})");

// Address is kept in lspci's spelling for its -s option, the numbers for pci's arguments. The last
// member shares the struct's name, which C++ permits only while the struct declares no
// constructor; the brace initialization in BoardFunctions relies on there being none as well.
struct Function {
  std::string Address; // "00:03.0"
  unsigned Bus, Device, Function;
};

// Takes the functions from lspci's numeric listing and keeps its order. The callers check the
// count, because a listing that matched nothing would give an empty vector and no error here.
std::vector<Function> BoardFunctions()
{
  std::vector<Function> Functions;
  const std::regex Line("([0-9a-f]{2}):([0-9a-f]{2})\\.([0-7]) ");
  const std::string Text = Lspci("-n");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Line); It != std::sregex_iterator(); ++It) {
    // The match includes the blank after the address, so only its first seven characters are kept.
    // Bus and device are hexadecimal; the function is a single digit 0 to 7 and reads the same in
    // base ten.
    Functions.push_back({(*It)[0].str().substr(0, 7), unsigned(std::stoul((*It)[1].str(), nullptr, 16)),
                         unsigned(std::stoul((*It)[2].str(), nullptr, 16)), unsigned(std::stoul((*It)[3].str()))});
  }
  return Functions;
}

// lspci's "Name+" or "Name-" flag in Text (the first after a blank or a tab).
bool Flag(const std::string &Text, const std::string &Name)
{
  std::smatch Match;
  // The blank or tab before the name keeps "SERR" from matching inside ">SERR". Only the first
  // match counts, so where lspci prints a name under several registers the caller must cut Text to
  // start at the right one.
  const std::regex Pattern("[\t ]" + std::regex_replace(Name, std::regex("[<>/]"), "\\$&") + "([+-])");
  if (!std::regex_search(Text, Match, Pattern)) {
    // The failure is recorded without stopping the test, so the remaining flags are still
    // compared; the false returned here is only a filler.
    ADD_FAILURE() << "no flag " << Name;
    return false;
  }
  return Match[1].str() == "+";
}

// pci's "Label:   N" value after a label (the first digit).
int Value(const std::string &Text, const std::string &Label)
{
  std::smatch Match;
  // Labels hold parentheses that a regular expression would take as a group, so "(00)" is escaped
  // to match literally. The group then takes the whole run of digits after the blanks, not just
  // one.
  if (!std::regex_search(
          Text, Match,
          std::regex(std::regex_replace(Label, std::regex("[()\\[\\]#&.]"), "\\$&") + " *([0-9A-Fa-fx]+)"))) {
    ADD_FAILURE() << "no " << Label;
    // No caller expects a negative number, so the comparison at the call fails too and names the
    // label.
    return -1;
  }
  // Base 0 lets the text choose the base: "0x1F" gives 31, "10" gives ten, and a leading zero
  // means octal.
  return std::stoi(Match[1].str(), nullptr, 0);
}

// Each test gets a fresh fixture and so its own state directory. Board output is obtained through
// Type when the board is expected to finish cleanly, and through RunBoardProgram when it is
// expected to refuse its options.
class PciBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp keeps the test body from running, so a host without lspci reports
    // this message instead of a string of mismatches against empty output.
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/lspci")) << "lspci is missing: install the Debian package pciutils";
    std::filesystem::create_directories(State_.Path() / "fs0");
  }

  // Types the lines and returns each line's output (the text up to the next prompt).
  std::vector<std::string> Type(const std::vector<std::string> &Lines, const std::vector<std::string> &Options = {})
  {
    // All lines go to a single run of the board, so what one line writes is visible to the next.
    // The exit code is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    const BoardResult Result = TypeAtShell(State_.Path(), Lines, Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return OutputsOfLines(PlainText(Result.Stdout), Lines);
  }

  TempDir State_;
};

// Both listings are reduced to strings of the same form and compared as whole vectors, so a
// missing, extra or reordered function fails as well as a wrong id.
TEST_F(PciBoardTest, ListingHasEveryFunctionLspciFindsInTheBoardsText)
{
  const std::string Listing = Type({"pci"})[0];
  std::vector<std::string> Shown;
  // The first pair of digits is the segment, which lspci's slot does not show here, so its group
  // is not used; groups 2 to 4 are bus, device and function.
  const std::regex Line("    ([0-9A-F]{2})   ([0-9A-F]{2})   ([0-9A-F]{2})    ([0-9A-F]{2}) ==> [^\n]*\n"
                        " +Vendor ([0-9A-F]{4}) Device ([0-9A-F]{4}) Prog Interface ([0-9A-F]+)\n");
  for (auto It = std::sregex_iterator(Listing.begin(), Listing.end(), Line); It != std::sregex_iterator(); ++It) {
    char Text[64];
    // Reading the numbers and printing them again removes differences in case and padding. A
    // listing of 00 00 05 00 with Vendor 1AF4, Device 1041 and Prog Interface 0 becomes "00:05.0
    // 1af4:1041 00".
    std::snprintf(Text, sizeof(Text), "%02lx:%02lx.%lx %04lx:%04lx %02lx", std::stoul((*It)[2], nullptr, 16),
                  std::stoul((*It)[3], nullptr, 16), std::stoul((*It)[4], nullptr, 16),
                  std::stoul((*It)[5], nullptr, 16), std::stoul((*It)[6], nullptr, 16),
                  std::stoul((*It)[7], nullptr, 16));
    Shown.push_back(Text);
  }
  // lspci -vmm -n: records of "Slot:", "Vendor:", "Device:", "ProgIf:" lines.
  std::vector<std::string> Expected;
  const std::string Peer = Lspci("-vmm -n");
  // Lines between Device and ProgIf are skipped lazily. Each skipped line needs a name and a
  // colon, so the match cannot run over the blank line between records and borrow the next
  // function's ProgIf.
  const std::regex Record("Slot:\t([0-9a-f:.]{7})\nClass:\t[0-9a-f]+\nVendor:\t([0-9a-f]{4})\nDevice:\t([0-9a-f]{4})\n"
                          "(?:[A-Za-z]+:\t[^\n]*\n)*?ProgIf:\t([0-9a-f]+)");
  for (auto It = std::sregex_iterator(Peer.begin(), Peer.end(), Record); It != std::sregex_iterator(); ++It) {
    Expected.push_back((*It)[1].str() + " " + (*It)[2].str() + ":" + (*It)[3].str() + " " + (*It)[4].str());
  }
  // The count is pinned so that two empty lists cannot compare equal. Adding a function to the
  // board's text means changing this number and the one in the next test.
  ASSERT_EQ(Expected.size(), 6u) << Peer;
  EXPECT_EQ(Shown, Expected) << Listing;
  EXPECT_THAT(Listing, HasSubstr("==> Mass Storage Controller - Serial ATA controller\n"));
}

TEST_F(PciBoardTest, EachFunctionExplainedAsLspciDecodesTheSameSpace)
{
  const std::vector<Function> Functions = BoardFunctions();
  // Without this check an empty list would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_EQ(Functions.size(), 6u);
  std::vector<std::string> Lines;
  for (const Function &F : Functions) {
    char Line[64];
    // The numbers are typed in hexadecimal, the base pci reads its arguments in.
    std::snprintf(Line, sizeof(Line), "pci %x %x %x -i", F.Bus, F.Device, F.Function);
    Lines.push_back(Line);
  }
  const std::vector<std::string> Outputs = Type(Lines);
  for (size_t Index = 0; Index < Functions.size(); Index++) {
    const Function &F = Functions[Index];
    SCOPED_TRACE(F.Address);
    const std::string &Shown = Outputs[Index];
    const std::string Verbose = Lspci("-vvv -s " + F.Address);
    const std::string Bytes = Lspci("-xxxx -s " + F.Address);

    // The dump holds the bytes lspci shows, the extended space included.
    const auto Ours = DumpBytes(Shown, kPciDumpLine);
    const auto Theirs = DumpBytes(Bytes, kLspciDumpLine);
    // This guards the loop below, which walks lspci's bytes only: an empty dump would otherwise
    // agree with anything.
    ASSERT_GE(Theirs.size(), 256u);
    for (const auto &[Offset, Byte] : Theirs) {
      // Checked first because at() throws on an offset that pci did not show.
      ASSERT_TRUE(Ours.contains(Offset)) << std::hex << Offset;
      EXPECT_EQ(Ours.at(Offset), Byte) << std::hex << Offset;
    }
    // lspci's heading for the PCI Express capability decides what pci must show: the extended
    // space for these functions, and no such section for the others.
    const bool Express = Verbose.find("Express (v") != std::string::npos;
    EXPECT_EQ(Shown.find("Start dumping PCIex extended configuration space") != std::string::npos, Express);

    // Ids, command and status bits.
    const unsigned Vendor = Theirs.at(0) | Theirs.at(1) << 8;
    // Configuration space is little-endian, so the lower offset holds the low byte: 36 1B reads as
    // 1B36.
    const unsigned DeviceId = Theirs.at(2) | Theirs.at(3) << 8;
    char Ids[64];
    std::snprintf(Ids, sizeof(Ids), "Vendor ID(0): %04X     Device ID(2): %04X", Vendor, DeviceId);
    EXPECT_THAT(Shown, HasSubstr(Ids));
    // Each row pairs pci's label with lspci's flag for the same bit. The bit number alone is not
    // enough to find a label, since (04) and (05) occur in both the command and the status
    // register.
    const struct {
      const char *Ours;
      const char *Theirs;
    } Bits[] = {
        {"(00)I/O space access enabled:", "I/O"},
        {"(01)Memory space access enabled:", "Mem"},
        {"(02)Behave as bus master:", "BusMaster"},
        {"(03)Monitor special cycle enabled:", "SpecCycle"},
        {"(04)Mem Write & Invalidate enabled:", "MemWINV"},
        {"(05)Palette snooping is enabled:", "VGASnoop"},
        {"(06)Assert PERR# when parity error:", "ParErr"},
        {"(07)Do address/data stepping:", "Stepping"},
        {"(08)SERR# driver enabled:", "SERR"},
        {"(04)New Capabilities linked list:", "Cap"},
        {"(05)66MHz Capable:", "66MHz"},
        {"(11)Signaled Target Abort:", ">TAbort"},
        {"(12)Received Target Abort:", "<TAbort"},
        {"(13)Received Master Abort:", "<MAbort"},
        {"(14)Signaled System Error:", ">SERR"},
        {"(15)Detected Parity Error:", "<PERR"},
    };
    // lspci prints ParErr under both headings, so the command flags are cut off before "Status:".
    // If a heading were absent, substr would throw and the test would fail.
    const std::string Control =
        Verbose.substr(Verbose.find("Control:"), Verbose.find("Status:") - Verbose.find("Control:"));
    const std::string Status = Verbose.substr(Verbose.find("Status:"));
    for (const auto &Bit : Bits) {
      // The register is chosen by words in pci's label, so a new row must be checked against this
      // list. "(06)Assert PERR# when parity error:" stays with the command register because its
      // "parity" is in lower case.
      const bool InStatus = std::string(Bit.Ours).find("Capab") != std::string::npos ||
                            std::string(Bit.Ours).find("Abort") != std::string::npos ||
                            std::string(Bit.Ours).find("System Error") != std::string::npos ||
                            std::string(Bit.Ours).find("Detected Parity") != std::string::npos ||
                            std::string(Bit.Ours).find("66MHz") != std::string::npos;
      EXPECT_EQ(Value(Shown, Bit.Ours), Flag(InStatus ? Status : Control, Bit.Theirs) ? 1 : 0) << Bit.Ours;
    }
    std::smatch Devsel;
    ASSERT_TRUE(std::regex_search(Status, Devsel, std::regex("DEVSEL=([a-z]+)")));
    std::string Timing = Devsel[1].str();
    // lspci writes the timing in lower case, while pci capitalizes it and aligns it right in eight
    // columns: "fast" becomes four blanks and "Fast".
    Timing[0] = char(std::toupper(Timing[0]));
    EXPECT_THAT(Shown, HasSubstr("(09)DEVSEL timing:           " + std::string(8 - Timing.size(), ' ') + Timing));
    // A conventional PCI function must not show the Express section, and none of the registers
    // checked further down exist for it.
    if (!Express) {
      EXPECT_THAT(Shown, ::testing::Not(HasSubstr("Pci Express device capability structure")));
      continue;
    }

    // The PCI Express registers lspci decodes.
    std::smatch Match;
    ASSERT_TRUE(std::regex_search(Verbose, Match, std::regex("DevCap:\tMaxPayload ([0-9]+) bytes")));
    EXPECT_THAT(Shown, HasSubstr("Max_Payload_Size Supported(2:0):          " + Match[1].str() + " bytes"));
    // Compared only where lspci gives both limits as "<N us"; other forms do not match and are
    // passed over.
    if (std::regex_search(Verbose, Match, std::regex("Latency L0s <([0-9]+)us, L1 <([0-9]+)us"))) {
      EXPECT_THAT(Shown, HasSubstr("Endpoint L0s Acceptable Latency(8:6):     Maximum of " + Match[1].str() + " us"));
      EXPECT_THAT(Shown, HasSubstr("Endpoint L1 Acceptable Latency(11:9):     Maximum of " + Match[2].str() + " us"));
    }
    ASSERT_TRUE(
        std::regex_search(Verbose, Match, std::regex("LnkCap:\tPort #([0-9]+), Speed ([0-9.]+)GT/s, Width x([0-9]+)")));
    EXPECT_EQ(Value(Shown, "Port Number(31:24):"), std::stoi(Match[1].str()));
    std::string Speed = Match[2].str();
    // lspci drops a zero fraction and pci keeps one decimal, so "8" becomes "8.0" while "2.5"
    // stays as it is.
    if (Speed.find('.') == std::string::npos) {
      Speed += ".0";
    }
    EXPECT_THAT(Shown, HasSubstr("Maximum Link Speed(3:0):                            " + Speed + " GT/s"));
    EXPECT_THAT(Shown, HasSubstr("Maximum Link Width(9:4):                            x" + Match[3].str()));
    ASSERT_TRUE(std::regex_search(Verbose, Match, std::regex("LnkSta:\tSpeed ([0-9.]+)GT/s, Width x([0-9]+)")));
    EXPECT_THAT(Shown, HasSubstr("Negotiated Link Width(9:4):                         x" + Match[2].str()));
    EXPECT_EQ(Value(Shown, "Data Link Layer Link Active(13):"), Flag(Verbose, "DLActive") ? 1 : 0);
    EXPECT_EQ(Value(Shown, "Slot Clock Configuration(12):"), Flag(Verbose, "SlotClk") ? 1 : 0);
    // CorrErr is printed for the device control and the device status register. Starting at
    // "DevCtl:" makes the first match the enable bit.
    EXPECT_EQ(Value(Shown, "Correctable Error Reporting Enable(0):"),
              Flag(Verbose.substr(Verbose.find("DevCtl:")), "CorrErr") ? 1 : 0);

    // Advanced error reporting and the serial number.
    ASSERT_THAT(Verbose, HasSubstr("Advanced Error Reporting"));
    ASSERT_TRUE(std::regex_search(Shown, Match, std::regex("CorrectableErrorStatus +([0-9A-F]{8})")));
    const unsigned CorrectableStatus = std::stoul(Match[1].str(), nullptr, 16);
    // Receiver error is bit 0 of the correctable status. The status and mask lines use the same
    // flag names, so each lookup starts at its own heading.
    EXPECT_EQ(CorrectableStatus & 1, Flag(Verbose.substr(Verbose.find("CESta:")), "RxErr") ? 1u : 0u);
    ASSERT_TRUE(std::regex_search(Shown, Match, std::regex("CorrectableErrorMask +([0-9A-F]{8})")));
    // The advisory non-fatal error is bit 13 of the mask: a mask of 00002000 shifted right by 13
    // gives 1.
    EXPECT_EQ((std::stoul(Match[1].str(), nullptr, 16) >> 13) & 1,
              Flag(Verbose.substr(Verbose.find("CEMsk:")), "AdvNonFatalErr") ? 1u : 0u);
    if (std::regex_search(Verbose, Match, std::regex("Device Serial Number ([0-9a-f-]+)"))) {
      std::string Serial = Match[1].str();
      // lspci separates the bytes with dashes and uses lower case, pci prints one upper-case run:
      // 00-11-22-ff becomes 001122FF.
      std::erase(Serial, '-');
      for (char &C : Serial) {
        C = char(std::toupper(C));
      }
      EXPECT_THAT(Shown, HasSubstr("SerialNumber                   " + Serial));
    }
    if (Verbose.find("SltCap:") != std::string::npos) {
      ASSERT_TRUE(std::regex_search(Verbose, Match, std::regex("Slot #([0-9]+), PowerLimit ([0-9.]+)W")));
      EXPECT_EQ(Value(Shown, "Physical Slot Number(31:19):"), std::stoi(Match[1].str()));
      EXPECT_EQ(Value(Shown, "Hot-Plug Capable(6):"), Flag(Verbose, "HotPlug") ? 1 : 0);
      // PresDet also appears among the slot control enables, so the search starts at the status
      // line to read whether a card is present.
      EXPECT_THAT(Shown, HasSubstr(Flag(Verbose.substr(Verbose.find("SltSta:")), "PresDet") ? "Card Present in slot"
                                                                                            : "Slot Empty"));
    }
  }
}

TEST_F(PciBoardTest, ImportedSysSpaceShowsTheBytesLspciShowsOfTheDevice)
{
  // The host's first PCI function with a full configuration space (root reads 256 bytes
  // or more of it).
  std::filesystem::path Source;
  std::string Address;
  for (const auto &Entry : std::filesystem::directory_iterator("/sys/bus/pci/devices")) {
    std::ifstream In(Entry.path() / "config", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty string and is passed over by the
    // size check.
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (Bytes.size() == 256 || Bytes.size() == 4096) {
      Source = State_.Path() / "config";
      // The board reads this copy and lspci reads the device itself afterwards, so the comparison
      // needs the first 256 bytes to stay the same in between.
      WriteHostFile(Source, Bytes);
      Address = Entry.path().filename().string();
      break;
    }
  }
  ASSERT_FALSE(Source.empty()) << "no PCI function of this host has a readable 256- or 4096-byte config file";
  // The part after the @ places the imported space at bus 2, device 0, function 0, whatever
  // address it has on the host; that is the function pci is asked for.
  const std::string Shown = Type({"pci 2 0 0"}, {"--pci", Source.string() + "@02:00.0"})[0];
  const auto Ours = DumpBytes(Shown, kPciDumpLine);
  const auto Theirs = DumpBytes(HostOutput("lspci -xxx -s " + Address, HostErrors::Dropped), kLspciDumpLine);
  ASSERT_EQ(Theirs.size(), 256u);
  for (const auto &[Offset, Byte] : Theirs) {
    EXPECT_EQ(Ours.at(Offset), Byte) << std::hex << Offset;
  }
}

// One register of a configuration space: offset, value, width in bytes.
struct Register {
  unsigned Offset, Value, Width;
};

// The lspci -xxxx text of a PCI Express Ethernet endpoint at Address, its extended space
// holding the Registers given.
std::string EndpointText(const std::string &Address, const std::vector<Register> &Registers)
{
  // The braces set every byte to zero. Whatever the registers do not cover therefore reads as
  // zero, and a next pointer left at zero ends a capability list.
  std::array<unsigned, 4096> Space{};
  auto Put = [&](const Register &At) {
    for (unsigned Index = 0; Index < At.Width; Index++) {
      // Splits the value low byte first: 0x101715B3 at offset 0 is stored as B3 15 17 10, which
      // makes the vendor 15B3 and the device 1017.
      Space[At.Offset + Index] = (At.Value >> (8 * Index)) & 0xFF;
    }
  };
  // Vendor and device, a capability list, revision 2 of an Ethernet controller, and the
  // PCI Express capability (version 2, an endpoint) at 0x40.
  for (const Register &At : {Register{0, 0x101715B3, 4}, Register{6, 0x0010, 2}, Register{8, 0x02000002, 4},
                             Register{0x34, 0x40, 1}, Register{0x40, 0x00020010, 4}}) {
    Put(At);
  }
  // The caller's registers go in after the common ones, so they win where the two overlap.
  for (const Register &At : Registers) {
    Put(At);
  }
  std::string Text = Address + " Ethernet controller: Mellanox Technologies MT27800 Family [ConnectX-5] (rev 02)\n";
  for (unsigned Row = 0; Row < 4096; Row += 16) {
    char Line[8];
    std::snprintf(Line, sizeof(Line), "%03x:", Row);
    Text += Line;
    for (unsigned Index = 0; Index < 16; Index++) {
      std::snprintf(Line, sizeof(Line), " %02x", Space[Row + Index]);
      Text += Line;
    }
    Text += "\n";
  }
  // The blank line ends the function, so several of these texts can be joined into one file, as
  // the TPH test does.
  return Text + "\n";
}

// A TPH capability (version 1, the last extended capability) with the capability register
// Tph and the steering tags 0x1111, 0x2222, ... after its registers.
std::string TphFunctionText(const std::string &Address, unsigned Tph)
{
  std::vector<Register> Registers = {{0x100, 0x00010017, 4}, {0x104, Tph, 4}};
  // Eight tags are written whatever size Tph declares, so a listing that reads past a four-entry
  // table would show 5555 and fail the comparison.
  for (unsigned Tag = 0; Tag < 8; Tag++) {
    Registers.push_back({0x10C + 2 * Tag, 0x1111 * (Tag + 1), 2});
  }
  return EndpointText(Address, Registers);
}

// The steering-tag table follows the TPH capability's registers only where its location
// field says so, and holds one entry more than its size field: lspci reads the location.
TEST_F(PciBoardTest, TphSteeringTagsAreShownWhereTheCapabilityHoldsThemAndAllOfThem)
{
  // In the capability register, bits 10:9 give the table's location and bits 26:16 its size less
  // one. 0x00030207 thus means location 1 and four tags, 0x003F0407 location 2 and 64 tags.
  const auto Functions = State_.Path() / "tph.txt";
  // Table size 3 (four tags) in the capability (location 1); 63 in the MSI-X table (location 2).
  WriteHostFile(Functions, TphFunctionText("0a:00.0", 0x00030207) + TphFunctionText("0b:00.0", 0x003F0407));
  const auto Shown = Type({"pci 0A 0 0 -i", "pci 0B 0 0 -i"}, {"--pci", Functions.string()});
  const std::string Peer = HostOutput("lspci -F " + Functions.string() + " -vvv", HostErrors::Dropped);
  // These two checks make sure lspci decodes the built text as intended before pci's output is
  // judged by it.
  ASSERT_THAT(Peer, HasSubstr("Steering table in TPH capability structure")) << Peer;
  ASSERT_THAT(Peer, HasSubstr("Steering table in MSI-X table")) << Peer;

  // The capability is 12 bytes of registers and four tags of two bytes, 20 in all, so its dump
  // ends four bytes into the row at 0x110.
  EXPECT_THAT(Shown[0],
              HasSubstr("  TPH\n    TphRequesterCapability         00030207\n"
                        "    TphRequesterControl            0000\n"
                        "        0000010C: 11 11 22 22 33 33 44 44-                         *..\"\"33DD*\n"
                        "    00000100: 17 00 01 00 07 02 03 00-00 00 00 00 11 11 22 22  *..............\"\"*\n"
                        "    00000110: 33 33 44 44                                      *33DD*\n"))
      << Shown[0];
  // The tag bytes are present at 0x10C in this space too, but the location points elsewhere, so
  // the dump must stop after 12 bytes.
  EXPECT_THAT(Shown[1], HasSubstr("  TPH\n    TphRequesterCapability         003F0407\n"
                                  "    TphRequesterControl            0000\n"
                                  "    00000100: 17 00 01 00 07 04 3F 00-00 00 00 00              *......?.....*\n"))
      << Shown[1];
}

// An extended virtual channel's resource registers follow the default channel's (VC0 at
// 0x10 of the capability, VC1 at 0x1C): the extended item shows VC1's, as lspci does.
TEST_F(PciBoardTest, VirtualChannelExtendedItemsAreTheChannelsAfterTheDefaultOne)
{
  const auto Functions = State_.Path() / "vc.txt";
  // Each channel takes 12 bytes: capability at 0, control at 4, status at 0x0A. VC0 starts at
  // 0x110, VC1 at 0x11C, and VC1's status is at 0x126. The two channels hold different values, so
  // showing VC0's registers as the extended item would fail.
  WriteHostFile(Functions, EndpointText("0a:00.0", {{0x100, 0x00010002, 4}, // VC, version 1, the last
                                                    {0x104, 0x00000001, 4}, // one extended channel
                                                    {0x110, 0x000000FF, 4}, // VC0: capability,
                                                    {0x114, 0x800000FF, 4}, //      enabled, TC/VC ff
                                                    {0x11C, 0x00000001, 4}, // VC1: capability,
                                                    {0x120, 0x81000002, 4}, //      enabled, ID 1, TC/VC 02
                                                    {0x126, 0x0002, 2}}));  //      negotiation pending
  const std::string Shown = Type({"pci 0A 0 0 -i"}, {"--pci", Functions.string()})[0];
  const std::string Peer = HostOutput("lspci -F " + Functions.string() + " -vvv", HostErrors::Dropped);
  ASSERT_THAT(Peer, HasSubstr("VC1:\tCaps:\tPATOffset=00 MaxTimeSlots=1 RejSnoopTrans-")) << Peer;
  ASSERT_THAT(Peer, HasSubstr("Ctrl:\tEnable+ ID=1 ArbSelect=Fixed TC/VC=02")) << Peer;
  ASSERT_THAT(Peer, HasSubstr("Status:\tNegoPending+ InProgress-")) << Peer;

  EXPECT_THAT(Shown, HasSubstr("    ExtendedVcCount                00000001\n")) << Shown;
  EXPECT_THAT(Shown, HasSubstr("  Virtual Channel Capability Extended Item[1]\n"
                               "    VcResourceCapability           00000001\n"
                               "    PortArbTableOffset             00000000\n"
                               "    VcResourceControl              81000002\n"
                               "    VcResourceStatus               0002\n"))
      << Shown;
  // The count is one, so a second item would be read from bytes beyond the last channel.
  EXPECT_THAT(Shown, Not(HasSubstr("Extended Item[2]"))) << Shown;
}

TEST_F(PciBoardTest, MalformedPciFileStopsTheBoardAtStart)
{
  WriteHostFile(State_.Path() / "bad.txt", "00:03.0 x\n00: 36 1b\n");
  const BoardResult Result =
      RunBoardProgram(State_.Path(), {"--pci", (State_.Path() / "bad.txt").string(), "--boot", "Shell.efi"});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_THAT(Result.Stderr, HasSubstr("hostboard: --pci " + (State_.Path() / "bad.txt").string() +
                                       ": line 2: not a row of configuration space: 00: 36 1b"));
}

// lspci -D names each function with its domain: domain 0000 is the board's segment and is
// taken; another domain, or a device or function number past its range, stops the board
// naming the address instead of calling the line no row of configuration space.
TEST_F(PciBoardTest, AnLspciAddressTheBoardDoesNotHaveStopsTheBoardNamingIt)
{
  // Four rows make the 64-byte header, the same for each case, so only the address decides whether
  // the file is taken.
  std::string Rows;
  for (unsigned Row = 0; Row < 4; Row++) {
    char Line[80];
    std::snprintf(Line, sizeof(Line), "%02x: %s\n", Row * 16,
                  Row == 0 ? "f4 1a 41 10 06 04 10 00 01 00 00 02 00 00 00 00"
                           : "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    Rows += Line;
  }
  // The refused addresses each break one limit: domain 1, device 0x20 just past 1f, and function 8
  // just past 7.
  const struct {
    const char *Address;
    bool Taken;
  } Cases[] = {{"0000:00:05.0", true}, {"0001:00:05.0", false}, {"00:20.0", false}, {"0000:00:05.8", false}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Address);
    const auto File = State_.Path() / "lspci.txt";
    WriteHostFile(File,
                  std::string(Case.Address) + " Ethernet controller: Red Hat, Inc. Virtio 1.0 network device\n" + Rows);
    if (Case.Taken) {
      const std::vector<std::string> Out = Type({"pci"}, {"--pci", File.string()});
      ASSERT_EQ(Out.size(), 1u);
      EXPECT_THAT(Out[0], HasSubstr("    00   00   05    00 ==> Network Controller - Ethernet controller\n"
                                    "             Vendor 1AF4 Device 1041 Prog Interface 0\n"))
          << Out[0];
      continue;
    }
    // Type would record a failure for a nonzero exit code, so the refused cases run the program
    // directly.
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--pci", File.string(), "--boot", "Shell.efi"});
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_THAT(Result.Stderr, HasSubstr("hostboard: --pci " + File.string() + ": line 1: " + Case.Address +
                                         " is no function address of the board (segment 0000, bus 00-ff, device "
                                         "00-1f, function 0-7)\n"))
        << Result.Stderr;
  }
}

TEST_F(PciBoardTest, MmWritesTheInterruptLineAndNotTheIds)
{
  // In 3003C the 3 is the device and 3C the register. The lines share one run: the second and
  // fifth read back the 5A written by the first, and the fourth reads the vendor ID after the
  // third has tried to overwrite it.
  const auto Outputs = Type({"mm 3003C 5A -pci -n", "mm 3003C -pci -n", "mm 30000 FFFF -pci -w 2 -n",
                             "mm 30000 -pci -w 2 -n", "pci 0 3 0 -i"});
  EXPECT_THAT(Outputs[1], HasSubstr("PCI  0x000000000003003C : 0x5A"));
  EXPECT_THAT(Outputs[3], HasSubstr("PCI  0x0000000000030000 : 0x1B36"));
  // Offset 3C is the thirteenth byte of the row at 30, so pci must show the byte that mm wrote.
  EXPECT_THAT(Outputs[4], HasSubstr("  00000030: 00 00 00 00 40 00 00 00-00 00 00 00 5A 01 00 00"));
}

} // namespace
} // namespace Host::Test
