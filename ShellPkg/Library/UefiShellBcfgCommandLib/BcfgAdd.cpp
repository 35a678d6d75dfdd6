// bcfg add, addp and addh: a new load option from a file's path, from the hard-drive part
// of it or from a handle, written under the lowest free number and inserted in the order.
#include "UefiShellBcfgCommandLib.h"
#include "UefiShellBcfgCommandLibStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr UINTN RELATION_DRIVERS = 0x0C;
constexpr UINTN RELATION_PARENTS = 0x200;

// Asks with a zero size and no buffer, so an existing variable answers with a size error instead
// of data. Any answer but EFI_NOT_FOUND counts as existing, which keeps a variable that cannot be
// read from being overwritten.
BOOLEAN OptionVariableExists(const CHAR16 *Name)
{
  UINTN Size = 0;
  return gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_NOT_FOUND;
}

// With a count of zero the list is not read, so it may then be NULL.
BOOLEAN InOrder(const UINT16 *OrderList, UINTN OrderCount, UINTN Number)
{
  for (UINTN Index = 0; Index < OrderCount; Index++) {
    if (OrderList[Index] == Number) {
      return TRUE;
    }
  }
  return FALSE;
}

// The lowest number that neither the order nor an option variable of the target uses.
BOOLEAN FindFreeOptionNumber(const CHAR16 *Prefix, const UINT16 *OrderList, UINTN OrderCount, UINT16 *Number)
{
  // With the order {0000, 0001, 0003} and a stray option 0002 outside it, the result is 0004: 0, 1
  // and 3 fall to the order, 2 to its variable.
  for (UINTN Candidate = 0; Candidate < MAX_UINT16; Candidate++) {
    // The order is asked as well as the variables because it can list a number whose variable is
    // gone. Reusing that number would make the new option appear twice in the order.
    if (InOrder(OrderList, OrderCount, Candidate)) {
      continue;
    }
    CHAR16 Name[BCFG_NAME_CHARS];
    BcfgOptionName(Name, Prefix, (UINT16)Candidate);
    if (!OptionVariableExists(Name)) {
      *Number = (UINT16)Candidate;
      return TRUE;
    }
  }
  return FALSE;
}

// The path of an addh handle: a driver image's file for a driver option, the
// controller's own path for a boot option.
SHELL_STATUS FilePathOfHandle(UINTN HandleNumber, BCFG_TARGET Target, EFI_DEVICE_PATH_PROTOCOL **FilePath)
{
  *FilePath = nullptr;
  if (HandleNumber == 0) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = IndexToHandle(HandleNumber);
  if (Handle == NULL) {
    BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN DriverCount = 0;
  UINTN ParentCount = 0;
  UINTN ChildCount = 0;
  CountHandleRelations(Handle, &DriverCount, &ParentCount, &ChildCount);
  // A driver image's handle is recognised by what it lacks: it has no device path of its own and
  // no drivers, parents or children. A controller must have a path and at least one relation.
  const BOOLEAN Related = DriverCount != 0 || ParentCount != 0 || ChildCount != 0;
  // This path belongs to the handle. It is cloned before it is handed out, because
  // CreateLoadOption frees what it receives.
  EFI_DEVICE_PATH_PROTOCOL *OwnPath = GetHandleDevicePath(Handle);
  if (Target == BcfgTargetDriverOrder) {
    if (OwnPath != NULL || Related) {
      BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, u"Handle Number");
      return SHELL_INVALID_PARAMETER;
    }
    // An image whose file path cannot be had gives no option: one without a path
    // could never be loaded.
    if (EFI_ERROR(ImageFilePathOf(Handle, FilePath))) {
      *FilePath = nullptr;
    }
  } else if (Related && OwnPath != NULL) {
    *FilePath = CloneDevicePath(OwnPath);
  }
  // Catches the remaining cases together: an image without a usable path, a controller handle
  // lacking a path or relations, and a failed clone.
  if (*FilePath == NULL) {
    BCFG_PRINT(STR_BCFG_HANDLE_NO_PATH, BCFG_COMMAND_NAME, (UINT32)HandleNumber);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The EFI_LOAD_OPTION of an active option without optional data, in pool memory.
UINT8 *BuildLoadOption(const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *Size)
{
  // StrSize counts bytes including the NUL, which is stored too: it is what tells a reader where
  // the description ends and the path begins.
  const UINTN DescriptionSize = StrSize(Description);
  const UINTN PathSize = DevicePathByteSize(FilePath);
  // The path's length is stored in a 16-bit field, so a longer path could not be described. A size
  // of 0 means there is no valid path.
  if (PathSize == 0 || PathSize > MAX_UINT16) {
    return nullptr;
  }
  *Size = sizeof(UINT32) + sizeof(UINT16) + DescriptionSize + PathSize;
  // The description "Shell" takes 12 bytes, so with a path of 60 bytes the option is 4 + 2 + 12 +
  // 60 = 78 bytes long and the path starts at offset 18.
  UINT8 *Option = (UINT8 *)PoolAllocZeroed(*Size);
  if (Option == NULL) {
    return nullptr;
  }
  StoreUnaligned32((UINT32 *)Option, LOAD_OPTION_ACTIVE);
  StoreUnaligned16((UINT16 *)(Option + 4), (UINT16)PathSize);
  CopyBuffer(Option + 6, Description, DescriptionSize);
  CopyBuffer(Option + 6 + DescriptionSize, FilePath, PathSize);
  return Option;
}

// Writes the option and inserts its number at Index of the order.
SHELL_STATUS WriteNewOption(BCFG_TARGET Target, UINT16 Number, const CHAR16 *Description,
                            const EFI_DEVICE_PATH_PROTOCOL *FilePath, const UINT16 *OrderList, UINTN OrderCount,
                            UINTN Index)
{
  CHAR16 Name[BCFG_NAME_CHARS];
  BcfgOptionName(Name, BcfgOptionPrefix(Target), Number);
  UINTN Size = 0;
  UINT8 *Option = BuildLoadOption(Description, FilePath, &Size);
  // Preset so that an option that could not be built takes the same error exit as one that could
  // not be written.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Option != NULL) {
    // The option is written before the order, so the order never gains a number whose option
    // failed to be stored. On failure the order is left untouched.
    Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, BCFG_VARIABLE_ATTRIBUTES, Size, Option);
    PoolFree(Option);
  }
  if (EFI_ERROR(Status)) {
    BCFG_PRINT(STR_BCFG_SET_VAR_FAIL, BCFG_COMMAND_NAME, Name);
    return SHELL_INVALID_PARAMETER;
  }

  const UINTN NewSize = (OrderCount + 1) * sizeof(UINT16);
  UINT16 *NewOrder = (UINT16 *)PoolAlloc(NewSize);
  if (NewOrder == NULL) {
    // The option is written but stays outside the order.
    BCFG_PRINT(STR_BCFG_ALLOC_FAILED, BCFG_COMMAND_NAME);
    return SHELL_OUT_OF_RESOURCES;
  }
  // For an empty order Index is 0 and both copies are skipped, so OrderList is not read.
  if (Index != 0) {
    CopyBuffer(NewOrder, OrderList, Index * sizeof(UINT16));
  }
  // Inserting 2 at Index 1 of {3, 1, 7} copies the 3, places the 2 and then moves the remaining
  // two entries up one slot, giving {3, 2, 1, 7}. Index must not exceed OrderCount, which
  // CreateLoadOption ensures.
  NewOrder[Index] = Number;
  if (OrderCount > Index) {
    CopyBuffer(NewOrder + Index + 1, OrderList + Index, (OrderCount - Index) * sizeof(UINT16));
  }
  const CHAR16 *OrderName = BcfgOrderName(Target);
  Status = gRT->SetVariable(OrderName, &gEfiGlobalVariableGuid, BCFG_VARIABLE_ATTRIBUTES, NewSize, NewOrder);
  PoolFree(NewOrder);
  if (EFI_ERROR(Status)) {
    BCFG_PRINT(STR_BCFG_WRITE_FAIL, BCFG_COMMAND_NAME, OrderName);
    return SHELL_INVALID_PARAMETER;
  }
  ConsolePrint(u"bcfg: Add %s as %x\n", Name, (UINT32)Index);
  return SHELL_SUCCESS;
}

} // namespace

// Passes no buffers, so counts alone are asked for. A query that fails gives zero, which leaves
// the callers with defined values. bcfg add and bcfg mod both tell driver images from controllers
// by these counts.
VOID EFIAPI CountHandleRelations(EFI_HANDLE Handle, UINTN *DriverCount, UINTN *ParentCount, UINTN *ChildCount)
{
  if (EFI_ERROR(FilterHandlesByRelation(nullptr, Handle, RELATION_DRIVERS, DriverCount, nullptr))) {
    *DriverCount = 0;
  }
  if (EFI_ERROR(FilterHandlesByRelation(nullptr, Handle, RELATION_PARENTS, ParentCount, nullptr))) {
    *ParentCount = 0;
  }
  if (EFI_ERROR(ControllerChildHandles(Handle, ChildCount, nullptr))) {
    *ChildCount = 0;
  }
}

// Also serves modf and modp. On success the caller owns the path and frees it from the pool. On
// failure it stays NULL, so callers have nothing to release.
SHELL_STATUS EFIAPI FilePathOfFileArgument(const CHAR16 *FileName, BOOLEAN HardDrivePart,
                                           EFI_DEVICE_PATH_PROTOCOL **FilePath)
{
  *FilePath = nullptr;
  EFI_SHELL_FILE_INFO *List = nullptr;
  // A list can come back allocated but without entries, which counts as not found and still has to
  // be released.
  if (EFI_ERROR(OpenFileListForPattern(FileName, EFI_FILE_MODE_READ, &List)) || List == NULL ||
      IsListEmpty(&List->Link)) {
    BCFG_PRINT(STR_GEN_FILE_OPEN_FAIL, BCFG_COMMAND_NAME, FileName);
    if (List != NULL) {
      ReleaseFileList(&List);
    }
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  const auto *Match = (const EFI_SHELL_FILE_INFO *)GetFirstNode(&List->Link);
  // The node after the first is the list head exactly when there is one match. A pattern that
  // matches two files is refused because an option holds one path.
  if (GetNodeAfter(&List->Link, &Match->Link) != &List->Link) {
    BCFG_PRINT(STR_BCFG_FILE_MULTIPLE, BCFG_COMMAND_NAME, FileName);
    Result = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(Match->Status) || Match->Handle == NULL) {
    BCFG_PRINT(STR_BCFG_FILE_NOT_OPEN, BCFG_COMMAND_NAME, FileName);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    EFI_DEVICE_PATH_PROTOCOL *Whole = mShellProtocol->GetDevicePathFromFilePath(Match->FullName);
    if (Whole == NULL) {
      BCFG_PRINT(STR_BCFG_FILE_NO_PATH, BCFG_COMMAND_NAME, Match->FullName);
      Result = SHELL_UNSUPPORTED;
    } else {
      const EFI_DEVICE_PATH_PROTOCOL *Start = Whole;
      if (HardDrivePart) {
        // For PciRoot/Pci/Sata/HD/file the walk stops at the HD node and keeps HD/file. Firmware
        // can find such a path by the partition even when the disk moves to another port.
        while (!IsDevicePathEnd(Start) &&
               !(DevicePathType(Start) == MEDIA_DEVICE_PATH && DevicePathSubType(Start) == MEDIA_HARDDRIVE_DP)) {
          Start = StepDevicePathNode(Start);
        }
      }
      // Reached at the end when the hard-drive part was asked for and the path has none, as for a
      // file on a network or optical device.
      if (IsDevicePathEnd(Start)) {
        Result = SHELL_INVALID_PARAMETER;
      } else {
        *FilePath = CloneDevicePath(Start);
        if (*FilePath == NULL) {
          BCFG_PRINT(STR_BCFG_ALLOC_FAILED, BCFG_COMMAND_NAME);
          Result = SHELL_OUT_OF_RESOURCES;
        }
      }
      // Start points into Whole, so it is released only after the clone has been made.
      PoolFree(Whole);
    }
  }
  // Match and its FullName live in this list, so it is released after their last use, on success
  // and failure alike.
  ReleaseFileList(&List);
  return Result;
}

SHELL_STATUS EFIAPI CreateLoadOption(UINTN Position, const CHAR16 *FileName, const CHAR16 *Description,
                                     const UINT16 *OrderList, UINTN OrderCount, BCFG_TARGET Target, BOOLEAN FromHandle,
                                     BOOLEAN HardDrivePart, UINTN HandleNumber)
{
  // A position past the end means appending: with 3 entries, position 9 becomes 3, while position
  // 1 stays 1.
  const UINTN Index = Position < OrderCount ? Position : OrderCount;
  EFI_DEVICE_PATH_PROTOCOL *FilePath = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (FromHandle) {
    Result = FilePathOfHandle(HandleNumber, Target, &FilePath);
  } else if (FileName == NULL || Description == NULL) {
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Result = FilePathOfFileArgument(FileName, HardDrivePart, &FilePath);
  }
  // Nothing is freed here because both path helpers leave FilePath NULL when they fail.
  if (Result != SHELL_SUCCESS) {
    return Result;
  }

  UINT16 Number = 0;
  if (!FindFreeOptionNumber(BcfgOptionPrefix(Target), OrderList, OrderCount, &Number)) {
    BCFG_PRINT(STR_BCFG_NO_FREE_TARGET, BCFG_COMMAND_NAME);
    PoolFree(FilePath);
    return SHELL_OUT_OF_RESOURCES;
  }
  BCFG_PRINT(STR_BCFG_TARGET, (UINT32)Number);
  Result = WriteNewOption(Target, Number, Description, FilePath, OrderList, OrderCount, Index);
  // The path's bytes were copied into the option's own buffer, so this copy is released whether or
  // not the write worked.
  PoolFree(FilePath);
  return Result;
}
