// The debug-file path recorded in a PE32, PE32+ or TE image in memory.
#include <Library/PeCoffGetEntryPointLib.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {

// Finds the path of the debug file recorded inside a loaded image. GetImagePdbPath steps over a
// DOS header if there is one, tells TE from PE by the signature and locates the debug directory,
// asking PeLayout for the offsets of a PE header. It then walks the directory entries and passes
// the CodeView records to CodeViewPath until one yields a path. The result points into the image
// itself, so it is valid only as long as the image memory is. A null image, an unknown header or a
// directory without a match gives a null pointer.
constexpr UINT16 kDosSignature = 0x5A4D;    // "MZ"
constexpr UINT16 kTeSignature = 0x5A56;     // "VZ"
constexpr UINT32 kPeSignature = 0x00004550; // "PE\0\0"
constexpr UINTN kDosNewHeaderOffset = 0x3C;
constexpr INTN kTeHeaderSize = 40;
constexpr UINTN kTeStrippedSizeOffset = 6;
constexpr UINTN kTeDebugDirectoryOffset = 0x20;
constexpr UINTN kPeMachineOffset = 4;
constexpr UINTN kPeMagicOffset = 0x18;
constexpr UINT16 kMachineIa32 = 0x014C;
constexpr UINT16 kMachineIa64 = 0x0200;
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kMagicPe32 = 0x010B;
constexpr UINT16 kMagicPe32Plus = 0x020B;
constexpr UINT32 kDebugDirectoryIndex = 6;
constexpr UINTN kDebugEntrySize = 28;
constexpr UINTN kDebugEntryTypeOffset = 12;
constexpr UINTN kDebugEntrySizeOfDataOffset = 16;
constexpr UINTN kDebugEntryRvaOffset = 20;
constexpr UINT32 kDebugTypeCodeView = 2;

// Where the directory count and the debug directory entry sit in each optional header.
struct OPTIONAL_HEADER_LAYOUT {
  UINTN NumberOfRvaAndSizes;
  UINTN DebugDirectory;
};
// Offsets count from the PE signature: 24 bytes of signature and file header, 96 bytes of optional
// header and six 8-byte directories make 0xA8. PE32+ has 112 bytes in place of 96, hence 0xB8.
constexpr OPTIONAL_HEADER_LAYOUT kPe32Layout = {0x74, 0xA8};
constexpr OPTIONAL_HEADER_LAYOUT kPe32PlusLayout = {0x84, 0xB8};

// The CodeView records and where their path starts.
struct CODEVIEW_RECORD {
  UINT32 Signature;
  UINTN PathOffset;
};
constexpr CODEVIEW_RECORD kCodeViewRecords[] = {
    {SIGNATURE_32('R', 'S', 'D', 'S'), 24},
    {SIGNATURE_32('M', 'T', 'O', 'C'), 20},
    {SIGNATURE_32('N', 'B', '1', '0'), 16},
};

UINT16 Read16(const UINT8 *Base, UINTN Offset)
{
  return LoadUnaligned16((const UINT16 *)(Base + Offset));
}

UINT32 Read32(const UINT8 *Base, UINTN Offset)
{
  return LoadUnaligned32((const UINT32 *)(Base + Offset));
}

// The optional-header layout of a PE image, or NULL when it has none we read.
const OPTIONAL_HEADER_LAYOUT *PeLayout(const UINT8 *Header)
{
  const UINT16 Machine = Read16(Header, kPeMachineOffset);
  const UINT16 Magic = Read16(Header, kPeMagicOffset);
  // For IA32 the machine alone decides and the magic is ignored, while IA64 and x64 are refused
  // without the PE32+ magic.
  if (Machine == kMachineIa32) {
    return &kPe32Layout;
  }
  if (Machine == kMachineIa64 || Machine == kMachineX64) {
    return Magic == kMagicPe32Plus ? &kPe32PlusLayout : nullptr;
  }
  if (Magic == kMagicPe32) {
    return &kPe32Layout;
  }
  if (Magic == kMagicPe32Plus) {
    return &kPe32PlusLayout;
  }
  return nullptr;
}

// The path of a CodeView record, or NULL for a record of another kind.
CHAR8 *CodeViewPath(const UINT8 *Record)
{
  const UINT32 Signature = Read32(Record, 0);
  for (const CODEVIEW_RECORD &Kind : kCodeViewRecords) {
    if (Kind.Signature == Signature) {
      return (CHAR8 *)(Record + Kind.PathOffset);
    }
  }
  return nullptr;
}

} // namespace

CHAR8 *EFIAPI GetImagePdbPath(const VOID *Pe32Data)
{
  // clang-format off
  ASSERT (Pe32Data != NULL);
  // clang-format on
  if (Pe32Data == NULL) {
    return nullptr;
  }

  const UINT8 *Image = (const UINT8 *)Pe32Data;
  const UINT8 *Header = Image;
  if (Read16(Image, 0) == kDosSignature) {
    Header = Image + Read16(Image, kDosNewHeaderOffset);
  }

  const UINT8 *Directory = nullptr;
  UINT32 DirectorySize = 0;
  INTN Adjust = 0;
  if (Read16(Header, 0) == kTeSignature) {
    const UINT32 DirectoryRva = Read32(Header, kTeDebugDirectoryOffset);
    DirectorySize = Read32(Header, kTeDebugDirectoryOffset + 4);
    if (DirectoryRva == 0) {
      return nullptr;
    }
    // RVAs still count the headers that the TE header replaced. With 0x1C8 bytes stripped, Adjust
    // is 40 - 456 = -416, so RVA 0x400 lies 608 bytes into the image.
    Adjust = kTeHeaderSize - (INTN)Read16(Header, kTeStrippedSizeOffset);
    Directory = Header + DirectoryRva + Adjust;
  } else if (Read32(Header, 0) == kPeSignature) {
    const OPTIONAL_HEADER_LAYOUT *Layout = PeLayout(Header);
    if (Layout == NULL) {
      return nullptr;
    }
    // The debug directory has index 6, so the count must be at least 7 for it to exist.
    if (Read32(Header, Layout->NumberOfRvaAndSizes) <= kDebugDirectoryIndex) {
      return nullptr;
    }
    Directory = Image + Read32(Header, Layout->DebugDirectory);
    DirectorySize = Read32(Header, Layout->DebugDirectory + 4);
  } else {
    return nullptr;
  }

  for (UINTN Offset = 0; Offset < DirectorySize; Offset += kDebugEntrySize) {
    const UINT8 *Entry = Directory + Offset;
    if (Read32(Entry, kDebugEntryTypeOffset) != kDebugTypeCodeView || Read32(Entry, kDebugEntrySizeOfDataOffset) == 0) {
      continue;
    }
    CHAR8 *Path = CodeViewPath(Image + Adjust + Read32(Entry, kDebugEntryRvaOffset));
    // A CodeView entry with an unknown record signature does not end the search; a later entry may
    // still match.
    if (Path != NULL) {
      return Path;
    }
  }
  return nullptr;
}
