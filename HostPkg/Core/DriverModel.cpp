/*
 * Connects drivers to controllers and disconnects them, through the driver binding protocols in
 * the protocol database. ConnectController ranks the bindings with SortedBindings, offers the
 * controller to them in ConnectSingleController and, when asked, repeats this for the children.
 * DisconnectController works from the database's open records, which tell who manages a controller
 * and which children it made, and calls Stop for the children before the driver itself. Driver
 * code called on the way may add or remove handles and protocols, so the loops check handles again
 * as they go.
 */
#include "DriverModel.h"

#include "Board.h"
#include "Faults.h"
#include "ProtocolDatabase.h"

#include <algorithm>

namespace Host {

namespace {

// The two override protocols a platform or a bus may offer.
constexpr EFI_GUID kPlatformDriverOverrideProtocolGuid = {
    0x6B30C738, 0xA391, 0x11D4, {0x9A, 0x3B, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kBusSpecificDriverOverrideProtocolGuid = {
    0x3BC1B285, 0x8A15, 0x4A82, {0xAA, 0xBF, 0x4D, 0x7D, 0x13, 0xFB, 0x32, 0x65}};

struct PlatformDriverOverrideProtocol {
  EFI_STATUS(EFIAPI *GetDriver)
  (PlatformDriverOverrideProtocol *This, EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle);
  VOID *GetDriverPath;
  VOID *DriverLoaded;
};

struct BusSpecificDriverOverrideProtocol {
  EFI_STATUS(EFIAPI *GetDriver)(BusSpecificDriverOverrideProtocol *This, EFI_HANDLE *DriverImageHandle);
};

DriverModel &Current()
{
  // The boot service calls carry no object pointer, so the thunks reach the model through the
  // current board.
  return Board::Current().Drivers();
}

EFI_STATUS EFIAPI ConnectControllerThunk(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive)
{
  if (auto Status = Board::Current().Faults().Check("ConnectController")) {
    return *Status;
  }
  return Current().ConnectController(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive);
}

EFI_STATUS EFIAPI DisconnectControllerThunk(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                            EFI_HANDLE ChildHandle)
{
  if (auto Status = Board::Current().Faults().Check("DisconnectController")) {
    return *Status;
  }
  return Current().DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
}

} // namespace

DriverModel::DriverModel(Board &B) : Board_(B) {}

DriverModel::~DriverModel() = default;

void DriverModel::Install(EFI_BOOT_SERVICES &Bs)
{
  Bs.ConnectController = ConnectControllerThunk;
  Bs.DisconnectController = DisconnectControllerThunk;
}

EFI_DRIVER_BINDING_PROTOCOL *DriverModel::BindingOn(EFI_HANDLE Handle)
{
  VOID *Interface = nullptr;
  if (EFI_ERROR(Board_.Protocols().HandleProtocol(Handle, &gEfiDriverBindingProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Interface);
}

bool DriverModel::StillInstalled(const Binding &Candidate)
{
  // Comparing the pointer as well as the handle also catches a binding that was removed and
  // replaced by another on the same handle.
  return BindingOn(Candidate.Handle) == Candidate.Protocol;
}

// Derives children from the open records: a child is the controller named in a BY_CHILD_CONTROLLER
// open. A null Driver accepts the children of every driver. A child that opened two protocols of
// its parent has two records and is listed once.
std::vector<EFI_HANDLE> DriverModel::ChildrenOf(EFI_HANDLE ControllerHandle, EFI_HANDLE Driver) const
{
  std::vector<EFI_HANDLE> Children;
  for (const auto &Open : Board_.Protocols().OpensOnHandle(ControllerHandle)) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) {
      continue;
    }
    if (Driver != NULL && Open.AgentHandle != Driver) {
      continue;
    }
    if (std::find(Children.begin(), Children.end(), Open.ControllerHandle) == Children.end()) {
      Children.push_back(Open.ControllerHandle);
    }
  }
  return Children;
}

// ---------------------------------------------------------------------------------------
// Connecting

void DriverModel::AddBinding(EFI_HANDLE Handle, bool IsImageHandle, const std::vector<EFI_HANDLE> &BindingHandles,
                             std::vector<Binding> &Sorted)
{
  if (!Board_.Protocols().IsValidHandle(Handle)) {
    return;
  }
  if (IsImageHandle) {
    // An image handle stands for every driver binding that image produced.
    for (EFI_HANDLE Candidate : BindingHandles) {
      const EFI_DRIVER_BINDING_PROTOCOL *Protocol = BindingOn(Candidate);
      if (Protocol != nullptr && Protocol->ImageHandle == Handle) {
        AddBinding(Candidate, false, BindingHandles, Sorted);
      }
    }
    return;
  }
  EFI_DRIVER_BINDING_PROTOCOL *Protocol = BindingOn(Handle);
  if (Protocol == nullptr) {
    return;
  }
  // A binding keeps its first place in the list, so one named by the caller is not moved by an
  // override or by its version.
  const bool Listed =
      std::any_of(Sorted.begin(), Sorted.end(), [&](const Binding &Each) { return Each.Protocol == Protocol; });
  if (!Listed) {
    Sorted.push_back({Handle, Protocol});
  }
}

// Builds the order in which drivers are offered the controller: the caller's list, the platform
// override's answers, the bus override's answers, then the rest by version. AddBinding drops
// repeats and handles without a binding, so the groups may overlap.
std::vector<DriverModel::Binding> DriverModel::SortedBindings(EFI_HANDLE ControllerHandle,
                                                              const EFI_HANDLE *ContextHandles)
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  const auto BindingHandles = Protocols.HandlesWith(gEfiDriverBindingProtocolGuid);
  std::vector<Binding> Sorted;
  if (ContextHandles != NULL) {
    for (UINTN Index = 0; ContextHandles[Index] != NULL; Index++) {
      AddBinding(ContextHandles[Index], false, BindingHandles, Sorted);
    }
  }

  // An override that never says "no more" is asked at most once per driver.
  const size_t MaxAsks = BindingHandles.size() + 1;
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Protocols.LocateProtocol(&kPlatformDriverOverrideProtocolGuid, nullptr, &Interface)) &&
      Interface != nullptr) {
    auto *Override = static_cast<PlatformDriverOverrideProtocol *>(Interface);
    // The last answer is passed back in to ask for the next one; null asks for the first.
    EFI_HANDLE Image = nullptr;
    for (size_t Ask = 0; Ask < MaxAsks; Ask++) {
      if (EFI_ERROR(Override->GetDriver(Override, ControllerHandle, &Image))) {
        break;
      }
      AddBinding(Image, true, BindingHandles, Sorted);
    }
  }
  Interface = nullptr;
  if (!EFI_ERROR(Protocols.HandleProtocol(ControllerHandle, &kBusSpecificDriverOverrideProtocolGuid, &Interface)) &&
      Interface != nullptr) {
    auto *Override = static_cast<BusSpecificDriverOverrideProtocol *>(Interface);
    EFI_HANDLE Image = nullptr;
    for (size_t Ask = 0; Ask < MaxAsks; Ask++) {
      if (EFI_ERROR(Override->GetDriver(Override, &Image))) {
        break;
      }
      AddBinding(Image, true, BindingHandles, Sorted);
    }
  }

  // The rest by version, highest first; equal versions keep the handles' order.
  const size_t Rest = Sorted.size();
  for (EFI_HANDLE Handle : BindingHandles) {
    AddBinding(Handle, false, BindingHandles, Sorted);
  }
  // Sorting starts at Rest, so the preferred drivers in front keep their order. With one preferred
  // driver of version 1 and others of 16, 32 and 16, the result is 1, 32, 16, 16.
  std::stable_sort(
      Sorted.begin() + static_cast<std::ptrdiff_t>(Rest), Sorted.end(),
      [](const Binding &Left, const Binding &Right) { return Left.Protocol->Version > Right.Protocol->Version; });
  return Sorted;
}

EFI_STATUS DriverModel::ConnectSingleController(EFI_HANDLE ControllerHandle, const EFI_HANDLE *ContextHandles,
                                                EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  if (Board_.Protocols().HandlesWith(gEfiDriverBindingProtocolGuid).empty()) {
    return EFI_NOT_FOUND;
  }
  const auto Sorted = SortedBindings(ControllerHandle, ContextHandles);
  std::vector<bool> Done(Sorted.size(), false);
  bool OneStarted = false;
  bool Found = true;
  // After each start the search begins again: the started driver may have made the
  // controller acceptable to drivers that declined it before.
  while (Found) {
    Found = false;
    for (size_t Index = 0; Index < Sorted.size(); Index++) {
      if (Done[Index]) {
        continue;
      }
      const Binding &Candidate = Sorted[Index];
      // Drivers started in earlier rounds may have removed this binding or the controller; neither
      // may be touched then, and the entry is given up.
      if (!StillInstalled(Candidate) || !Board_.Protocols().IsValidHandle(ControllerHandle)) {
        Done[Index] = true;
        continue;
      }
      // A driver that declines is not marked done, so it is asked again after the next start.
      if (EFI_ERROR(Candidate.Protocol->Supported(Candidate.Protocol, ControllerHandle, RemainingDevicePath))) {
        continue;
      }
      // Marked before Start, so that a driver whose Start fails is not tried again. Each further
      // round uses up one entry, so with three bindings the loop ends after four rounds at the
      // latest.
      Done[Index] = true;
      Found = true;
      if (!EFI_ERROR(Candidate.Protocol->Start(Candidate.Protocol, ControllerHandle, RemainingDevicePath))) {
        OneStarted = true;
      }
      break;
    }
  }
  if (OneStarted) {
    return EFI_SUCCESS;
  }
  // An end node as the remaining path asks for no children: nothing to start is fine.
  if (RemainingDevicePath != NULL && RemainingDevicePath->Type == END_DEVICE_PATH_TYPE) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS DriverModel::ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive)
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  if (!Protocols.IsValidHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  // This is the status returned in the end; the children's results are not reported.
  const EFI_STATUS Status = ConnectSingleController(ControllerHandle, DriverImageHandle, RemainingDevicePath);
  if (!Recursive || !Protocols.IsValidHandle(ControllerHandle)) {
    return Status;
  }
  // Insertion fails when this controller is already being walked further up the call chain. With A
  // a child of B and B a child of A, the second visit to A connects it but does not descend.
  if (!Connecting_.insert(ControllerHandle).second) {
    return Status;
  }
  // ChildrenOf returns a list of its own, so connecting one child may change the open records. A
  // child that has vanished by its turn is refused by the handle check.
  for (EFI_HANDLE Child : ChildrenOf(ControllerHandle, nullptr)) {
    ConnectController(Child, nullptr, nullptr, TRUE);
  }
  Connecting_.erase(ControllerHandle);
  return Status;
}

// ---------------------------------------------------------------------------------------
// Disconnecting

EFI_STATUS DriverModel::DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                             EFI_HANDLE ChildHandle)
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  if (!Protocols.IsValidHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DriverImageHandle != NULL && !Protocols.IsValidHandle(DriverImageHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ChildHandle != NULL && !Protocols.IsValidHandle(ChildHandle)) {
    return EFI_INVALID_PARAMETER;
  }

  std::vector<EFI_HANDLE> Drivers;
  if (DriverImageHandle != NULL) {
    Drivers.push_back(DriverImageHandle);
  } else {
    // The drivers are gathered before the first Stop, because stopping changes the records read
    // here; one with several opens is listed once.
    for (const auto &Open : Protocols.OpensOnHandle(ControllerHandle)) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          std::find(Drivers.begin(), Drivers.end(), Open.AgentHandle) == Drivers.end()) {
        Drivers.push_back(Open.AgentHandle);
      }
    }
  }

  UINTN Stopped = 0;
  UINTN Failed = 0;
  for (EFI_HANDLE Driver : Drivers) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOn(Driver);
    if (Binding == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // An earlier driver's Stop may have taken the controller away.
    if (!Protocols.IsValidHandle(ControllerHandle)) {
      break;
    }
    // Records are read anew for each driver. One that does not manage the controller is skipped
    // without counting as a failure, so a call that matches nothing succeeds.
    const auto Opens = Protocols.OpensOnHandle(ControllerHandle);
    const bool Manages = std::any_of(Opens.begin(), Opens.end(), [&](const auto &Open) {
      return Open.AgentHandle == Driver && (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    });
    if (!Manages) {
      continue;
    }
    auto Children = ChildrenOf(ControllerHandle, Driver);
    if (ChildHandle != NULL && std::find(Children.begin(), Children.end(), ChildHandle) == Children.end()) {
      continue;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (ChildHandle != NULL) {
      EFI_HANDLE Single = ChildHandle;
      Status = Binding->Stop(Binding, ControllerHandle, 1, &Single);
    } else if (!Children.empty()) {
      Status = Binding->Stop(Binding, ControllerHandle, Children.size(), Children.data());
    }
    // The driver itself stops only when none of its children remain.
    if (!EFI_ERROR(Status) && Protocols.IsValidHandle(ControllerHandle)) {
      // With children C1 and C2, disconnecting C1 leaves the driver running for C2 and succeeds;
      // disconnecting C2 next leaves none and stops the driver too. When no single child was
      // named, a child that remains is an error.
      if (ChildrenOf(ControllerHandle, Driver).empty()) {
        Status = Binding->Stop(Binding, ControllerHandle, 0, nullptr);
      } else if (ChildHandle == NULL) {
        Status = EFI_DEVICE_ERROR;
      }
    }
    if (EFI_ERROR(Status)) {
      Failed++;
    } else {
      Stopped++;
    }
  }
  // One driver stopped is enough for success, even if another failed.
  if (Stopped == 0 && Failed > 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

} // namespace Host
