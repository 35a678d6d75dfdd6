// Drivers for the connection tests, written against the board's driver model: a level
// driver that gives a controller whose path has Depth controller nodes a child one level
// deeper, and a recorder that accepts the controllers it is told to and notes the
// remaining path each connection hands it.
#pragma once

#include "Board.h"
#include "ProtocolDatabase.h"

#include <Library/DevicePathLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Host::Test {

using PathBytes = std::vector<UINT8>;

// Controller(N): the node that each level adds.
inline PathBytes ControllerNode(UINT32 Number)
{
  // The header is type, subtype and a little-endian length of 8, followed by the number in four
  // little-endian bytes. ControllerNode(0x1D) gives 1, 5, 8, 0, 0x1D, 0, 0, 0.
  PathBytes Node = {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0};
  for (int Index = 0; Index < 4; Index++) {
    Node.push_back(static_cast<UINT8>(Number >> (8 * Index)));
  }
  return Node;
}

// The nodes must come without end nodes, as one is added here; an empty list gives a bare end node
// of four bytes.
inline PathBytes PathOf(std::initializer_list<PathBytes> Nodes)
{
  PathBytes Path;
  for (const PathBytes &Node : Nodes) {
    Path.insert(Path.end(), Node.begin(), Node.end());
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// A view and not a copy: the pointer holds only while the vector lives and is not resized. A
// temporary argument lasts until the end of the calling statement.
inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const PathBytes &Bytes)
{
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

// Nodes before the end of a path.
inline size_t NodeCount(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  size_t Count = 0;
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  // Stops at the first end node of either subtype, so only the first instance of a multi-instance
  // path is counted. Every node length must be nonzero, or the walk would not advance.
  while (Node[0] != END_DEVICE_PATH_TYPE) {
    Count++;
    Node += Node[2] | (Node[3] << 8);
  }
  return Count;
}

// A handle carrying only a device path, kept by the test.
class PathHandle {
public:
  PathHandle(Board &B, PathBytes Path) : Board_(B), Path_(std::move(Path))
  {
    // Handle_ is null here, so a new handle is created. The database is given Path_'s own buffer,
    // which must stay unchanged until the destructor uninstalls it.
    Status_ = B.Protocols().InstallProtocolInterface(&Handle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     Path_.data());
  }
  ~PathHandle()
  {
    // Only a successful installation is undone.
    if (Status_ == EFI_SUCCESS) {
      Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiDevicePathProtocolGuid, Path_.data());
    }
  }
  EFI_HANDLE Handle() const { return Handle_; }
  const PathBytes &Path() const { return Path_; }

private:
  Board &Board_;
  PathBytes Path_;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
};

struct StartRecord {
  EFI_HANDLE Controller;
  PathBytes Remaining; // empty when none was given
};

// The binding leads the record so that the members find it from This.
struct TestBinding {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  Board *Owner;
  std::function<bool(EFI_HANDLE)> Accepts;
  std::function<void(EFI_HANDLE)> Started;
  // A history in order of connection; Stop does not remove entries from it.
  std::vector<StartRecord> Starts;
  // The controllers started and not yet stopped; Supported refuses them, so connecting again does
  // not start them twice.
  std::set<EFI_HANDLE> Running;
  EFI_HANDLE BindingHandle = nullptr;

  static TestBinding &Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return *reinterpret_cast<TestBinding *>(This); }

  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining)
  {
    TestBinding &Self = Of(This);
    // Running is checked first, so Accepts is not asked about a controller that this driver
    // already holds.
    if (Self.Running.count(Controller) || !Self.Accepts(Controller)) {
      return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining)
  {
    TestBinding &Self = Of(This);
    PathBytes Rest;
    if (Remaining != nullptr) {
      const UINT8 *Start = reinterpret_cast<const UINT8 *>(Remaining);
      // Copies the path, as the caller's buffer need not outlive the call. A path of just an end
      // node is stored as four bytes and so differs from no path at all, which is stored empty.
      Rest.assign(Start, Start + DevicePathByteSize(Remaining));
    }
    // Held by the driver, so that disconnecting the controller stops it.
    VOID *Interface = nullptr;
    Self.Owner->BootServices()->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Self.BindingHandle,
                                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    Self.Starts.push_back({Controller, Rest});
    // Must precede Started, which may connect further handles: a nested connection that comes back
    // to this controller then finds it running.
    Self.Running.insert(Controller);
    if (Self.Started) {
      Self.Started(Controller);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                EFI_HANDLE *ChildHandles)
  {
    TestBinding &Self = Of(This);
    // Undoes the BY_DRIVER open made in Start, with the same agent and controller handles.
    Self.Owner->BootServices()->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, Self.BindingHandle, Controller);
    Self.Running.erase(Controller);
    return EFI_SUCCESS;
  }

  // Binding's address is published in the protocol database, so the object must not be copied or
  // moved afterwards; LevelDriver keeps it on the heap.
  TestBinding(Board &B, std::function<bool(EFI_HANDLE)> AcceptsFn, std::function<void(EFI_HANDLE)> StartedFn = {})
      : Owner(&B), Accepts(std::move(AcceptsFn)), Started(std::move(StartedFn))
  {
    Binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};
    B.Protocols().InstallProtocolInterface(&BindingHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Binding);
    // The handle is known only once the installation has created it, so these two fields are
    // filled in afterwards.
    Binding.ImageHandle = BindingHandle;
    Binding.DriverBindingHandle = BindingHandle;
  }
  ~TestBinding()
  {
    // From here on no connection can call into this object.
    Owner->Protocols().UninstallProtocolInterface(BindingHandle, &gEfiDriverBindingProtocolGuid, &Binding);
  }
};

// Gives each controller whose path holds Depth controller nodes a child with the node
// Controller(Depth) appended, opened by the child as a bus driver's children are.
class LevelDriver {
public:
  // Drivers with successive depths build a chain: with Depth 1, a controller with one node gets a
  // child with two, which a driver with Depth 2 accepts in turn.
  LevelDriver(Board &B, size_t Depth)
      : Board_(B), Depth_(Depth), Binding_(std::make_unique<TestBinding>(
                                      B, [this](EFI_HANDLE Controller) { return Accepts(Controller); },
                                      [this](EFI_HANDLE Controller) { MakeChild(Controller); }))
  {
  }
  ~LevelDriver()
  {
    // The binding goes first, so no new child can be made while the existing ones are removed. The
    // path buffers are freed after this body, once no handle refers to them.
    Binding_.reset();
    for (auto &[Handle, Path] : Children_) {
      Board_.Protocols().UninstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, Path->data());
    }
  }
  const std::vector<StartRecord> &Starts() const { return Binding_->Starts; }

private:
  bool Accepts(EFI_HANDLE Controller)
  {
    VOID *Path = nullptr;
    if (Board_.Protocols().HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &Path) != EFI_SUCCESS) {
      return false;
    }
    // Counts nodes of any type, not just controller nodes.
    return NodeCount(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)) == Depth_;
  }
  void MakeChild(EFI_HANDLE Controller)
  {
    VOID *ParentPath = nullptr;
    Board_.Protocols().HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &ParentPath);
    const UINT8 *Parent = static_cast<const UINT8 *>(ParentPath);
    UINTN ParentSize = DevicePathByteSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ParentPath));
    // Leaves out the parent's four-byte end node, so that the new node can follow directly.
    auto Path = std::make_unique<PathBytes>(Parent, Parent + ParentSize - 4);
    PathBytes Node = ControllerNode(static_cast<UINT32>(Depth_));
    Path->insert(Path->end(), Node.begin(), Node.end());
    Path->insert(Path->end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    EFI_HANDLE Child = nullptr;
    // The handle refers to the vector's buffer, so the path must be complete before this call and
    // stay unchanged after it.
    Board_.Protocols().InstallProtocolInterface(&Child, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                Path->data());
    VOID *Interface = nullptr;
    // Records the child as belonging to the parent, which is how a recursive ConnectController
    // finds it and goes on to connect it.
    Board_.BootServices()->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Binding_->BindingHandle,
                                        Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Children_.emplace_back(Child, std::move(Path));
  }

  Board &Board_;
  size_t Depth_;
  std::unique_ptr<TestBinding> Binding_;
  std::vector<std::pair<EFI_HANDLE, std::unique_ptr<PathBytes>>> Children_;
};

} // namespace Host::Test
