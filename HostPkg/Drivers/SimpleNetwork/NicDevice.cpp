/*
 * Publishes a network controller on a handle of its own and buffers the frames its back end
 * receives. The constructor builds the device path, installs it with the host NIC protocol and
 * registers a descriptor watch; the destructor undoes this in reverse. Frames enter the ring
 * through Pump, called by the watch or by the simple network interface, and leave it oldest first
 * through TakeFrame. Mtu_ sets the length limit in Pump, so RefreshMtu has to run before frames
 * are judged against a changed MTU.
 */
#include "NicDevice.h"

#include "Board.h"
#include "DriverModel.h"
#include "Events.h"
#include "Faults.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <cstring>

namespace Host {

namespace {

// T must start with a device path header. The node is zeroed first, so fields the caller leaves
// alone are 0. The length is stored low byte first: a 12-byte ACPI node gets {12, 0}.
template <typename T> T MakeNode(UINT8 Type, UINT8 SubType)
{
  T Node{};
  Node.Header.Type = Type;
  Node.Header.SubType = SubType;
  Node.Header.Length[0] = UINT8(sizeof(T) & 0xFF);
  Node.Header.Length[1] = UINT8(sizeof(T) >> 8);
  return Node;
}

void PutNode(std::vector<UINT8> &Path, const void *Node, size_t Size)
{
  const auto *Bytes = static_cast<const UINT8 *>(Node);
  Path.insert(Path.end(), Bytes, Bytes + Size);
}

constexpr UINT8 kFirstPciDevice = 0x4;
constexpr UINT8 kIfTypeEthernet = 1;

} // namespace

std::vector<UINT8> NicDevice::DevicePathFor(UINT32 Index, const MacBytes &Mac)
{
  std::vector<UINT8> Path;
  auto Root = MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = EISA_PNP_ID(0x0A03);
  PutNode(Path, &Root, sizeof(Root));
  auto Pci = MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  // Eight functions fit in one PCI device: index 9 gives device 0x5, function 1.
  Pci.Device = UINT8(kFirstPciDevice + Index / 8);
  Pci.Function = UINT8(Index % 8);
  PutNode(Path, &Pci, sizeof(Pci));
  auto Node = MakeNode<MAC_ADDR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  // Only the first six bytes of the address field are used; the rest stay zero from MakeNode.
  std::memcpy(Node.MacAddress.Addr, Mac.data(), Mac.size());
  Node.IfType = kIfTypeEthernet;
  PutNode(Path, &Node, sizeof(Node));
  const EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  PutNode(Path, &End, sizeof(End));
  return Path;
}

NicDevice::NicDevice(Board &B, std::unique_ptr<NetworkBackend> Backend, UINT32 Index, const MacBytes &Mac)
    : Board_(B), Backend_(std::move(Backend)), Index_(Index), Mac_(Mac), DevicePath_(DevicePathFor(Index, Mac))
{
  RefreshMtu();
  Protocol_.Revision = HOST_NIC_PROTOCOL_REVISION;
  Protocol_.Device = this;
  // Handle_ is null here, so this install creates the handle and the next one adds to it. The
  // database is given pointers into this object, so DevicePath_ must not be resized while
  // installed.
  InstallStatus_ = B.Protocols().InstallProtocolInterface(&Handle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                          DevicePath_.data());
  if (!EFI_ERROR(InstallStatus_)) {
    InstallStatus_ =
        B.Protocols().InstallProtocolInterface(&Handle_, &gHostNicProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol_);
  }
  WatchId_ = B.Events().WatchDescriptor([this] { return Backend_->Descriptor(); },
                                        [this] {
                                          // The arrival event is signalled only if at least one
                                          // frame was kept; runts and other dropped frames wake
                                          // nobody.
                                          if (Pump() == 0) {
                                            return false;
                                          }
                                          if (ArrivalEvent_ != nullptr) {
                                            Board_.Events().SignalEvent(ArrivalEvent_);
                                          }
                                          return true;
                                        });
}

NicDevice::~NicDevice()
{
  // The watch callbacks capture this object, so they go first.
  Board_.Events().UnwatchDescriptor(WatchId_);
  if (Handle_ != nullptr && Board_.Protocols().IsValidHandle(Handle_)) {
    // Drivers are disconnected while the device still exists, because the simple network interface
    // holds a reference to it.
    Board_.Drivers().DisconnectController(Handle_, nullptr, nullptr);
    Board_.Protocols().DestroyHandle(Handle_);
  }
}

UINT32 NicDevice::RefreshMtu()
{
  Mtu_ = Backend_->Mtu();
  return Mtu_;
}

size_t NicDevice::Pump()
{
  // With an MTU of 1500 this is 14 + 1500 + 4 = 1518 bytes; an untagged frame may have 1514.
  const size_t Longest = kHeaderSize + Mtu_ + kVlanTagSize;
  size_t Kept = 0;
  std::vector<UINT8> Frame;
  while (Backend_->Receive(Frame)) {
    if (Frame.size() < kHeaderSize) {
      Undersize_++;
      continue;
    }
    // A frame longer than the MTU allows is dropped; only a tagged one may use the tag's room.
    const bool Tagged = Frame[12] == 0x81 && Frame[13] == 0x00;
    if (Frame.size() > Longest || (!Tagged && Frame.size() > Longest - kVlanTagSize)) {
      Oversize_++;
      continue;
    }
    // A full ring drops the new frame and keeps the older ones. The back end is still drained, so
    // its descriptor does not stay readable.
    if (Board_.Faults().Check("FrameReceive") || Ring_.size() >= kRingLimit) {
      Dropped_++;
      continue;
    }
    Ring_.push_back(std::move(Frame));
    Kept++;
  }
  return Kept;
}

bool NicDevice::TakeFrame(std::vector<UINT8> &Frame)
{
  if (Ring_.empty()) {
    return false;
  }
  Frame = std::move(Ring_.front());
  Ring_.pop_front();
  return true;
}

} // namespace Host
