// pci: the class-code tree, the configuration-space copy being explained, and the
// explain routines of the common header and of the PCI Express capability.
#pragma once

#include "UefiShellDebug1CommandsLib.h"

// One level of the class-code tree; a level ends with an entry whose text is NULL.
struct PCI_CLASS_NODE {
  UINT8 Code;
  const CHAR16 *Text;
  const PCI_CLASS_NODE *Next;
};

const PCI_CLASS_NODE *PciClassTreeRoot();

// The copy being explained: offsets are printed relative to it.
extern const UINT8 *CurrentConfigSpace;

inline constexpr UINTN PCI_CONFIG_SIZE = 0x100;
inline constexpr UINTN PCI_EXTENDED_SIZE = 0xF00;
inline constexpr UINT8 PCI_CAPABILITY_ID_PCIEXP = 0x10;

VOID EFIAPI GetClassText(UINT32 ClassCode, const CHAR16 **Base, const CHAR16 **Sub, const CHAR16 **Interface);
VOID EFIAPI PrintPciClassNames(const UINT8 *ClassCode, BOOLEAN IncludeInterface);
UINT8 EFIAPI FindCapability(const UINT8 *ConfigSpace, UINT8 CapabilityId);
VOID EFIAPI ExplainConfigHeader(const UINT8 *ConfigSpace);
VOID EFIAPI ExplainCommandRegister(const UINT8 *Command);
VOID EFIAPI ExplainStatusRegister(const UINT8 *Status);
// PciExpressCap points into the 256-byte copy; ExtendedSpace holds configuration offsets
// 0x100-0xFFF.
VOID EFIAPI ExplainPcieCapability(const UINT8 *PciExpressCap, const UINT8 *ExtendedSpace, UINT16 ExtendedId);
EFI_STATUS EFIAPI GetRootBridgeAndResources(EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridge,
                                            VOID **Descriptors);
EFI_STATUS EFIAPI ReadNextBusRangeDescriptor(VOID **Descriptors, UINT16 *MinBus, UINT16 *MaxBus, BOOLEAN *IsEnd);
EFI_STATUS EFIAPI FindRootBridge(EFI_HANDLE *Handles, UINTN HandleCount, UINT16 Segment, UINT16 Bus,
                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridge);
