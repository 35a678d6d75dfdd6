// Reports on the serial port the order in which its constructors, entry and destructor
// run, and what the library constructors before its own had set up.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntryLists.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {
constexpr EFI_GUID kConstructorOrderVendor = {
    0x2F6D8A31, 0x4B5C, 0x4D6E, {0x9F, 0x70, 0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6}};

const CHAR8 *SetOrMissing(const VOID *Global)
{
  return Global != NULL ? "set" : "missing";
}
} // namespace

EFI_STATUS EFIAPI ConstructorOrderFirst(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  DEBUG((DEBUG_INIT, "constructor ConstructorOrderFirst: gBS %a gRT %a gHiiDbProtocol %a gDS %a hob list %a\n",
         SetOrMissing(gBS), SetOrMissing(gRT), SetOrMissing(gHiiDbProtocol), SetOrMissing(gDS),
         SetOrMissing(LocateHobList())));
  return EFI_SUCCESS;
}

// Fails when the variable ConstructorOrderStatus holds a status to fail with.
EFI_STATUS EFIAPI ConstructorOrderSecond(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  DEBUG((DEBUG_INIT, "constructor ConstructorOrderSecond\n"));
  EFI_STATUS Result = EFI_SUCCESS;
  UINTN Size = sizeof(Result);
  if (EFI_ERROR(gRT->GetVariable(u"ConstructorOrderStatus", &kConstructorOrderVendor, nullptr, &Size, &Result))) {
    return EFI_SUCCESS;
  }
  return Result;
}

EFI_STATUS EFIAPI ConstructorOrderLast(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  DEBUG((DEBUG_INIT, "destructor ConstructorOrderLast\n"));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConstructorOrderMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // The list as the glue ran it.
  for (const IMAGE_LIBRARY_ROUTINE *Entry = ImageConstructorList(); Entry->Routine != nullptr; Entry++) {
    DEBUG((DEBUG_INIT, "listed %a\n", Entry->Name));
  }
  DEBUG((DEBUG_INIT, "entry ConstructorOrderMain\n"));
  return EFI_SUCCESS;
}
