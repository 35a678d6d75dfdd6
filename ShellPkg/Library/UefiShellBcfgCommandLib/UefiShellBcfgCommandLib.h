// The bcfg command library: the dump and edits of the boot and driver load options
// (Boot####, Driver####, BootOrder, DriverOrder) and of the boot hot keys (Key####).
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/BcfgCommandLib.h>
#include <Library/FixedSettings.h>
#include <Library/ShellLib.h>

// Bit 2 of the shell profile mask turns the Install1 registration of bcfg on.
FIXED_SETTING(UINT8, PcdShellProfileMask);

// Handle of the bcfg string package list; NULL while bcfg is not registered.
extern EFI_HII_HANDLE gShellBcfgHiiHandle;

#define BCFG_PRINT(Id, ...) PrintHiiMessage(-1, -1, nullptr, (Id), gShellBcfgHiiHandle, ##__VA_ARGS__)

// The command name every message starts with.
inline constexpr CHAR16 BCFG_COMMAND_NAME[] = u"bcfg";

enum BCFG_TARGET : UINT32 {
  BcfgTargetBootOrder = 0,
  BcfgTargetDriverOrder = 1,
  BcfgTargetMax = 2,
};

enum BCFG_OPERATION : UINT32 {
  BcfgTypeDump = 0,
  BcfgTypeAdd = 1,
  BcfgTypeAddp = 2,
  BcfgTypeAddh = 3,
  BcfgTypeRm = 4,
  BcfgTypeMv = 5,
  BcfgTypeOpt = 6,
  BcfgTypeMod = 7,
  BcfgTypeModf = 8,
  BcfgTypeModp = 9,
  BcfgTypeModh = 10,
  BcfgTypeMax = 11,
};

// The command's parsed request.
struct BCFG_REQUEST {
  BCFG_TARGET TargetKind;
  BCFG_OPERATION Operation;
  UINT16 FirstNumber;
  UINT16 SecondNumber;
  UINTN HandleNumber;
  CHAR16 *FileName;
  CHAR16 *Description;
  UINT16 *OrderList;
  const CHAR16 *OptArgument;
};

// Option variables are written with these attributes.
inline constexpr UINT32 BCFG_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// "Boot####"-sized names with room to spare.
inline constexpr UINTN BCFG_NAME_CHARS = 16;

const CHAR16 *EFIAPI BcfgManFileName(VOID);
SHELL_STATUS EFIAPI BcfgCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI ResetBcfgRecord(BCFG_REQUEST *Request);

// "Boot" or "Driver"; and "BootOrder" or "DriverOrder".
const CHAR16 *EFIAPI BcfgOptionPrefix(BCFG_TARGET Target);
const CHAR16 *EFIAPI BcfgOrderName(BCFG_TARGET Target);
// "%s%04x" of the target's prefix and the number into Name (BCFG_NAME_CHARS characters).
VOID EFIAPI BcfgOptionName(CHAR16 *Name, const CHAR16 *Prefix, UINT16 Number);
// TRUE when the load-option bytes are whole: a NUL-ended description inside them and,
// when FilePathListLength is not 0, a well-formed path within the bytes it gives.
BOOLEAN EFIAPI BcfgLoadOptionIsWhole(const UINT8 *Variable, UINTN Size);
// A global variable in a pool buffer (the caller frees it); EFI_NOT_FOUND when absent.
EFI_STATUS EFIAPI BcfgReadVariable(const CHAR16 *Name, UINT8 **Data, UINTN *Size);

// dump.
SHELL_STATUS EFIAPI ShowLoadOptions(const CHAR16 *Prefix, UINTN OrderCount, const UINT16 *OrderList, BOOLEAN Verbose);

// add, addp, addh, rm, mv, mod, modf, modp, modh and -opt.
SHELL_STATUS EFIAPI CreateLoadOption(UINTN Position, const CHAR16 *FileName, const CHAR16 *Description,
                                     const UINT16 *OrderList, UINTN OrderCount, BCFG_TARGET Target, BOOLEAN FromHandle,
                                     BOOLEAN HardDrivePart, UINTN HandleNumber);
SHELL_STATUS EFIAPI DeleteLoadOption(BCFG_TARGET Target, const UINT16 *OrderList, UINTN OrderCount, UINT16 Position);
SHELL_STATUS EFIAPI ReorderLoadOption(BCFG_TARGET Target, const UINT16 *OrderList, UINTN OrderCount, UINT16 OldPosition,
                                      UINT16 NewPosition);
SHELL_STATUS EFIAPI ModifyLoadOption(const BCFG_REQUEST *Request, UINTN OrderCount);
SHELL_STATUS EFIAPI AttachOptionData(const CHAR16 *Text, const UINT16 *OrderList, UINTN OrderCount, BCFG_TARGET Target);
EFI_STATUS EFIAPI ReplaceOptionPayload(UINT16 OptionNumber, UINTN DataSize, const VOID *Data, BCFG_TARGET Target);
EFI_STATUS EFIAPI ComputeOptionCrc(UINT32 *Crc, UINT16 BootOptionNumber);
EFI_STATUS EFIAPI ImageFilePathOf(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **FilePath);
SHELL_STATUS EFIAPI CheckOptionHandleKind(EFI_HANDLE Handle, BCFG_TARGET Target, EFI_DEVICE_PATH_PROTOCOL **FilePath);
// The device path of a file argument for add, addp, modf and modp (messages 10, 17, 18,
// 19); *FilePath a pool copy, from the first hard-drive node with HardDrivePart.
SHELL_STATUS EFIAPI FilePathOfFileArgument(const CHAR16 *FileName, BOOLEAN HardDrivePart,
                                           EFI_DEVICE_PATH_PROTOCOL **FilePath);
// The handle's relations: drivers managing it, its parent controllers, its children.
// A count that fails is 0.
VOID EFIAPI CountHandleRelations(EFI_HANDLE Handle, UINTN *DriverCount, UINTN *ParentCount, UINTN *ChildCount);
