// UEFI variables, the non-volatile ones kept in the board's state folder.
#pragma once

#include <Uefi.h>

namespace Host {

class Board;

class Variables {
public:
  explicit Variables(Board &B);
  ~Variables();
  void Install(EFI_RUNTIME_SERVICES &Rt);

  EFI_STATUS GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                         UINTN *DataSize, VOID *Data);
  EFI_STATUS GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
  EFI_STATUS SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                         const VOID *Data);
  EFI_STATUS QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                               UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);
};

} // namespace Host
