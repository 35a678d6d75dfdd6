/*
 * Merges the board's built-in PCI functions with imported ones and publishes a PciIoDevice for
 * each of them beneath one PciRootBridge. Make parses the built-in text, lets imports overwrite by
 * address, and creates the bridge before any function, because a function's device path starts
 * with the bridge's own path. A failure returns null, and destroying the partly built object takes
 * down the function handles made so far.
 */
#include "BoardPci.h"

#include <Protocol/DevicePath.h>

#include <map>

namespace Host {

namespace {

constexpr UINT8 kHeaderTypeBridge = 1;

// Bus 1, device 2, function 3 gives 0x100 | 0x10 | 3 = 0x113, so a map with this key runs by bus,
// then device, then function.
UINT32 KeyOf(const PciFunctionImage &Image)
{
  return UINT32(Image.Bus) << 8 | UINT32(Image.Device) << 3 | Image.Function;
}

std::vector<UINT8> PciNode(UINT8 Device, UINT8 Function)
{
  return {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), 0, Function, Device};
}

// PciRoot(0x0)/Pci(bridge)/.../Pci(D,F): through the bridges whose secondary bus leads
// to the function's bus; empty when none does.
std::vector<UINT8> PathOf(const PciRootBridge &Bridge, const std::map<UINT32, PciFunctionImage> &Functions,
                          const PciFunctionImage &Image)
{
  std::vector<std::vector<UINT8>> Nodes = {PciNode(Image.Device, Image.Function)};
  UINT8 Bus = Image.Bus;
  for (int Depth = 0; Bus != 0 && Depth < 32; Depth++) {
    const PciFunctionImage *Parent = nullptr;
    for (const auto &[Key, Candidate] : Functions) {
      // Offset 0x0E is the header type, whose top bit marks a multi-function device and is masked
      // off; offset 0x19 is the bridge's secondary bus. Requiring a lower parent bus makes each
      // step descend, so bridges that point at each other cannot loop.
      if (Candidate.Space.size() > 0x19 && (Candidate.Space[0x0E] & 0x7F) == kHeaderTypeBridge &&
          Candidate.Space[0x19] == Bus && Candidate.Bus < Bus) {
        Parent = &Candidate;
        break;
      }
    }
    if (Parent == nullptr) {
      return {};
    }
    Nodes.insert(Nodes.begin(), PciNode(Parent->Device, Parent->Function));
    Bus = Parent->Bus;
  }
  const std::vector<UINT8> &Root = Bridge.DevicePath();
  // Drops the root path's 4-byte end node, which would otherwise terminate the path ahead of the
  // appended nodes.
  std::vector<UINT8> Path(Root.begin(), Root.end() - 4);
  for (const auto &Node : Nodes) {
    Path.insert(Path.end(), Node.begin(), Node.end());
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

} // namespace

BoardPci::BoardPci(Board &B) : Bridge_(std::make_unique<PciRootBridge>(B)) {}

BoardPci::~BoardPci()
{
  // The handles go before the bridge they hang below.
  Functions_.clear();
}

std::unique_ptr<BoardPci> BoardPci::Make(Board &B, const std::vector<PciFunctionImage> &Imports, std::string &Error)
{
  std::string Reason;
  auto Own = ParsePciDumpText(kBoardPciText, Reason);
  if (!Own) {
    Error = "the board's own PCI functions: " + Reason;
    return nullptr;
  }
  std::map<UINT32, PciFunctionImage> Functions;
  for (auto &Image : *Own) {
    Functions[KeyOf(Image)] = std::move(Image);
  }
  for (const auto &Image : Imports) {
    Functions[KeyOf(Image)] = Image;
  }
  std::unique_ptr<BoardPci> Pci(new BoardPci(B));
  if (EFI_ERROR(Pci->Bridge_->Status())) {
    Error = "the PCI root bridge cannot be installed";
    return nullptr;
  }
  for (const auto &[Key, Image] : Functions) {
    // The merged map is searched, so an imported bridge can lead to a built-in function.
    auto Device = std::make_unique<PciIoDevice>(B, PathOf(*Pci->Bridge_, Functions, Image), Image.Space);
    if (EFI_ERROR(Device->Status())) {
      Error = "the PCI I/O handle of a function cannot be installed";
      return nullptr;
    }
    Pci->Bridge_->Attach(Image.Bus, Image.Device, Image.Function, *Device);
    Pci->Functions_.push_back(std::move(Device));
  }
  return Pci;
}

} // namespace Host
