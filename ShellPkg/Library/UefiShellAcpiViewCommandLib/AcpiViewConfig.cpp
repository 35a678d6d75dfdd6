// The settings of one acpiview command, reset at its start.
#include "AcpiView.h"

#include <Library/DebugLib.h>

namespace {

// Keeps the settings of one command run in a single file-wide record, which the getters and
// setters below read and write directly. The reset must run before any option is stored, because
// it overwrites what earlier calls set. A table chosen by name is held as the name and as the
// packed signature derived from it.
ACPIVIEW_SETTINGS mConfig;

} // namespace

VOID EFIAPI ResetAcpiViewSettings(VOID)
{
  mConfig.ReportMode = ACPI_REPORT_EVERYTHING;
  mConfig.SelectedTable.Signature = 0;
  mConfig.SelectedTable.Name = nullptr;
  mConfig.SelectedTable.Found = FALSE;
  mConfig.ConsistencyChecks = TRUE;
  mConfig.ValidateMandatoryTables = FALSE;
  mConfig.MandatorySpecVersion = 0;
}

ACPI_REPORT_MODE EFIAPI GetReportMode(VOID)
{
  return mConfig.ReportMode;
}

VOID EFIAPI SetReportMode(ACPI_REPORT_MODE Mode)
{
  mConfig.ReportMode = Mode;
}

// Hands out the live record, not a copy, so a write through the pointer changes the settings.
ACPI_SELECTED_TABLE *EFIAPI GetSelectedTableRecord(VOID)
{
  return &mConfig.SelectedTable;
}

// Packs up to four characters, first one lowest, after raising a-z to capitals: "dsdt" gives
// 0x54445344. A shorter name leaves the upper bytes zero.
UINT32 EFIAPI SignatureFromName(const CHAR16 *Name)
{
  UINT32 Signature = 0;
  for (UINTN Index = 0; Index < 4 && Name[Index] != u'\0'; Index++) {
    UINT8 Char = (UINT8)(Name[Index] & 0xFF);
    if (Char >= 'a' && Char <= 'z') {
      Char = (UINT8)(Char - 'a' + 'A');
    }
    Signature |= (UINT32)Char << (8 * Index);
  }
  return Signature;
}

VOID EFIAPI SelectTableByName(const CHAR16 *Name)
{
  ASSERT(Name != NULL);
  if (Name == NULL) {
    return;
  }
  // Keeps the pointer alone, so the caller's string must outlive its use here.
  mConfig.SelectedTable.Name = Name;
  mConfig.SelectedTable.Signature = SignatureFromName(Name);
}

BOOLEAN EFIAPI GetConsistencyChecks(VOID)
{
  return mConfig.ConsistencyChecks;
}

VOID EFIAPI SetConsistencyChecks(BOOLEAN Enable)
{
  mConfig.ConsistencyChecks = Enable;
}

BOOLEAN EFIAPI GetMandatoryValidation(VOID)
{
  return mConfig.ValidateMandatoryTables;
}

VOID EFIAPI SetMandatoryValidation(BOOLEAN Enable)
{
  mConfig.ValidateMandatoryTables = Enable;
}

UINTN EFIAPI GetMandatorySpecVersion(VOID)
{
  return mConfig.MandatorySpecVersion;
}

VOID EFIAPI SetMandatorySpecVersion(UINTN Version)
{
  mConfig.MandatorySpecVersion = Version;
}

BOOLEAN EFIAPI GetHighlighting(VOID)
{
  return mConfig.Highlighting;
}

VOID EFIAPI SetHighlighting(BOOLEAN Enable)
{
  mConfig.Highlighting = Enable;
}
