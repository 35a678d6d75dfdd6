// Sorts of fixed-size elements (an in-place quick sort, a stable merge sort) and the
// comparison routines of their shape.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Negative when Buffer1 sorts before Buffer2, 0 when equal, positive after. Each argument
// points at an element of the array (for arrays of pointers, at the pointer).
typedef INTN(EFIAPI *SORT_ORDER_FN)(const VOID *Buffer1, const VOID *Buffer2);

// Sorts Count elements of ElementSize bytes in place. Not stable: elements that compare
// equal end in the order the partition steps leave them.
VOID EFIAPI QuickSortBuffer(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_ORDER_FN CompareFunction);

// Sorts Count elements of ElementSize bytes stably (elements that compare equal keep
// their order) in n log n steps, through Scratch of Count * ElementSize bytes.
VOID EFIAPI MergeSortBuffer(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_ORDER_FN CompareFunction,
                            VOID *Scratch);

// Device paths (pointers to EFI_DEVICE_PATH_PROTOCOL pointers) by their text, ignoring
// case; a NULL path sorts first.
INTN EFIAPI CompareDevicePathText(const VOID *Buffer1, const VOID *Buffer2);
// Sorts Count device paths exactly as QuickSortBuffer with CompareDevicePathText does,
// making each path's text once instead of at every comparison. EFI_OUT_OF_RESOURCES
// leaves the array as it was.
EFI_STATUS EFIAPI SortDevicePathsByText(EFI_DEVICE_PATH_PROTOCOL **Paths, UINTN Count);
// Strings (pointers to CHAR16 pointers) ignoring case, through the Unicode collation protocol.
INTN EFIAPI CompareStringsNoCase(const VOID *Buffer1, const VOID *Buffer2);
// Strings (pointers to CHAR16 pointers) by their characters.
INTN EFIAPI CompareStringsExact(const VOID *Buffer1, const VOID *Buffer2);
