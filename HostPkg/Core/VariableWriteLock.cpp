/*
 * Offers the variable store's write locks as a protocol. The constructor installs an Instance in
 * the board's protocol database; a call then comes in with only the protocol pointer, from which
 * RequestToLock recovers the object and passes the request to the store. The destructor uninstalls
 * only what was installed.
 */
#include "VariableWriteLock.h"

#include "Board.h"
#include "ProtocolDatabase.h"
#include "Variables.h"

#include <cstddef>

namespace Host {

VariableWriteLock::VariableWriteLock(Board &B) : Board_(B)
{
  // RequestToLock casts the protocol pointer to its Instance, which holds only while both share
  // one address.
  static_assert(offsetof(Instance, Protocol) == 0, "the protocol leads its instance");
  Instance_.Protocol.RequestToLock = RequestToLock;
  Instance_.Self = this;
  Status_ = B.Protocols().InstallProtocolInterface(&Handle_, &gVariableWriteLockProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Instance_.Protocol);
}

VariableWriteLock::~VariableWriteLock()
{
  if (Status_ == EFI_SUCCESS) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gVariableWriteLockProtocolGuid, &Instance_.Protocol);
  }
}

EFI_STATUS EFIAPI VariableWriteLock::RequestToLock(const VARIABLE_WRITE_LOCK_PROTOCOL *This, const CHAR16 *VariableName,
                                                   const EFI_GUID *VendorGuid)
{
  // Checked before the cast, since Self can be read only from an Instance.
  if (This == nullptr || This->RequestToLock != RequestToLock) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Self = reinterpret_cast<const Instance *>(This)->Self;
  return Self->Board_.Variables().RequestWriteLock(VariableName, VendorGuid);
}

} // namespace Host
