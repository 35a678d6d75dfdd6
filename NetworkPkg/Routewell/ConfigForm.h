// The IPv4 configuration form of a controller: its handle, package list and
// configuration access, the conversion between the form's buffer store and the
// configuration items, and the address texts the form shows.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include "Ipv4ConfigIds.h"

#define IPV4_CONFIG2_FORM_SIGNATURE SIGNATURE_32('I', 'F', 'C', 'I')

typedef struct {
  UINT32 Signature;
  EFI_HANDLE ChildHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_DEVICE_PATH_PROTOCOL *VendorPath;
  EFI_HII_HANDLE HiiHandle;
  // What the last saved form data asked for.
  UINT32 PendingPolicy;
  VOID *PendingAddress;
  UINT32 PendingAddressCount;
  VOID *PendingGateway;
  UINT32 PendingGatewayCount;
  VOID *PendingDns;
  UINT32 PendingDnsCount;
} IPV4_CONFIG2_FORM_CONTEXT;

struct IPV4_CONFIG2_CONTEXT;

EFI_STATUS PublishConfigForm(IPV4_CONFIG2_CONTEXT *Instance);
VOID WithdrawConfigForm(IPV4_CONFIG2_CONTEXT *Instance);
EFI_STATUS ConfigToFormData(IPV4_CONFIG2_CONTEXT *Instance, IP4_CONFIG2_IFR_NVDATA *NvData);
EFI_STATUS FormDataToConfig(const IP4_CONFIG2_IFR_NVDATA *NvData, IPV4_CONFIG2_CONTEXT *Instance);

EFI_STATUS EFIAPI ExportIpv4FormState(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                      const CHAR16 **Progress, CHAR16 **Results);
EFI_STATUS EFIAPI ImportIpv4FormState(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                      const CHAR16 **Progress);
EFI_STATUS EFIAPI HandleIpv4FormAction(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Address texts (ConfigFormText.cpp). Mask in network order; a mask that is not a
// prefix counts 0.
UINTN CountMaskBits(UINT32 Mask);
EFI_STATUS ParseDottedAddress(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address);
// A new pool array of the space-separated addresses (none for an empty text).
EFI_STATUS ParseAddressList(const CHAR16 *Text, EFI_IPv4_ADDRESS **Addresses, UINT32 *Count);
// Text holds IP4_TEXT_CHARS characters.
VOID FormatDottedAddress(const EFI_IPv4_ADDRESS *Address, CHAR16 *Text);
// Whole addresses while they fit Capacity characters, the terminator included.
EFI_STATUS FormatAddressList(const EFI_IPv4_ADDRESS *Addresses, UINT32 Count, CHAR16 *Text, UINTN Capacity);
// Copies a text field of Chars characters that need not be terminated.
VOID CopyFormText(const CHAR16 *Field, UINTN Chars, CHAR16 *Text);
