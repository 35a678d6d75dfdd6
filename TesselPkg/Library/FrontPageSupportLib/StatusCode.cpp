// Status codes: this image reports none.
#include <Library/FrontPageSupportLib.h>

// Accepts status codes and drops them: reports succeed without looking at their arguments, and the
// three enable queries answer FALSE, so callers that ask first can skip the report.
EFI_STATUS EFIAPI StatusCodeReport(UINT32 Type, UINT32 Value)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StatusCodeReportEx(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_GUID *ExtendedDataGuid, const VOID *ExtendedData, UINTN ExtendedDataSize)
{
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI StatusCodeProgressEnabled(VOID)
{
  return FALSE;
}
BOOLEAN EFIAPI StatusCodeErrorEnabled(VOID)
{
  return FALSE;
}
BOOLEAN EFIAPI StatusCodeDebugEnabled(VOID)
{
  return FALSE;
}
