#include "Variables.h"

#include "Board.h"

namespace Host {

Variables::Variables(Board &) {}
Variables::~Variables() = default;
void Variables::Install(EFI_RUNTIME_SERVICES &) {}
EFI_STATUS Variables::GetVariable(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *, VOID *)
{
  return EFI_NOT_FOUND;
}
EFI_STATUS Variables::GetNextVariableName(UINTN *, CHAR16 *, EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS Variables::SetVariable(const CHAR16 *, const EFI_GUID *, UINT32, UINTN, const VOID *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS Variables::QueryVariableInfo(UINT32, UINT64 *, UINT64 *, UINT64 *) { return EFI_UNSUPPORTED; }

} // namespace Host
