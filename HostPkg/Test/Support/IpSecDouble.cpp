/*
 * Stands in for an IPsec protocol by recording each datagram and answering it with a scripted
 * action. Both protocol entry points cast This back to the enclosing Record and meet in Handle,
 * which copies the call, picks the action and, for Recut and Tunnel, gets new buffers from
 * HandOut. Each such answer has its own recycle event, whose notification counts signals in the
 * matching Handout. Handouts live until the destructor, so their addresses can serve as event
 * contexts and their buffers stay readable.
 */
#include "IpSecDouble.h"

#include "Board.h"
#include "Events.h"
#include "ProtocolDatabase.h"

#include <cstring>

namespace Host::Test {

namespace {

constexpr size_t kIpv4Header = 20;

// The bytes of a fragment table, one after the other.
std::vector<UINT8> Joined(const EFI_IPSEC_FRAGMENT_DATA *Table, UINT32 Count)
{
  std::vector<UINT8> All;
  for (UINT32 Index = 0; Index < Count; Index++) {
    const auto *Bytes = static_cast<const UINT8 *>(Table[Index].FragmentBuffer);
    All.insert(All.end(), Bytes, Bytes + Table[Index].FragmentLength);
  }
  return All;
}

// Bytes cut into pieces of 1, 2, 4, 8 ... bytes, the last one what is left.
std::vector<std::vector<UINT8>> Recut(const std::vector<UINT8> &All)
{
  std::vector<std::vector<UINT8>> Pieces;
  size_t At = 0;
  // Ten bytes become pieces of 1, 2, 4 and 3. No bytes give no pieces, not one empty piece.
  for (size_t Size = 1; At < All.size(); Size *= 2) {
    const size_t Take = std::min(Size, All.size() - At);
    Pieces.emplace_back(All.begin() + std::ptrdiff_t(At), All.begin() + std::ptrdiff_t(At + Take));
    At += Take;
  }
  return Pieces;
}

} // namespace

IpSecDouble::IpSecDouble(Board &B) : Board_(B)
{
  Record_.Protocol.ProcessExt = ProcessExt;
  Record_.Protocol.Process = Process;
  Record_.Self = this;
  B.Events().CreateEvent(0, 0, nullptr, nullptr, nullptr, &Record_.Protocol.DisabledEvent);
}

// The protocol goes first, so that it can no longer be looked up while its events are being
// closed. The recycle events are closed before the members are destroyed, since each holds a plain
// pointer to its Handout.
IpSecDouble::~IpSecDouble()
{
  Uninstall();
  for (auto &H : Handouts_) {
    Board_.Events().CloseEvent(H->Event);
  }
  if (Record_.Protocol.DisabledEvent != nullptr) {
    Board_.Events().CloseEvent(Record_.Protocol.DisabledEvent);
  }
}

EFI_STATUS IpSecDouble::Install()
{
  if (Handle_ != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  // Handle_ is null here, which makes the database create a new handle and store it; from then on
  // a non-null Handle_ means installed.
  return Board_.Protocols().InstallProtocolInterface(&Handle_, &gEfiIpSec2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &Record_.Protocol);
}

EFI_STATUS IpSecDouble::Uninstall()
{
  if (Handle_ == nullptr) {
    return EFI_NOT_STARTED;
  }
  const EFI_STATUS Status =
      Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiIpSec2ProtocolGuid, &Record_.Protocol);
  // After a failure the handle is kept, so the double still counts as installed and Uninstall can
  // be tried again.
  if (!EFI_ERROR(Status)) {
    Handle_ = nullptr;
  }
  return Status;
}

void IpSecDouble::SetDisabled(bool Disabled)
{
  // The flag changes before the signal, so a notified driver already reads the new value.
  Record_.Protocol.DisabledFlag = Disabled ? TRUE : FALSE;
  Board_.Events().SignalEvent(Record_.Protocol.DisabledEvent);
}

size_t IpSecDouble::Recycled() const
{
  size_t Count = 0;
  for (const auto &H : Handouts_) {
    Count += H->Signals != 0 ? 1 : 0;
  }
  return Count;
}

size_t IpSecDouble::SignalledTwice() const
{
  size_t Count = 0;
  for (const auto &H : Handouts_) {
    Count += H->Signals > 1 ? 1 : 0;
  }
  return Count;
}

VOID EFIAPI IpSecDouble::OnRecycle(EFI_EVENT Event, VOID *Context)
{
  auto *H = static_cast<Handout *>(Context);
  H->Signals++;
  // The buffers stay until the double goes: a use after the signal still reads them.
}

IpSecDouble::Handout *IpSecDouble::HandOut(std::vector<std::vector<UINT8>> Buffers)
{
  auto H = std::make_unique<Handout>();
  H->Owner = this;
  // The event's context is the Handout itself, which stays at the same address when the unique_ptr
  // moves into the list. On failure nothing is added, so HandedOut does not count it.
  if (EFI_ERROR(Board_.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecycle, H.get(), nullptr, &H->Event))) {
    return nullptr;
  }
  // The buffers move to their final place before the table is filled, because the table stores
  // pointers into them.
  H->Buffers = std::move(Buffers);
  for (auto &Buffer : H->Buffers) {
    H->Table.push_back({UINT32(Buffer.size()), Buffer.data()});
  }
  Handouts_.push_back(std::move(H));
  return Handouts_.back().get();
}

EFI_STATUS IpSecDouble::Handle(bool Ext, EFI_HANDLE Nic, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead, VOID **Options,
                               UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **Table, UINT32 *Count,
                               EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal)
{
  // A null table is accepted if the count is zero. Refused calls return before anything is
  // recorded or taken from the script.
  if (IpHead == nullptr || LastHead == nullptr || Options == nullptr || OptionsLength == nullptr || Table == nullptr ||
      Count == nullptr || RecycleSignal == nullptr || (*Count != 0 && *Table == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Call C;
  C.Ext = Ext;
  C.Nic = Nic;
  C.IpVersion = IpVer;
  C.Direction = Direction;
  const auto *Header = static_cast<const UINT8 *>(IpHead);
  // Copies 20 bytes whatever IpVer says, so the caller's header must be at least that long. The
  // copy is made now because Tunnel clears the header later.
  C.Header.assign(Header, Header + kIpv4Header);
  C.LastHead = *LastHead;
  if (*Options != nullptr) {
    const auto *Bytes = static_cast<const UINT8 *>(*Options);
    C.Options.assign(Bytes, Bytes + *OptionsLength);
  }
  for (UINT32 Index = 0; Index < *Count; Index++) {
    const auto *Bytes = static_cast<const UINT8 *>((*Table)[Index].FragmentBuffer);
    C.Fragments.emplace_back(Bytes, Bytes + (*Table)[Index].FragmentLength);
  }
  C.Taken = Default_;
  // Each recorded call uses up one script entry, whichever entry point it came through.
  if (!Script_.empty()) {
    C.Taken = Script_.front();
    Script_.pop_front();
  }
  // Kept in a local because C is moved into Calls_ on the next line.
  const Action Taken = C.Taken;
  Calls_.push_back(std::move(C));
  *RecycleSignal = nullptr;

  switch (Taken) {
  case Action::PassThrough:
    return EFI_SUCCESS;
  case Action::Fail:
    return Failure_;
  case Action::Recut:
  case Action::Tunnel:
    break;
  }
  // The pieces are copies, so the caller's own fragments are neither changed nor referred to by
  // the table handed back.
  Handout *H = HandOut(Recut(Joined(*Table, *Count)));
  if (H == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Taken == Action::Tunnel) {
    // The payload is the inner datagram, its header in its first bytes.
    std::memset(IpHead, 0, kIpv4Header);
    *Options = nullptr;
    *OptionsLength = 0;
  }
  *Table = H->Table.data();
  *Count = UINT32(H->Table.size());
  *RecycleSignal = H->Event;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IpSecDouble::ProcessExt(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer, VOID *IpHead,
                                          UINT8 *LastHead, VOID **ExtHdrs, UINT32 *ExtHdrsLen,
                                          EFI_IPSEC_FRAGMENT_DATA **FragmentTable, UINT32 *FragmentCount,
                                          EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT *RecycleSignal)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast relies on Protocol being the first member of Record. The leading true marks the call
  // as ProcessExt in the record; Process passes false and is otherwise handled the same way.
  return reinterpret_cast<Record *>(This)->Self->Handle(true, NicHandle, IpVer, IpHead, LastHead, ExtHdrs, ExtHdrsLen,
                                                        FragmentTable, FragmentCount, TrafficDirection, RecycleSignal);
}

EFI_STATUS EFIAPI IpSecDouble::Process(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer, VOID *IpHead,
                                       UINT8 *LastHead, VOID **OptionsBuffer, UINT32 *OptionsLength,
                                       EFI_IPSEC_FRAGMENT_DATA **FragmentTable, UINT32 *FragmentCount,
                                       EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT *RecycleSignal)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<Record *>(This)->Self->Handle(false, NicHandle, IpVer, IpHead, LastHead, OptionsBuffer,
                                                        OptionsLength, FragmentTable, FragmentCount, TrafficDirection,
                                                        RecycleSignal);
}

} // namespace Host::Test
