// Writes the board's own PCI functions as `lspci -xxxx` text: each function's address
// line, then its configuration space in rows of 16 bytes (256 bytes for a conventional
// function, 4096 for a PCI Express one). The board reads the same text at start and
// lspci -F decodes it, so both see one set of bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One function's configuration space as a byte image that starts zeroed, so a register that no Put
// call writes prints as 00. Put calls return *this for chaining, and a later write replaces an
// earlier one at the same offset.
class ConfigSpace {
public:
  ConfigSpace(int Bus, int Device, int Function, std::string Label, bool Express)
      : Bus_(Bus), Device_(Device), Function_(Function), Label_(std::move(Label)), Bytes_(Express ? 4096 : 256, 0)
  {
  }
  ConfigSpace &Put8(size_t Offset, uint8_t Value)
  {
    // at() throws std::out_of_range outside the chosen 256 or 4096 bytes, so an extended
    // capability needs a space built with Express true.
    Bytes_.at(Offset) = Value;
    return *this;
  }
  ConfigSpace &Put16(size_t Offset, uint16_t Value)
  {
    // Configuration space is little-endian: Put16(0x00, 0x8086) stores 86 80.
    return Put8(Offset, uint8_t(Value)).Put8(Offset + 1, Value >> 8);
  }
  ConfigSpace &Put32(size_t Offset, uint32_t Value)
  {
    return Put16(Offset, uint16_t(Value)).Put16(Offset + 2, uint16_t(Value >> 16));
  }
  // The common header's identity: ids, revision, class code and header type.
  ConfigSpace &Identity(uint16_t Vendor, uint16_t DeviceId, uint8_t Revision, uint32_t ClassCode, uint8_t HeaderType)
  {
    Put16(0x00, Vendor).Put16(0x02, DeviceId).Put8(0x08, Revision);
    // The 24-bit class code goes in low byte first: 0x010802 puts interface 02 at 0x09, subclass
    // 08 at 0x0A and base class 01 at 0x0B.
    Put8(0x09, uint8_t(ClassCode)).Put8(0x0A, uint8_t(ClassCode >> 8)).Put8(0x0B, uint8_t(ClassCode >> 16));
    return Put8(0x0E, HeaderType);
  }
  // An extended capability header: id, version 1 or 2, the next one's offset.
  ConfigSpace &Extended(size_t Offset, uint16_t Id, uint8_t Version, uint16_t Next)
  {
    // Id takes bits 0-15, Version 16-19 and Next 20-31: (0x0001, 2, 0x148) packs to 0x14820001. A
    // Next of 0 ends the list.
    return Put32(Offset, uint32_t(Id) | uint32_t(Version) << 16 | uint32_t(Next) << 20);
  }

  void Print(std::FILE *Out) const
  {
    std::fprintf(Out, "%02x:%02x.%d %s\n", Bus_, Device_, Function_, Label_.c_str());
    // Both possible sizes are multiples of 16, so Row + Index stays in range. Offsets from 0x100
    // on print with three digits.
    for (size_t Row = 0; Row < Bytes_.size(); Row += 16) {
      std::fprintf(Out, "%02zx:", Row);
      for (size_t Index = 0; Index < 16; Index++) {
        std::fprintf(Out, " %02x", Bytes_[Row + Index]);
      }
      std::fprintf(Out, "\n");
    }
    std::fprintf(Out, "\n");
  }

private:
  int Bus_;
  int Device_;
  int Function_;
  std::string Label_;
  std::vector<uint8_t> Bytes_;
};

// Base of the memory BARs: Nvme sits at +0, Sata at +0x10000 and UsbHost at +0x20000, so a new BAR
// needs an offset clear of these.
constexpr uint32_t kWindow = 0x60000000;

ConfigSpace HostBridge()
{
  ConfigSpace S(0, 0x00, 0, "Host bridge", false);
  // The status word at 0x06 stays 0, which tells a reader that there is no capability list.
  S.Identity(0x8086, 0x29C0, 0x02, 0x060000, 0x00).Put16(0x04, 0x0006);
  return S.Put16(0x2C, 0x1AF4).Put16(0x2E, 0x1100);
}

ConfigSpace Nvme()
{
  ConfigSpace S(0, 0x03, 0, "Non-Volatile memory controller", true);
  // Status bit 0x0010 announces the capability list; without it a reader ignores the pointer at
  // 0x34.
  S.Identity(0x1B36, 0x0010, 0x02, 0x010802, 0x00).Put16(0x04, 0x0406).Put16(0x06, 0x0010);
  // The 0x4 marks a 64-bit memory BAR, so 0x14 is its upper half and not a BAR of its own.
  S.Put32(0x10, kWindow | 0x4).Put32(0x14, 0).Put16(0x2C, 0x1AF4).Put16(0x2E, 0x1100);
  // The pointer at 0x34 starts the chain 0x40, 0x48, 0x60. Each capability's second byte is the
  // next offset and 0 ends it, so moving one means changing its predecessor.
  S.Put8(0x34, 0x40).Put8(0x3C, 0x0B).Put8(0x3D, 0x01);
  // Power management, MSI-X, then PCI Express (an endpoint).
  S.Put8(0x40, 0x01).Put8(0x41, 0x48).Put16(0x42, 0x0003).Put16(0x44, 0x0008);
  // The MSI-X table size is stored minus one, so 0x0040 means 65 vectors. The low three bits of
  // both offsets are 0 and select BAR 0.
  S.Put8(0x48, 0x11).Put8(0x49, 0x60).Put16(0x4A, 0x0040).Put32(0x4C, 0x00002000).Put32(0x50, 0x00003000);
  S.Put8(0x60, 0x10).Put8(0x61, 0x00).Put16(0x62, 0x0002);
  S.Put32(0x64, 0x10008121).Put16(0x68, 0x2917).Put16(0x6A, 0x0001);
  S.Put32(0x6C, 0x00036C43).Put16(0x70, 0x0040).Put16(0x72, 0x1043);
  S.Put32(0x84, 0x00000010).Put32(0x8C, 0x0000000E).Put16(0x90, 0x0003);
  // Advanced error reporting, then the serial number.
  S.Extended(0x100, 0x0001, 2, 0x148);
  S.Put32(0x104, 0x00000000).Put32(0x108, 0x00400000).Put32(0x10C, 0x00462030);
  S.Put32(0x110, 0x00000001).Put32(0x114, 0x00002000).Put32(0x118, 0x000000A0);
  // The low dword comes first, so the serial number reads 9A-BC-DE-F0-12-34-56-78.
  S.Extended(0x148, 0x0003, 1, 0x000).Put32(0x14C, 0x12345678).Put32(0x150, 0x9ABCDEF0);
  return S;
}

ConfigSpace RootPort()
{
  ConfigSpace S(0, 0x1C, 0, "PCI bridge", true);
  S.Identity(0x8086, 0x2940, 0x02, 0x060400, 0x01).Put16(0x04, 0x0107).Put16(0x06, 0x0010);
  // Header type 1 has bus numbers here: primary 0, secondary 1, subordinate 1. The I/O base 0xF0
  // lies above its limit 0x00, which closes that window.
  S.Put8(0x18, 0x00).Put8(0x19, 0x01).Put8(0x1A, 0x01).Put8(0x1C, 0xF0).Put8(0x1D, 0x00);
  // Both memory windows are closed the same way, with base above limit.
  S.Put16(0x20, 0xFFF0).Put16(0x22, 0x0000).Put16(0x24, 0xFFF1).Put16(0x26, 0x0001);
  // The capability chain runs 0x40, 0x80, 0x90, 0xA0.
  S.Put8(0x34, 0x40).Put8(0x3C, 0x0A).Put8(0x3D, 0x01).Put16(0x3E, 0x0010);
  // PCI Express (a root port with a slot), MSI, subsystem ids, power management.
  S.Put8(0x40, 0x10).Put8(0x41, 0x80).Put16(0x42, 0x0142);
  S.Put32(0x44, 0x00008001).Put16(0x48, 0x2810).Put16(0x4A, 0x0000);
  S.Put32(0x4C, 0x01123812).Put16(0x50, 0x0040).Put16(0x52, 0x2012);
  S.Put32(0x54, 0x00280CC2).Put16(0x58, 0x01C0).Put16(0x5A, 0x0040);
  S.Put16(0x5C, 0x0000).Put16(0x5E, 0x0001).Put32(0x60, 0x00000000);
  S.Put32(0x64, 0x00000010).Put32(0x6C, 0x00000006).Put16(0x72, 0x0002);
  S.Put8(0x80, 0x05).Put8(0x81, 0x90).Put16(0x82, 0x0000);
  S.Put8(0x90, 0x0D).Put8(0x91, 0xA0).Put16(0x94, 0x1AF4).Put16(0x96, 0x1100);
  S.Put8(0xA0, 0x01).Put8(0xA1, 0x00).Put16(0xA2, 0xC803).Put16(0xA4, 0x0000);
  S.Extended(0x100, 0x0001, 1, 0x000).Put32(0x10C, 0x00062030).Put32(0x118, 0x000000A0);
  return S;
}

ConfigSpace UsbHost()
{
  ConfigSpace S(0, 0x1D, 0, "USB controller", false);
  S.Identity(0x1B36, 0x000D, 0x01, 0x0C0330, 0x00).Put16(0x04, 0x0006).Put16(0x06, 0x0010);
  S.Put32(0x10, (kWindow + 0x20000) | 0x4).Put32(0x14, 0).Put16(0x2C, 0x1AF4).Put16(0x2E, 0x1100);
  S.Put8(0x34, 0x90).Put8(0x3C, 0x0A).Put8(0x3D, 0x01);
  return S.Put8(0x90, 0x11).Put8(0x91, 0x00).Put16(0x92, 0x000F).Put32(0x94, 0x00003000).Put32(0x98, 0x00003800);
}

ConfigSpace IsaBridge()
{
  ConfigSpace S(0, 0x1F, 0, "ISA bridge", false);
  // Bit 0x80 of the header type marks a multifunction device. Sata is function 2 of the same
  // device 0x1F, and a scan may skip it without this bit.
  S.Identity(0x8086, 0x2918, 0x02, 0x060100, 0x80).Put16(0x04, 0x0007).Put16(0x06, 0x0210);
  S.Put16(0x2C, 0x1AF4).Put16(0x2E, 0x1100).Put8(0x34, 0xE0);
  return S.Put8(0xE0, 0x09).Put8(0xE1, 0x00).Put8(0xE2, 0x0C).Put8(0xE3, 0x10);
}

ConfigSpace Sata()
{
  ConfigSpace S(0, 0x1F, 2, "SATA controller", false);
  S.Identity(0x8086, 0x2922, 0x02, 0x010601, 0x00).Put16(0x04, 0x0407).Put16(0x06, 0x02B0);
  // This BAR is 32-bit, so it lacks the 0x4 flag and has no upper half.
  S.Put32(0x24, kWindow + 0x10000).Put16(0x2C, 0x1AF4).Put16(0x2E, 0x1100);
  S.Put8(0x34, 0x80).Put8(0x3C, 0x0A).Put8(0x3D, 0x01);
  // MSI (64-bit addresses), then the SATA capability.
  S.Put8(0x80, 0x05).Put8(0x81, 0xA8).Put16(0x82, 0x0080);
  return S.Put8(0xA8, 0x12).Put8(0xA9, 0x00).Put16(0xAA, 0x0010).Put32(0xAC, 0x00000048);
}

} // namespace

int main(int Argc, char **Argv)
{
  std::FILE *Out = Argc > 1 ? std::fopen(Argv[1], "w") : stdout;
  if (Out == nullptr) {
    std::perror(Argv[1]);
    return 1;
  }
  for (const ConfigSpace &Space : {HostBridge(), Nvme(), RootPort(), UsbHost(), IsaBridge(), Sata()}) {
    Space.Print(Out);
  }
  // fclose writes out what is still buffered, so a failure there becomes a nonzero exit status.
  return Out == stdout ? 0 : std::fclose(Out);
}
