// pci -i on a PCI Express function: every register of the PCI Express capability with its
// fields decoded where they apply to the device/port type, then the extended capabilities
// of configuration space 0x100-0xFFF. Reads stay inside the command's two copies.
#include "Pci.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>

namespace {

// Selects which device/port types get a register's decoded fields, through EntryApplies.
// PcieExplainEnd marks the closing row of mPcieExplainTable and is what stops the loop in
// ExplainPcieCapability, so no real register may use it.
enum PCIE_EXPLAIN_KIND : UINT64 {
  PcieExplainCommon,
  PcieExplainDevice,
  PcieExplainLink,
  PcieExplainSlot,
  PcieExplainRoot,
  PcieExplainEnd
};

// The numeric values matter: a register's size in bytes is computed as 1 << Width, giving 1, 2 and
// 4. Reordering the names or inserting one between them would change how many bytes are copied.
enum PCIE_WIDTH : UINT64 { PcieWidthUint8, PcieWidthUint16, PcieWidthUint32 };

// An explainer receives the start of the capability, not of its own register, because it may also
// need the port type from the capabilities register at offset 2.
typedef VOID (*PCIE_EXPLAIN_FUNCTION)(const UINT8 *PciExpressCap);

// One row per register. Offset counts from the start of the capability, and Token is narrowed to
// an EFI_STRING_ID for the line showing the raw value. Explain may be null for a register with
// nothing further to decode; Kind then matters only as not being the end marker.
struct PCIE_REGISTER_EXPLAIN_ENTRY {
  UINT64 Token;
  UINT64 Offset;
  UINT64 Width;
  PCIE_EXPLAIN_FUNCTION Explain;
  UINT64 Kind;
};

// These are values of the 4-bit Device/Port Type field, bits 7:4 of the capabilities register, and
// they match the positions in mPortTypeTexts.
constexpr UINT8 PORT_ENDPOINT = 0;
constexpr UINT8 PORT_LEGACY_ENDPOINT = 1;
constexpr UINT8 PORT_ROOT_PORT = 4;
constexpr UINT8 PORT_UPSTREAM = 5;
constexpr UINT8 PORT_DOWNSTREAM = 6;
constexpr UINT8 PORT_PCIE_TO_PCI = 7;
constexpr UINT8 PORT_INTEGRATED_ENDPOINT = 9;
constexpr UINT8 PORT_EVENT_COLLECTOR = 10;

constexpr UINTN EXTENDED_BASE = 0x100;
// The last offset at which a 4-byte header still fits: 0xFFC + 4 = 0x1000, the end of
// configuration space. It also sizes the visited bitmap in WalkExtendedCapabilities.
constexpr UINTN EXTENDED_LAST_HEADER = 0xFFC;

// Indexed directly by port type, so the order is fixed. It has 11 entries while the 4-bit field
// can reach 15, which is why the lookup checks ARRAY_SIZE first.
constexpr const CHAR16 *mPortTypeTexts[] = {u"PCI Express Endpoint",
                                            u"Legacy PCI Express Endpoint",
                                            u"Unknown Type",
                                            u"Unknonw Type",
                                            u"Root Port of PCI Express Root Complex",
                                            u"Upstream Port of PCI Express Switch",
                                            u"Downstream Port of PCI Express Switch",
                                            u"PCI Express to PCI/PCI-X Bridge",
                                            u"PCI/PCI-X to PCI Express Bridge",
                                            u"Root Complex Integrated Endpoint",
                                            u"Root Complex Event Collector"};
// Starts at encoding 1, not 0, so LinkSpeedText subtracts one before indexing.
constexpr const CHAR16 *mLinkSpeedTexts[] = {u"2.5 GT/s", u"5.0 GT/s", u"8.0 GT/s", u"16.0 GT/s", u"32.0 GT/s"};
// This table and the other ASPM, latency, scale and indicator tables are indexed without a bounds
// check. That holds because a 2-bit field selects among exactly 4 entries and a 3-bit field among
// exactly 8; an entry removed from one of them would allow a read past its end.
constexpr const CHAR16 *mAspmSupportTexts[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
constexpr const CHAR16 *mAspmControlTexts[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                               u"L0s and L1 Entry Enabled"};
constexpr const CHAR16 *mL0sLatencyTexts[] = {u"Less than 64ns",
                                              u"64ns to less than 128ns",
                                              u"128ns to less than 256ns",
                                              u"256ns to less than 512ns",
                                              u"512ns to less than 1us",
                                              u"1us to less than 2us",
                                              u"2us-4us",
                                              u"More than 4us"};
constexpr const CHAR16 *mL1LatencyTexts[] = {u"Less than 1us",
                                             u"1us to less than 2us",
                                             u"2us to less than 4us",
                                             u"4us to less than 8us",
                                             u"8us to less than 16us",
                                             u"16us to less than 32us",
                                             u"32us-64us",
                                             u"More than 64us"};
// Multipliers for a slot power limit value, which is printed on a separate line. A value of 0x19
// (25) with scale 1 means 25 x 0.1 = 2.5 watts.
constexpr const CHAR16 *mPowerScaleTexts[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
constexpr const CHAR16 *mIndicatorTexts[] = {u"Reserved", u"On", u"Blink", u"Off"};

// Copies bytes instead of dereferencing a UINT16 pointer, so the source needs no particular
// alignment. There is no range check here: the caller must know that two bytes are present.
UINT16 Read16(const UINT8 *Bytes)
{
  UINT16 Value = 0;
  CopyBuffer(&Value, Bytes, sizeof(Value));
  return Value;
}

UINT32 Read32(const UINT8 *Bytes)
{
  UINT32 Value = 0;
  CopyBuffer(&Value, Bytes, sizeof(Value));
  return Value;
}

// Shifts the capabilities register right by 4 and keeps four bits: a register of 0x0142 gives type
// 4, a root port. Bytes 2 and 3 of the capability must lie inside the copy.
UINT8 PortType(const UINT8 *Cap)
{
  return UINT8((Read16(Cap + 2) >> 4) & 0xF);
}

UINTN Bit(UINT32 Value, UINT32 Index)
{
  return (Value >> Index) & 1;
}

// Bits has to stay below 32, since shifting 1u by 32 is undefined; the widest field used here is
// 16. For example, Field(0x5000, 12, 3) shifts to 5, masks with 7 and returns 5.
UINTN Field(UINT32 Value, UINT32 Low, UINT32 Bits)
{
  return (Value >> Low) & ((1u << Bits) - 1);
}

// A "%E%d bytes%N" size of 128 << v for v below 6.
VOID PrintPayloadSize(UINTN Value)
{
  // The 3-bit encodings 0 to 5 give 128 to 4096 bytes, so 2 prints 512. Encodings 6 and 7 have no
  // size and print as unknown. The caller has already printed the label, and this call finishes
  // the line.
  if (Value < 6) {
    PrintFormatted(-1, -1, u"%E%d bytes%N\r\n", UINTN(128) << Value);
  } else {
    PrintFormatted(-1, -1, u"%EUnknown%N\r\n");
  }
}

VOID ExplainPcieCapabilitiesReg(const UINT8 *Cap)
{
  const UINT16 Value = Read16(Cap + 2);
  const UINT8 Type = PortType(Cap);
  PrintFormatted(-1, -1, u"  Capability Version(3:0):          %E0x%04x%N\r\n", Field(Value, 0, 4));
  PrintFormatted(-1, -1, u"  Device/PortType(7:4):             %E%s%N\r\n",
                 Type < ARRAY_SIZE(mPortTypeTexts) ? mPortTypeTexts[Type] : u"Unknown Type");
  // The Slot Implemented bit is shown just for the two port types that can have a slot below them;
  // EntryApplies tests the same bit before the slot registers are decoded.
  if (Type == PORT_ROOT_PORT || Type == PORT_DOWNSTREAM) {
    PrintFormatted(-1, -1, u"  Slot Implemented(8):              %E%d%N\r\n", Bit(Value, 8));
  }
  PrintFormatted(-1, -1, u"  Interrupt Message Number(13:9):   %E0x%05x%N\r\n", Field(Value, 9, 5));
}

// Groups the three endpoint types for the fields of the device capabilities register that are
// decoded for endpoints alone: the acceptable latencies and function level reset.
BOOLEAN IsEndpointType(UINT8 Type)
{
  return Type == PORT_ENDPOINT || Type == PORT_LEGACY_ENDPOINT || Type == PORT_INTEGRATED_ENDPOINT;
}

VOID ExplainDeviceCapabilities(const UINT8 *Cap)
{
  const UINT32 Value = Read32(Cap + 4);
  const UINT8 Type = PortType(Cap);
  PrintFormatted(-1, -1, u"  Max_Payload_Size Supported(2:0):          ");
  PrintPayloadSize(Field(Value, 0, 3));
  PrintFormatted(-1, -1, u"  Phantom Functions Supported(4:3):         %E%d%N\r\n", Field(Value, 3, 2));
  // The bit selects between two tag widths, so the line shows 8 or 5 instead of the raw bit.
  PrintFormatted(-1, -1, u"  Extended Tag Field Supported(5):          %E%d-bit Tag field supported%N\r\n",
                 UINTN(Bit(Value, 5) != 0 ? 8 : 5));
  if (IsEndpointType(Type)) {
    const UINTN L0s = Field(Value, 6, 3);
    PrintFormatted(-1, -1, u"  Endpoint L0s Acceptable Latency(8:6):     ");
    // The encoding doubles at each step but changes unit at 4: 0 to 3 give 64 to 512 ns, 4 to 6
    // give 1 to 4 us, and 7 means no limit. Hence 3 prints 512 ns and 5 prints 1 << 1 = 2 us.
    if (L0s < 4) {
      PrintFormatted(-1, -1, u"%EMaximum of %d ns%N\r\n", UINTN(64) << L0s);
    } else if (L0s < 7) {
      PrintFormatted(-1, -1, u"%EMaximum of %d us%N\r\n", UINTN(1) << (L0s - 4));
    } else {
      PrintFormatted(-1, -1, u"%ENo limit%N\r\n");
    }
    const UINTN L1 = Field(Value, 9, 3);
    PrintFormatted(-1, -1, u"  Endpoint L1 Acceptable Latency(11:9):     ");
    // Here the unit is microseconds throughout: 0 gives 1 us, 6 gives 64 us, and 7 means no limit.
    if (L1 < 7) {
      PrintFormatted(-1, -1, u"%EMaximum of %d us%N\r\n", UINTN(1) << L1);
    } else {
      PrintFormatted(-1, -1, u"%ENo limit%N\r\n");
    }
  }
  PrintFormatted(-1, -1, u"  Role-based Error Reporting(15):           %E%d%N\r\n", Bit(Value, 15));
  if (IsEndpointType(Type)) {
    PrintFormatted(-1, -1, u"  Function Level Reset Capability(28):      %E%d%N\r\n", Bit(Value, 28));
  }
  // Bits 27:18 describe the power limit captured from the slot above, so they are decoded for an
  // upstream port and left out for the other types.
  if (Type == PORT_UPSTREAM) {
    PrintFormatted(-1, -1, u"  Captured Slot Power Limit Value(25:18):   %E0x%02x%N\r\n", Field(Value, 18, 8));
    PrintFormatted(-1, -1, u"  Captured Slot Power Limit Scale(27:26):   %E%s%N\r\n",
                   mPowerScaleTexts[Field(Value, 26, 2)]);
  }
}

// A field of a register, Bits wide from bit Low, and the line that prints its value.
struct FIELD_TEXT {
  UINT32 Low;
  UINT32 Bits;
  const CHAR16 *Format;
};

// Taking the array by reference lets the compiler deduce Count, so a table can grow without a
// separate length. Each Format must consume exactly one numeric argument, because the extracted
// field is the single value passed with it.
template <UINTN Count> VOID PrintFields(UINT32 Value, const FIELD_TEXT (&Lines)[Count])
{
  for (const FIELD_TEXT &Line : Lines) {
    PrintFormatted(-1, -1, Line.Format, Field(Value, Line.Low, Line.Bits));
  }
}

// The single-bit fields are split into two tables because the payload size in bits 7:5 lies
// between them and needs its own decoding. Printing low table, payload size, then high table keeps
// the output in ascending bit order.
constexpr FIELD_TEXT mDeviceControlLow[] = {
    {0, 1, u"  Correctable Error Reporting Enable(0):    %E%d%N\r\n"},
    {1, 1, u"  Non-Fatal Error Reporting Enable(1):      %E%d%N\r\n"},
    {2, 1, u"  Fatal Error Reporting Enable(2):          %E%d%N\r\n"},
    {3, 1, u"  Unsupported Request Reporting Enable(3):  %E%d%N\r\n"},
    {4, 1, u"  Enable Relaxed Ordering(4):               %E%d%N\r\n"},
};
constexpr FIELD_TEXT mDeviceControlHigh[] = {
    {8, 1, u"  Extended Tag Field Enable(8):             %E%d%N\r\n"},
    {9, 1, u"  Phantom Functions Enable(9):              %E%d%N\r\n"},
    {10, 1, u"  Auxiliary (AUX) Power PM Enable(10):      %E%d%N\r\n"},
    {11, 1, u"  Enable No Snoop(11):                      %E%d%N\r\n"},
};

VOID ExplainDeviceControl(const UINT8 *Cap)
{
  const UINT16 Value = Read16(Cap + 8);
  PrintFields(Value, mDeviceControlLow);
  PrintFormatted(-1, -1, u"  Max_Payload_Size(7:5):                    ");
  PrintPayloadSize(Field(Value, 5, 3));
  PrintFields(Value, mDeviceControlHigh);
  PrintFormatted(-1, -1, u"  Max_Read_Request_Size(14:12):             ");
  PrintPayloadSize(Field(Value, 12, 3));
  // Bit 15 carries this meaning just for a PCI Express to PCI/PCI-X bridge. On other functions it
  // is reserved or means something else, so it is not labelled there.
  if (PortType(Cap) == PORT_PCIE_TO_PCI) {
    PrintFormatted(-1, -1, u"  Bridge Configuration Retry Enable(15):  %E%d%N\r\n", Bit(Value, 15));
  }
}

constexpr FIELD_TEXT mDeviceStatus[] = {
    {0, 1, u"  Correctable Error Detected(0):            %E%d%N\r\n"},
    {1, 1, u"  Non-Fatal Error Detected(1):              %E%d%N\r\n"},
    {2, 1, u"  Fatal Error Detected(2):                  %E%d%N\r\n"},
    {3, 1, u"  Unsupported Request Detected(3):          %E%d%N\r\n"},
    {4, 1, u"  AUX Power Detected(4):                    %E%d%N\r\n"},
    {5, 1, u"  Transactions Pending(5):                  %E%d%N\r\n"},
};

VOID ExplainDeviceStatus(const UINT8 *Cap)
{
  PrintFields(Read16(Cap + 0x0A), mDeviceStatus);
}

// Encodings count from 1: 3 selects entry 2, "8.0 GT/s". The lower bound test matters as much as
// the upper one, because Value is unsigned and 0 - 1 would wrap to a huge index.
const CHAR16 *LinkSpeedText(UINTN Value)
{
  return Value >= 1 && Value <= ARRAY_SIZE(mLinkSpeedTexts) ? mLinkSpeedTexts[Value - 1] : u"Reserved";
}

constexpr FIELD_TEXT mLinkCapabilityBits[] = {
    {18, 1, u"  Clock Power Management(18):                         %E%d%N\r\n"},
    {19, 1, u"  Surprise Down Error Reporting Capable(19):          %E%d%N\r\n"},
    {20, 1, u"  Data Link Layer Link Active Reporting Capable(20):  %E%d%N\r\n"},
    {21, 1, u"  Link Bandwidth Notification Capability(21):         %E%d%N\r\n"},
    {24, 8, u"  Port Number(31:24):                                 %E0x%02x%N\r\n"},
};

VOID ExplainLinkCapabilities(const UINT8 *Cap)
{
  const UINT32 Value = Read32(Cap + 0x0C);
  PrintFormatted(-1, -1, u"  Maximum Link Speed(3:0):                            %E%s%N\r\n",
                 LinkSpeedText(Field(Value, 0, 4)));
  // The width is printed as the plain number of lanes, so a field of 0x10 shows as x16.
  // PrintSecondaryPcieCapability reads this same field to size its per-lane data.
  PrintFormatted(-1, -1, u"  Maximum Link Width(9:4):                            %Ex%d%N\r\n", Field(Value, 4, 6));
  // The table text completes the phrase: entry 0, "Not", becomes "Not Supported" and entry 3
  // becomes "L0s and L1 Supported".
  PrintFormatted(-1, -1, u"  Active State Power Management Support(11:10):       %E%s Supported%N\r\n",
                 mAspmSupportTexts[Field(Value, 10, 2)]);
  PrintFormatted(-1, -1, u"  L0s Exit Latency(14:12):                            %E%s%N\r\n",
                 mL0sLatencyTexts[Field(Value, 12, 3)]);
  PrintFormatted(-1, -1, u"  L1 Exit Latency(17:15):                             %E%s%N\r\n",
                 mL1LatencyTexts[Field(Value, 15, 3)]);
  PrintFields(Value, mLinkCapabilityBits);
}

constexpr FIELD_TEXT mLinkControlBits[] = {
    {6, 1, u"  Common Clock Configuration(6):                      %E%d%N\r\n"},
    {7, 1, u"  Extended Synch(7):                                  %E%d%N\r\n"},
    {8, 1, u"  Enable Clock Power Management(8):                   %E%d%N\r\n"},
    {9, 1, u"  Hardware Autonomous Width Disable(9):               %E%d%N\r\n"},
    {10, 1, u"  Link Bandwidth Management Interrupt Enable(10):     %E%d%N\r\n"},
    {11, 1, u"  Link Autonomous Bandwidth Interrupt Enable(11):     %E%d%N\r\n"},
};

VOID ExplainLinkControl(const UINT8 *Cap)
{
  const UINT16 Value = Read16(Cap + 0x10);
  const UINT8 Type = PortType(Cap);
  PrintFormatted(-1, -1, u"  Active State Power Management Control(1:0):         %E%s%N\r\n",
                 mAspmControlTexts[Field(Value, 0, 2)]);
  // Switch ports are left out of the read completion boundary line. For the other types bit 3
  // selects between two sizes, 64 bytes when clear and 128 when set.
  if (Type != PORT_UPSTREAM && Type != PORT_DOWNSTREAM) {
    PrintFormatted(-1, -1, u"  Read Completion Boundary (RCB)(3):                  %E%d byte%N\r\n",
                   UINTN(Bit(Value, 3) != 0 ? 128 : 64));
  }
  // Of the port types with a constant that reach this point, root and downstream ports get the
  // Link Disable line, while endpoints, upstream ports and the PCI Express to PCI bridge do not.
  // Type 8, the opposite bridge, has no constant and passes because it is not in the excluded
  // list.
  if (Type == PORT_DOWNSTREAM || (Type != PORT_ENDPOINT && Type != PORT_LEGACY_ENDPOINT && Type != PORT_UPSTREAM &&
                                  Type != PORT_PCIE_TO_PCI && Type != PORT_INTEGRATED_ENDPOINT)) {
    PrintFormatted(-1, -1, u"  Link Disable(4):                                    %E%d%N\r\n", Bit(Value, 4));
  }
  PrintFields(Value, mLinkControlBits);
}

constexpr FIELD_TEXT mLinkStatusBits[] = {
    {4, 6, u"  Negotiated Link Width(9:4):                         %Ex%d%N\r\n"},
    {11, 1, u"  Link Training(11):                                  %E%d%N\r\n"},
    {12, 1, u"  Slot Clock Configuration(12):                       %E%d%N\r\n"},
    {13, 1, u"  Data Link Layer Link Active(13):                    %E%d%N\r\n"},
    {14, 1, u"  Link Bandwidth Management Status(14):               %E%d%N\r\n"},
    {15, 1, u"  Link Autonomous Bandwidth Status(15):               %E%d%N\r\n"},
};

VOID ExplainLinkStatus(const UINT8 *Cap)
{
  const UINT16 Value = Read16(Cap + 0x12);
  PrintFormatted(-1, -1, u"  Current Link Speed(3:0):                            %E%s%N\r\n",
                 LinkSpeedText(Field(Value, 0, 4)));
  PrintFields(Value, mLinkStatusBits);
}

// Ends at bit 14 because the power limit scale in bits 16:15 is printed as text.
// ExplainSlotCapabilities prints that between this table and mSlotCapabilityTail, which resumes at
// bit 17.
constexpr FIELD_TEXT mSlotCapabilityBits[] = {
    {0, 1, u"  Attention Button Present(0):                        %E%d%N\r\n"},
    {1, 1, u"  Power Controller Present(1):                        %E%d%N\r\n"},
    {2, 1, u"  MRL Sensor Present(2):                              %E%d%N\r\n"},
    {3, 1, u"  Attention Indicator Present(3):                     %E%d%N\r\n"},
    {4, 1, u"  Power Indicator Present(4):                         %E%d%N\r\n"},
    {5, 1, u"  Hot-Plug Surprise(5):                               %E%d%N\r\n"},
    {6, 1, u"  Hot-Plug Capable(6):                                %E%d%N\r\n"},
    {7, 8, u"  Slot Power Limit Value(14:7):                       %E0x%02x%N\r\n"},
};
constexpr FIELD_TEXT mSlotCapabilityTail[] = {
    {17, 1, u"  Electromechanical Interlock Present(17):            %E%d%N\r\n"},
    {18, 1, u"  No Command Completed Support(18):                   %E%d%N\r\n"},
    {19, 13, u"  Physical Slot Number(31:19):                        %E%d%N\r\n"},
};

VOID ExplainSlotCapabilities(const UINT8 *Cap)
{
  const UINT32 Value = Read32(Cap + 0x14);
  PrintFields(Value, mSlotCapabilityBits);
  PrintFormatted(-1, -1, u"  Slot Power Limit Scale(16:15):                      %E%s%N\r\n",
                 mPowerScaleTexts[Field(Value, 15, 2)]);
  PrintFields(Value, mSlotCapabilityTail);
}

constexpr FIELD_TEXT mSlotControlBits[] = {
    {0, 1, u"  Attention Button Pressed Enable(0):                 %E%d%N\r\n"},
    {1, 1, u"  Power Fault Detected Enable(1):                     %E%d%N\r\n"},
    {2, 1, u"  MRL Sensor Changed Enable(2):                       %E%d%N\r\n"},
    {3, 1, u"  Presence Detect Changed Enable(3):                  %E%d%N\r\n"},
    {4, 1, u"  Command Completed Interrupt Enable(4):              %E%d%N\r\n"},
    {5, 1, u"  Hot-Plug Interrupt Enable(5):                       %E%d%N\r\n"},
};
constexpr FIELD_TEXT mSlotControlTail[] = {
    {11, 1, u"  Electromechanical Interlock Control(11):            %E%d%N\r\n"},
    {12, 1, u"  Data Link Layer State Changed Enable(12):           %E%d%N\r\n"},
};

// Bits 10:6 are printed by hand between the two tables, since their values stand for states and
// not numbers. The indicator fields are two bits wide: 1 is on, 2 is blink, 3 is off and 0 is
// reserved.
VOID ExplainSlotControl(const UINT8 *Cap)
{
  const UINT16 Value = Read16(Cap + 0x18);
  PrintFields(Value, mSlotControlBits);
  PrintFormatted(-1, -1, u"  Attention Indicator Control(7:6):                   %E%s%N\r\n",
                 mIndicatorTexts[Field(Value, 6, 2)]);
  PrintFormatted(-1, -1, u"  Power Indicator Control(9:8):                       %E%s%N\r\n",
                 mIndicatorTexts[Field(Value, 8, 2)]);
  PrintFormatted(-1, -1, u"  Power Controller Control(10):                       %EPower ");
  // The sense is inverted: a clear bit means power on and a set bit means power off. The format
  // also closes the highlight opened by the %E on the previous call, so the two calls must stay
  // together.
  PrintFormatted(-1, -1, Bit(Value, 10) == 0 ? u"On%N\r\n" : u"Off%N\r\n");
  PrintFields(Value, mSlotControlTail);
}

constexpr FIELD_TEXT mSlotStatusBits[] = {
    {0, 1, u"  Attention Button Pressed(0):           %E%d%N\r\n"},
    {1, 1, u"  Power Fault Detected(1):               %E%d%N\r\n"},
    {2, 1, u"  MRL Sensor Changed(2):                 %E%d%N\r\n"},
    {3, 1, u"  Presence Detect Changed(3):            %E%d%N\r\n"},
    {4, 1, u"  Command Completed(4):                  %E%d%N\r\n"},
};

// The change flags in bits 4:0 go through the table, while bits 5 to 7 report a current state and
// are turned into words. Each of those lines is built from two calls, the label first and then the
// text with the line end.
VOID ExplainSlotStatus(const UINT8 *Cap)
{
  const UINT16 Value = Read16(Cap + 0x1A);
  PrintFields(Value, mSlotStatusBits);
  PrintFormatted(-1, -1, u"  MRL Sensor State(5):                   %EMRL ");
  PrintFormatted(-1, -1, Bit(Value, 5) == 0 ? u" Closed%N\r\n" : u" Opened%N\r\n");
  PrintFormatted(-1, -1, u"  Presence Detect State(6):              ");
  PrintFormatted(-1, -1, Bit(Value, 6) == 0 ? u"%ESlot Empty%N\r\n" : u"%ECard Present in slot%N\r\n");
  PrintFormatted(-1, -1, u"  Electromechanical Interlock Status(7): %EElectromechanical Interlock ");
  PrintFormatted(-1, -1, Bit(Value, 7) == 0 ? u"Disengaged%N\r\n" : u"Engaged%N\r\n");
  PrintFormatted(-1, -1, u"  Data Link Layer State Changed(8):      %E%d%N\r\n", Bit(Value, 8));
}

constexpr FIELD_TEXT mRootControlBits[] = {
    {0, 1, u"  System Error on Correctable Error Enable(0):  %E%d%N\r\n"},
    {1, 1, u"  System Error on Non-Fatal Error Enable(1):    %E%d%N\r\n"},
    {2, 1, u"  System Error on Fatal Error Enable(2):        %E%d%N\r\n"},
    {3, 1, u"  PME Interrupt Enable(3):                      %E%d%N\r\n"},
    {4, 1, u"  CRS Software Visibility Enable(4):            %E%d%N\r\n"},
};

VOID ExplainRootControl(const UINT8 *Cap)
{
  PrintFields(Read16(Cap + 0x1C), mRootControlBits);
}

VOID ExplainRootCapabilities(const UINT8 *Cap)
{
  PrintFormatted(-1, -1, u"  CRS Software Visibility(0):                   %E%d%N\r\n", Bit(Read16(Cap + 0x1E), 0));
}

constexpr FIELD_TEXT mRootStatusFields[] = {
    {0, 16, u"  PME Requester ID(15:0):                       %E0x%04x%N\r\n"},
    {16, 1, u"  PME Status(16):                               %E%d%N\r\n"},
    {17, 1, u"  PME Pending(17):                              %E%d%N\r\n"},
};

VOID ExplainRootStatus(const UINT8 *Cap)
{
  PrintFields(Read32(Cap + 0x20), mRootStatusFields);
}

// Rows must stay in ascending offset order: ExplainPcieCapability stops at the first register that
// does not fit, so a later row with a lower offset would be lost. The capabilities register must
// also come before any row with Kind-dependent decoding, because EntryApplies reads it. The last
// row must keep PcieExplainEnd.
constexpr PCIE_REGISTER_EXPLAIN_ENTRY mPcieExplainTable[] = {
    {STR_PCIEX_CAPABILITY_CAPID, 0x00, PcieWidthUint8, nullptr, PcieExplainCommon},
    {STR_PCIEX_NEXTCAP_PTR, 0x01, PcieWidthUint8, nullptr, PcieExplainCommon},
    {STR_PCIEX_CAP_REGISTER, 0x02, PcieWidthUint16, ExplainPcieCapabilitiesReg, PcieExplainCommon},
    {STR_PCIEX_DEVICE_CAP, 0x04, PcieWidthUint32, ExplainDeviceCapabilities, PcieExplainDevice},
    {STR_PCIEX_DEVICE_CONTROL, 0x08, PcieWidthUint16, ExplainDeviceControl, PcieExplainDevice},
    {STR_PCIEX_DEVICE_STATUS, 0x0A, PcieWidthUint16, ExplainDeviceStatus, PcieExplainDevice},
    {STR_PCIEX_LINK_CAPABILITIES, 0x0C, PcieWidthUint32, ExplainLinkCapabilities, PcieExplainLink},
    {STR_PCIEX_LINK_CONTROL, 0x10, PcieWidthUint16, ExplainLinkControl, PcieExplainLink},
    {STR_PCIEX_LINK_STATUS, 0x12, PcieWidthUint16, ExplainLinkStatus, PcieExplainLink},
    {STR_PCIEX_SLOT_CAPABILITIES, 0x14, PcieWidthUint32, ExplainSlotCapabilities, PcieExplainSlot},
    {STR_PCIEX_SLOT_CONTROL, 0x18, PcieWidthUint16, ExplainSlotControl, PcieExplainSlot},
    {STR_PCIEX_SLOT_STATUS, 0x1A, PcieWidthUint16, ExplainSlotStatus, PcieExplainSlot},
    {STR_PCIEX_ROOT_CONTROL, 0x1C, PcieWidthUint16, ExplainRootControl, PcieExplainRoot},
    {STR_PCIEX_RSVDP, 0x1E, PcieWidthUint16, ExplainRootCapabilities, PcieExplainRoot},
    {STR_PCIEX_ROOT_STATUS, 0x20, PcieWidthUint32, ExplainRootStatus, PcieExplainRoot},
    {0, 0, 0, nullptr, PcieExplainEnd},
};

// Decides on the decoded fields alone; the raw register value has been printed by the time this is
// asked. It needs the capabilities register in the copy, which the table order ensures.
BOOLEAN EntryApplies(const PCIE_REGISTER_EXPLAIN_ENTRY &Entry, const UINT8 *Cap)
{
  const UINT8 Type = PortType(Cap);
  switch (Entry.Kind) {
  case PcieExplainCommon:
  case PcieExplainDevice:
    return TRUE;
  case PcieExplainLink:
    // Integrated endpoints and event collectors sit inside the root complex and have no link of
    // their own to describe.
    return Type != PORT_INTEGRATED_ENDPOINT && Type != PORT_EVENT_COLLECTOR;
  case PcieExplainSlot:
    // The port type alone is not enough: a root or downstream port wired straight to a device on
    // the board has Slot Implemented clear, and its slot registers then have no meaning.
    return (Type == PORT_ROOT_PORT || Type == PORT_DOWNSTREAM) && Bit(Read16(Cap + 2), 8) != 0;
  case PcieExplainRoot:
    return Type == PORT_ROOT_PORT;
  default:
    return FALSE;
  }
}

// The extended copy: configuration offsets 0x100-0xFFF, read as 0 outside it.
struct EXTENDED_SPACE {
  // Element 0 is configuration offset 0x100, not 0, so each reader subtracts EXTENDED_BASE: offset
  // 0x140 is Bytes[0x40]. The struct just borrows the pointer.
  const UINT8 *Bytes;
};

// Takes a configuration offset and requires all four bytes to be inside the copy. Returning 0 for
// anything else lets the capability printers read fixed layouts near 0xFFF without their own
// checks, and an absent header reads as empty, which ends the walk.
UINT32 ExtRead32(EXTENDED_SPACE Space, UINTN Offset)
{
  if (Offset < EXTENDED_BASE || Offset + 4 > EXTENDED_BASE + PCI_EXTENDED_SIZE) {
    return 0;
  }
  return Read32(Space.Bytes + (Offset - EXTENDED_BASE));
}

UINT16 ExtRead16(EXTENDED_SPACE Space, UINTN Offset)
{
  if (Offset < EXTENDED_BASE || Offset + 2 > EXTENDED_BASE + PCI_EXTENDED_SIZE) {
    return 0;
  }
  return Read16(Space.Bytes + (Offset - EXTENDED_BASE));
}

UINT8 ExtRead8(EXTENDED_SPACE Space, UINTN Offset)
{
  if (Offset < EXTENDED_BASE || Offset + 1 > EXTENDED_BASE + PCI_EXTENDED_SIZE) {
    return 0;
  }
  return Space.Bytes[Offset - EXTENDED_BASE];
}

// Joins two 32-bit reads, low half first. Each half is checked on its own, so a value that
// straddles the end of the copy keeps its low half and gets zeros above it.
UINT64 ExtRead64(EXTENDED_SPACE Space, UINTN Offset)
{
  return UINT64(ExtRead32(Space, Offset)) | UINT64(ExtRead32(Space, Offset + 4)) << 32;
}

// A dump of Length bytes from configuration offset Offset, cut at the copy's end.
VOID DumpExtended(EXTENDED_SPACE Space, UINTN Indent, UINTN Offset, UINTN Length)
{
  if (Offset < EXTENDED_BASE || Offset >= EXTENDED_BASE + PCI_EXTENDED_SIZE) {
    return;
  }
  // Lengths often come from device registers, so they are limited to what remains. A capability at
  // 0xFF0 that claims 0x40 bytes is dumped for 0x10. The range test above must come first, or this
  // subtraction could wrap.
  const UINTN Room = EXTENDED_BASE + PCI_EXTENDED_SIZE - Offset;
  DumpHexToConsole(Indent, Offset, Length < Room ? Length : Room, Space.Bytes + (Offset - EXTENDED_BASE));
}

// Supplies the fixed arguments of PrintHiiMessage. The values pass through a variable argument
// list, so their number, order and width have to agree with the string behind Message; callers
// widen the narrower reads to UINTN for that reason.
VOID Print(EFI_STRING_ID Message, auto... Values)
{
  PrintHiiMessage(-1, -1, nullptr, Message, gShellDebug1HiiHandle, Values...);
}

// Prints the registers from C + 4 up to C + 71, then dumps the same 72 bytes, header included. The
// error source registers at 52 and 54 are two 16-bit halves of one doubleword, which is why those
// two reads are narrower.
VOID PrintAerCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_AER, UINTN(ExtRead32(S, C + 4)), UINTN(ExtRead32(S, C + 8)), UINTN(ExtRead32(S, C + 12)),
        UINTN(ExtRead32(S, C + 16)), UINTN(ExtRead32(S, C + 20)), UINTN(ExtRead32(S, C + 24)),
        UINTN(ExtRead32(S, C + 28)), UINTN(ExtRead32(S, C + 32)), UINTN(ExtRead32(S, C + 36)),
        UINTN(ExtRead32(S, C + 40)), UINTN(ExtRead32(S, C + 44)), UINTN(ExtRead32(S, C + 48)),
        UINTN(ExtRead16(S, C + 52)), UINTN(ExtRead16(S, C + 54)), UINTN(ExtRead32(S, C + 56)),
        UINTN(ExtRead32(S, C + 60)), UINTN(ExtRead32(S, C + 64)), UINTN(ExtRead32(S, C + 68)));
  DumpExtended(S, 4, C, 72);
}

VOID PrintVirtualChannelCapability(EXTENDED_SPACE S, UINTN C)
{
  const UINT32 Capability1 = ExtRead32(S, C + 4);
  const UINT32 Capability2 = ExtRead32(S, C + 8);
  // Counts the extended channels beyond the default one, from 0 to 7. With 0 the loop below is
  // skipped and just the base registers are printed.
  const UINTN Count = Capability1 & 7;
  Print(STR_PCI_EXT_CAP_VC_BASE, Count, UINTN(Capability1 >> 3), UINTN(Capability2 & 0xFFFFFF),
        UINTN(Capability2 >> 24), UINTN(ExtRead16(S, C + 12)), UINTN(ExtRead16(S, C + 14)));
  // The default channel's resource registers are at 16; extended channel N's follow 12 bytes
  // apart.
  for (UINTN Index = 1; Index <= Count; Index++) {
    // With C at 0x100, channel 1 starts at 0x100 + 16 + 12 = 0x11C and channel 2 at 0x128. Within
    // an item the capability is at 0, the control at 4 and the status at 10.
    const UINTN Item = C + 16 + 12 * Index;
    const UINT32 Resource = ExtRead32(S, Item);
    Print(STR_PCI_EXT_CAP_VC_ITEM, Index, UINTN(Resource & 0xFFFFFF), UINTN(Resource >> 24),
          UINTN(ExtRead32(S, Item + 4)), UINTN(ExtRead16(S, Item + 10)));
  }
  // 28 bytes cover the 16-byte base and the default channel's 12, so the default channel appears
  // in the dump though the loop does not list it. Two extended channels make it 52 bytes.
  DumpExtended(S, 4, C, 28 + 12 * Count);
}

VOID PrintSerialNumberCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_SN, ExtRead64(S, C + 4));
  DumpExtended(S, 4, C, 12);
}

VOID PrintPowerBudgetCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_POWER, UINTN(ExtRead8(S, C + 4)), UINTN(ExtRead32(S, C + 8)), UINTN(ExtRead32(S, C + 12) & 1));
  DumpExtended(S, 4, C, 16);
}

VOID PrintLinkDeclarationCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_LINK_DECLAR, UINTN(ExtRead32(S, C + 4)));
  // The entry count is the second byte of the doubleword at C + 4, bits 15:8, so it can be read
  // directly as a byte. The first call prints the whole doubleword.
  const UINTN Count = ExtRead8(S, C + 5);
  for (UINTN Index = 1; Index <= Count; Index++) {
    Print(STR_PCI_EXT_CAP_LINK_DECLAR2, Index, UINTN(ExtRead32(S, C + 12 + 4 * (Index - 1))));
  }
  DumpExtended(S, 4, C, 12 + 4 * Count);
}

VOID PrintRcLinkControlCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_LINK_CONTROL, UINTN(ExtRead32(S, C + 4)), UINTN(ExtRead16(S, C + 8)),
        UINTN(ExtRead16(S, C + 10)));
  DumpExtended(S, 4, C, 12);
}

VOID PrintEventCollectorCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_ECEA, UINTN(ExtRead32(S, C + 4)));
  DumpExtended(S, 4, C, 8);
}

VOID PrintRcrbCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_RCRB, UINTN(ExtRead16(S, C + 4)), UINTN(ExtRead16(S, C + 6)), UINTN(ExtRead32(S, C + 8)),
        UINTN(ExtRead32(S, C + 12)));
  DumpExtended(S, 4, C, 20);
}

VOID PrintVendorSpecificCapability(EXTENDED_SPACE S, UINTN C)
{
  const UINT32 Header = ExtRead32(S, C + 4);
  Print(STR_PCI_EXT_CAP_VEN, UINTN(Header));
  // The top 12 bits of the vendor header give the structure's length, counted from the start of
  // the capability. The value is the device's own and can be as large as 4095; DumpExtended cuts
  // it at the end of the copy.
  DumpExtended(S, 4, C, Header >> 20);
}

VOID PrintAcsCapability(EXTENDED_SPACE S, UINTN C)
{
  const UINT16 Capability = ExtRead16(S, C + 4);
  Print(STR_PCI_EXT_CAP_ACS, UINTN(Capability), UINTN(ExtRead16(S, C + 6)));
  // Bit 5 reports egress control, and the vector bytes at C + 8 are shown just when it is set. The
  // loop index starts at 1, so Index 1 reads C + 8 and Index 32 reads C + 39, matching the 40-byte
  // dump.
  const BOOLEAN Vector = Bit(Capability, 5) != 0;
  if (Vector) {
    for (UINTN Index = 1; Index <= 32; Index++) {
      Print(STR_PCI_EXT_CAP_ACS2, Index, UINTN(ExtRead8(S, C + 7 + Index)));
    }
  }
  DumpExtended(S, 4, C, Vector ? 40 : 8);
}

VOID PrintAriCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_ARI, UINTN(ExtRead16(S, C + 4)), UINTN(ExtRead16(S, C + 6)));
  DumpExtended(S, 4, C, 8);
}

// After the two 16-bit registers the layout is five 64-bit ones at 8, 16, 24, 32 and 40. These are
// passed as UINT64 without a cast, since ExtRead64 already returns that width.
VOID PrintMulticastCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_MULTICAST, UINTN(ExtRead16(S, C + 4)), UINTN(ExtRead16(S, C + 6)), ExtRead64(S, C + 8),
        ExtRead64(S, C + 16), ExtRead64(S, C + 24), ExtRead64(S, C + 32), ExtRead64(S, C + 40));
  DumpExtended(S, 4, C, 48);
}

VOID PrintResizableBarCapability(EXTENDED_SPACE S, UINTN C)
{
  // The number of resizable BARs is taken from bits 7:5 of the first control register. Each BAR
  // has an 8-byte pair, capability then control, so pair 2 is read at C + 12 and C + 16.
  const UINTN Count = Field(ExtRead16(S, C + 8), 5, 3);
  for (UINTN Index = 1; Index <= Count; Index++) {
    Print(STR_PCI_EXT_CAP_BAR, Index, UINTN(ExtRead32(S, C + 4 + 8 * (Index - 1))),
          UINTN(ExtRead16(S, C + 8 + 8 * (Index - 1))));
  }
  DumpExtended(S, 4, C, 8 * Count);
}

VOID PrintDpaCapability(EXTENDED_SPACE S, UINTN C)
{
  const UINT32 Capability = ExtRead32(S, C + 4);
  Print(STR_PCI_EXT_CAP_DPA, UINTN(Capability), UINTN(ExtRead32(S, C + 8)), UINTN(ExtRead16(S, C + 12)),
        UINTN(ExtRead16(S, C + 14)));
  const UINTN Substates = Capability & 0xF;
  // The field holds the highest substate number, not a count, hence the extra pass: a field of 3
  // prints four entries, read from C + 16 to C + 19.
  for (UINTN Index = 1; Index <= Substates + 1; Index++) {
    Print(STR_PCI_EXT_CAP_DPA2, Index, UINTN(ExtRead8(S, C + 15 + Index)));
  }
  DumpExtended(S, 4, C, 16 + Substates);
}

VOID PrintTphCapability(EXTENDED_SPACE S, UINTN C)
{
  const UINT32 Capability = ExtRead32(S, C + 4);
  Print(STR_PCI_EXT_CAP_TPH, UINTN(Capability), UINTN(ExtRead32(S, C + 8)));
  // The steering-tag table follows only when its location (bits 10:9) is the capability
  // itself; its size field holds the number of entries less one.
  const UINTN TableBytes = Field(Capability, 9, 2) == 1 ? 2 * (Field(Capability, 16, 11) + 1) : 0;
  DumpExtended(S, 8, C + 12, TableBytes);
  DumpExtended(S, 4, C, 12 + TableBytes);
}

VOID PrintLtrCapability(EXTENDED_SPACE S, UINTN C)
{
  Print(STR_PCI_EXT_CAP_LAT, UINTN(ExtRead16(S, C + 4)), UINTN(ExtRead16(S, C + 6)));
  DumpExtended(S, 4, C, 8);
}

// Takes the PCI Express capability as a third argument because the number of lanes is not stored
// in this structure. Per-lane control data begins at C + 12 with 2 bytes a lane, so a x16 port
// dumps 32 bytes there and 44 in total.
VOID PrintSecondaryPcieCapability(EXTENDED_SPACE S, UINTN C, const UINT8 *PciExpressCap)
{
  Print(STR_PCI_EXT_CAP_SECONDARY, UINTN(ExtRead32(S, C + 4)), UINTN(ExtRead32(S, C + 8)));
  // The link width comes from the PCI Express capability, when the copy holds it.
  UINTN Width = 0;
  // The link capabilities register occupies bytes 0x0C to 0x0F, so the copy must reach offset
  // 0x10. If it does not, Width stays 0 and just the fixed 12 bytes are dumped.
  if (PciExpressCap + 0x10 <= CurrentConfigSpace + PCI_CONFIG_SIZE) {
    Width = Field(Read32(PciExpressCap + 0x0C), 4, 6);
  }
  DumpExtended(S, 8, C + 12, 2 * Width);
  DumpExtended(S, 4, C, 12 + 2 * Width);
}

// Pairs a capability ID with its printer. Offset is the configuration offset of the capability's
// header, and the printer reads all its registers relative to it.
struct EXTENDED_PRINTER {
  UINT16 Id;
  VOID (*Print)(EXTENDED_SPACE Space, UINTN Offset);
};

// Searched linearly, so the order has no effect as long as the IDs stay unique. IDs 0x0002 and
// 0x0008 share a printer because their registers are laid out alike.
constexpr EXTENDED_PRINTER mExtendedPrinters[] = {
    {0x0001, PrintAerCapability},
    {0x0002, PrintVirtualChannelCapability},
    {0x0003, PrintSerialNumberCapability},
    {0x0004, PrintPowerBudgetCapability},
    {0x0005, PrintLinkDeclarationCapability},
    {0x0006, PrintRcLinkControlCapability},
    {0x0007, PrintEventCollectorCapability},
    {0x0008, PrintVirtualChannelCapability},
    {0x000A, PrintRcrbCapability},
    {0x000B, PrintVendorSpecificCapability},
    {0x000D, PrintAcsCapability},
    {0x000E, PrintAriCapability},
    {0x0012, PrintMulticastCapability},
    {0x0015, PrintResizableBarCapability},
    {0x0016, PrintDpaCapability},
    {0x0017, PrintTphCapability},
    {0x0018, PrintLtrCapability},
};

// Handled apart from mExtendedPrinters because its printer needs the PCI Express capability as
// well, which the table's function type does not carry.
constexpr UINT16 SECONDARY_PCIE_ID = 0x0019;

VOID ExplainExtendedCapability(EXTENDED_SPACE Space, UINTN Offset, const UINT8 *PciExpressCap)
{
  // The cast keeps the low 16 bits of the header, the ID; the version and next offset above them
  // are dropped.
  const UINT16 Id = UINT16(ExtRead32(Space, Offset));
  if (Id == SECONDARY_PCIE_ID) {
    PrintSecondaryPcieCapability(Space, Offset, PciExpressCap);
    return;
  }
  for (const EXTENDED_PRINTER &Printer : mExtendedPrinters) {
    if (Printer.Id == Id) {
      Printer.Print(Space, Offset);
      return;
    }
  }
  PrintFormatted(-1, -1, u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n", UINTN(Id));
}

// Walks the extended chain from 0x100: it stops at an empty header, a next offset of 0,
// one outside 0x100-0xFFC or one already visited.
VOID WalkExtendedCapabilities(EXTENDED_SPACE Space, const UINT8 *PciExpressCap, UINT16 ExtendedId)
{
  // One bit for each 4-byte position in configuration space: 0x1000 / 4 = 1024 bits, or 128 bytes.
  // The highest header, 0xFFC, is slot 1023 and falls in byte 127.
  UINT8 Visited[(EXTENDED_LAST_HEADER + 4) / 4 / 8] = {};
  UINTN Offset = EXTENDED_BASE;
  while (TRUE) {
    const UINTN Slot = Offset / 4;
    // Guarantees that the walk ends even when the device's next pointers form a loop. Each pass
    // marks a new slot, and between 0x100 and 0xFFC there are 960 of them.
    if ((Visited[Slot / 8] & (1u << (Slot % 8))) != 0) {
      return;
    }
    Visited[Slot / 8] |= UINT8(1u << (Slot % 8));
    const UINT32 Header = ExtRead32(Space, Offset);
    const UINT16 Id = UINT16(Header);
    const UINT8 Version = UINT8((Header >> 16) & 0xF);
    // The next offset is an absolute configuration offset in bits 31:20, not relative to this
    // header. A header of 0x14810001 means ID 1, version 1, next at 0x148.
    const UINTN Next = Header >> 20;
    if (Id == 0 || Version == 0) {
      return;
    }
    // 0xFFFF asks for every capability on the chain. With any other value the walk still follows
    // the whole chain but prints just the matching entries, so several instances of one ID are all
    // shown.
    if (ExtendedId == 0xFFFF || ExtendedId == Id) {
      ExplainExtendedCapability(Space, Offset, PciExpressCap);
    }
    if (Next == 0 || Next < EXTENDED_BASE || Next > EXTENDED_LAST_HEADER) {
      return;
    }
    // The low two bits of the pointer are cleared because headers are 4-byte aligned; 0x14A
    // continues at 0x148. Doing this before the visited test maps different spellings of one
    // header to the same slot.
    Offset = Next & ~UINTN(3);
  }
}

} // namespace

// Prints each register that fits as a raw value, adds decoded fields where the port type allows,
// then walks the extended chain. PciExpressCap must point into CurrentConfigSpace, because the
// room left and the printed offsets are both computed from the distance between them.
// ExtendedSpace must start at the byte for offset 0x100.
VOID EFIAPI ExplainPcieCapability(const UINT8 *PciExpressCap, const UINT8 *ExtendedSpace, UINT16 ExtendedId)
{
  PrintFormatted(-1, -1, u"\r\nPci Express device capability structure:\r\n");
  const UINTN Room = UINTN(CurrentConfigSpace + PCI_CONFIG_SIZE - PciExpressCap);
  for (const PCIE_REGISTER_EXPLAIN_ENTRY *Entry = mPcieExplainTable; Entry->Kind != PcieExplainEnd; Entry++) {
    // A break request leaves the whole function, so the extended capabilities are skipped too.
    // Running out of room further down just ends the loop, and the extended walk still follows.
    if (IsBreakRequested()) {
      return;
    }
    const UINTN Size = UINTN(1) << Entry->Width;
    // A capability near the end of the copy: registers past it are not there to read.
    if (Entry->Offset + Size > Room) {
      break;
    }
    // Cleared first because Size may be 1 or 2: the copy fills just the low bytes on a
    // little-endian processor, and the rest must be zero for the printed value to be right.
    UINT32 Value = 0;
    CopyBuffer(&Value, PciExpressCap + Entry->Offset, Size);
    PrintHiiMessage(-1, -1, nullptr, EFI_STRING_ID(Entry->Token), gShellDebug1HiiHandle,
                    UINTN(PciExpressCap + Entry->Offset - CurrentConfigSpace), UINTN(Value));
    // An explainer reads its own register and the capabilities register before it.
    if (Entry->Explain != NULL && EntryApplies(*Entry, PciExpressCap)) {
      Entry->Explain(PciExpressCap);
    }
  }
  WalkExtendedCapabilities({ExtendedSpace}, PciExpressCap, ExtendedId);
}
