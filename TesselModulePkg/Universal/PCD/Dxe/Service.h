// Knobstore, the configuration database driver: the database format, the state built at
// its entry and the routines the protocol members share.
#pragma once

#include <Uefi.h>
#include <Library/UefiLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PcdToken.h>
#include <Protocol/PiPcd.h>
#include <Protocol/PiPcdInfo.h>

// {3C7D193C-682C-4C14-A68F-552DEA4F437E}
#define PCD_DATABASE_SIGNATURE_GUID                                                                                    \
  {                                                                                                                    \
    0x3C7D193C, 0x682C, 0x4C14,                                                                                        \
    {                                                                                                                  \
      0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E                                                                   \
    }                                                                                                                  \
  }
// {EA296D92-0B69-423C-8C28-33B4E0A91268}
#define PCD_DATABASE_HOB_GUID                                                                                          \
  {                                                                                                                    \
    0xEA296D92, 0x0B69, 0x423C,                                                                                        \
    {                                                                                                                  \
      0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68                                                                   \
    }                                                                                                                  \
  }
// The driver's own firmware file, whose raw section is the DXE database.
// {80CF7257-87AB-47F9-A3FE-D50B76D89541}
#define PCD_DXE_DRIVER_FILE_GUID                                                                                       \
  {                                                                                                                    \
    0x80CF7257, 0x87AB, 0x47F9,                                                                                        \
    {                                                                                                                  \
      0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41                                                                   \
    }                                                                                                                  \
  }
// {A1AFF049-FDEB-442A-B320-13AB4CB72BBC}
#define TESSEL_MODULE_PKG_TOKEN_SPACE_GUID                                                                             \
  {                                                                                                                    \
    0xA1AFF049, 0xFDEB, 0x442A,                                                                                        \
    {                                                                                                                  \
      0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC                                                                   \
    }                                                                                                                  \
  }

inline constexpr EFI_GUID gPcdDataBaseSignatureGuid = PCD_DATABASE_SIGNATURE_GUID;
inline constexpr EFI_GUID gPcdDataBaseHobGuid = PCD_DATABASE_HOB_GUID;
inline constexpr EFI_GUID gPcdDxeDriverFileGuid = PCD_DXE_DRIVER_FILE_GUID;
inline constexpr EFI_GUID gEfiTesselModulePkgTokenSpaceGuid = TESSEL_MODULE_PKG_TOKEN_SPACE_GUID;

// A database whose header carries another version is refused: with a 6 here the driver asserts and
// serves no token from it.
inline constexpr UINT32 PCD_DATABASE_VERSION = 7;
// The extended token of the module package's space that holds the VPD region's base.
inline constexpr UINTN PCD_VPD_BASE_EX_TOKEN = 0x30006;

#pragma pack(push, 1)
// Packed and exactly 80 bytes, with its tables reached through byte offsets from the start of the
// image. The tests read and patch fields by position, such as TokensOffset at byte 40, so a moved
// field must be moved there too.
struct PCD_DB_HEADER {
  EFI_GUID Signature;
  UINT32 Version;
  // Must not exceed the section that holds the database, or the database is refused.
  UINT32 ImageLength;
  UINT64 CurrentSku;
  UINT32 AllSkuLength;
  // Bytes of storage that follow the image without being stored in it. With an image of 0x300
  // bytes and 0x20 here, offsets below 0x320 are within the storage.
  UINT32 ZeroDataSize;
  UINT32 TokensOffset;
  UINT32 ExMapOffset;
  UINT32 GuidsOffset;
  UINT32 StringsOffset;
  UINT32 SizesOffset;
  UINT32 SkusOffset;
  UINT32 NamesOffset;
  UINT16 TokenCount;
  UINT16 ExTokenCount;
  UINT16 GuidCount;
  // Brings the 74 bytes of fields up to 80, a multiple of 8.
  UINT8 Padding[6];
};

// An extended number has a meaning just within its token space, and two spaces may use the same
// one, so a lookup has to match GuidIndex as well as ExTokenNumber.
struct PCD_EX_MAP_ENTRY {
  UINT32 ExTokenNumber;
  UINT16 TokenNumber;
  UINT16 GuidIndex;
};

// Kept for buffer tokens; a fixed-width token has no entry. A set may change CurrentSize, but not
// beyond MaxSize.
struct PCD_SIZE_ENTRY {
  UINT16 MaxSize;
  UINT16 CurrentSize;
};

struct PCD_NAME_ENTRY {
  UINT32 SpaceName;
  UINT32 TokenName;
};

// Several tokens can share one variable, each at its own Offset: a 16-bit token at 0 and a 32-bit
// one at 4 make up a variable of 8 bytes, with two bytes between them that belong to neither.
struct PCD_HII_VARIABLE_ENTRY {
  UINT32 NameOffset;
  UINT32 DefaultOffset;
  UINT16 GuidIndex;
  UINT16 Offset;
  UINT32 Attributes;
  UINT16 Property;
  UINT16 Reserved;
};

// The head of a record; its deltas follow as UINT32s, each with the new byte in the top 8 bits and
// the storage offset in the low 24. Records with a ComparedSku other than 0 are passed over.
struct PCD_SKU_DELTA_RECORD {
  UINT64 SkuId;
  UINT64 ComparedSku;
  // Includes these 20 bytes of head, so 20 means a record that changes nothing. The next record
  // starts at the length rounded up to 8, 27 leading 32 bytes on; a value under 20 ends the walk.
  UINT32 Length;
};
#pragma pack(pop)

// These layouts are shared with the maker of the databases. Without the packing the delta head
// would grow from 20 to 24 bytes and its deltas would be read from the wrong place.
static_assert(sizeof(PCD_DB_HEADER) == 80, "database header");
static_assert(sizeof(PCD_EX_MAP_ENTRY) == 8, "ex-map entry");
static_assert(sizeof(PCD_HII_VARIABLE_ENTRY) == 20, "variable entry");
static_assert(sizeof(PCD_SKU_DELTA_RECORD) == 20, "delta record head");

// LocalTokenNumber fields.
inline constexpr UINT32 PCD_KIND_MASK = 0xD0000000;
inline constexpr UINT32 PCD_KIND_DATA = 0x00000000;
inline constexpr UINT32 PCD_KIND_STRING = 0x10000000;
inline constexpr UINT32 PCD_KIND_VPD = 0x40000000;
inline constexpr UINT32 PCD_KIND_HII = 0x80000000;
// Has the bits of both HII and STRING, so a kind must be compared as the whole masked value and
// not tested by one bit.
inline constexpr UINT32 PCD_KIND_HII_STRING = 0x90000000;
// Leaves out the kind bits (31, 30 and 28), the size bits (27 to 24) and the boolean bit (20). The
// four masks share no bit and together cover the whole word, so a wider offset would run into
// another field.
inline constexpr UINT32 PCD_OFFSET_MASK = 0x20EFFFFF;
inline constexpr UINT32 PCD_BOOLEAN_BIT = 0x00100000;
inline constexpr UINT32 PCD_LOCK_PROPERTY = 0x0001;

// Gives bits 24 to 27 as a number from 0 to 15: 0x84000010 has kind HII, size bits 4 and offset
// 0x10.
inline UINT32 PcdSizeBits(UINT32 LocalTokenNumber)
{
  return (LocalTokenNumber >> 24) & 0xF;
}

// Token numbers run through the PEI database first and on into the DXE one: after five PEI tokens,
// token 6 is the first DXE token.
struct PCD_DATABASE {
  PCD_DB_HEADER *PeiDb;
  PCD_DB_HEADER *DxeDb;
};

// Registering a function twice for the same token must still give one call per set, and one cancel
// must end it.
struct PCD_CALLBACK_ENTRY {
  LIST_LINK Link;
  PCD_TOKEN_CALLBACK CallbackFn;
};

// State built at the entry (Database.cpp).
extern PCD_DATABASE mPcdDatabase;
// Numbers are 1-based, so 0 and anything above the total name no token.
extern UINTN mPcdTotalTokenCount;
extern UINTN mPeiLocalTokenCount;
extern UINTN mDxeLocalTokenCount;
// In each database the tokens without a space come first. With 5 PEI tokens, 3 of them without a
// space, and 2 such DXE tokens, the numbers without a space are 1 to 3 and 6 to 7.
extern UINTN mPeiNexTokenCount;
extern UINTN mDxeNexTokenCount;
extern UINTN mPeiExMapTableSize;
extern UINTN mDxeExMapTableSize;
extern UINTN mPeiGuidTableSize;
extern UINTN mDxeGuidTableSize;
extern BOOLEAN mPeiDatabaseEmpty;
extern BOOLEAN mPeiExMapTableEmpty;
extern BOOLEAN mDxeExMapTableEmpty;
extern LIST_LINK *mCallbackFnTable;
// A space used by both databases is listed once, so walking the spaces does not meet it twice.
extern EFI_GUID **mTokenSpaceList;
extern UINTN mTokenSpaceCount;
// Set in the driver entry (Service.cpp).
extern TPL_LOCK mPcdDatabaseLock;
// Zero means that there is no VPD region; a VPD read then gives 0, or a null pointer, instead of
// an address near zero.
extern UINTN mVpdBaseAddress;

// Database.cpp: databases, token encoding, SKU deltas, sizes and the ex-maps.
EFI_STATUS OwnFileSectionRead(EFI_SECTION_TYPE SectionType, UINTN Instance, VOID **Buffer, UINTN *Size);
VOID PcdBuildDatabases(VOID);
// Returns EFI_NOT_FOUND when the walk reaches no usable record of SkuId. A record with one offset
// outside the storage is refused before any of its deltas is applied.
EFI_STATUS PcdSelectSkuDeltas(UINT64 SkuId, BOOLEAN AlsoPei);
UINT32 PcdTokenEncoding(BOOLEAN InPei, UINTN TokenNumber);
EFI_PCD_TYPE PcdValueType(UINT32 LocalTokenNumber);
// TokenIndex is 0-based and system-wide, one less than the token number. Returns the current size
// and puts the limit in MaxSize.
UINTN PcdBufferSizes(UINTN TokenIndex, UINTN *MaxSize);
BOOLEAN PcdSetBufferSize(UINTN TokenIndex, UINTN *CurrentSize);
// The position counts UINT16s, two for each buffer token before LocalIndex in the same database,
// so a token that follows one buffer gets 2. A fixed token gets a position too, though no entry
// there is its own.
UINTN PcdSizeEntryIndex(UINTN LocalIndex, BOOLEAN InPei);
// Looks in the PEI ex-map before the DXE one, so a pair found in both gives the PEI token. The
// result is a system-wide number, or 0 when the space has no such token.
UINTN PcdExTokenToToken(const EFI_GUID *Guid, UINTN ExTokenNumber);
// Works on one ex-map at a time, passed with its GUID table, so a caller has to join the PEI and
// DXE results and drop numbers found in both.
EFI_STATUS PcdNextExToken(const EFI_GUID *Guid, UINTN *ExTokenNumber, const EFI_GUID *GuidTable, UINTN GuidTableSize,
                          const PCD_EX_MAP_ENTRY *ExMap, UINTN ExMapSize);
const EFI_GUID *FindGuidInBuffer(const VOID *Buffer, UINTN Length, const EFI_GUID *Guid);
// The database that holds token TokenNumber (1-based, system-wide).
PCD_DB_HEADER *PcdDatabaseOf(UINTN TokenNumber);
BOOLEAN PcdIsNonExtended(UINTN TokenNumber);

// Variable.cpp: values backed by variables and their locks.
EFI_STATUS PcdReadHiiVariable(const EFI_GUID *Guid, const CHAR16 *Name, VOID **Data, UINTN *Size);
// Replaces Size bytes at Offset and keeps the rest of the variable. A shorter variable grows, with
// zeros in the gap; an absent one is created with the defaults of the tokens that share it.
EFI_STATUS PcdWriteHiiVariable(const EFI_GUID *Guid, const CHAR16 *Name, UINT32 Attributes, const VOID *Data,
                               UINTN Size, UINTN Offset);
// Gathers the defaults of the tokens backed by this variable into one image, so that setting one
// of them does not lose its neighbours' defaults.
EFI_STATUS PcdBuildVariableDefaults(const EFI_GUID *Guid, const CHAR16 *Name, UINTN *Size, UINT8 *Buffer);
VOID PcdLockHiiVariables(BOOLEAN Pei, VOID *LockProtocol);
VOID EFIAPI OnVariableLockReady(EFI_EVENT Event, VOID *Context);

// Service.cpp: the protocol members and the driver entry.
EFI_STATUS EFIAPI PcdDriverInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID *PcdFetchValue(UINTN TokenNumber, UINTN RequestedSize);
// Callbacks run before the value is stored and not at all for a refused set. Size goes both ways:
// when a buffer is too long, it comes back as the token's maximum.
EFI_STATUS PcdStoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsBuffer);
UINTN EFIAPI DxePcdGetSize(UINTN TokenNumber);
// With SpaceOnly the name is the space alone, "A", and otherwise the dotted "A.P1". The text is
// pool memory that the receiver frees; a database without names gives null.
CHAR8 *PcdComposeName(BOOLEAN InPei, UINTN TokenNumber, BOOLEAN SpaceOnly);
