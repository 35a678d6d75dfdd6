// The boot maintenance menus read from the board's variables: boot options against what
// efibootmgr -v shows of the same exported store, the order field and free numbers, the
// serial terminals of the board's ports with their consoles, damaged console variables,
// the time-out through efibootmgr, and the path a file pick leaves behind.
#define FIRMWARE_TEST_MODULE_NAME "Vestibule"
#include "BmmFixture.h"

#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <sstream>

namespace {

using namespace Host::Test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Attribute bits of a load option as UEFI defines them: bit 0 marks it active, bit 3 hidden. A
// listed option has the first set and the second clear, so kActive | kHidden (0x9) and 0 both keep
// an option off the menu.
constexpr UINT32 kActive = 0x1;
constexpr UINT32 kHidden = 0x8;
// The compressed EISA id of PNP0501, a serial port. Stored little-endian it is the bytes D0 41 01
// 05, which the "no end" case further down spells out by hand.
constexpr UINT32 kPnp0501 = 0x050141D0;

Bytes FilePath(const std::u16string &Name)
{
  return Path({FileNode(Name)});
}

// Four upper-case hex digits, the form used in Boot#### names and in efibootmgr's listing: 26
// gives "001A". Option numbers are 16 bits wide, so four digits and the terminator fit the eight
// characters.
std::string Hex4(UINTN Number)
{
  char Text[8];
  std::snprintf(Text, sizeof(Text), "%04X", (unsigned)Number);
  return Text;
}

// A global variable to be stored before the menus are built. Data is written as it stands, so a
// case can give a variable a wrong size, such as the three-byte BootNext.
struct Variable {
  std::u16string Name;
  Bytes Data;
};

// One stored set of variables and what the menus must make of it. Listed holds option numbers,
// while OrderField holds those numbers plus one, because 0 ends the list: the menu {1, 0} gives
// the field {2, 1}.
struct MenuCase {
  const char *Name;
  std::vector<Variable> Variables;
  std::vector<UINTN> Listed;      // option numbers of the menu, in order
  std::vector<UINT32> OrderField; // BootOptionOrder up to its first 0
  // A position in the menu, not an option number: the test compares it with the loop index over
  // the menu items.
  UINT32 BootNextIndex;           // BMM_BOOT_NEXT_NONE: none marked
  // The number FreeBootOptionNumber must give: the lowest one that no stored Boot#### uses,
  // whether or not BootOrder names it.
  UINT16 FreeNumber;
};

class BmmMenuTest : public BmmTest {
protected:
  std::vector<UINTN> MenuNumbers(BMM_MENU &Menu)
  {
    std::vector<UINTN> Out;
    for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) {
      Out.push_back(MenuItemAt(&Menu, Index)->OptionNumber);
    }
    return Out;
  }
  // Collects the entries before the first 0. A field with all BMM_MAX_ENTRIES places taken has no
  // closing 0, so the index bound is what stops the loop then.
  std::vector<UINT32> OrderField(const UINT32 *Field)
  {
    std::vector<UINT32> Out;
    for (UINTN Index = 0; Index < BMM_MAX_ENTRIES && Field[Index] != 0; Index++) {
      Out.push_back(Field[Index]);
    }
    return Out;
  }
  // Takes a position in the menu, not a UID: with ports 0 and 2 present, Terminal(1) is the one of
  // UID 2. The item is dereferenced at once, so the position must lie below MenuNumber.
  BMM_TERMINAL_CONTEXT *Terminal(UINTN Position)
  {
    return static_cast<BMM_TERMINAL_CONTEXT *>(MenuItemAt(&SerialTerminalMenu, Position)->Context);
  }
  std::u16string DisplayOf(BMM_MENU &Menu, UINTN Position)
  {
    return (const char16_t *)MenuItemAt(&Menu, Position)->DisplayString;
  }
};

class BmmBootMenuTest : public BmmMenuTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(BmmBootMenuTest, TheBootMenuListsWhatEfibootmgrShowsActiveAndUnhidden)
{
  const MenuCase &C = GetParam();
  // The variables must be in the store before Construct, which builds the menus from them.
  for (const Variable &V : C.Variables) {
    SetGlobal(V.Name, V.Data);
  }
  Construct();
  EXPECT_EQ(MenuNumbers(BootOptionMenu), C.Listed);
  EXPECT_EQ(OrderField(Block().BmmFakeNvData.BootOptionOrder), C.OrderField);
  EXPECT_EQ(Block().BmmFakeNvData.BootNextIndex, C.BootNextIndex);
  // The mark inside each option must agree with the index in the settings. With BMM_BOOT_NEXT_NONE
  // no position matches, so every listed option must be unmarked.
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    auto *Load = static_cast<BMM_LOAD_CONTEXT *>(MenuItemAt(&BootOptionMenu, Index)->Context);
    EXPECT_EQ(Load->MarkedBootNext != 0, Index == C.BootNextIndex) << Index;
  }
  UINT16 Free = 0;
  EXPECT_EQ(FreeBootOptionNumber(&Free), EFI_SUCCESS);
  EXPECT_EQ(Free, C.FreeNumber);

  // efibootmgr reads the same store: every listed option is an active one it shows
  // with the same description, in the order of the BootOrder it shows.
  ExportStore();
  const std::string Listing = Efibootmgr("-v");
  const size_t OrderAt = Listing.find("BootOrder: ");
  ASSERT_NE(OrderAt, std::string::npos) << Listing;
  // Cuts out the text after the 11 characters of "BootOrder: " up to the line's end, for example
  // "0001,0005,0000".
  const std::string Order = Listing.substr(OrderAt + 11, Listing.find('\n', OrderAt) - OrderAt - 11);
  // Where the next search in the order text begins. Since it moves forward only, the menu's
  // options must appear in the same sequence; numbers the menu skipped, such as 0005, may stand
  // between them.
  size_t Previous = 0;
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    BMM_MENU_ITEM *Item = MenuItemAt(&BootOptionMenu, Index);
    // For example "Boot0001* Second disk": the star is efibootmgr's mark of an active option. The
    // tab added in the check below ends the description, so a longer description that merely
    // starts the same does not match.
    const std::string Line = "Boot" + Hex4(Item->OptionNumber) + "* " + Narrow((const char16_t *)Item->DisplayString);
    EXPECT_THAT(Listing, HasSubstr(Line + "\t"));
    const size_t At = Order.find(Hex4(Item->OptionNumber), Previous);
    EXPECT_NE(At, std::string::npos) << Hex4(Item->OptionNumber) << " in " << Order;
    // Steps over the four digits just found. When a number is missing the position stays, so one
    // failure does not make the options after it fail too.
    Previous = At == std::string::npos ? Previous : At + 4;
  }
}

// Two sound options without a BootOrder; each case that uses them adds its own order and whatever
// else it needs.
const std::vector<Variable> kTwoOptions = {
    {u"Boot0000", LoadOption(kActive, u"First disk", FilePath(u"\\EFI\\BOOT\\BOOTAA64.EFI"))},
    {u"Boot0001", LoadOption(kActive, u"Second disk", FilePath(u"\\EFI\\X.EFI"))},
};

// Base is taken by value, so the shared kTwoOptions stays unchanged from case to case.
std::vector<Variable> With(std::vector<Variable> Base, std::initializer_list<Variable> More)
{
  Base.insert(Base.end(), More);
  return Base;
}

Bytes Malformed()
{
  // The path's length runs past the variable's end.
  Bytes Option = LoadOption(kActive, u"Broken", FilePath(u"\\B.EFI"));
  // Bytes 4 and 5 are the option's path length, after the four attribute bytes. Little-endian 00
  // 40 makes it 0x4000, or 16384 bytes, far more than the variable holds.
  Option[4] = 0x00;
  Option[5] = 0x40;
  return Option;
}

// Some expectations worked out. Order 2, 0, 3, 1 with 2 hidden and 3 inactive lists 0 and 1, so
// the field is {1, 2}; the unlisted two still occupy their numbers, which makes 4 the free one.
// With legacy options 0 and 1 of BBS type 2, option 2 of type 3 and a plain option 3, the menu
// lists all four, but the second of type 2 adds no order entry: {1, 3, 4}.
INSTANTIATE_TEST_SUITE_P(
    Stores, BmmBootMenuTest,
    ::testing::Values(MenuCase{"MissingOptionIsSkipped",
                               With(kTwoOptions, {{u"BootOrder", Words({1, 5, 0})}}),
                               {1, 0},
                               {2, 1},
                               BMM_BOOT_NEXT_NONE,
                               2},
                      MenuCase{"HiddenAndInactiveAreNotListed",
                               With(kTwoOptions,
                                    {{u"Boot0002", LoadOption(kActive | kHidden, u"Hidden", FilePath(u"\\H.EFI"))},
                                     {u"Boot0003", LoadOption(0, u"Inactive", FilePath(u"\\I.EFI"))},
                                     {u"BootOrder", Words({2, 0, 3, 1})}}),
                               {0, 1},
                               {1, 2},
                               BMM_BOOT_NEXT_NONE,
                               4},
                      MenuCase{"BootNextOfTwoBytesMarksItsOption",
                               With(kTwoOptions, {{u"BootOrder", Words({0, 1})}, {u"BootNext", Words({1})}}),
                               {0, 1},
                               {1, 2},
                               1,
                               2},
                      MenuCase{"BootNextOfThreeBytesMarksNothing",
                               With(kTwoOptions, {{u"BootOrder", Words({0, 1})}, {u"BootNext", Bytes{1, 0, 0}}}),
                               {0, 1},
                               {1, 2},
                               BMM_BOOT_NEXT_NONE,
                               2},
                      MenuCase{"FreeNumberSkipsAnOptionOutsideTheOrder",
                               With(kTwoOptions, {{u"Boot0002", LoadOption(kActive, u"Spare", FilePath(u"\\S.EFI"))},
                                                  {u"BootOrder", Words({0, 1})}}),
                               {0, 1},
                               {1, 2},
                               BMM_BOOT_NEXT_NONE,
                               3},
                      MenuCase{"MalformedOptionIsSkippedUnread",
                               {{u"Boot0000", Malformed()},
                                {u"Boot0001", LoadOption(kActive, u"Second disk", FilePath(u"\\EFI\\X.EFI"))},
                                {u"BootOrder", Words({0, 1})}},
                               {1},
                               {2},
                               BMM_BOOT_NEXT_NONE,
                               // The option library drops the malformed variable and its order entry.
                               0},
                      MenuCase{"TwoLegacyOptionsOfOneTypeGiveOneOrderEntry",
                               {{u"Boot0000", LoadOption(kActive, u"Legacy HDD 1", Path({BbsNode(2)}))},
                                {u"Boot0001", LoadOption(kActive, u"Legacy HDD 2", Path({BbsNode(2)}))},
                                {u"Boot0002", LoadOption(kActive, u"Legacy CD", Path({BbsNode(3)}))},
                                {u"Boot0003", LoadOption(kActive, u"Disk", FilePath(u"\\D.EFI"))},
                                {u"BootOrder", Words({0, 1, 2, 3})}},
                               {0, 1, 2, 3},
                               {1, 3, 4},
                               BMM_BOOT_NEXT_NONE,
                               4}),
    [](const ::testing::TestParamInfo<MenuCase> &Info) { return std::string(Info.param.Name); });

TEST_F(BmmMenuTest, NoBootOrderLeavesTheMenuEmpty)
{
  SetGlobal(u"Boot0000", LoadOption(kActive, u"Lonely", FilePath(u"\\L.EFI")));
  Construct();
  // Called directly to see the status, which an empty menu alone does not show. Boot0000 exists,
  // but without BootOrder nothing leads to it.
  EXPECT_EQ(BuildBootOptionMenu(&Block()), EFI_NOT_FOUND);
  EXPECT_EQ(BootOptionMenu.MenuNumber, 0u);
  EXPECT_EQ(BuildDriverOptionMenu(&Block()), EFI_NOT_FOUND);
  // Starts at a value that is not the answer, so an output left unwritten would show. The answer
  // is 1 because Boot0000 holds number 0 even though no order names it.
  UINT16 Free = 9;
  EXPECT_EQ(FreeBootOptionNumber(&Free), EFI_SUCCESS);
  EXPECT_EQ(Free, 1);
}

TEST_F(BmmMenuTest, MenusPastAHundredFillTheHundredPlacesAndNothingBeyond)
{
  std::vector<UINT16> Order;
  for (UINT16 Number = 0; Number < 120; Number++) {
    // Builds the four-digit name from two nibbles behind "00": 26 is 0x1A and gives Boot001A, and
    // the last, 119, gives Boot0077.
    SetGlobal(u"Boot" + std::u16string(u"00") + (char16_t)(u"0123456789ABCDEF"[Number >> 4]) +
                  (char16_t)(u"0123456789ABCDEF"[Number & 0xF]),
              LoadOption(kActive, u"Option", FilePath(u"\\O.EFI")));
    Order.push_back(Number);
  }
  // BootOrder is an array of 16-bit numbers, so the 120 options take 240 bytes.
  Bytes OrderBytes(Order.size() * 2);
  std::memcpy(OrderBytes.data(), Order.data(), OrderBytes.size());
  SetGlobal(u"BootOrder", OrderBytes);
  Construct();
  // The menu itself is not cut at a hundred; only the order field is. It holds 1 to 100, standing
  // for options 0 to 99.
  ASSERT_EQ(BootOptionMenu.MenuNumber, 120u);
  std::vector<UINT32> Expected;
  for (UINT32 Number = 1; Number <= 100; Number++) {
    Expected.push_back(Number);
  }
  EXPECT_EQ(OrderField(Block().BmmFakeNvData.BootOptionOrder), Expected);
  // No driver option was stored, so this list must start with its closing 0 and show no trace of
  // the boot entries.
  EXPECT_EQ(Block().BmmFakeNvData.DriverOptionOrder[0], 0u);

  // The copy routines walk the menu but write no place past the hundredth.
  BMM_SETTINGS &S = Block().BmmFakeNvData;
  // Every boot tick is set and every boot confirmation cleared, while the driver arrays get the
  // pattern 0xAA. A write that runs from the boot arrays into the driver ones would change that
  // pattern.
  std::memset(S.BootOptionDel, 1, sizeof(S.BootOptionDel));
  std::memset(S.DriverOptionDel, 0xAA, sizeof(S.DriverOptionDel));
  std::memset(S.BootOptionDelConfirm, 0, sizeof(S.BootOptionDelConfirm));
  std::memset(S.DriverOptionDelConfirm, 0xAA, sizeof(S.DriverOptionDelConfirm));
  const BMM_SETTINGS Before = S;
  // The page being left is the boot delete page, so the revert must clear the hundred boot ticks
  // although the menu has 120 items.
  Block().PreviousPageId = BMM_FORM_BOOT_DELETE;
  RevertPageChanges(&Block(), &S);
  EXPECT_EQ(std::memcmp(S.BootOptionDel, Bytes(100, 0).data(), 100), 0);
  EXPECT_EQ(std::memcmp(S.DriverOptionDel, Before.DriverOptionDel, 100), 0);
  // The ticks are set again because the revert cleared them. The boot confirmations are still 0
  // from above, so all hundred ticks count as unconfirmed and must be dropped.
  std::memset(S.BootOptionDel, 1, sizeof(S.BootOptionDel));
  Block().PreviousPageId = BMM_FORM_MAIN;
  DropUnconfirmedDeletes(&Block());
  EXPECT_EQ(std::memcmp(S.BootOptionDel, Bytes(100, 0).data(), 100), 0);
  EXPECT_EQ(std::memcmp(S.DriverOptionDel, Before.DriverOptionDel, 100), 0);
  EXPECT_EQ(std::memcmp(S.DriverOptionDelConfirm, Before.DriverOptionDelConfirm, 100), 0);
}

TEST_F(BmmMenuTest, SerialTerminalsAreListedByTheirPortsUid)
{
  // The ports are added out of order on purpose of the check: the menu has to come out as 0, 1, 2
  // by UID, and each item's option number is that UID.
  AddSerialPort(2);
  AddSerialPort(0);
  AddSerialPort(1);
  Construct();
  EXPECT_THAT(MenuNumbers(SerialTerminalMenu), ElementsAre(0u, 1u, 2u));
  for (UINTN Position = 0; Position < 3; Position++) {
    EXPECT_EQ(Narrow(DisplayOf(SerialTerminalMenu, Position)),
              "Serial(0x" + std::to_string(Position) + ")/Uart(115200,8,N,1)");
    EXPECT_EQ(Terminal(Position)->BaudRate, 115200u);
    // The COM fields hold places in the choice tables, not the values themselves: 115200 baud is
    // place 0, 8 data bits place 3, no parity place 0 and one stop bit place 0.
    EXPECT_EQ(Block().BmmFakeNvData.COMBaudRate[Position], 0);
    EXPECT_EQ(Block().BmmFakeNvData.COMDataRate[Position], 3);
    EXPECT_EQ(Block().BmmFakeNvData.COMParity[Position], 0);
    EXPECT_EQ(Block().BmmFakeNvData.COMStopBits[Position], 0);
  }
}

TEST_F(BmmMenuTest, ATerminalInTheConsoleVariablesIsNoConsoleEntryButMarksItsTerminal)
{
  AddSerialPort(2);
  AddSerialPort(0);
  const Bytes Screen =
      Path({Bytes{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}});
  // UartNode takes baud rate, data bits, parity and stop bits in that order. The vendor node
  // behind it gives the terminal type: VT100 is 1 and VT-UTF8 is 3.
  const Bytes Port0 = Path({AcpiNode(kPnp0501, 0), UartNode(115200, 8, 1, 1), VendorMessagingNode(gEfiVT100Guid)});
  // Port 2 as the user chose it: 9600 baud, VT-UTF8.
  const Bytes Port2 = Path({AcpiNode(kPnp0501, 2), UartNode(9600, 7, 2, 3), VendorMessagingNode(gEfiVTUTF8Guid)});
  // The Dev variables say which consoles can be offered, while ConOut and ConIn say which are
  // selected. ErrOut is not set at all, so the screen is listed for standard error but not
  // selected.
  SetGlobal(u"ConOutDev", MultiInstance({Screen, Port0, Port2}));
  SetGlobal(u"ConInDev", MultiInstance({Screen, Port0}));
  SetGlobal(u"ErrOutDev", MultiInstance({Screen}));
  SetGlobal(u"ConOut", MultiInstance({Port0, Screen, Port2}));
  SetGlobal(u"ConIn", MultiInstance({Screen}));
  Construct();
  // The consoles: only the screen, selected for output and input.
  ASSERT_EQ(ConsoleOutMenu.MenuNumber, 1u);
  ASSERT_EQ(ConsoleInpMenu.MenuNumber, 1u);
  ASSERT_EQ(ConsoleErrMenu.MenuNumber, 1u);
  EXPECT_EQ(static_cast<BMM_CONSOLE_CONTEXT *>(MenuItemAt(&ConsoleOutMenu, 0)->Context)->Selected, 1);
  EXPECT_EQ(static_cast<BMM_CONSOLE_CONTEXT *>(MenuItemAt(&ConsoleErrMenu, 0)->Context)->Selected, 0);
  // The terminals: port 0 is VT_100 on ConOut; port 2 took its line settings and
  // VT_UTF8 from ConOut.
  ASSERT_EQ(SerialTerminalMenu.MenuNumber, 2u);
  EXPECT_EQ(Terminal(0)->OnConOut, 1);
  // Port 0 is in ConInDev but not in ConIn, and being available is not being selected.
  EXPECT_EQ(Terminal(0)->OnConIn, 0);
  EXPECT_EQ(Terminal(0)->TerminalType, 1);
  EXPECT_EQ(Terminal(0)->BaudRate, 115200u);
  EXPECT_EQ(Terminal(1)->OnConOut, 1);
  EXPECT_EQ(Terminal(1)->TerminalType, 3);
  EXPECT_EQ(Terminal(1)->BaudRate, 9600u);
  EXPECT_EQ(Terminal(1)->DataBits, 7);
  EXPECT_EQ(Terminal(1)->Parity, 2);
  EXPECT_EQ(Terminal(1)->StopBits, 3);
  const BMM_SETTINGS &S = Block().BmmFakeNvData;
  // The check arrays count the consoles first and the terminals after them: the screen, port 0 and
  // port 2 are set for output, and the fourth place is unused. For input only the screen is set.
  EXPECT_THAT(Bytes(S.ConOutCheck, S.ConOutCheck + 4), ElementsAre(1, 1, 1, 0));
  EXPECT_THAT(Bytes(S.ConInCheck, S.ConInCheck + 4), ElementsAre(1, 0, 0, 0));
  // Port 2's settings as table places: 9600 baud is 4, 7 data bits is 2, parity value 2 is place 1
  // and stop-bit value 3 is place 2.
  EXPECT_THAT(Bytes(S.COMBaudRate, S.COMBaudRate + 2), ElementsAre(0, 4));
  EXPECT_THAT(Bytes(S.COMDataRate, S.COMDataRate + 2), ElementsAre(3, 2));
  EXPECT_THAT(Bytes(S.COMParity, S.COMParity + 2), ElementsAre(0, 1));
  EXPECT_THAT(Bytes(S.COMStopBits, S.COMStopBits + 2), ElementsAre(0, 2));
  EXPECT_THAT(Bytes(S.COMTermType, S.COMTermType + 2), ElementsAre(1, 3));
}

// What one terminal shows after the console variables are read.
struct TerminalSeen {
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 OnConOut;
  UINT8 TerminalType;
};

struct ConOutCase {
  const char *Name;
  // UIDs of the ports to add for the case; ConOut may name ports that are not among them.
  std::vector<UINT32> Ports;
  std::vector<Bytes> ConOut;
  std::vector<TerminalSeen> Terminals; // in UID order
};

// Each console instance is read on its own: a UART takes the UID of the PNP0501 node
// before it in its own instance, and a UART without one, or whose UID names no terminal,
// leaves the walk going.
TEST_F(BmmMenuTest, EachConOutInstanceGivesItsLineSettingsOnlyToItsOwnPort)
{
  // The board's own terminal: a UART after a vendor node, at other line settings.
  const Bytes Board =
      Path({Bytes{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
            UartNode(57600, 8, 1, 1), VendorMessagingNode(gEfiVT100Guid)});
  // The board terminal and the ports all have different baud rates, so settings that end up on the
  // wrong terminal can be told by their rate.
  const Bytes Port0 = Path({AcpiNode(kPnp0501, 0), UartNode(19200, 7, 2, 3), VendorMessagingNode(gEfiVT100Guid)});
  const Bytes Port1 = Path({AcpiNode(kPnp0501, 1), UartNode(9600, 8, 1, 1), VendorMessagingNode(gEfiVTUTF8Guid)});
  // Without a terminal node behind the UART, the port still takes the 9600 baud, but it is not
  // marked as on ConOut and its type stays 0.
  const Bytes Port1Bare = Path({AcpiNode(kPnp0501, 1), UartNode(9600, 8, 1, 1)});
  const Bytes Port2 = Path({AcpiNode(kPnp0501, 2), UartNode(38400, 8, 1, 1), VendorMessagingNode(gEfiVTUTF8Guid)});
  // The values of a terminal that no ConOut instance touched: 115200 baud, 8 data bits, parity and
  // stop bits 1, not on ConOut, type 0.
  const TerminalSeen Untouched = {115200, 8, 1, 1, 0, 0};
  const TerminalSeen Seen0 = {19200, 7, 2, 3, 1, 1};
  const TerminalSeen Seen1 = {9600, 8, 1, 1, 1, 3};
  const ConOutCase Cases[] = {
      {"board terminal first, port 1 second", {1}, {Board, Port1}, {Seen1}},
      {"board terminal alone is not port 0", {0}, {Board}, {Untouched}},
      {"two ports, then the board terminal", {0, 1}, {Port0, Port1, Board}, {Seen0, Seen1}},
      {"UIDs 0 and 1 around the board terminal", {0, 1}, {Port0, Board, Port1}, {Seen0, Seen1}},
      {"port 1 without terminal node after the board", {1}, {Board, Port1Bare}, {{9600, 8, 1, 1, 0, 0}}},
      {"a port of no terminal before port 1", {1}, {Port2, Port1}, {Seen1}},
  };
  for (const ConOutCase &C : Cases) {
    for (UINT32 Uid : C.Ports) {
      AddSerialPort(Uid);
    }
    SetGlobal(u"ConOutDev", MultiInstance({Board}));
    Bytes ConOut;
    // Joins the paths into one multi-instance path. Each path ends in a four-byte end node, so the
    // byte three from the end is its subtype; in all but the last path it becomes "end of
    // instance", so that the walk goes on.
    for (size_t Index = 0; Index < C.ConOut.size(); Index++) {
      Bytes Instance = C.ConOut[Index];
      if (Index + 1 < C.ConOut.size()) {
        Instance[Instance.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
      }
      ConOut.insert(ConOut.end(), Instance.begin(), Instance.end());
    }
    SetGlobal(u"ConOut", ConOut);
    Construct();
    ASSERT_EQ(SerialTerminalMenu.MenuNumber, C.Terminals.size()) << C.Name;
    for (UINTN Position = 0; Position < C.Terminals.size(); Position++) {
      const TerminalSeen &Want = C.Terminals[Position];
      const BMM_TERMINAL_CONTEXT *T = Terminal(Position);
      EXPECT_EQ(T->BaudRate, Want.BaudRate) << C.Name << ", terminal " << Position;
      EXPECT_EQ(T->DataBits, Want.DataBits) << C.Name << ", terminal " << Position;
      EXPECT_EQ(T->Parity, Want.Parity) << C.Name << ", terminal " << Position;
      EXPECT_EQ(T->StopBits, Want.StopBits) << C.Name << ", terminal " << Position;
      EXPECT_EQ(T->OnConOut, Want.OnConOut) << C.Name << ", terminal " << Position;
      EXPECT_EQ(T->TerminalType, Want.TerminalType) << C.Name << ", terminal " << Position;
      // The terminal's own path carries the same line settings.
      UART_DEVICE_PATH Own;
      // The line settings sit in the UART node right behind the ACPI node. Copying the node out
      // avoids reading it in place, where it need not be aligned.
      std::memcpy(&Own, (const UINT8 *)T->DevicePath + sizeof(ACPI_HID_DEVICE_PATH), sizeof(Own));
      EXPECT_EQ((UINT64)Own.BaudRate, Want.BaudRate) << C.Name << ", terminal " << Position;
    }
    // The next case must start without this one's menus and ports, or its terminal count would
    // include them.
    Destruct();
    RemoveSerialPorts();
  }
}

TEST_F(BmmMenuTest, ADamagedConsoleVariableIsSkipped)
{
  struct Case {
    const char *Name;
    Bytes ConOut;
  };
  // A node header is four bytes, so a length of 2 cannot be right, and a length of 0 would never
  // move a walk forward. The ACPI node is whole at 12 bytes but nothing ends the path after it.
  // The short UART claims 6 bytes where a UART node has 19.
  const Case Cases[] = {
      {"end only", EndNode()},
      {"node of two bytes", Bytes{MESSAGING_DEVICE_PATH, MSG_UART_DP, 2, 0, 0x7F, 0xFF, 4, 0}},
      {"node of no bytes", Bytes{MESSAGING_DEVICE_PATH, MSG_UART_DP, 0, 0, 0x7F, 0xFF, 4, 0}},
      {"no end", Bytes{ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x01, 0x05, 0, 0, 0, 0}},
      {"short UART", Path({AcpiNode(kPnp0501, 0), Bytes{MESSAGING_DEVICE_PATH, MSG_UART_DP, 6, 0, 0, 0}})},
  };
  const Bytes Port0 = Path({AcpiNode(kPnp0501, 0), UartNode(115200, 8, 1, 1), VendorMessagingNode(gEfiVT100Guid)});
  AddSerialPort(0);
  for (const Case &C : Cases) {
    // ConOutDev stays sound, so what the checks see comes from the damaged ConOut alone. Port 0
    // belongs to the terminals, which is why the console menu is empty as well.
    SetGlobal(u"ConOutDev", MultiInstance({Port0}));
    SetGlobal(u"ConOut", C.ConOut);
    Construct();
    ASSERT_EQ(SerialTerminalMenu.MenuNumber, 1u) << C.Name;
    EXPECT_EQ(Terminal(0)->OnConOut, 0) << C.Name;
    EXPECT_EQ(Terminal(0)->BaudRate, 115200u) << C.Name;
    EXPECT_EQ(ConsoleOutMenu.MenuNumber, 0u) << C.Name;
    Destruct();
  }
}

TEST_F(BmmMenuTest, TheTimeoutIsTheStoredOneAndEfibootmgrReadsTheRoutedOne)
{
  // Absent: the build's default.
  Construct();
  EXPECT_EQ(Block().BmmFakeNvData.TimeoutSeconds, 3);
  Destruct();
  // Set by efibootmgr on the exported store and imported.
  const std::filesystem::path Folder = ExportStore();
  // efibootmgr changes the exported folder, not the live store, so the folder has to be imported
  // before Construct can read the 7.
  Efibootmgr("-t 7");
  ImportStore(Folder);
  Construct();
  EXPECT_EQ(Block().BmmFakeNvData.TimeoutSeconds, 7);
  // Routed: two bytes with attributes 7, which efibootmgr shows.
  BMM_SETTINGS Changed = Block().BmmFakeNvData;
  Changed.TimeoutSeconds = 5;
  const CHAR16 *Progress = nullptr;
  // The configuration carries just the range at offset 0 of width 2, the time-out's bytes.
  ASSERT_EQ(Route(Configuration(Changed, {{0, 2}}), &Progress), EFI_SUCCESS);
  Bytes Data;
  UINT32 Attributes = 0;
  ASSERT_TRUE(GetGlobal(u"Timeout", Data, &Attributes));
  EXPECT_EQ(Data, Words({5}));
  // 7 is non-volatile (1), boot-service access (2) and runtime access (4) together.
  EXPECT_EQ(Attributes, 7u);
  ExportStore();
  EXPECT_THAT(Efibootmgr(""), HasSubstr("Timeout: 5 seconds"));
  Destruct();
  // A value of another size is no time-out.
  SetGlobal(u"Timeout", Bytes{9, 0, 0, 0});
  // The four-byte value is not read as 9: the menu falls back to the default of 3.
  Construct();
  EXPECT_EQ(Block().BmmFakeNvData.TimeoutSeconds, 3);
}

TEST_F(BmmMenuTest, ThePickedPathOutlivesTheExplorer)
{
  Construct();
  // No browser to show the description page: the handler's path is what is checked.
  Block().FormBrowser = nullptr;
  const Bytes Picked = FilePath(u"\\EFI\\X.EFI");
  BmmDoubles().PickedPath = Picked;
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  ASSERT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGING, BMM_Q_ADD_BOOT_OPTION, EFI_IFR_TYPE_UNDEFINED,
                               &Value, &Request),
            EFI_SUCCESS);
  // The order matters: the page id is tracked first, then the file is picked, and the description
  // page is built once there is a path to describe.
  EXPECT_THAT(BmmDoubles().Calls, ElementsAre("TrackPageId", "PickFile", "BuildOptionDescriptionPage"));
  EXPECT_TRUE(BmmDoubles().HandlerAnswer);
  const auto *Kept = (const UINT8 *)Block().CurrentLoadContext->FilePathList;
  ASSERT_NE(Kept, nullptr);
  EXPECT_EQ(Bytes(Kept, Kept + Picked.size()), Picked);
  // A second pick replaces the first (the pool count at the end shows the first freed).
  const Bytes Other = FilePath(u"\\EFI\\DRIVER.EFI");
  BmmDoubles().PickedPath = Other;
  ASSERT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGING, BMM_Q_ADD_DRIVER_FROM_FILE,
                               EFI_IFR_TYPE_UNDEFINED, &Value, &Request),
            EFI_SUCCESS);
  // The pointer is fetched again because the second pick released the first path. Boot and driver
  // picks share the one CurrentLoadContext.
  Kept = (const UINT8 *)Block().CurrentLoadContext->FilePathList;
  EXPECT_EQ(Bytes(Kept, Kept + Other.size()), Other);
}

TEST_F(BmmMenuTest, FileNamesAreTheTextAfterTheLastBackslash)
{
  Construct();
  struct Case {
    Bytes Path;
    const char16_t *Name;
  };
  const Case Cases[] = {
      {Path({FileNode(u"\\EFI\\BOOT\\X.EFI")}), u"X.EFI"},
      {Path({FileNode(u"\\A.EFI")}), u"A.EFI"},
      // No backslash after the first character: the text without its first character.
      {Path({FileNode(u"NAME.EFI")}), u"AME.EFI"},
      {Path({FileNode(u"\\")}), u""},
  };
  for (const Case &C : Cases) {
    // The name comes back in a pool buffer that the caller frees. A path of just a backslash gives
    // an empty string, not NULL.
    CHAR16 *Name = FileNameOfPath((const EFI_DEVICE_PATH_PROTOCOL *)C.Path.data());
    ASSERT_NE(Name, nullptr);
    EXPECT_EQ(std::u16string((const char16_t *)Name), C.Name);
    PoolFree(Name);
  }
  EXPECT_EQ(FileNameOfPath(nullptr), nullptr);
}

TEST_F(BmmMenuTest, TerminalSettingsOutsideTheirTablesKeepTheTerminalsValues)
{
  AddSerialPort(0);
  Construct();
  BMM_SETTINGS &S = Block().BmmFakeNvData;
  struct Case {
    // The first line holds the table places put into the settings, the next two the values the
    // terminal must have afterwards. Stop comes before Parity in both halves.
    UINT8 Baud, Data, Stop, Parity, Type, Flow;
    UINT64 BaudRate;
    UINT8 DataBits, StopBits, ParityValue, TerminalType, FlowCtl;
  };
  // The rows build on each other, so their order matters. The first sets valid places, such as 1
  // for 57600 baud. The second goes one past the end of every table, 19 for the 19 rates, and must
  // leave the first row's values. The third uses valid places again, with 18, the last rate,
  // giving 50 baud, and the 255s of the fourth must leave those.
  const Case Cases[] = {
      {1, 2, 2, 1, 3, 1, 57600, 7, 3, 2, 3, 1},
      {19, 4, 3, 5, 9, 2, 57600, 7, 3, 2, 3, 1},
      {18, 0, 0, 4, 8, 0, 50, 5, 1, 5, 8, 0},
      {255, 255, 255, 255, 255, 255, 50, 5, 1, 5, 8, 0},
  };
  for (const Case &C : Cases) {
    S.COMBaudRate[0] = C.Baud;
    S.COMDataRate[0] = C.Data;
    S.COMStopBits[0] = C.Stop;
    S.COMParity[0] = C.Parity;
    S.COMTermType[0] = C.Type;
    S.COMFlowCtl[0] = C.Flow;
    ApplyTerminalSettings(&S);
    BMM_TERMINAL_CONTEXT *T = Terminal(0);
    EXPECT_EQ(T->BaudRate, C.BaudRate);
    EXPECT_EQ(T->DataBits, C.DataBits);
    EXPECT_EQ(T->StopBits, C.StopBits);
    EXPECT_EQ(T->Parity, C.ParityValue);
    EXPECT_EQ(T->TerminalType, C.TerminalType);
    EXPECT_EQ(T->FlowCtl, C.FlowCtl);
    // The terminal's own path carries the line settings.
    UART_DEVICE_PATH Uart;
    std::memcpy(&Uart, (const UINT8 *)T->DevicePath + sizeof(ACPI_HID_DEVICE_PATH), sizeof(Uart));
    EXPECT_EQ((UINT64)Uart.BaudRate, C.BaudRate);
    EXPECT_EQ(Uart.DataBits, C.DataBits);
  }
}

} // namespace
