// Locating the SMBIOS tables and walking their structures. Each table is copied into pool
// once the memory map is seen to hold it whole; every walk is bounded by the copy's end,
// so a structure without its double NUL, or with a formatted length below 4, ends the
// table instead of leading the walk past it.
#include "SmbiosView.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Guid/SmBios.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

struct SMBIOS_TABLE_COPY {
  BOOLEAN Located;
  BOOLEAN Readable; // the entry point and the table lie in mapped memory, and were copied
  UINT8 *Table;     // pool
  UINTN Size;
  UINT64 Address; // of the firmware's table
};

SMBIOS_TABLE_COPY mSmbios = {};
SMBIOS_TABLE_COPY mSmbios3 = {};
SMBIOS_TABLE_ENTRY_POINT mEntryPoint = {};
SMBIOS_TABLE_3_0_ENTRY_POINT mEntryPoint3 = {};
UINTN mSmbios3Size = 0;
UINTN mSmbios3Count = 0;

constexpr UINT16 NEXT_STRUCTURE = 0xFFFF;
constexpr UINT16 FIRST_HANDLE = 0xFFFF;

// The firmware's table of Size bytes at Address copied into Copy; FALSE when its memory is
// not mapped or the pool is exhausted.
BOOLEAN CopyTable(SMBIOS_TABLE_COPY &Copy, UINT64 Address, UINTN Size)
{
  if (Size != 0 && !IsMappedMemory(Address, Size)) {
    return FALSE;
  }
  Copy.Table = static_cast<UINT8 *>(PoolAllocZeroed(Size != 0 ? Size : 1));
  if (Copy.Table == NULL) {
    return FALSE;
  }
  if (Size != 0) {
    ReadMappedMemory(Copy.Table, Address, Size);
  }
  Copy.Size = Size;
  Copy.Address = Address;
  return TRUE;
}

VOID ReleaseCopy(SMBIOS_TABLE_COPY &Copy)
{
  if (Copy.Table != NULL) {
    PoolFree(Copy.Table);
  }
  Copy = {};
}

// The table copy whose bytes hold Byte; NULL for none.
const SMBIOS_TABLE_COPY *CopyHolding(const VOID *Byte)
{
  const UINT8 *Pointer = static_cast<const UINT8 *>(Byte);
  const SMBIOS_TABLE_COPY *Copies[] = {&mSmbios, &mSmbios3};
  for (const SMBIOS_TABLE_COPY *Copy : Copies) {
    if (Copy->Table != NULL && Pointer >= Copy->Table && Pointer < Copy->Table + Copy->Size) {
      return Copy;
    }
  }
  return nullptr;
}

UINT16 HandleAt(const UINT8 *Structure)
{
  return UINT16(Structure[2] | (Structure[3] << 8));
}

// The walk of FindStructureByHandle over [Start, End).
int FindInTable(UINT8 *Start, const UINT8 *End, UINT16 *Handle, UINT8 **Structure, UINT16 *Length)
{
  if (*Handle == FIRST_HANDLE) {
    if (Start != NULL && End - Start >= INTN(sizeof(SMBIOS_STRUCTURE))) {
      *Handle = HandleAt(Start);
    }
    return DMI_INVALID_HANDLE;
  }
  if (Structure == NULL || Length == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_124, gShellDebug1HiiHandle);
    return DMI_INVALID_HANDLE;
  }
  UINT8 *Cursor = Start;
  while (Cursor != NULL && End - Cursor >= INTN(sizeof(SMBIOS_STRUCTURE))) {
    UINT8 *Raw = Cursor;
    GetStructureString(&Cursor, NEXT_STRUCTURE);
    if (HandleAt(Raw) != *Handle) {
      continue;
    }
    *Structure = Raw;
    *Length = UINT16(Cursor - Raw);
    *Handle = End - Cursor >= INTN(sizeof(SMBIOS_STRUCTURE)) ? HandleAt(Cursor) : 0xFFFF;
    return 0;
  }
  *Handle = 0xFFFF;
  return DMI_INVALID_HANDLE;
}

// The entry point a table is found by: its configuration table, where its copy goes,
// and where its table lies once the entry point is read.
struct SMBIOS_ANCHOR {
  const EFI_GUID *Guid;
  SMBIOS_TABLE_COPY *Copy;
  VOID *EntryPoint;
  UINTN EntryPointSize;
  UINT64 (*TableAddress)(VOID);
  UINTN (*TableSize)(VOID);
};

const SMBIOS_ANCHOR kSmbiosAnchor = {&gEfiSmbiosTableGuid,
                                     &mSmbios,
                                     &mEntryPoint,
                                     sizeof(mEntryPoint),
                                     [] { return UINT64(mEntryPoint.TableAddress); },
                                     [] { return UINTN(mEntryPoint.TableLength); }};
const SMBIOS_ANCHOR kSmbios3Anchor = {&gEfiSmbios3TableGuid,
                                      &mSmbios3,
                                      &mEntryPoint3,
                                      sizeof(mEntryPoint3),
                                      [] { return UINT64(mEntryPoint3.TableAddress); },
                                      [] { return UINTN(mEntryPoint3.TableMaximumSize); }};

// The entry point of Anchor found once; its table copied when the entry point lies in
// mapped memory.
EFI_STATUS LocateAnchoredTable(const SMBIOS_ANCHOR &Anchor)
{
  if (Anchor.Copy->Located) {
    return EFI_SUCCESS;
  }
  VOID *Entry = nullptr;
  EFI_STATUS Status = FindConfigurationTable(Anchor.Guid, &Entry);
  if (EFI_ERROR(Status) || Entry == NULL) {
    if (Entry != NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_123, gShellDebug1HiiHandle, Status);
      return Status;
    }
    return EFI_NOT_FOUND;
  }
  Anchor.Copy->Located = TRUE;
  if (IsMappedMemory(UINT64(UINTN(Entry)), Anchor.EntryPointSize)) {
    ReadMappedMemory(Anchor.EntryPoint, UINT64(UINTN(Entry)), Anchor.EntryPointSize);
    Anchor.Copy->Readable = CopyTable(*Anchor.Copy, Anchor.TableAddress(), Anchor.TableSize());
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI LocateSmbiosTable(VOID)
{
  return LocateAnchoredTable(kSmbiosAnchor);
}

EFI_STATUS EFIAPI LocateSmbios3Table(VOID)
{
  return LocateAnchoredTable(kSmbios3Anchor);
}

BOOLEAN EFIAPI UseSmbiosTableCopy(BOOLEAN Smbios3, const UINT8 *Table, UINTN Size, UINT64 Address)
{
  SMBIOS_TABLE_COPY &Copy = Smbios3 ? mSmbios3 : mSmbios;
  ReleaseCopy(Copy);
  Copy.Table = static_cast<UINT8 *>(PoolAllocCopy(Size != 0 ? Size : 1, Table));
  if (Copy.Table == NULL) {
    return FALSE;
  }
  Copy.Located = TRUE;
  Copy.Readable = TRUE;
  Copy.Size = Size;
  Copy.Address = Address;
  return TRUE;
}

VOID EFIAPI ReleaseSmbiosTable(VOID)
{
  ReleaseCopy(mSmbios);
}

VOID EFIAPI ReleaseSmbios3Table(VOID)
{
  ReleaseCopy(mSmbios3);
  mSmbios3Size = 0;
  mSmbios3Count = 0;
}

SMBIOS_TABLE_ENTRY_POINT *EFIAPI GetSmbiosEntryPoint(VOID)
{
  return mSmbios.Readable ? &mEntryPoint : nullptr;
}

SMBIOS_TABLE_3_0_ENTRY_POINT *EFIAPI GetSmbios3EntryPoint(VOID)
{
  return mSmbios3.Readable ? &mEntryPoint3 : nullptr;
}

UINT64 EFIAPI SmbiosTableAddressOf(const VOID *Copy)
{
  const SMBIOS_TABLE_COPY *Table = CopyHolding(Copy);
  if (Table == NULL) {
    return UINT64(UINTN(Copy));
  }
  return Table->Address + UINT64(static_cast<const UINT8 *>(Copy) - Table->Table);
}

const UINT8 *EFIAPI SmbiosTableEndOf(const VOID *Structure)
{
  const SMBIOS_TABLE_COPY *Table = CopyHolding(Structure);
  return Table != NULL ? Table->Table + Table->Size : nullptr;
}

CHAR8 *EFIAPI GetStructureString(UINT8 **Cursor, UINT16 StringNumber)
{
  if (StringNumber == 0 || Cursor == NULL || *Cursor == NULL) {
    return nullptr;
  }
  UINT8 *Structure = *Cursor;
  const UINT8 *End = SmbiosTableEndOf(Structure);
  if (End == NULL) {
    return nullptr;
  }
  // A structure cut by the table's end, or with a formatted length below 4, ends the table.
  auto EndsTable = [&]() -> CHAR8 * {
    if (StringNumber == NEXT_STRUCTURE) {
      *Cursor = const_cast<UINT8 *>(End);
    }
    return nullptr;
  };
  if (End - Structure < INTN(sizeof(SMBIOS_STRUCTURE)) || Structure[1] < sizeof(SMBIOS_STRUCTURE) ||
      Structure[1] >= End - Structure) {
    return EndsTable();
  }
  UINT8 *Text = Structure + Structure[1];
  for (UINTN Number = 1;; Number++) {
    UINT8 *Nul = Text;
    while (Nul < End && *Nul != 0) {
      Nul++;
    }
    if (Nul >= End) {
      return EndsTable();
    }
    if (Number == StringNumber) {
      return reinterpret_cast<CHAR8 *>(Text);
    }
    if (Nul + 1 >= End) {
      return EndsTable();
    }
    if (Nul[1] == 0) {
      if (StringNumber == NEXT_STRUCTURE) {
        *Cursor = Nul + 2;
      }
      return nullptr;
    }
    Text = Nul + 1;
  }
}

int EFIAPI FindStructureByHandle(UINT16 *Handle, UINT8 **Structure, UINT16 *Length)
{
  return FindInTable(mSmbios.Table, mSmbios.Table + mSmbios.Size, Handle, Structure, Length);
}

int EFIAPI FindStructure3ByHandle(UINT16 *Handle, UINT8 **Structure, UINT16 *Length)
{
  const UINTN Size = mSmbios3Size < mSmbios3.Size ? mSmbios3Size : mSmbios3.Size;
  return FindInTable(mSmbios3.Table, mSmbios3.Table + Size, Handle, Structure, Length);
}

EFI_STATUS EFIAPI MeasureSmbios3Table(const SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint, UINTN *StructureCount,
                                      UINTN *Size)
{
  *StructureCount = 0;
  *Size = 0;
  if (EntryPoint == NULL || mSmbios3.Table == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Cursor = mSmbios3.Table;
  const UINT8 *End = mSmbios3.Table + mSmbios3.Size;
  UINTN Count = 0;
  UINTN Total = 0;
  while (End - Cursor >= INTN(sizeof(SMBIOS_STRUCTURE))) {
    if (Cursor[0] == SMBIOS_TYPE_END_OF_TABLE) {
      *StructureCount = Count + 1;
      *Size = Total + sizeof(SMBIOS_STRUCTURE);
      mSmbios3Count = *StructureCount;
      mSmbios3Size = *Size;
      return EFI_SUCCESS;
    }
    UINT8 *Raw = Cursor;
    GetStructureString(&Cursor, NEXT_STRUCTURE);
    Total += UINTN(Cursor - Raw);
    Count++;
    if (Total > EntryPoint->TableMaximumSize) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // No end-of-table structure within the maximum size.
  return EFI_INVALID_PARAMETER;
}

UINTN EFIAPI Smbios3StructureCount(VOID)
{
  return mSmbios3Count;
}

VOID EFIAPI CopyAnchorText(CHAR8 *Destination, const UINT8 *Source, UINTN Count)
{
  CopyBuffer(Destination, Source, Count);
  Destination[Count] = '\0';
}
