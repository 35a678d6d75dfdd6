// Quick and merge sorts over fixed-size elements, and comparators of device paths by their text and
// of strings with and without regard to case.
#include <Library/SortLib.h>
#include <Library/BaseLibStrings.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

namespace {

// Located on first use and kept for the life of the image.
EFI_UNICODE_COLLATION_PROTOCOL *mUnicodeCollation = nullptr;

UINT8 *ElementAt(VOID *Array, UINTN Index, UINTN ElementSize)
{
  return (UINT8 *)Array + Index * ElementSize;
}

VOID ExchangeElements(UINT8 *First, UINT8 *Second, UINTN ElementSize, VOID *Scratch)
{
  if (First == Second) {
    return;
  }
  CopyBuffer(Scratch, First, ElementSize);
  CopyBuffer(First, Second, ElementSize);
  CopyBuffer(Second, Scratch, ElementSize);
}

// Lomuto partitions with the last element as pivot; elements equal to the pivot go left.
// The smaller part is sorted by recursion and the larger by the loop, so the call depth
// stays logarithmic. The parts are disjoint, so the order they are sorted in does not
// change the result.
VOID SortPartitionPass(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_ORDER_FN CompareFunction, VOID *Buffer)
{
  // clang-format off
  ASSERT (BufferToSort != NULL);
  ASSERT (CompareFunction != NULL);
  ASSERT (Buffer != NULL);
  // clang-format on
  if (BufferToSort == NULL || CompareFunction == NULL || Buffer == NULL || ElementSize == 0) {
    return;
  }

  while (Count >= 2) {
    UINT8 *Pivot = ElementAt(BufferToSort, Count - 1, ElementSize);
    UINTN SwapIndex = 0;
    for (UINTN Index = 0; Index < Count - 1; Index++) {
      UINT8 *Element = ElementAt(BufferToSort, Index, ElementSize);
      if (CompareFunction(Element, Pivot) <= 0) {
        ExchangeElements(Element, ElementAt(BufferToSort, SwapIndex, ElementSize), ElementSize, Buffer);
        SwapIndex++;
      }
    }
    ExchangeElements(Pivot, ElementAt(BufferToSort, SwapIndex, ElementSize), ElementSize, Buffer);

    UINTN LeftCount = SwapIndex;
    UINTN RightCount = Count - SwapIndex - 1;
    VOID *Right = ElementAt(BufferToSort, SwapIndex + 1, ElementSize);
    if (LeftCount <= RightCount) {
      if (LeftCount >= 2) {
        SortPartitionPass(BufferToSort, LeftCount, ElementSize, CompareFunction, Buffer);
      }
      BufferToSort = Right;
      Count = RightCount;
    } else {
      if (RightCount >= 2) {
        SortPartitionPass(Right, RightCount, ElementSize, CompareFunction, Buffer);
      }
      Count = LeftCount;
    }
  }
}

// FALSE when no collation protocol can be found; the failure is asserted.
BOOLEAN EnsureUnicodeCollation()
{
  if (mUnicodeCollation != NULL) {
    return TRUE;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, &Interface);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || Interface == NULL) {
    return FALSE;
  }
  mUnicodeCollation = (EFI_UNICODE_COLLATION_PROTOCOL *)Interface;
  return TRUE;
}

// Case-insensitive comparison; without a collation protocol the strings compare exactly.
INTN CollateNoCase(const CHAR16 *First, const CHAR16 *Second)
{
  if (!EnsureUnicodeCollation()) {
    return StrCompare(First, Second);
  }
  return mUnicodeCollation->StriColl(mUnicodeCollation, First, Second);
}

// A device path with its text, made once for a sort.
struct PATH_TEXT_RECORD {
  EFI_DEVICE_PATH_PROTOCOL *Path;
  CHAR16 *Text;
};

// CompareDevicePathText's order over the texts made beforehand.
INTN EFIAPI ComparePathTextRecords(const VOID *Buffer1, const VOID *Buffer2)
{
  const auto *First = static_cast<const PATH_TEXT_RECORD *>(Buffer1);
  const auto *Second = static_cast<const PATH_TEXT_RECORD *>(Buffer2);
  if (First->Path == NULL) {
    return Second->Path == NULL ? 0 : -1;
  }
  if (Second->Path == NULL) {
    return 1;
  }
  if (First->Text == NULL) {
    return -1;
  }
  if (Second->Text == NULL) {
    return 1;
  }
  return CollateNoCase(First->Text, Second->Text);
}

} // namespace

VOID EFIAPI QuickSortBuffer(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_ORDER_FN CompareFunction)
{
  // clang-format off
  ASSERT (BufferToSort != NULL);
  ASSERT (CompareFunction != NULL);
  // clang-format on
  if (BufferToSort == NULL || CompareFunction == NULL || Count < 2 || ElementSize == 0) {
    return;
  }
  VOID *Buffer = PoolAllocZeroed(ElementSize);
  // clang-format off
  ASSERT (Buffer != NULL);
  // clang-format on
  if (Buffer == NULL) {
    return;
  }
  SortPartitionPass(BufferToSort, Count, ElementSize, CompareFunction, Buffer);
  PoolFree(Buffer);
}

VOID EFIAPI MergeSortBuffer(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_ORDER_FN CompareFunction,
                            VOID *Scratch)
{
  if (BufferToSort == NULL || CompareFunction == NULL || Scratch == NULL || Count < 2 || ElementSize == 0) {
    return;
  }
  // Runs of Width elements merged pairwise into Scratch, then copied back, widths doubling.
  for (UINTN Width = 1; Width < Count; Width *= 2) {
    for (UINTN Left = 0; Left < Count; Left += 2 * Width) {
      const UINTN Middle = Left + Width < Count ? Left + Width : Count;
      const UINTN End = Left + 2 * Width < Count ? Left + 2 * Width : Count;
      UINTN First = Left;
      UINTN Second = Middle;
      for (UINTN Out = Left; Out < End; Out++) {
        const BOOLEAN TakeFirst =
            Second >= End || (First < Middle && CompareFunction(ElementAt(BufferToSort, First, ElementSize),
                                                                ElementAt(BufferToSort, Second, ElementSize)) <= 0);
        const UINTN Taken = TakeFirst ? First++ : Second++;
        CopyBuffer(ElementAt(Scratch, Out, ElementSize), ElementAt(BufferToSort, Taken, ElementSize), ElementSize);
      }
    }
    CopyBuffer(BufferToSort, Scratch, Count * ElementSize);
  }
}

INTN EFIAPI CompareDevicePathText(const VOID *Buffer1, const VOID *Buffer2)
{
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath1 = *(const EFI_DEVICE_PATH_PROTOCOL *const *)Buffer1;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath2 = *(const EFI_DEVICE_PATH_PROTOCOL *const *)Buffer2;
  if (DevicePath1 == NULL) {
    return DevicePath2 == NULL ? 0 : -1;
  }
  if (DevicePath2 == NULL) {
    return 1;
  }

  BOOLEAN HaveCollation = EnsureUnicodeCollation();
  CHAR16 *Text1 = DevicePathAsText(DevicePath1, FALSE, FALSE);
  CHAR16 *Text2 = DevicePathAsText(DevicePath2, FALSE, FALSE);
  INTN Result;
  if (Text1 == NULL) {
    Result = -1;
  } else if (Text2 == NULL) {
    Result = 1;
  } else if (HaveCollation) {
    Result = mUnicodeCollation->StriColl(mUnicodeCollation, Text1, Text2);
  } else {
    Result = StrCompare(Text1, Text2);
  }
  if (Text1 != NULL) {
    PoolFree(Text1);
  }
  if (Text2 != NULL) {
    PoolFree(Text2);
  }
  return Result;
}

EFI_STATUS EFIAPI SortDevicePathsByText(EFI_DEVICE_PATH_PROTOCOL **Paths, UINTN Count)
{
  if (Paths == NULL || Count < 2) {
    return EFI_SUCCESS;
  }
  auto *Records = static_cast<PATH_TEXT_RECORD *>(PoolAllocZeroed(2 * Count * sizeof(PATH_TEXT_RECORD)));
  if (Records == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PATH_TEXT_RECORD *Sorted = Records + Count;
  for (UINTN Index = 0; Index < Count; Index++) {
    Records[Index].Path = Paths[Index];
    Records[Index].Text = Paths[Index] == NULL ? nullptr : DevicePathAsText(Paths[Index], FALSE, FALSE);
  }
  // Paths whose texts all differ have one order whatever the algorithm: a merge sort
  // finds it in n log n steps. Where two compare equal, the quick sort's own order of
  // them is kept by sorting again with it.
  CopyBuffer(Sorted, Records, Count * sizeof(PATH_TEXT_RECORD));
  PATH_TEXT_RECORD *Scratch = static_cast<PATH_TEXT_RECORD *>(PoolAlloc(Count * sizeof(PATH_TEXT_RECORD)));
  BOOLEAN Distinct = Scratch != NULL;
  if (Scratch != NULL) {
    MergeSortBuffer(Sorted, Count, sizeof(PATH_TEXT_RECORD), ComparePathTextRecords, Scratch);
    PoolFree(Scratch);
    for (UINTN Index = 1; Index < Count && Distinct; Index++) {
      Distinct = ComparePathTextRecords(&Sorted[Index - 1], &Sorted[Index]) != 0;
    }
  }
  if (!Distinct) {
    CopyBuffer(Sorted, Records, Count * sizeof(PATH_TEXT_RECORD));
    QuickSortBuffer(Sorted, Count, sizeof(PATH_TEXT_RECORD), ComparePathTextRecords);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Paths[Index] = Sorted[Index].Path;
    if (Sorted[Index].Text != NULL) {
      PoolFree(Sorted[Index].Text);
    }
  }
  PoolFree(Records);
  return EFI_SUCCESS;
}

INTN EFIAPI CompareStringsNoCase(const VOID *Buffer1, const VOID *Buffer2)
{
  return CollateNoCase(*(const CHAR16 *const *)Buffer1, *(const CHAR16 *const *)Buffer2);
}

INTN EFIAPI CompareStringsExact(const VOID *Buffer1, const VOID *Buffer2)
{
  return StrCompare(*(const CHAR16 *const *)Buffer1, *(const CHAR16 *const *)Buffer2);
}
