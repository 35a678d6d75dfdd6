// memmap: the UEFI memory map with totals per memory type, or in standard-format output.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Takes one snapshot of the UEFI memory map, lists its descriptors and ends with sums per memory
// type. The entry point parses the line, has the map copied to a pool buffer and steps through it
// by the descriptor size the firmware reports. Every descriptor is added to one totals structure,
// which the summary for the chosen output form then prints. Types below 15 are summed in an array,
// higher ones in a sorted linked list whose nodes are freed after the summary.
constexpr UINT32 NAMED_TYPE_COUNT = 15;
constexpr UINT64 PAGE_BYTES = 4096;

// Name is for the plain table, SfoName for -sfo output. InTotal affects only the overall total:
// MMIO pages, with FALSE, still get their own summary figure.
struct MEMORY_TYPE_NAME {
  const CHAR16 *Name;
  const CHAR16 *SfoName;
  BOOLEAN InTotal;
};

// Indexed by memory type.
constexpr MEMORY_TYPE_NAME mMemoryTypeNames[NAMED_TYPE_COUNT] = {
    {u"Reserved", u"Reserved", FALSE},
    {u"LoaderCode", u"LoaderCode", TRUE},
    {u"LoaderData", u"LoaderData", TRUE},
    {u"BS_Code", u"BootServiceCode", TRUE},
    {u"BS_Data", u"BootServiceData", TRUE},
    {u"RT_Code", u"RuntimeCode", TRUE},
    {u"RT_Data", u"RuntimeData", TRUE},
    {u"Available", u"Available", TRUE},
    {u"Unusable", u"UnusableMemory", FALSE},
    {u"ACPI_Recl", u"ACPIReclaimMemory", TRUE},
    {u"ACPI_NVS", u"ACPIMemoryNVS", TRUE},
    {u"MMIO", u"MemoryMappedIO", FALSE},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace", FALSE},
    {u"PalCode", u"PalCode", TRUE},
    {u"Persistent", u"Persistent", TRUE},
};

// The types of the summary lines, in their order.
constexpr UINT32 mSummaryOrder[] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 7, 14};
// The types of the standard-format summary after the total.
constexpr UINT32 mSfoSummaryOrder[] = {0, 3, 4, 5, 6, 1, 2, 7, 11, 12, 8, 9, 10, 13, 14};

struct MEMMAP_TOTALS {
  UINT64 Pages[NAMED_TYPE_COUNT];
  UINT64 TotalPages;
  LIST_LINK Others;
};

// The memory map in a pool buffer; NULL when it cannot be had.
EFI_MEMORY_DESCRIPTOR *ReadMemoryMap(UINTN *MapSize, UINTN *DescriptorSize)
{
  // A size of zero makes the first call fail with EFI_BUFFER_TOO_SMALL and report the bytes
  // needed; any other status gives no size to go on.
  UINTN Size = 0;
  UINTN Key = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = gBS->GetMemoryMap(&Size, nullptr, &Key, DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // Allocating the buffer can itself add descriptors to the map, so spare room is left for the
  // second call.
  Size += 1024;
  auto *Map = static_cast<EFI_MEMORY_DESCRIPTOR *>(PoolAllocZeroed(Size));
  if (Map == NULL) {
    return nullptr;
  }
  Status = gBS->GetMemoryMap(&Size, Map, &Key, DescriptorSize, &Version);
  // A descriptor may be larger than the structure but not smaller, or field reads would run past
  // the entry. The check also keeps DescriptorSize above zero, which the caller's loop needs to
  // advance.
  if (EFI_ERROR(Status) || *DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    PoolFree(Map);
    return nullptr;
  }
  ASSERT(Version == 1);
  *MapSize = Size;
  // The caller frees the buffer with PoolFree. MapSize is what the second call filled in, not the
  // allocation, so the zeroed spare is not taken for Reserved descriptors.
  return Map;
}

VOID PrintDescriptor(const EFI_MEMORY_DESCRIPTOR *Descriptor, BOOLEAN Sfo, MEMMAP_TOTALS &Totals)
{
  const UINT64 Start = Descriptor->PhysicalStart;
  // End is the last byte of the range: 2 pages at 0x1000 give 0x1000 + 0x2000 - 1 = 0x2FFF.
  const UINT64 End = Start + Descriptor->NumberOfPages * PAGE_BYTES - 1;
  const UINT32 Type = Descriptor->Type;
  if (Type < NAMED_TYPE_COUNT) {
    const MEMORY_TYPE_NAME &Name = mMemoryTypeNames[Type];
    if (Sfo) {
      PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_LIST_ITEM_SFO, gShellDebug1HiiHandle, Name.SfoName, Start, End,
                      Descriptor->NumberOfPages, Descriptor->Attribute);
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_LIST_ITEM, gShellDebug1HiiHandle, Name.Name, Start, End,
                      Descriptor->NumberOfPages, Descriptor->Attribute);
    }
    Totals.Pages[Type] += Descriptor->NumberOfPages;
    if (Name.InTotal) {
      Totals.TotalPages += Descriptor->NumberOfPages;
    }
    return;
  }
  // Types from 15 up have no name: the plain table shows the number, -sfo output has no line for
  // them, and the total counts them either way.
  if (!Sfo) {
    PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_LIST_ITEM_OTHER, gShellDebug1HiiHandle, Type, Start, End,
                    Descriptor->NumberOfPages, Descriptor->Attribute);
  }
  Totals.TotalPages += Descriptor->NumberOfPages;
  AddOtherTypePages(&Totals.Others, Type, Descriptor->NumberOfPages);
}

VOID PrintSummary(const MEMMAP_TOTALS &Totals)
{
  // Pages and bytes alternate: type 9 is at position 7 of mSummaryOrder, so it fills Values[14]
  // and Values[15]. The message takes all 28 by position, so order, argument list and string must
  // change together.
  UINT64 Values[2 * ARRAY_SIZE(mSummaryOrder)];
  for (UINTN Index = 0; Index < ARRAY_SIZE(mSummaryOrder); Index++) {
    Values[2 * Index] = Totals.Pages[mSummaryOrder[Index]];
    Values[2 * Index + 1] = Totals.Pages[mSummaryOrder[Index]] * PAGE_BYTES;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_LIST_SUMM, gShellDebug1HiiHandle, Values[0], Values[1], Values[2],
                  Values[3], Values[4], Values[5], Values[6], Values[7], Values[8], Values[9], Values[10], Values[11],
                  Values[12], Values[13], Values[14], Values[15], Values[16], Values[17], Values[18], Values[19],
                  Values[20], Values[21], Values[22], Values[23], Values[24], Values[25], Values[26], Values[27]);
  for (const LIST_LINK *Node = GetFirstNode(&Totals.Others); !IsHeadNode(&Totals.Others, Node);
       Node = GetNodeAfter(&Totals.Others, Node)) {
    const OTHER_MEMORY_TYPE_NODE *Other = BASE_CR(Node, OTHER_MEMORY_TYPE_NODE, Link);
    PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_LIST_SUMM_OTHER, gShellDebug1HiiHandle, Other->Type, Other->Pages,
                    Other->Pages * PAGE_BYTES);
  }
  const UINT64 TotalBytes = Totals.TotalPages * PAGE_BYTES;
  PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_LIST_SUMM_TOTAL, gShellDebug1HiiHandle, TotalBytes / SIZE_1MB,
                  TotalBytes);
}

VOID PrintSfoSummary(const MEMMAP_TOTALS &Totals)
{
  UINT64 Bytes[ARRAY_SIZE(mSfoSummaryOrder)];
  for (UINTN Index = 0; Index < ARRAY_SIZE(mSfoSummaryOrder); Index++) {
    Bytes[Index] = Totals.Pages[mSfoSummaryOrder[Index]] * PAGE_BYTES;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_LIST_SUMM_SFO, gShellDebug1HiiHandle, Totals.TotalPages * PAGE_BYTES,
                  Bytes[0], Bytes[1], Bytes[2], Bytes[3], Bytes[4], Bytes[5], Bytes[6], Bytes[7], Bytes[8], Bytes[9],
                  Bytes[10], Bytes[11], Bytes[12], Bytes[13], Bytes[14]);
}

VOID FreeOtherTypes(LIST_LINK *List)
{
  while (!IsListEmpty(List)) {
    LIST_LINK *Node = GetFirstNode(List);
    // The link lies inside the node, so it must leave the list before the node's memory is freed.
    UnlinkNode(Node);
    PoolFree(BASE_CR(Node, OTHER_MEMORY_TYPE_NODE, Link));
  }
}

} // namespace

// Keeps the list in ascending order with one node per type. With nodes 20 and 40, adding 20 raises
// the first node's pages, while adding 30 stops at 40 and links a new node before it. The list
// head must be initialised beforehand.
EFI_STATUS EFIAPI AddOtherTypePages(LIST_LINK *List, UINT32 Type, UINT64 Pages)
{
  LIST_LINK *Node = GetFirstNode(List);
  for (; !IsHeadNode(List, Node); Node = GetNodeAfter(List, Node)) {
    OTHER_MEMORY_TYPE_NODE *Other = BASE_CR(Node, OTHER_MEMORY_TYPE_NODE, Link);
    if (Other->Type == Type) {
      Other->Pages += Pages;
      return EFI_SUCCESS;
    }
    if (Other->Type > Type) {
      break;
    }
  }
  auto *New = static_cast<OTHER_MEMORY_TYPE_NODE *>(PoolAllocZeroed(sizeof(OTHER_MEMORY_TYPE_NODE)));
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  New->Type = Type;
  New->Pages = Pages;
  // Linked right before Node: the first larger type, or the head for the end.
  InsertAtListTail(Node, &New->Link);
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI MemMapCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"memmap", SFO_CHECK_LIST, &Package, &Result)) {
    return Result;
  }
  // The command name counts as a positional argument, so memmap alone gives 1.
  if (CountPositionalArgs(Package) > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"memmap");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN MapSize = 0;
  UINTN DescriptorSize = 0;
  EFI_MEMORY_DESCRIPTOR *Map = ReadMemoryMap(&MapSize, &DescriptorSize);
  if (Map == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_GET_FAILED, gShellDebug1HiiHandle, u"memmap");
    FreeParsedLine(Package);
    return SHELL_ACCESS_DENIED;
  }
  const BOOLEAN Sfo = GetFlagPresent(Package, u"-sfo");
  if (Sfo) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_SFO_HEADER, gShellDebug1HiiHandle, u"memmap");
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_MEMMAP_LIST_HEAD, gShellDebug1HiiHandle);
  }
  MEMMAP_TOTALS Totals = {};
  // An empty list is a head that points to itself, so zeroing is not enough; this must precede the
  // first added descriptor.
  ResetListHead(&Totals.Others);
  // Steps by the reported size, not sizeof, since entries may be longer than the structure.
  for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
    PrintDescriptor(reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<UINT8 *>(Map) + Offset), Sfo,
                    Totals);
  }
  if (Sfo) {
    PrintSfoSummary(Totals);
  } else {
    PrintSummary(Totals);
  }
  FreeOtherTypes(&Totals.Others);
  PoolFree(Map);
  FreeParsedLine(Package);
  return SHELL_SUCCESS;
}
