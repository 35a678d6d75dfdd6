// bcfg rm and mv: an option removed with its place in the order, and a place moved.
#include "UefiShellBcfgCommandLib.h"
#include "UefiShellBcfgCommandLibStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Removes an entry of a boot or driver order together with its option variable, or moves an entry
// to another place. Both functions build the new order in a pool copy, leaving the caller's list
// as it was, then write it back whole with SetVariable and free the copy. Positions must lie below
// OrderCount, which the command's argument parsing checks beforehand.
SHELL_STATUS EFIAPI DeleteLoadOption(BCFG_TARGET Target, const UINT16 *OrderList, UINTN OrderCount, UINT16 Position)
{
  CHAR16 Name[BCFG_NAME_CHARS];
  BcfgOptionName(Name, BcfgOptionPrefix(Target), OrderList[Position]);
  EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, BCFG_VARIABLE_ATTRIBUTES, 0, nullptr);
  // An entry whose variable is already gone is removed from the order all the same;
  // otherwise it could never be removed.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    BCFG_PRINT(STR_BCFG_WRITE_FAIL, BCFG_COMMAND_NAME, Name);
    return SHELL_INVALID_PARAMETER;
  }

  const CHAR16 *OrderName = BcfgOrderName(Target);
  const UINTN NewCount = OrderCount - 1;
  UINT16 *NewOrder = nullptr;
  if (NewCount != 0) {
    NewOrder = (UINT16 *)PoolAlloc(NewCount * sizeof(UINT16));
    if (NewOrder == NULL) {
      BCFG_PRINT(STR_BCFG_WRITE_FAIL, BCFG_COMMAND_NAME, OrderName);
      return SHELL_INVALID_PARAMETER;
    }
    CopyBuffer(NewOrder, OrderList, Position * sizeof(UINT16));
    // With {4, 7, 9} and Position 1, the first copy takes 4 and this one takes the single entry 9,
    // giving {4, 9}.
    CopyBuffer(NewOrder + Position, OrderList + Position + 1, (NewCount - Position) * sizeof(UINT16));
  }
  // Removing the last entry left makes the size 0, which deletes the order variable instead of
  // storing an empty one.
  Status = gRT->SetVariable(OrderName, &gEfiGlobalVariableGuid, BCFG_VARIABLE_ATTRIBUTES, NewCount * sizeof(UINT16),
                            NewOrder);
  if (NewOrder != NULL) {
    PoolFree(NewOrder);
  }
  if (EFI_ERROR(Status)) {
    BCFG_PRINT(STR_BCFG_WRITE_FAIL, BCFG_COMMAND_NAME, OrderName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ReorderLoadOption(BCFG_TARGET Target, const UINT16 *OrderList, UINTN OrderCount, UINT16 OldPosition,
                                      UINT16 NewPosition)
{
  const UINTN Size = OrderCount * sizeof(UINT16);
  UINT16 *NewOrder = (UINT16 *)PoolAllocCopy(Size, OrderList);
  if (NewOrder == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  const UINT16 Moved = NewOrder[OldPosition];
  if (NewPosition > OldPosition) {
    // Moving 0 to 2 in {A, B, C} shifts B and C down one place before A lands in slot 2. The
    // ranges overlap, so the copy must act as a move.
    CopyBuffer(NewOrder + OldPosition, NewOrder + OldPosition + 1, (NewPosition - OldPosition) * sizeof(UINT16));
  } else {
    CopyBuffer(NewOrder + NewPosition + 1, NewOrder + NewPosition, (OldPosition - NewPosition) * sizeof(UINT16));
  }
  NewOrder[NewPosition] = Moved;
  const CHAR16 *OrderName = BcfgOrderName(Target);
  EFI_STATUS Status = gRT->SetVariable(OrderName, &gEfiGlobalVariableGuid, BCFG_VARIABLE_ATTRIBUTES, Size, NewOrder);
  PoolFree(NewOrder);
  if (EFI_ERROR(Status)) {
    BCFG_PRINT(STR_BCFG_WRITE_FAIL, BCFG_COMMAND_NAME, OrderName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
