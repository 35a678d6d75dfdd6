// The device-tree / ACPI preference driver. At its entry it loads the board's default
// device tree from a firmware volume, reads the preference stored in "DtAcpiPref" and
// hands the operating system either the blob, as the device-tree configuration table,
// or ACPI, by installing the platform-has-ACPI marker on its image handle. With a blob
// it also publishes the form on which the user picks the description for the next boot.
#include <Uefi.h>
#include <Guid/Fdt.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>

#include "DtbLoad.h"
#include "LeafmountForms.h"
#include "LeafmountIds.h"
#include "LeafmountStrDefs.h"

// The preference taken when none is stored or the stored one is invalid (a build setting).
extern const UINT8 LeafmountDefaultPreference;

namespace {

#pragma pack(push, 1)
struct HII_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

HII_VENDOR_DEVICE_PATH mHiiVendorDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, GUID_FORMS_DT_ACPI_PREF},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

const char *PreferenceName(UINT8 Pref)
{
  return Pref == DT_ACPI_SELECT_DT ? "DT" : "ACPI";
}

} // namespace

// Publishes the selection form on a handle of its own with the vendor device path.
EFI_STATUS PreferenceFormInstall()
{
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, &mHiiVendorDevicePath, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE HiiHandle =
      AddHiiPackageList(&gDtAcpiPrefFormSetGuid, Handle, LeafmountStrings, LeafmountForms, nullptr);
  if (HiiHandle == nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathProtocolGuid, &mHiiVendorDevicePath, nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LeafmountEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  VOID *Blob = nullptr;
  UINTN BlobSize = 0;
  DtAcpiPreference Preference = {};
  BOOLEAN Store = FALSE;

  EFI_STATUS Status = DefaultDtbLoad(&Blob, &BlobSize);
  const BOOLEAN BlobLoaded = !EFI_ERROR(Status);
  if (!BlobLoaded) {
    DEBUG((DEBUG_WARN, "%a: no DTB blob could be loaded, defaulting to ACPI (Status == %r)\n", __func__, Status));
    Preference.Pref = DT_ACPI_SELECT_ACPI;
    // This boot alone lacks the blob: a valid stored choice is kept for the next.
    DtAcpiPreference Stored = {};
    UINTN Size = sizeof(Stored);
    Status = gRT->GetVariable((CHAR16 *)u"" DT_ACPI_VARIABLE_NAME, &gDtAcpiPrefFormSetGuid, nullptr, &Size, &Stored);
    Store = EFI_ERROR(Status) || Stored.Pref > DT_ACPI_SELECT_ACPI;
  } else {
    UINTN Size = sizeof(Preference);
    Status =
        gRT->GetVariable((CHAR16 *)u"" DT_ACPI_VARIABLE_NAME, &gDtAcpiPrefFormSetGuid, nullptr, &Size, &Preference);
    if (!EFI_ERROR(Status) && Preference.Pref > DT_ACPI_SELECT_ACPI) {
      DEBUG((DEBUG_WARN, "%a: invalid value for %s, defaulting to %a\n", __func__, u"" DT_ACPI_VARIABLE_NAME,
             PreferenceName(LeafmountDefaultPreference)));
      Store = TRUE;
    } else if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_WARN, "%a: no DT/ACPI preference found, defaulting to %a\n", __func__,
             PreferenceName(LeafmountDefaultPreference)));
      Store = TRUE;
    }
    if (Store) {
      Preference.Pref = LeafmountDefaultPreference;
    }
  }

  if (Store) {
    ZeroBuffer(Preference.Reserved, sizeof(Preference.Reserved));
    Status =
        gRT->SetVariable((CHAR16 *)u"" DT_ACPI_VARIABLE_NAME, &gDtAcpiPrefFormSetGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Preference), &Preference);
    // Without the record this boot still gets its description; the next boot retries.
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "%a: failed to store %s (Status == %r)\n", __func__, u"" DT_ACPI_VARIABLE_NAME, Status));
    }
  }

  if (Preference.Pref == DT_ACPI_SELECT_DT) {
    Status = gBS->InstallConfigurationTable((EFI_GUID *)&gFdtTableGuid, Blob);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "%a: failed to install FDT configuration table\n", __func__));
      PoolFree(Blob);
      return Status;
    }
  } else {
    ASSERT(Preference.Pref == DT_ACPI_SELECT_ACPI);
    Status = gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &gVornaPlatformHasAcpiGuid, nullptr, nullptr);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "%a: failed to install gVornaPlatformHasAcpiGuid as a protocol\n", __func__));
      if (Blob != nullptr) {
        PoolFree(Blob);
      }
      return Status;
    }
    // The operating system gets no device tree this boot: the copy is not kept.
    if (Blob != nullptr) {
      PoolFree(Blob);
    }
  }

  if (!BlobLoaded) {
    return EFI_SUCCESS;
  }
  return PreferenceFormInstall();
}
