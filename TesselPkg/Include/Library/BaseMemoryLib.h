// Buffer fill, copy and compare, and GUID copy and compare.
#pragma once

#include <Base.h>

// Lengths are in bytes.
VOID *EFIAPI ZeroBuffer(VOID *Buffer, UINTN Length);
VOID *EFIAPI FillBuffer(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *EFIAPI FillBuffer16(VOID *Buffer, UINTN Length, UINT16 Value);
// Overlap-safe.
VOID *EFIAPI CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length);
// The first buffer's byte minus the second's at the first difference; 0 when equal.
INTN EFIAPI CompareBuffer(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);

// GUIDs at any alignment.
GUID *EFIAPI AssignGuid(GUID *Destination, const GUID *Source);
BOOLEAN EFIAPI CompareGuid(const GUID *Guid1, const GUID *Guid2);
