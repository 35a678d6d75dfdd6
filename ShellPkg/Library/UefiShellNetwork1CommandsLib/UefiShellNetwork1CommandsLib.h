// The network command library: ping and ifconfig, which reach the IPv4 stack only through
// the IPv4 service binding, IPv4 and IPv4 configuration protocols of each interface. The
// constructor registers them with their string package.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/FixedSettings.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/ShellLib.h>
#include <Protocol/HiiDatabase.h>

// Bit 3 enables the network commands.
FIXED_SETTING(UINT8, PcdShellProfileMask);

// Handle of the network string package list; NULL until the constructor adds it.
extern EFI_HII_HANDLE gNetwork1HiiHandle;

#define NETWORK1_PRINT(Id, ...) PrintHiiMessage(-1, -1, nullptr, (Id), gNetwork1HiiHandle, ##__VA_ARGS__)

EFI_STATUS EFIAPI Network1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Network1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI Network1ManFileName(VOID);

SHELL_STATUS EFIAPI PingCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfconfigCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
