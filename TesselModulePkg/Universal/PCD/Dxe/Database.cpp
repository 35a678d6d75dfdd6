// The two databases: the earlier phase's, used in place in its HOB, and the driver's
// own, copied from the raw section of its firmware file; one token numbering over both,
// SKU delta records, the size table and the ex-maps.
#include "Service.h"

#include "FvSection.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiHob.h>

// After PcdBuildDatabases both pointers lead to a header, a real one or an empty one with zero
// counts, so the code that uses them does not test for null.
PCD_DATABASE mPcdDatabase;
// Token numbers run from 1 to this count, the PEI tokens first and the DXE tokens after them. 0
// stands for no token.
UINTN mPcdTotalTokenCount;
// The border between the databases: numbers up to this count belong to PEI, higher ones to DXE.
UINTN mPeiLocalTokenCount;
UINTN mDxeLocalTokenCount;
// Tokens without a token space. They come first within each database, before the extended ones.
UINTN mPeiNexTokenCount;
UINTN mDxeNexTokenCount;
// The four table sizes are in bytes, so users divide by the entry size to get a count.
UINTN mPeiExMapTableSize;
UINTN mDxeExMapTableSize;
UINTN mPeiGuidTableSize;
UINTN mDxeGuidTableSize;
BOOLEAN mPeiDatabaseEmpty;
BOOLEAN mPeiExMapTableEmpty;
BOOLEAN mDxeExMapTableEmpty;
// One list head for each token, indexed by token number minus 1.
LIST_LINK *mCallbackFnTable;
// Pointers into the databases' GUID tables, not copies. DxePcdEnumTokenSpace fills the list on
// first use, and a count of 0 means it is not filled yet.
EFI_GUID **mTokenSpaceList;
UINTN mTokenSpaceCount;

namespace {

// The DXE section as read (the image with its delta records), and the full PEI image.
UINT8 *mDxeSection;
// Covers the delta records behind the image too, so it can be larger than the header's
// ImageLength.
UINTN mDxeSectionSize;
// Null when there is no second HOB. A SKU choice then leaves the PEI values as they are.
UINT8 *mPeiFullImage;
UINTN mPeiFullImageSize;
// Stand for a database that is not there: no tokens, no tables.
PCD_DB_HEADER mNoPeiDatabase;
PCD_DB_HEADER mNoDxeDatabase;

UINT8 *Bytes(PCD_DB_HEADER *Db)
{
  return reinterpret_cast<UINT8 *>(Db);
}

UINT32 *LocalTokens(PCD_DB_HEADER *Db)
{
  return reinterpret_cast<UINT32 *>(Bytes(Db) + Db->TokensOffset);
}

// Holds two entries for each buffer token, its maximum and then its current size. Tokens of fixed
// width have none.
UINT16 *SizeTable(PCD_DB_HEADER *Db)
{
  return reinterpret_cast<UINT16 *>(Bytes(Db) + Db->SizesOffset);
}

// A table of Count entries of EntrySize bytes at Offset lies inside the image.
BOOLEAN TableFits(const PCD_DB_HEADER *Db, UINT32 Offset, UINTN Count, UINTN EntrySize)
{
  // The offset is compared with the length before the subtraction, which would otherwise wrap.
  // With an image of 0x100 bytes, three 4-byte entries at 0xF8 need 12 bytes where 8 are left and
  // are refused. An empty table passes with any offset.
  return Count == 0 || (Offset >= sizeof(PCD_DB_HEADER) && Offset <= Db->ImageLength &&
                        Count * EntrySize <= Db->ImageLength - Offset);
}

// The section holds a database image of this format whose tables lie inside it.
BOOLEAN IsDatabaseImage(const VOID *Section, UINTN Size)
{
  // The size comes first: the header may be read only once it is known to be there in full.
  if (Section == nullptr || Size < sizeof(PCD_DB_HEADER)) {
    return FALSE;
  }
  const auto *Db = static_cast<const PCD_DB_HEADER *>(Section);
  // ImageLength within Size keeps the later copy inside the section, and ExTokenCount within
  // TokenCount keeps the count of non-extended tokens from wrapping below 0.
  return CompareGuid(&Db->Signature, &gPcdDataBaseSignatureGuid) && Db->Version == PCD_DATABASE_VERSION &&
         Db->ImageLength >= sizeof(PCD_DB_HEADER) && Db->ImageLength <= Size && Db->ExTokenCount <= Db->TokenCount &&
         TableFits(Db, Db->TokensOffset, Db->TokenCount, sizeof(UINT32)) &&
         TableFits(Db, Db->ExMapOffset, Db->ExTokenCount, sizeof(PCD_EX_MAP_ENTRY)) &&
         TableFits(Db, Db->GuidsOffset, Db->GuidCount, sizeof(EFI_GUID));
}

// Applies the first record of SkuId with compared SKU 0 found in the carrier's records.
EFI_STATUS ApplyDeltaRecord(const UINT8 *Carrier, UINTN CarrierSize, PCD_DB_HEADER *Db, UINT64 SkuId)
{
  // Deltas may also reach the zero-filled area that follows the image in memory, so the limit
  // covers both parts.
  const UINTN Limit = UINTN(Db->ImageLength) + Db->ZeroDataSize;
  // Records start at the first multiple of 8 behind the image: a length of 0x1234 puts the first
  // one at 0x1238.
  UINTN At = ALIGN_VALUE(UINTN(Db->ImageLength), 8);
  // At can step past the end through alignment, so it is compared before it is subtracted.
  while (At <= CarrierSize && CarrierSize - At >= sizeof(PCD_SKU_DELTA_RECORD)) {
    PCD_SKU_DELTA_RECORD Record;
    CopyBuffer(&Record, Carrier + At, sizeof(Record));
    // A record that cannot be read whole ends the walk: nothing after it can be trusted.
    if (Record.Length < sizeof(PCD_SKU_DELTA_RECORD) || Record.Length > CarrierSize - At) {
      return EFI_NOT_FOUND;
    }
    const UINTN Count = (Record.Length - sizeof(PCD_SKU_DELTA_RECORD)) / sizeof(UINT32);
    const UINT8 *Deltas = Carrier + At + sizeof(PCD_SKU_DELTA_RECORD);
    if (Record.SkuId == SkuId && Record.ComparedSku == 0) {
      // All offsets are checked before the first byte is written, so a bad record leaves the
      // database unchanged instead of half converted.
      for (UINTN Index = 0; Index < Count; Index++) {
        UINT32 Delta;
        CopyBuffer(&Delta, Deltas + Index * sizeof(UINT32), sizeof(Delta));
        if ((Delta & 0xFFFFFF) >= Limit) {
          return EFI_NOT_FOUND;
        }
      }
      for (UINTN Index = 0; Index < Count; Index++) {
        UINT32 Delta;
        CopyBuffer(&Delta, Deltas + Index * sizeof(UINT32), sizeof(Delta));
        // The low 24 bits are the offset in the database and the high 8 bits the new byte:
        // 0x5A000120 stores 0x5A at 0x120.
        Bytes(Db)[Delta & 0xFFFFFF] = UINT8(Delta >> 24);
      }
      return EFI_SUCCESS;
    }
    // The next record is aligned as well: one at 0x40 of length 0x1C ends at 0x5C, so the walk
    // goes on at 0x60.
    At = ALIGN_VALUE(At + Record.Length, 8);
  }
  return EFI_NOT_FOUND;
}

// The list heads and the token-space scratch array for the counts just made.
VOID AllocateTokenTables()
{
  // The worst case is a separate space for each extended token. PcdDistinctTokenSpaces relies on
  // this room and appends without a bound check.
  const UINTN Spaces = UINTN(mPcdDatabase.PeiDb->ExTokenCount) + mPcdDatabase.DxeDb->ExTokenCount;
  // At least one element is requested so that empty databases do not ask for zero bytes. A failure
  // leaves null, which DxePcdEnumTokenSpace tests for.
  mTokenSpaceList = static_cast<EFI_GUID **>(PoolAllocZeroed(MAX(Spaces, UINTN(1)) * sizeof(EFI_GUID *)));
  mTokenSpaceCount = 0;
  mCallbackFnTable = static_cast<LIST_LINK *>(PoolAllocZeroed(MAX(mPcdTotalTokenCount, UINTN(1)) * sizeof(LIST_LINK)));
  ASSERT(mCallbackFnTable != nullptr);
  if (mCallbackFnTable == nullptr) {
    // With a total of 0 IsValidToken refuses every number, so nobody indexes the table that could
    // not be allocated.
    mPcdTotalTokenCount = 0;
    return;
  }
  for (UINTN Index = 0; Index < mPcdTotalTokenCount; Index++) {
    ResetListHead(&mCallbackFnTable[Index]);
  }
}

// The DXE database from the driver's own file; the empty database when it is missing.
VOID LoadDxeDatabase()
{
  mDxeSection = nullptr;
  mDxeSectionSize = 0;
  ZeroBuffer(&mNoDxeDatabase, sizeof(mNoDxeDatabase));
  // The empty database is set first, so each early return below leaves a usable pointer.
  mPcdDatabase.DxeDb = &mNoDxeDatabase;
  VOID *Section = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = OwnFileSectionRead(EFI_SECTION_RAW, 0, &Section, &Size);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  ASSERT(IsDatabaseImage(Section, Size));
  // The assertion may be built out, so the same test decides again at run time.
  if (!IsDatabaseImage(Section, Size)) {
    PoolFree(Section);
    return;
  }
  const auto *Image = static_cast<const PCD_DB_HEADER *>(Section);
  // The working copy is longer than the image by ZeroDataSize. Those bytes are not in the file and
  // start as 0.
  VOID *Working = PoolAllocZeroed(UINTN(Image->ImageLength) + Image->ZeroDataSize);
  ASSERT(Working != nullptr);
  if (Working == nullptr) {
    PoolFree(Section);
    return;
  }
  CopyBuffer(Working, Section, Image->ImageLength);
  // The section is kept after the copy, as PcdSelectSkuDeltas reads the delta records from it
  // later.
  mDxeSection = static_cast<UINT8 *>(Section);
  mDxeSectionSize = Size;
  mPcdDatabase.DxeDb = static_cast<PCD_DB_HEADER *>(Working);
}

// The PEI database from its HOBs, with the SKU it selected applied to the DXE one.
VOID LoadPeiDatabase()
{
  mPeiFullImage = nullptr;
  mPeiFullImageSize = 0;
  ZeroBuffer(&mNoPeiDatabase, sizeof(mNoPeiDatabase));
  mPcdDatabase.PeiDb = &mNoPeiDatabase;
  auto *Hob = static_cast<EFI_HOB_GUID_TYPE *>(HobFirstGuid(&gPcdDataBaseHobGuid));
  if (Hob == nullptr) {
    return;
  }
  // The data follows the HOB header and is not copied: a set of a PEI token writes into the HOB
  // itself.
  mPcdDatabase.PeiDb = reinterpret_cast<PCD_DB_HEADER *>(Hob + 1);
  // A second HOB with the same GUID carries the full image with its delta records. The search
  // starts behind the first HOB, or it would find that one again.
  auto *Full = static_cast<EFI_HOB_GUID_TYPE *>(
      HobNextGuid(&gPcdDataBaseHobGuid, reinterpret_cast<UINT8 *>(Hob) + Hob->Header.HobLength));
  if (Full != nullptr) {
    mPeiFullImage = reinterpret_cast<UINT8 *>(Full + 1);
    mPeiFullImageSize = Full->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  }
  const UINT64 Sku = mPcdDatabase.PeiDb->CurrentSku;
  if (Sku != 0) {
    // The PEI database already carries this SKU as its current one, so FALSE limits the deltas to
    // the DXE database.
    EFI_STATUS Status = PcdSelectSkuDeltas(Sku, FALSE);
    ASSERT_EFI_ERROR(Status);
  }
  // DxePcdSelectSku and DxePcdCurrentSku look at the DXE header alone. A nonzero SKU taken over
  // here therefore rules out a later choice.
  mPcdDatabase.DxeDb->CurrentSku = Sku;
}

} // namespace

EFI_STATUS OwnFileSectionRead(EFI_SECTION_TYPE SectionType, UINTN Instance, VOID **Buffer, UINTN *Size)
{
  // The caller owns the buffer returned and frees it from the pool.
  return FvSectionRead(FvHandleOfImage(gImageHandle), &gPcdDxeDriverFileGuid, SectionType, Instance, Buffer, Size);
}

VOID PcdBuildDatabases(VOID)
{
  // The DXE database must be loaded first, because loading the PEI one applies deltas to it and
  // writes its CurrentSku.
  LoadDxeDatabase();
  LoadPeiDatabase();

  PCD_DB_HEADER *Pei = mPcdDatabase.PeiDb;
  PCD_DB_HEADER *Dxe = mPcdDatabase.DxeDb;
  mPeiLocalTokenCount = Pei->TokenCount;
  mDxeLocalTokenCount = Dxe->TokenCount;
  mPcdTotalTokenCount = mPeiLocalTokenCount + mDxeLocalTokenCount;
  // With 10 tokens of which 3 are extended, local numbers 1 to 7 have no token space and 8 to 10
  // have one.
  mPeiNexTokenCount = UINTN(Pei->TokenCount) - Pei->ExTokenCount;
  mDxeNexTokenCount = UINTN(Dxe->TokenCount) - Dxe->ExTokenCount;
  mPeiExMapTableSize = UINTN(Pei->ExTokenCount) * sizeof(PCD_EX_MAP_ENTRY);
  mDxeExMapTableSize = UINTN(Dxe->ExTokenCount) * sizeof(PCD_EX_MAP_ENTRY);
  mPeiGuidTableSize = UINTN(Pei->GuidCount) * sizeof(EFI_GUID);
  mDxeGuidTableSize = UINTN(Dxe->GuidCount) * sizeof(EFI_GUID);
  mPeiDatabaseEmpty = mPeiLocalTokenCount == 0;
  mPeiExMapTableEmpty = Pei->ExTokenCount == 0;
  mDxeExMapTableEmpty = Dxe->ExTokenCount == 0;
  // Comes last, since the tables are sized by the total computed above.
  AllocateTokenTables();
}

EFI_STATUS PcdSelectSkuDeltas(UINT64 SkuId, BOOLEAN AlsoPei)
{
  // The PEI part goes first, and a failure there returns before the DXE database is touched.
  // CurrentSku is left to the callers.
  if (AlsoPei && mPeiFullImage != nullptr) {
    if (EFI_ERROR(ApplyDeltaRecord(mPeiFullImage, mPeiFullImageSize, mPcdDatabase.PeiDb, SkuId))) {
      return EFI_NOT_FOUND;
    }
  }
  if (mDxeSection == nullptr) {
    return EFI_NOT_FOUND;
  }
  return ApplyDeltaRecord(mDxeSection, mDxeSectionSize, mPcdDatabase.DxeDb, SkuId);
}

PCD_DB_HEADER *PcdDatabaseOf(UINTN TokenNumber)
{
  // There is no range check: 0 would count as PEI and a number that is too large as DXE, so
  // callers validate first.
  return TokenNumber <= mPeiLocalTokenCount ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
}

BOOLEAN PcdIsNonExtended(UINTN TokenNumber)
{
  // With 10 PEI tokens, 3 extended, and 20 DXE tokens, 5 extended, the result is TRUE for 1 to 7
  // and 11 to 25.
  return (TokenNumber >= 1 && TokenNumber <= mPeiNexTokenCount) ||
         (TokenNumber > mPeiLocalTokenCount && TokenNumber <= mPeiLocalTokenCount + mDxeNexTokenCount);
}

// Turns the joint number into a zero-based index of its own database: with 10 PEI tokens, number
// 12 is DXE index 1. InPei must agree with the number, which must be valid.
UINT32 PcdTokenEncoding(BOOLEAN InPei, UINTN TokenNumber)
{
  if (InPei) {
    return LocalTokens(mPcdDatabase.PeiDb)[TokenNumber - 1];
  }
  return LocalTokens(mPcdDatabase.DxeDb)[TokenNumber - 1 - mPeiLocalTokenCount];
}

EFI_PCD_TYPE PcdValueType(UINT32 LocalTokenNumber)
{
  // A width of 0 marks a buffer. A width of 1 is shared by bytes and booleans, so a separate bit
  // tells them apart.
  switch (PcdSizeBits(LocalTokenNumber)) {
  case 0:
    return EFI_PCD_TYPE_PTR;
  case 1:
    return (LocalTokenNumber & PCD_BOOLEAN_BIT) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
  case 2:
    return EFI_PCD_TYPE_16;
  case 4:
    return EFI_PCD_TYPE_32;
  case 8:
    return EFI_PCD_TYPE_64;
  default:
    ASSERT(FALSE);
    return EFI_PCD_TYPE_8;
  }
}

UINTN PcdSizeEntryIndex(UINTN LocalIndex, BOOLEAN InPei)
{
  PCD_DB_HEADER *Db = InPei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
  const UINT32 *Tokens = LocalTokens(Db);
  // The entry is found by counting the buffers before the token, as fixed tokens take no place in
  // the size table. For widths 4, 0, 1, 0 the token at index 3 has one buffer before it, so its
  // pair starts at entry 2.
  UINTN Buffers = 0;
  for (UINTN Index = 0; Index < LocalIndex; Index++) {
    if (PcdSizeBits(Tokens[Index]) == 0) {
      Buffers++;
    }
  }
  return 2 * Buffers;
}

// Takes a zero-based index, the token number minus 1, of a token that must be a buffer. The
// maximum goes out through MaxSize and the current size is returned.
UINTN PcdBufferSizes(UINTN TokenIndex, UINTN *MaxSize)
{
  const BOOLEAN InPei = TokenIndex < mPeiLocalTokenCount;
  const UINTN LocalIndex = InPei ? TokenIndex : TokenIndex - mPeiLocalTokenCount;
  PCD_DB_HEADER *Db = InPei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
  const UINT32 LocalTokenNumber = LocalTokens(Db)[LocalIndex];
  ASSERT(PcdSizeBits(LocalTokenNumber) == 0);
  const UINT16 *Sizes = SizeTable(Db) + PcdSizeEntryIndex(LocalIndex, InPei);
  *MaxSize = Sizes[0];
  // A VPD value cannot be set, so its maximum also serves as its current size.
  if ((LocalTokenNumber & PCD_KIND_MASK) == PCD_KIND_VPD) {
    return *MaxSize;
  }
  return Sizes[1];
}

BOOLEAN PcdSetBufferSize(UINTN TokenIndex, UINTN *CurrentSize)
{
  const BOOLEAN InPei = TokenIndex < mPeiLocalTokenCount;
  const UINTN LocalIndex = InPei ? TokenIndex : TokenIndex - mPeiLocalTokenCount;
  PCD_DB_HEADER *Db = InPei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
  const UINT32 LocalTokenNumber = LocalTokens(Db)[LocalIndex];
  if ((LocalTokenNumber & PCD_KIND_MASK) == PCD_KIND_VPD) {
    ASSERT(FALSE);
    return FALSE;
  }
  UINT16 *Sizes = SizeTable(Db) + PcdSizeEntryIndex(LocalIndex, InPei);
  // With a maximum of 16, a size of 12 is stored, while 20 is refused and comes back as 16.
  // MAX_UINTN is refused too, which lets a caller ask for the maximum. The cast below loses
  // nothing, because the size is within a 16-bit maximum.
  if (*CurrentSize <= Sizes[0] && *CurrentSize != MAX_UINTN) {
    Sizes[1] = UINT16(*CurrentSize);
    return TRUE;
  }
  *CurrentSize = Sizes[0];
  return FALSE;
}

const EFI_GUID *FindGuidInBuffer(const VOID *Buffer, UINTN Length, const EFI_GUID *Guid)
{
  ASSERT((UINTN(Buffer) & 3) == 0);
  ASSERT(Length % sizeof(EFI_GUID) == 0);
  const auto *Guids = static_cast<const EFI_GUID *>(Buffer);
  for (UINTN Index = 0; Index < Length / sizeof(EFI_GUID); Index++) {
    if (CompareGuid(&Guids[Index], Guid)) {
      // The result points into the buffer itself, so callers get the table index by subtracting
      // the start of the table.
      return &Guids[Index];
    }
  }
  return nullptr;
}

namespace {

UINTN ExTokenInDatabase(PCD_DB_HEADER *Db, UINTN GuidTableSize, UINTN ExMapSize, const EFI_GUID *Guid,
                        UINTN ExTokenNumber)
{
  const auto *Guids = reinterpret_cast<const EFI_GUID *>(Bytes(Db) + Db->GuidsOffset);
  const EFI_GUID *Match = FindGuidInBuffer(Guids, GuidTableSize, Guid);
  if (Match == nullptr) {
    return 0;
  }
  const UINTN GuidIndex = UINTN(Match - Guids);
  const auto *ExMap = reinterpret_cast<const PCD_EX_MAP_ENTRY *>(Bytes(Db) + Db->ExMapOffset);
  for (UINTN Index = 0; Index < ExMapSize / sizeof(PCD_EX_MAP_ENTRY); Index++) {
    // Both fields must match, since two token spaces may use the same extended number.
    if (ExMap[Index].ExTokenNumber == ExTokenNumber && ExMap[Index].GuidIndex == GuidIndex) {
      // The map holds the joint number over both databases, so no PEI count is added for a DXE
      // token. 0 is free to mean not found.
      return ExMap[Index].TokenNumber;
    }
  }
  return 0;
}

} // namespace

UINTN PcdExTokenToToken(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  if (Guid == nullptr) {
    return 0;
  }
  // PEI is asked first, so a pair listed in both databases leads to its PEI token.
  if (!mPeiDatabaseEmpty) {
    const UINTN Token =
        ExTokenInDatabase(mPcdDatabase.PeiDb, mPeiGuidTableSize, mPeiExMapTableSize, Guid, ExTokenNumber);
    if (Token != 0) {
      return Token;
    }
  }
  return ExTokenInDatabase(mPcdDatabase.DxeDb, mDxeGuidTableSize, mDxeExMapTableSize, Guid, ExTokenNumber);
}

EFI_STATUS PcdNextExToken(const EFI_GUID *Guid, UINTN *ExTokenNumber, const EFI_GUID *GuidTable, UINTN GuidTableSize,
                          const PCD_EX_MAP_ENTRY *ExMap, UINTN ExMapSize)
{
  const EFI_GUID *Match = FindGuidInBuffer(GuidTable, GuidTableSize, Guid);
  if (Match == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINTN GuidIndex = UINTN(Match - GuidTable);
  const UINTN Count = ExMapSize / sizeof(PCD_EX_MAP_ENTRY);
  // Entries of one space need not lie together, so each step searches for the next one with the
  // same index. For (space 0, number 5), (1, 9), (0, 7) a walk of space 0 gives 5, then 7, then
  // the end.
  UINTN First = 0;
  while (First < Count && ExMap[First].GuidIndex != GuidIndex) {
    First++;
  }
  if (First == Count) {
    return EFI_NOT_FOUND;
  }
  if (*ExTokenNumber == 0) {
    *ExTokenNumber = ExMap[First].ExTokenNumber;
    return EFI_SUCCESS;
  }
  for (UINTN Index = First; Index < Count; Index++) {
    if (ExMap[Index].GuidIndex != GuidIndex || ExMap[Index].ExTokenNumber != *ExTokenNumber) {
      continue;
    }
    for (UINTN Next = Index + 1; Next < Count; Next++) {
      if (ExMap[Next].GuidIndex == GuidIndex) {
        *ExTokenNumber = ExMap[Next].ExTokenNumber;
        return EFI_SUCCESS;
      }
    }
    *ExTokenNumber = 0;
    // The end of the space resets the number to 0, while a number that is not in the map is left
    // as the caller passed it. DxePcdEnumToken needs the 0 to start on the DXE map.
    return EFI_NOT_FOUND;
  }
  return EFI_NOT_FOUND;
}
