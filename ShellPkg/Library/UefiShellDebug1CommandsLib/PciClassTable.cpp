// The class-code texts of pci: base class, sub-class and programming interface, as the
// PCI code and ID assignments name them.
#include "Pci.h"

namespace {

// Holds the constant three-level tree that turns a PCI class code into text. The root table is
// keyed by base class, its entries lead to sub-class tables, and those lead to interface tables,
// whose Next is null. FindClassNode searches a level from the front until the code matches or the
// null Text of PCI_END stops it, so a table without that last entry would be read past its end.
// Tables are defined from the leaves up because an entry needs the address of the table below it.
// PciClassTreeRoot is how the lookup reaches the tree.
#define PCI_END                                                                                                        \
  {                                                                                                                    \
    0x00, nullptr, nullptr                                                                                             \
  }

// Shared by the sub-classes without interface texts of their own. It matches interface 0 alone:
// 0x020001 is still named as a network and Ethernet controller, but its interface stays at the
// undefined text GetClassText preset.
constexpr PCI_CLASS_NODE mPiNone[] = {{0x00, u"", nullptr}, PCI_END};

// Mass storage controllers.
constexpr PCI_CLASS_NODE mPiScsi[] = {{0x00, u"SCSI controller", nullptr},
                                      {0x11, u"SCSI storage device SOP target port using PQI", nullptr},
                                      {0x12, u"SCSI controller SOP port using PQI", nullptr},
                                      {0x13, u"SCSI storage device and controller SOP port using PQI", nullptr},
                                      {0x21, u"SCSI storage device SOP target port using NVMe", nullptr},
                                      PCI_END};
// There is no entry for 0x00, so 0x010500 names the ADMA controller and leaves the interface
// undefined, while 0x010520 gives "ADMA single stepping".
constexpr PCI_CLASS_NODE mPiAta[] = {
    {0x20, u"ADMA single stepping", nullptr}, {0x30, u"ADMA continuous operation", nullptr}, PCI_END};
// Reached through sub-class 0x06 of mass storage: 0x010601 ends at "AHCI 1.0".
constexpr PCI_CLASS_NODE mPiSata[] = {
    {0x00, u"Vendor specific", nullptr}, {0x01, u"AHCI 1.0", nullptr}, {0x02, u"Serial Storage Bus", nullptr}, PCI_END};
// 0x010701 ends at "Serial Storage Bus", the same text that mPiSata has under 0x02; the tables are
// separate because the codes differ.
constexpr PCI_CLASS_NODE mPiSas[] = {{0x00, u"", nullptr}, {0x01, u"Serial Storage Bus", nullptr}, PCI_END};
// An NVMe drive reports 0x010802: base 0x01, sub-class 0x08, then 0x02 here for "NVM Express".
constexpr PCI_CLASS_NODE mPiNvm[] = {
    {0x00, u"", nullptr}, {0x01, u"NVMHCI 1.0", nullptr}, {0x02, u"NVM Express", nullptr}, PCI_END};
// 0x010901 ends at "UFSHCI"; interfaces above 0x01 are undefined.
constexpr PCI_CLASS_NODE mPiUfs[] = {{0x00, u"", nullptr}, {0x01, u"UFSHCI", nullptr}, PCI_END};
// Codes are keys, not array positions: 0x80 directly follows 0x09 here, so the table has to be
// searched by Code and cannot be indexed.
constexpr PCI_CLASS_NODE mMassStorage[] = {{0x00, u"SCSI", mPiScsi},
                                           {0x01, u"IDE controller", mPiNone},
                                           {0x02, u"Floppy disk controller", mPiNone},
                                           {0x03, u"IPI controller", mPiNone},
                                           {0x04, u"RAID controller", mPiNone},
                                           {0x05, u"ATA controller with ADMA interface", mPiAta},
                                           {0x06, u"Serial ATA controller", mPiSata},
                                           {0x07, u"Serial Attached SCSI (SAS) controller ", mPiSas},
                                           {0x08, u"Non-volatile memory subsystem", mPiNvm},
                                           {0x09, u"Universal Flash Storage (UFS) controller ", mPiUfs},
                                           {0x80, u"Other mass storage controller", mPiNone},
                                           PCI_END};

constexpr PCI_CLASS_NODE mPreTwo[] = {{0x00, u"Non-VGA device", mPiNone}, {0x01, u"VGA device", mPiNone}, PCI_END};

// These sub-classes have no interface texts, so they share mPiNone. 0x028000 is "Other network
// controller"; an unlisted sub-class such as 0x09 leaves both lower levels undefined.
constexpr PCI_CLASS_NODE mNetwork[] = {{0x00, u"Ethernet controller", mPiNone},
                                       {0x01, u"Token ring controller", mPiNone},
                                       {0x02, u"FDDI controller", mPiNone},
                                       {0x03, u"ATM controller", mPiNone},
                                       {0x04, u"ISDN controller", mPiNone},
                                       {0x05, u"WorldFip controller", mPiNone},
                                       {0x06, u"PICMG 2.14 Multi Computing", mPiNone},
                                       {0x07, u"InfiniBand controller", mPiNone},
                                       {0x08, u"Host fabric controller", mPiNone},
                                       {0x80, u"Other network controller", mPiNone},
                                       PCI_END};

// Tells the two register-compatible kinds apart: 0x030000 is "VGA compatible" and 0x030001 is
// "8514 compatible".
constexpr PCI_CLASS_NODE mPiVga[] = {{0x00, u"VGA compatible", nullptr}, {0x01, u"8514 compatible", nullptr}, PCI_END};
// Sub-class 0x00 alone leads to interface texts. A graphics device without VGA compatibility often
// reports 0x030200 and gets "3D controller".
constexpr PCI_CLASS_NODE mDisplay[] = {{0x00, u"VGA/8514 controller", mPiVga},
                                       {0x01, u"XGA controller", mPiNone},
                                       {0x02, u"3D controller", mPiNone},
                                       {0x80, u"Other display controller", mPiNone},
                                       PCI_END};

// 0x040300 is shown as "Multimedia Device - Mixed mode device" in the listing.
constexpr PCI_CLASS_NODE mMultimedia[] = {{0x00, u"Video device", mPiNone},
                                          {0x01, u"Audio device", mPiNone},
                                          {0x02, u"Computer Telephony device", mPiNone},
                                          {0x03, u"Mixed mode device", mPiNone},
                                          {0x80, u"Other multimedia device", mPiNone},
                                          PCI_END};

// 0x050100 is "Flash memory controller". Sub-class 0x02 is not listed, and GetClassText then
// returns before looking at the interface, so that remains undefined too.
constexpr PCI_CLASS_NODE mMemory[] = {{0x00, u"RAM memory controller", mPiNone},
                                      {0x01, u"Flash memory controller", mPiNone},
                                      {0x80, u"Other memory controller", mPiNone},
                                      PCI_END};

// 0x060401 is a PCI/PCI bridge with "Subtractive decode", meaning it claims accesses no other
// device took.
constexpr PCI_CLASS_NODE mPiPciBridge[] = {{0x00, u"", nullptr}, {0x01, u"Subtractive decode", nullptr}, PCI_END};
// The interface tells which side faces the processor: 0x060940 is the primary one, 0x060980 the
// secondary. With no 0x00 entry, 0x060900 has an undefined interface.
constexpr PCI_CLASS_NODE mPiSemiTransparent[] = {
    {0x40, u"Primary bus towards host CPU", nullptr}, {0x80, u"Secondary bus towards host CPU", nullptr}, PCI_END};
// Two sub-classes, 0x04 and 0x09, have interface tables. The texts depend on the class code alone,
// whereas ExplainConfigHeader takes its bridge kind from the header type byte, so the two lines it
// prints are independent.
constexpr PCI_CLASS_NODE mBridge[] = {{0x00, u"Host/PCI bridge", mPiNone},
                                      {0x01, u"PCI/ISA bridge", mPiNone},
                                      {0x02, u"PCI/EISA bridge", mPiNone},
                                      {0x03, u"PCI/Micro Channel bridge", mPiNone},
                                      {0x04, u"PCI/PCI bridge", mPiPciBridge},
                                      {0x05, u"PCI/PCMCIA bridge", mPiNone},
                                      {0x06, u"NuBus bridge", mPiNone},
                                      {0x07, u"CardBus bridge", mPiNone},
                                      {0x08, u"RACEway bridge", mPiNone},
                                      {0x09, u"Semi-transparent PCI/PCI bridge", mPiSemiTransparent},
                                      {0x0A, u"InfiniBand/PCI host bridge", mPiNone},
                                      {0x0B, u"Advanced Switching to PCI host bridge", mPiNone},
                                      {0x80, u"Other bridge type", mPiNone},
                                      PCI_END};

// The codes run without gaps from 0x00 to 0x06: 0x070002 is "16550 compatible" and 0x070007 is
// undefined.
constexpr PCI_CLASS_NODE mPiSerial[] = {{0x00, u"XT compatible", nullptr},    {0x01, u"16450 compatible", nullptr},
                                        {0x02, u"16550 compatible", nullptr}, {0x03, u"16650 compatible", nullptr},
                                        {0x04, u"16750 compatible", nullptr}, {0x05, u"16850 compatible", nullptr},
                                        {0x06, u"16950 compatible", nullptr}, PCI_END};
// The codes jump from 0x03 to 0xFE: 0x0701FE is the IEEE 1284 target device, as opposed to the
// controller at 0x03.
constexpr PCI_CLASS_NODE mPiParallel[] = {
    {0x00, u"", nullptr},          {0x01, u"Bi-directional", nullptr},          {0x02, u"ECP 1.X compliant", nullptr},
    {0x03, u"IEEE 1284", nullptr}, {0xFE, u"IEEE 1284 target device", nullptr}, PCI_END};
// Numbered differently from mPiSerial, so the two cannot be merged: a 16550 is 0x02 in both, but
// 0x00 is "Generic" here and "XT compatible" there.
constexpr PCI_CLASS_NODE mPiModem[] = {{0x00, u"Generic", nullptr},     {0x01, u"Hayes 16450", nullptr},
                                       {0x02, u"Hayes 16550", nullptr}, {0x03, u"Hayes 16650", nullptr},
                                       {0x04, u"Hayes 16750", nullptr}, PCI_END};
// The multiport entry uses mPiNone and not mPiSerial, so 0x070202 has an undefined interface
// although 0x070002 names a 16550.
constexpr PCI_CLASS_NODE mCommunication[] = {{0x00, u"Serial controller", mPiSerial},
                                             {0x01, u"Parallel port", mPiParallel},
                                             {0x02, u"Multiport serial controller", mPiNone},
                                             {0x03, u"Modem", mPiModem},
                                             {0x04, u"GPIB (IEEE 488.1/2) controller", mPiNone},
                                             {0x05, u"Smart Card", mPiNone},
                                             {0x80, u"Other communication device", mPiNone},
                                             PCI_END};

// 0x080020 ends at "IOx APIC interrupt controller". Codes 0x03 to 0x0F are not listed and come out
// undefined.
constexpr PCI_CLASS_NODE mPiPic[] = {{0x00, u"Generic 8259", nullptr},
                                     {0x01, u"ISA", nullptr},
                                     {0x02, u"EISA", nullptr},
                                     {0x10, u"IO APIC interrupt controller", nullptr},
                                     {0x20, u"IOx APIC interrupt controller", nullptr},
                                     PCI_END};
// 0x080102 is the EISA variant of the DMA controller; its first three codes follow the same
// generic, ISA, EISA order as mPiPic and mPiTimer.
constexpr PCI_CLASS_NODE mPiDma[] = {
    {0x00, u"Generic 8237", nullptr}, {0x01, u"ISA", nullptr}, {0x02, u"EISA", nullptr}, PCI_END};
// 0x080203 ends at "High Performance Event Timer", the one entry here beyond the 8254 family order
// of generic, ISA and EISA.
constexpr PCI_CLASS_NODE mPiTimer[] = {{0x00, u"Generic 8254", nullptr},
                                       {0x01, u"ISA", nullptr},
                                       {0x02, u"EISA", nullptr},
                                       {0x03, u"High Performance Event Timer", nullptr},
                                       PCI_END};
// This table stops at ISA, so 0x080302 has an undefined interface, unlike the DMA and timer tables
// where 0x02 is EISA.
constexpr PCI_CLASS_NODE mPiRtc[] = {{0x00, u"Generic", nullptr}, {0x01, u"ISA", nullptr}, PCI_END};
// The first four sub-classes have interface tables and the others share mPiNone: 0x080601 is named
// "IOMMU" with an undefined interface.
constexpr PCI_CLASS_NODE mSystem[] = {{0x00, u"PIC", mPiPic},
                                      {0x01, u"DMA controller", mPiDma},
                                      {0x02, u"System timer", mPiTimer},
                                      {0x03, u"RTC controller", mPiRtc},
                                      {0x04, u"PCI Hot-plug controller", mPiNone},
                                      {0x05, u"SD Host controller", mPiNone},
                                      {0x06, u"IOMMU", mPiNone},
                                      {0x07, u"Root Complex Event Collector", mPiNone},
                                      {0x80, u"Other system peripheral", mPiNone},
                                      PCI_END};

// 0x090410 ends at "Legacy"; the codes between 0x00 and 0x10 are undefined.
constexpr PCI_CLASS_NODE mPiGameport[] = {{0x00, u"Generic", nullptr}, {0x10, u"Legacy", nullptr}, PCI_END};
// Sub-class 0x04 is the one with an interface table of its own; 0x090200 is simply "Mouse
// controller".
constexpr PCI_CLASS_NODE mInput[] = {{0x00, u"Keyboard controller", mPiNone},
                                     {0x01, u"Digitizer (pen)", mPiNone},
                                     {0x02, u"Mouse controller", mPiNone},
                                     {0x03, u"Scanner controller", mPiNone},
                                     {0x04, u"Gameport controller", mPiGameport},
                                     {0x80, u"Other input controller", mPiNone},
                                     PCI_END};

// Two codes exist, so 0x0A8000 is "Other type of docking station" and anything between 0x00 and
// 0x80 is undefined.
constexpr PCI_CLASS_NODE mDocking[] = {
    {0x00, u"Generic docking station", mPiNone}, {0x80, u"Other type of docking station", mPiNone}, PCI_END};

// The sub-class codes are spaced by processor family: 0x0B2000 is "PowerPC", while 0x0B0300 lies
// in a gap and keeps the undefined text.
constexpr PCI_CLASS_NODE mProcessor[] = {{0x00, u"386", mPiNone},
                                         {0x01, u"486", mPiNone},
                                         {0x02, u"Pentium", mPiNone},
                                         {0x10, u"Alpha", mPiNone},
                                         {0x20, u"PowerPC", mPiNone},
                                         {0x30, u"MIPS", mPiNone},
                                         {0x40, u"Co-processor", mPiNone},
                                         {0x80, u"Other processor", mPiNone},
                                         PCI_END};

// 0x0C0010 is a FireWire controller that follows the OpenHCI specification.
constexpr PCI_CLASS_NODE mPi1394[] = {{0x00, u"", nullptr}, {0x10, u"Using 1394 OpenHCI spec", nullptr}, PCI_END};
// The interface names the host controller type: 0x0C0320 is "EHCI". 0xFE is for USB devices that
// are no host controller, so "USB" in the short listing does not by itself mean one; the interface
// text appears in the explained header.
constexpr PCI_CLASS_NODE mPiUsb[] = {{0x00, u"UHCI", nullptr},
                                     {0x10, u"OHCI", nullptr},
                                     {0x20, u"EHCI", nullptr},
                                     {0x30, u"xHCI", nullptr},
                                     {0x80, u"No specific programming interface", nullptr},
                                     {0xFE, u"(Not Host Controller)", nullptr},
                                     PCI_END};
// The code gives the way system software talks to the management controller: 0x0C0701 is "Keyboard
// Controller Style".
constexpr PCI_CLASS_NODE mPiIpmi[] = {{0x00, u"SMIC", nullptr},
                                      {0x01, u"Keyboard Controller Style", nullptr},
                                      {0x02, u"Block Transfer", nullptr},
                                      PCI_END};
// IEEE 1394, USB and IPMI have interface tables; the rest share mPiNone. 0x0C0500 is "System
// Management Bus".
constexpr PCI_CLASS_NODE mSerialBus[] = {{0x00, u"IEEE 1394", mPi1394},
                                         {0x01, u"ACCESS.bus", mPiNone},
                                         {0x02, u"SSA", mPiNone},
                                         {0x03, u"USB", mPiUsb},
                                         {0x04, u"Fibre Channel", mPiNone},
                                         {0x05, u"System Management Bus", mPiNone},
                                         {0x06, u"InfiniBand", mPiNone},
                                         {0x07, u"IPMI", mPiIpmi},
                                         {0x08, u"SERCOS Interface Standard (IEC 61491)", mPiNone},
                                         {0x09, u"CANbus", mPiNone},
                                         {0x80, u"Other serial bus controller", mPiNone},
                                         PCI_END};

// Here the interface separates two unrelated radios: 0x0D0100 is consumer infrared and 0x0D0110 is
// ultra-wideband. The listing omits the interface text, so the difference shows there just in the
// explained header of the function.
constexpr PCI_CLASS_NODE mPiConsumerIr[] = {
    {0x00, u"Consumer IR controller", nullptr}, {0x10, u"UWB Radio controller", nullptr}, PCI_END};
// 0x0D1100 is "Bluetooth" and 0x0D2000 the 5 GHz Ethernet entry. Sub-class 0x01 is told apart
// further by mPiConsumerIr.
constexpr PCI_CLASS_NODE mWireless[] = {{0x00, u"iRDA compatible controller", mPiNone},
                                        {0x01, u"", mPiConsumerIr},
                                        {0x10, u"RF controller", mPiNone},
                                        {0x11, u"Bluetooth", mPiNone},
                                        {0x12, u"Broadband", mPiNone},
                                        {0x20, u"Ethernet (802.11a - 5 GHz)", mPiNone},
                                        {0x21, u"Ethernet (802.11b - 2.4 GHz)", mPiNone},
                                        {0x80, u"Other type of wireless controller", mPiNone},
                                        PCI_END};

// A single sub-class is listed: 0x0E0000 matches at the three levels, 0x0E0100 at the base class
// alone.
constexpr PCI_CLASS_NODE mIntelligentIo[] = {{0x00, u"I2O Architecture", mPiNone}, PCI_END};

// The codes start at 0x01. Looking up 0x0F0000 therefore reaches the terminator, whose code is
// also 0; as its null Text is tested first, the sub-class is reported as undefined instead of
// matching it.
constexpr PCI_CLASS_NODE mSatellite[] = {
    {0x01, u"TV", mPiNone}, {0x02, u"Audio", mPiNone}, {0x03, u"Voice", mPiNone}, {0x04, u"Data", mPiNone}, PCI_END};

// 0x100000 is the network and computing entry; 0x108000 is the catch-all for other controllers of
// this class.
constexpr PCI_CLASS_NODE mEncryption[] = {{0x00, u"Network & computing Encrypt/Decrypt", mPiNone},
                                          {0x01, u"Entertainment Encrypt/Decrypt", mPiNone},
                                          {0x80, u"Other Encrypt/Decrypt", mPiNone},
                                          PCI_END};

// Another sparse table: 0x110100 is "Performance Counters", 0x112000 is "Management card", and
// 0x110200 falls in a gap.
constexpr PCI_CLASS_NODE mAcquisition[] = {
    {0x00, u"DPIO modules", mPiNone},
    {0x01, u"Performance Counters", mPiNone},
    {0x10, u"Communications synchronization plus time and frequency test/measurement ", mPiNone},
    {0x20, u"Management card", mPiNone},
    {0x80, u"Other DAQ & SP controllers", mPiNone},
    PCI_END};

// 0x120000 is named in full; another sub-class keeps "Processing Accelerators" as the base text
// and leaves the rest undefined.
constexpr PCI_CLASS_NODE mAccelerator[] = {{0x00, u"Processing Accelerator", mPiNone}, PCI_END};
// Like the accelerator table it has sub-class 0x00 alone, so 0x130000 matches and 0x130100 stops
// at the base class.
constexpr PCI_CLASS_NODE mInstrumentation[] = {{0x00, u"Non-Essential Instrumentation Function", mPiNone}, PCI_END};
// Belongs to base class 0xFF. It lets 0xFF0000 match down to the interface, whereas 0xFF0100 stops
// at the base text.
constexpr PCI_CLASS_NODE mUndefinedClass[] = {{0x00, u"", mPiNone}, PCI_END};

} // namespace

// The top level, keyed by bits 16 to 23 of the class code. A base class missing here, such as
// 0x14, leaves the three texts undefined. New entries go before PCI_END, since the search stops
// there, and a repeated code would be hidden by the earlier one.
constexpr PCI_CLASS_NODE gPciClassTree[] = {{0x00, u"Pre 2.0 device", mPreTwo},
                                            {0x01, u"Mass Storage Controller", mMassStorage},
                                            {0x02, u"Network Controller", mNetwork},
                                            {0x03, u"Display Controller", mDisplay},
                                            {0x04, u"Multimedia Device", mMultimedia},
                                            {0x05, u"Memory Controller", mMemory},
                                            {0x06, u"Bridge Device", mBridge},
                                            {0x07, u"Simple Communications Controllers", mCommunication},
                                            {0x08, u"Base System Peripherals", mSystem},
                                            {0x09, u"Input Devices", mInput},
                                            {0x0A, u"Docking Stations", mDocking},
                                            {0x0B, u"Processors", mProcessor},
                                            {0x0C, u"Serial Bus Controllers", mSerialBus},
                                            {0x0D, u"Wireless Controllers", mWireless},
                                            {0x0E, u"Intelligent IO Controllers", mIntelligentIo},
                                            {0x0F, u"Satellite Communications Controllers", mSatellite},
                                            {0x10, u"Encryption/Decryption Controllers", mEncryption},
                                            {0x11, u"Data Acquisition & Signal Processing Controllers", mAcquisition},
                                            {0x12, u"Processing Accelerators", mAccelerator},
                                            {0x13, u"Non-Essential Instrumentation", mInstrumentation},
                                            {0xFF, u"Device does not fit in any defined classes", mUndefinedClass},
                                            PCI_END};

// A namespace-scope constexpr array has internal linkage, so other source files get the tree
// through this function. The tables live as long as the program image, so the returned pointer and
// the texts under it need no release.
const PCI_CLASS_NODE *PciClassTreeRoot()
{
  return gPciClassTree;
}
