// The DSDT and the SSDTs: definition blocks whose header alone is printed (the raw dump
// shows the rest).
#include "../AcpiView.h"

VOID EFIAPI DsdtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  PrintAcpiHeader(Ptr);
}

VOID EFIAPI SsdtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  PrintAcpiHeader(Ptr);
}
