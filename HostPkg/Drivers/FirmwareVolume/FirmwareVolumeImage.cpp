/*
 * Lays out firmware volumes from files and sections, and parses such volumes back into views. For
 * writing, one set of size helpers serves both FirmwareVolumeSize and the writer, so the buffer a
 * caller allocates matches what is written; a change to the layout must be made on both sides. A
 * volume is its header, a pad file with the volume's name, the files and then erased space up to a
 * block boundary. For reading, Parse checks the header, walks the files once and keeps spans into
 * the caller's bytes, which must outlive the image; sections are searched on demand.
 */
#include "FirmwareVolumeImage.h"
#include "UefiData.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Host {

namespace {

// Volume sizes are rounded up to this, so the single block map entry can describe the volume
// exactly.
constexpr UINT64 kBlockSize = 4096;
// The largest value a 24-bit size can hold. In a section header it is also the marker that the
// real size is in the extended field.
constexpr UINT32 kSmallSizeLimit = 0xFFFFFF;
// The header and the terminating entry of a one-entry block map.
constexpr UINT16 kVolumeHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
// These bits make 0x07, which is stored inverted as 0xF8 under erase polarity 1.
constexpr EFI_FFS_FILE_STATE kValidFileState =
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
constexpr UINT8 kErased = 0xFF;

// Alignment must be a power of two for the mask to work. 4097 aligned to 4096 gives 8192, while
// 4096 stays as it is.
constexpr UINT64 AlignTo(UINT64 Value, UINT64 Alignment)
{
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

// The bytes are least significant first: 0x34, 0x12, 0x00 read as 0x1234.
UINT32 Size24(const UINT8 Size[3])
{
  return UINT32(Size[0]) | (UINT32(Size[1]) << 8) | (UINT32(Size[2]) << 16);
}

void SetSize24(UINT8 Size[3], UINT32 Value)
{
  Size[0] = UINT8(Value);
  Size[1] = UINT8(Value >> 8);
  Size[2] = UINT8(Value >> 16);
}

// Copies the value out, as headers in an image need not be aligned for T. There is no bounds check
// here: the caller must have made sure that sizeof(T) bytes follow Offset.
template <typename T> T ReadAt(std::span<const UINT8> Bytes, UINT64 Offset)
{
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// The 8-bit sum of a file header with its state and checksums taken as zero.
UINT8 FileHeaderSum(std::span<const UINT8> Header)
{
  // The state and the file checksum are filled in separately from the header checksum, so the sum
  // must not depend on them. Adding the stored header checksum to this sum gives zero for an
  // intact header.
  UINT8 Sum = 0;
  for (size_t Index = 0; Index < Header.size(); Index++) {
    if (Index == OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) ||
        Index == OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1 || Index == OFFSET_OF(EFI_FFS_FILE_HEADER, State)) {
      continue;
    }
    Sum = UINT8(Sum + Header[Index]);
  }
  return Sum;
}

// Adds little-endian 16-bit words with wraparound. Over a whole volume header, its checksum
// included, the result must be zero.
UINT16 HeaderSum16(std::span<const UINT8> Header)
{
  UINT16 Sum = 0;
  for (size_t Index = 0; Index + 1 < Header.size(); Index += 2) {
    Sum = UINT16(Sum + (Header[Index] | (Header[Index + 1] << 8)));
  }
  return Sum;
}

// A host file's size is taken from SourceSize, so the layout is computed without opening the file;
// ReadSource checks the size later.
UINT64 DataSizeOf(const FvSection &Section)
{
  return Section.Source.empty() ? Section.Data.size() : Section.SourceSize;
}

UINT64 SectionHeaderSize(const FvSection &Section)
{
  // The comparison is strict because a total of exactly 0xFFFFFF is the marker for the large
  // header. The largest section with a small header is thus 0xFFFFFE bytes, header included.
  return sizeof(EFI_COMMON_SECTION_HEADER) + DataSizeOf(Section) < kSmallSizeLimit ? sizeof(EFI_COMMON_SECTION_HEADER)
                                                                                   : sizeof(EFI_COMMON_SECTION_HEADER2);
}

// The bytes of a file's sections, each at its section boundary.
UINT64 ContentsSize(const FvFile &File)
{
  UINT64 Size = 0;
  for (const FvSection &Section : File.Sections) {
    // Padding goes before a section, never after the last one, so the size ends with the last
    // section's data.
    Size = AlignTo(Size, FFS_SECTION_ALIGNMENT) + SectionHeaderSize(Section) + DataSizeOf(Section);
  }
  return Size;
}

UINT64 FileHeaderSize(UINT64 Contents)
{
  // Here a total of exactly 0xFFFFFF still fits the small header, since large files are marked by
  // an attribute and not by a special size.
  return sizeof(EFI_FFS_FILE_HEADER) + Contents > kSmallSizeLimit ? sizeof(EFI_FFS_FILE_HEADER2)
                                                                  : sizeof(EFI_FFS_FILE_HEADER);
}

// Reads the whole of Size bytes of the file at Path into Out.
bool ReadSource(const std::filesystem::path &Path, UINT64 Size, UINT8 *Out)
{
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return false;
  }
  UINT64 Done = 0;
  while (Done < Size) {
    const ssize_t Got = pread(Fd, Out + Done, Size - Done, off_t(Done));
    // An interrupted read is retried; any other error or an early end of file leaves Done short of
    // Size, which fails the check below.
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got <= 0) {
      break;
    }
    Done += UINT64(Got);
  }
  // The file must still end where it did when the volume was laid out.
  UINT8 Beyond = 0;
  const bool Whole = Done == Size && pread(Fd, &Beyond, 1, off_t(Size)) == 0;
  close(Fd);
  return Whole;
}

// Writes a section at Offset of Out; its alignment gap is zero.
bool WriteSection(std::span<UINT8> Out, UINT64 &Offset, const FvSection &Section, std::string &Error)
{
  // Aligning the offset in the volume matches ContentsSize, which aligns from the start of the
  // contents, because file headers start and end on a section boundary.
  const UINT64 Aligned = AlignTo(Offset, FFS_SECTION_ALIGNMENT);
  std::memset(Out.data() + Offset, 0, Aligned - Offset);
  Offset = Aligned;
  const UINT64 DataSize = DataSizeOf(Section);
  const UINT64 HeaderSize = SectionHeaderSize(Section);
  if (HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER)) {
    EFI_COMMON_SECTION_HEADER Header{};
    SetSize24(Header.Size, UINT32(HeaderSize + DataSize));
    Header.Type = Section.Type;
    std::memcpy(Out.data() + Offset, &Header, sizeof(Header));
  } else {
    EFI_COMMON_SECTION_HEADER2 Header{};
    // The marker sends readers to ExtendedSize, which counts the eight-byte header as well as the
    // data.
    SetSize24(Header.Size, kSmallSizeLimit);
    Header.Type = Section.Type;
    Header.ExtendedSize = UINT32(HeaderSize + DataSize);
    std::memcpy(Out.data() + Offset, &Header, sizeof(Header));
  }
  Offset += HeaderSize;
  if (Section.Source.empty()) {
    std::memcpy(Out.data() + Offset, Section.Data.data(), DataSize);
  } else if (!ReadSource(Section.Source, DataSize, Out.data() + Offset)) {
    Error = "cannot read " + Section.Source.string();
    return false;
  }
  Offset += DataSize;
  return true;
}

// Writes the header of a file of Contents bytes at Offset of Out, at its file boundary;
// the gap before it is erased flash.
void WriteFileHeader(std::span<UINT8> Out, UINT64 &Offset, const EFI_GUID &Name, EFI_FV_FILETYPE Type, UINT64 Contents)
{
  const UINT64 Aligned = AlignTo(Offset, FFS_FILE_ALIGNMENT);
  std::memset(Out.data() + Offset, kErased, Aligned - Offset);
  Offset = Aligned;
  const UINT64 HeaderSize = FileHeaderSize(Contents);
  // The large header begins with the fields of the small one, so this structure serves both and
  // only HeaderSize bytes of it are copied out.
  EFI_FFS_FILE_HEADER2 Header{};
  Header.Name = Name;
  Header.Type = Type;
  if (HeaderSize == sizeof(EFI_FFS_FILE_HEADER2)) {
    Header.Attributes = FFS_ATTRIB_LARGE_FILE;
    Header.ExtendedSize = HeaderSize + Contents;
  } else {
    SetSize24(Header.Size, UINT32(HeaderSize + Contents));
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Header);
  // The value that brings the header's sum to zero: a sum of 0x30 gives 0xD0. The size and
  // attributes must be set before this, as they are part of the sum.
  Header.IntegrityCheck.Checksum.Header = UINT8(0x100 - FileHeaderSum({Bytes, HeaderSize}));
  Header.IntegrityCheck.Checksum.File = FFS_FIXED_CHECKSUM;
  // Erase polarity 1: a state bit is set by clearing it.
  Header.State = UINT8(~kValidFileState);
  std::memcpy(Out.data() + Offset, Bytes, HeaderSize);
  Offset += HeaderSize;
}

// The extension header with the volume's name sits in a pad file, as the file system keeps
// every byte after the header inside a file.
FvFile ExtensionPadFile(const EFI_GUID &VolumeName)
{
  EFI_FIRMWARE_VOLUME_EXT_HEADER Ext{.FvName = VolumeName, .ExtHeaderSize = sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
  const auto *ExtBytes = reinterpret_cast<const UINT8 *>(&Ext);
  constexpr EFI_GUID PadName = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  FvFile Pad{.Name = PadName, .Type = EFI_FV_FILETYPE_FFS_PAD, .Sections = {}};
  // The raw section is only a carrier for the bytes: WriteFirmwareVolume copies its Data without a
  // section header, so that ExtHeaderOffset points directly at the extension header.
  Pad.Sections.push_back({EFI_SECTION_RAW, std::vector<UINT8>(ExtBytes, ExtBytes + sizeof(Ext))});
  return Pad;
}

} // namespace

FvFile ImageFile(const EFI_GUID &Name, EFI_FV_FILETYPE Type, std::vector<UINT8> Image, const std::u16string &UiName)
{
  // One extra character is the terminating null, so a three-letter name takes 8 bytes.
  std::vector<UINT8> Ui((UiName.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(Ui.data(), UiName.data(), UiName.size() * sizeof(char16_t));
  FvFile File{.Name = Name, .Type = Type, .Sections = {}};
  File.Sections.push_back({EFI_SECTION_PE32, std::move(Image)});
  File.Sections.push_back({EFI_SECTION_USER_INTERFACE, std::move(Ui)});
  return File;
}

FvFile RawFile(const EFI_GUID &Name, std::vector<UINT8> Bytes)
{
  FvFile File{.Name = Name, .Type = EFI_FV_FILETYPE_FREEFORM, .Sections = {}};
  File.Sections.push_back({EFI_SECTION_RAW, std::move(Bytes)});
  return File;
}

// Adds up the same steps WriteFirmwareVolume performs. With no files it is 72 bytes of volume
// header, 24 of pad file header and 20 of extension header, 116 in all, rounded up to 4096.
UINT64 FirmwareVolumeSize(std::span<const FvFile> Files)
{
  // The pad file's contents are the bare extension header, no section.
  UINT64 Size = kVolumeHeaderLength + sizeof(EFI_FFS_FILE_HEADER) + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER);
  for (const FvFile &File : Files) {
    const UINT64 Contents = ContentsSize(File);
    Size = AlignTo(Size, FFS_FILE_ALIGNMENT) + FileHeaderSize(Contents) + Contents;
  }
  return AlignTo(Size, kBlockSize);
}

bool WriteFirmwareVolume(const EFI_GUID &VolumeName, std::span<const FvFile> Files, std::span<UINT8> Out,
                         std::string &Error)
{
  if (Out.size() != FirmwareVolumeSize(Files)) {
    Error = "the volume's buffer does not fit its files";
    return false;
  }
  // The volume header stays zero until everything else is written, so a volume abandoned halfway
  // has no signature and does not parse. The zeros also form the terminating block map entry.
  std::memset(Out.data(), 0, kVolumeHeaderLength);
  UINT64 Offset = kVolumeHeaderLength;
  const FvFile Pad = ExtensionPadFile(VolumeName);
  const std::vector<UINT8> &Ext = Pad.Sections[0].Data;
  WriteFileHeader(Out, Offset, Pad.Name, Pad.Type, Ext.size());
  std::memcpy(Out.data() + Offset, Ext.data(), Ext.size());
  Offset += Ext.size();
  // The pad file directly follows the 72-byte volume header with no alignment gap, so the
  // extension header lies at 72 + 24 = 96.
  const UINT16 ExtHeaderOffset = kVolumeHeaderLength + sizeof(EFI_FFS_FILE_HEADER);

  bool Large = false;
  for (const FvFile &File : Files) {
    const UINT64 Contents = ContentsSize(File);
    // One file with a large header is enough to need the third file system, so the GUID can be
    // chosen only after this loop.
    Large = Large || FileHeaderSize(Contents) == sizeof(EFI_FFS_FILE_HEADER2);
    WriteFileHeader(Out, Offset, File.Name, File.Type, Contents);
    const UINT64 Start = Offset;
    for (const FvSection &Section : File.Sections) {
      if (!WriteSection(Out, Offset, Section, Error)) {
        return false;
      }
    }
    Offset = Start + Contents;
  }
  // The space after the last file is erased flash too.
  std::memset(Out.data() + Offset, kErased, Out.size() - Offset);

  EFI_FIRMWARE_VOLUME_HEADER Header{};
  Header.FileSystemGuid = Large ? gEfiFirmwareFileSystem3Guid : gEfiFirmwareFileSystem2Guid;
  Header.FvLength = Out.size();
  Header.Signature = EFI_FVH_SIGNATURE;
  Header.Attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                      EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_8;
  Header.HeaderLength = kVolumeHeaderLength;
  Header.ExtHeaderOffset = ExtHeaderOffset;
  Header.Revision = EFI_FVH_REVISION;
  // An 8192-byte volume, for example, is two blocks of 4096.
  Header.BlockMap[0] = {.NumBlocks = UINT32(Out.size() / kBlockSize), .Length = UINT32(kBlockSize)};
  // The first copy puts the header in place with a zero checksum, the sum is taken over it and the
  // terminating map entry, and the second copy adds the result.
  std::memcpy(Out.data(), &Header, sizeof(Header));
  Header.Checksum = UINT16(0x10000 - HeaderSum16({Out.data(), kVolumeHeaderLength}));
  std::memcpy(Out.data(), &Header, sizeof(Header));
  return true;
}

std::vector<UINT8> BuildFirmwareVolume(const EFI_GUID &VolumeName, std::span<const FvFile> Files)
{
  std::vector<UINT8> Volume(FirmwareVolumeSize(Files));
  std::string Error;
  // A failure gives an empty vector; the error text is dropped.
  if (!WriteFirmwareVolume(VolumeName, Files, Volume, Error)) {
    return {};
  }
  return Volume;
}

FirmwareVolumeImage::FirmwareVolumeImage(std::span<const UINT8> Bytes)
{
  Valid_ = Parse(Bytes);
  // Parse collects files as it goes, so a volume that fails halfway has some already; an invalid
  // image must show none.
  if (!Valid_) {
    Files_.clear();
  }
}

bool FirmwareVolumeImage::Parse(std::span<const UINT8> Bytes)
{
  if (Bytes.size() < kVolumeHeaderLength) {
    return false;
  }
  const auto Header = ReadAt<EFI_FIRMWARE_VOLUME_HEADER>(Bytes, 0);
  const bool Ffs2 = SameGuid(Header.FileSystemGuid, gEfiFirmwareFileSystem2Guid);
  const bool Ffs3 = SameGuid(Header.FileSystemGuid, gEfiFirmwareFileSystem3Guid);
  // Bytes may be longer than the volume, and what follows FvLength is ignored. The length checks
  // come before the sum so that the sum stays within the buffer.
  if (Header.Signature != EFI_FVH_SIGNATURE || (!Ffs2 && !Ffs3) || Header.FvLength > Bytes.size() ||
      Header.HeaderLength < kVolumeHeaderLength || Header.HeaderLength > Header.FvLength ||
      HeaderSum16(Bytes.subspan(0, Header.HeaderLength)) != 0) {
    return false;
  }
  const std::span<const UINT8> Volume = Bytes.subspan(0, Header.FvLength);
  if (Header.ExtHeaderOffset != 0) {
    if (UINT64(Header.ExtHeaderOffset) + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Volume.size()) {
      return false;
    }
    Name_ = ReadAt<EFI_FIRMWARE_VOLUME_EXT_HEADER>(Volume, Header.ExtHeaderOffset).FvName;
  }
  // Free space and state bits are both read relative to this value, so volumes of either erase
  // polarity can be parsed.
  const UINT8 Erased = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0x00;

  UINT64 Offset = AlignTo(Header.HeaderLength, FFS_FILE_ALIGNMENT);
  while (Offset + sizeof(EFI_FFS_FILE_HEADER) <= Volume.size()) {
    const std::span<const UINT8> Small = Volume.subspan(Offset, sizeof(EFI_FFS_FILE_HEADER));
    // A header's worth of erased bytes ends the files; nothing after it is looked at.
    if (std::all_of(Small.begin(), Small.end(), [Erased](UINT8 Byte) { return Byte == Erased; })) {
      break; // free space
    }
    const auto File = ReadAt<EFI_FFS_FILE_HEADER>(Volume, Offset);
    const bool Large = (File.Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    const UINT64 HeaderSize = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    // The large header is accepted only in the third file system, and it must fit before
    // ExtendedSize is read.
    if ((Large && !Ffs3) || Offset + HeaderSize > Volume.size()) {
      return false;
    }
    const UINT64 Size = Large ? ReadAt<EFI_FFS_FILE_HEADER2>(Volume, Offset).ExtendedSize : Size24(File.Size);
    // Size covers the header, so a smaller value is corrupt; rejecting it also ensures that the
    // walk moves forward. Subtracting Offset avoids an overflow that adding it to a huge Size
    // could cause.
    if (Size < HeaderSize || Size > Volume.size() - Offset) {
      return false;
    }
    // After this a set bit means the same under both polarities: a stored 0xF8 becomes 0x07,
    // header and data valid.
    const EFI_FFS_FILE_STATE State = Erased != 0 ? UINT8(~File.State) : File.State;
    const bool Live =
        (State & (EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID)) == (EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID) &&
        (State & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID)) == 0;
    const bool Intact =
        UINT8(FileHeaderSum(Volume.subspan(Offset, HeaderSize)) + File.IntegrityCheck.Checksum.Header) == 0;
    // Deleted, unfinished or pad files, and those with a bad header sum, are stepped over by their
    // size without making the volume invalid.
    if (Live && Intact && File.Type != EFI_FV_FILETYPE_FFS_PAD) {
      Files_.push_back({.Name = File.Name,
                        .Type = File.Type,
                        .Attributes = File.Attributes,
                        .Data = Volume.subspan(Offset + HeaderSize, Size - HeaderSize)});
    }
    Offset = AlignTo(Offset + Size, FFS_FILE_ALIGNMENT);
  }
  return true;
}

// With duplicate names the first file in volume order wins. The pointer refers into Files_, so it
// is valid only as long as this image.
const FvFileView *FirmwareVolumeImage::FindFile(const EFI_GUID &Name) const
{
  for (const FvFileView &File : Files_) {
    if (SameGuid(File.Name, Name)) {
      return &File;
    }
  }
  return nullptr;
}

// Walks the file's top-level sections only; sections nested inside an encapsulating one are not
// opened. A malformed section ends the search as if no more followed.
std::optional<std::span<const UINT8>> FirmwareVolumeImage::FindSection(const FvFileView &File, EFI_SECTION_TYPE Type,
                                                                       UINTN Instance)
{
  const std::span<const UINT8> Data = File.Data;
  UINT64 Offset = 0;
  while (Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= Data.size()) {
    const auto Header = ReadAt<EFI_COMMON_SECTION_HEADER>(Data, Offset);
    const bool Large = Size24(Header.Size) == kSmallSizeLimit;
    const UINT64 HeaderSize = Large ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER);
    if (Offset + HeaderSize > Data.size()) {
      break;
    }
    const UINT64 Size = Large ? ReadAt<EFI_COMMON_SECTION_HEADER2>(Data, Offset).ExtendedSize : Size24(Header.Size);
    if (Size < HeaderSize || Size > Data.size() - Offset) {
      break;
    }
    if (Header.Type == Type) {
      if (Instance == 0) {
        return Data.subspan(Offset + HeaderSize, Size - HeaderSize);
      }
      // Only sections of the wanted type count: in PE32, raw, raw, instance 1 of raw is the third
      // section.
      Instance--;
    }
    Offset = AlignTo(Offset + Size, FFS_SECTION_ALIGNMENT);
  }
  return std::nullopt;
}

} // namespace Host
