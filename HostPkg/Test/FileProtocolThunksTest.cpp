// The file protocols' thunks: each member reaches the volume's member of its name with
// its file and arguments, and a handle is followed only while it is handed out; the
// records SetInfo reads, GetInfo's type dispatch and its label record.
#include "FileProtocolThunks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Host {
namespace {

// Checks the layer between the firmware's C-style file protocol tables and a C++ volume class. A
// recording volume stands behind the thunks: a call made through a handle's table ends in Note,
// which keeps its text and file for the test to compare. A file must be attached before its handle
// works and detached before it goes away. The later tables cover the free functions that volumes
// share: ReadInfoToSet, which checks a caller's record, AnswerGetInfo, which builds and copies out
// an answer, and LabelRecord.
struct RecordingVolume;

// The thunks get from a handle to this record and from here to the volume, so Volume is set before
// any call is made through the handle.
struct RecordedFile {
  FileProtocolRecord<RecordedFile> Interface{};
  RecordingVolume *Volume = nullptr;
};

// Notes each call as "Member(arguments)" and answers with a status of its own per member.
struct RecordingVolume {
  // AttachVolume fills this in. OpenVolume is then called with just the address of Protocol and
  // must still reach the owner.
  struct SfsRecord {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    RecordingVolume *Owner;
  };

  std::string Last;
  RecordedFile *LastFile = nullptr;

  // Each member passes its own error, from ENCODE_ERROR(1) to ENCODE_ERROR(11), so a thunk wired
  // to the wrong member shows in the status as well as in the text. F is null for OpenVolume,
  // which has no file.
  EFI_STATUS Note(RecordedFile *F, std::string Call, EFI_STATUS Status)
  {
    LastFile = F;
    Last = std::move(Call);
    return Status;
  }
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL **Root) { return Note(nullptr, "OpenVolume", ENCODE_ERROR(1)); }
  EFI_STATUS Open(RecordedFile &F, EFI_FILE_PROTOCOL **, const CHAR16 *Name, UINT64 Mode, UINT64 Attributes)
  {
    // The first character is noted as a number: opening u"A" with mode 3 and attributes 16 gives
    // "Open(65,3,16)".
    return Note(&F,
                "Open(" + std::to_string(Name[0]) + "," + std::to_string(Mode) + "," + std::to_string(Attributes) + ")",
                ENCODE_ERROR(2));
  }
  EFI_STATUS Close(RecordedFile &F) { return Note(&F, "Close", ENCODE_ERROR(3)); }
  EFI_STATUS Delete(RecordedFile &F) { return Note(&F, "Delete", ENCODE_ERROR(4)); }
  EFI_STATUS Read(RecordedFile &F, UINTN *Size, VOID *)
  {
    return Note(&F, "Read(" + std::to_string(*Size) + ")", ENCODE_ERROR(5));
  }
  EFI_STATUS Write(RecordedFile &F, UINTN *Size, const VOID *)
  {
    return Note(&F, "Write(" + std::to_string(*Size) + ")", ENCODE_ERROR(6));
  }
  EFI_STATUS GetPosition(RecordedFile &F, UINT64 *) { return Note(&F, "GetPosition", ENCODE_ERROR(7)); }
  EFI_STATUS SetPosition(RecordedFile &F, UINT64 Position)
  {
    return Note(&F, "SetPosition(" + std::to_string(Position) + ")", ENCODE_ERROR(8));
  }
  EFI_STATUS GetInfo(RecordedFile &F, const EFI_GUID *, UINTN *Size, VOID *)
  {
    return Note(&F, "GetInfo(" + std::to_string(*Size) + ")", ENCODE_ERROR(9));
  }
  EFI_STATUS SetInfo(RecordedFile &F, const EFI_GUID *, UINTN Size, const VOID *)
  {
    return Note(&F, "SetInfo(" + std::to_string(Size) + ")", ENCODE_ERROR(10));
  }
  EFI_STATUS Flush(RecordedFile &F) { return Note(&F, "Flush", ENCODE_ERROR(11)); }
};

using Thunks = FileProtocolThunks<RecordingVolume, RecordedFile>;

// Make does one call through the handle's table; Call and Status are what the volume must have
// noted and what must come back unchanged.
struct MemberCase {
  const char *Call;
  EFI_STATUS Status;
  std::function<EFI_STATUS(EFI_FILE_PROTOCOL *Handle)> Make;
};

std::vector<MemberCase> MemberCases()
{
  // The lambdas run after this function has returned, so the variables they use without capturing
  // must be static. Guid is a local and is therefore captured by copy.
  static UINTN Size = 0;
  static UINT64 Position = 0;
  static UINT8 Buffer[8];
  const EFI_GUID Guid{};
  return {
      {"Open(65,3,16)", ENCODE_ERROR(2),
       [](EFI_FILE_PROTOCOL *H) {
         EFI_FILE_PROTOCOL *New = nullptr;
         return H->Open(H, &New, u"A", 3, 16);
       }},
      {"Close", ENCODE_ERROR(3), [](EFI_FILE_PROTOCOL *H) { return H->Close(H); }},
      {"Delete", ENCODE_ERROR(4), [](EFI_FILE_PROTOCOL *H) { return H->Delete(H); }},
      {"Read(21)", ENCODE_ERROR(5),
       [](EFI_FILE_PROTOCOL *H) {
         // Each size or position has its own number, 21 to 25, so an argument that is lost or
         // mixed up changes the noted text.
         Size = 21;
         return H->Read(H, &Size, Buffer);
       }},
      {"Write(22)", ENCODE_ERROR(6),
       [](EFI_FILE_PROTOCOL *H) {
         Size = 22;
         return H->Write(H, &Size, Buffer);
       }},
      {"GetPosition", ENCODE_ERROR(7), [](EFI_FILE_PROTOCOL *H) { return H->GetPosition(H, &Position); }},
      {"SetPosition(23)", ENCODE_ERROR(8), [](EFI_FILE_PROTOCOL *H) { return H->SetPosition(H, 23); }},
      {"GetInfo(24)", ENCODE_ERROR(9),
       [Guid](EFI_FILE_PROTOCOL *H) {
         Size = 24;
         return H->GetInfo(H, &Guid, &Size, Buffer);
       }},
      {"SetInfo(25)", ENCODE_ERROR(10), [Guid](EFI_FILE_PROTOCOL *H) { return H->SetInfo(H, &Guid, 25, Buffer); }},
      {"Flush", ENCODE_ERROR(11), [](EFI_FILE_PROTOCOL *H) { return H->Flush(H); }},
  };
}

TEST(FileProtocolThunksTest, EachMemberReachesTheVolumesMemberWithItsFile)
{
  RecordingVolume Volume;
  RecordedFile File;
  File.Volume = &Volume;
  EFI_FILE_PROTOCOL *Handle = Thunks::Attach(File);
  // The handle is the address of the table inside the file's own record, so it is valid memory no
  // longer than the RecordedFile is.
  ASSERT_EQ(Handle, &File.Interface.Protocol);
  EXPECT_EQ(Handle->Revision, EFI_FILE_PROTOCOL_REVISION2);
  for (const MemberCase &Case : MemberCases()) {
    SCOPED_TRACE(Case.Call);
    // Cleared before each call, so a thunk that never reaches the volume can't pass on what the
    // previous case left behind.
    Volume.Last.clear();
    Volume.LastFile = nullptr;
    EXPECT_EQ(Case.Make(Handle), Case.Status);
    EXPECT_EQ(Volume.Last, Case.Call);
    EXPECT_EQ(Volume.LastFile, &File);
  }
  EFI_FILE_IO_TOKEN Token{};
  // The token-based members have no counterpart in the volume; the thunks answer them on their
  // own.
  EXPECT_EQ(Handle->OpenEx(Handle, nullptr, u"A", 1, 0, &Token), EFI_UNSUPPORTED);
  EXPECT_EQ(Handle->ReadEx(Handle, &Token), EFI_UNSUPPORTED);
  EXPECT_EQ(Handle->WriteEx(Handle, &Token), EFI_UNSUPPORTED);
  EXPECT_EQ(Handle->FlushEx(Handle, &Token), EFI_UNSUPPORTED);
  Thunks::Detach(File);

  RecordingVolume::SfsRecord Sfs{};
  Thunks::AttachVolume(Sfs, Volume);
  EXPECT_EQ(Sfs.Protocol.Revision, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EXPECT_EQ(Sfs.Protocol.OpenVolume(&Sfs.Protocol, &Root), ENCODE_ERROR(1));
  EXPECT_EQ(Volume.Last, "OpenVolume");
  // A null This is refused before any owner is looked up through it.
  EXPECT_EQ(Sfs.Protocol.OpenVolume(nullptr, &Root), EFI_INVALID_PARAMETER);
}

TEST(FileProtocolThunksTest, HandlesNotHandedOutOrDetachedReachNoVolume)
{
  RecordingVolume Volume;
  RecordedFile File;
  File.Volume = &Volume;
  EFI_FILE_PROTOCOL *Handle = Thunks::Attach(File);
  // A copy of the table at another address, and the handle once detached.
  EFI_FILE_PROTOCOL Copy = *Handle;
  // Detached stays in scope to the end of the test, so its table can still be called through Gone.
  // What has ended is its being handed out, and that alone must make the calls fail.
  RecordedFile Detached;
  Detached.Volume = &Volume;
  EFI_FILE_PROTOCOL *Gone = Thunks::Attach(Detached);
  Thunks::Detach(Detached);
  // Make passes the handle it is given as This. The copy holds the same function pointers as the
  // attached table, so it is told apart by its address and not by its contents.
  for (EFI_FILE_PROTOCOL *Stranger : {&Copy, Gone}) {
    for (const MemberCase &Case : MemberCases()) {
      SCOPED_TRACE(Case.Call);
      Volume.Last.clear();
      EXPECT_EQ(Case.Make(Stranger), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Volume.Last, "");
    }
  }
  // Reached through a valid table but with a null This: the thunk must judge the argument, not the
  // table it was called from.
  EXPECT_EQ(Handle->Close(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Thunks::FileOf(Handle), &File);
  EXPECT_EQ(Thunks::FileOf(Gone), nullptr);
  // File still exists here, so it is Detach that makes the lookup fail, not the end of the object.
  Thunks::Detach(File);
  EXPECT_EQ(Thunks::FileOf(Handle), nullptr);
}

// File says whether Info.File must point at the record; Label is the text expected, which stays
// empty when the record is refused.
struct InfoCase {
  const char *Name;
  const EFI_GUID *Type;
  std::vector<UINT8> Record;
  EFI_STATUS Status;
  bool File;
  std::u16string Label;
};

// Little-endian UTF-16 bytes of Text, after Header bytes of zeros.
std::vector<UINT8> WithText(size_t Header, std::u16string_view Text)
{
  std::vector<UINT8> Bytes(Header, 0);
  for (const char16_t C : Text) {
    // Low byte first: u'E' is 0x45 and becomes the bytes 45 00.
    Bytes.push_back(UINT8(C));
    Bytes.push_back(UINT8(C >> 8));
  }
  return Bytes;
}

// Texts with a zero in them are given with their length, since a plain literal would end at the
// first zero. The five characters of u"ESP\0x" check that the label stops at the terminator and
// ignores the x. The sizes one byte past a header leave half a character, too little for even an
// empty name or label.
const InfoCase kInfoCases[] = {
    {"FileInformation", &gEfiFileInfoGuid, WithText(SIZE_OF_EFI_FILE_INFO, std::u16string(u"a\0", 2)), EFI_SUCCESS,
     true, u""},
    {"FileInformationWithoutRoomForAName", &gEfiFileInfoGuid, WithText(SIZE_OF_EFI_FILE_INFO + 1, u""),
     EFI_BAD_BUFFER_SIZE, false, u""},
    {"SystemInformationsLabel", &gEfiFileSystemInfoGuid,
     WithText(SIZE_OF_EFI_FILE_SYSTEM_INFO, std::u16string(u"ESP\0x", 5)), EFI_SUCCESS, false, u"ESP"},
    {"SystemInformationWithoutALabel", &gEfiFileSystemInfoGuid, WithText(SIZE_OF_EFI_FILE_SYSTEM_INFO + 1, u""),
     EFI_BAD_BUFFER_SIZE, false, u""},
    {"SystemInformationsLabelUnterminated", &gEfiFileSystemInfoGuid, WithText(SIZE_OF_EFI_FILE_SYSTEM_INFO, u"ESP"),
     EFI_BAD_BUFFER_SIZE, false, u""},
    {"LabelRecord", &gEfiFileSystemVolumeLabelInfoIdGuid, WithText(0, std::u16string(u"DATA\0", 5)), EFI_SUCCESS, false,
     u"DATA"},
    {"EmptyLabel", &gEfiFileSystemVolumeLabelInfoIdGuid, WithText(0, std::u16string(u"\0", 1)), EFI_SUCCESS, false,
     u""},
    {"LabelUnterminated", &gEfiFileSystemVolumeLabelInfoIdGuid, WithText(0, u"DATA"), EFI_BAD_BUFFER_SIZE, false, u""},
    {"LabelOfOneByte", &gEfiFileSystemVolumeLabelInfoIdGuid, {0}, EFI_BAD_BUFFER_SIZE, false, u""},
    {"AnotherType", &gEfiSimpleFileSystemProtocolGuid, WithText(0, std::u16string(u"A\0", 2)), EFI_UNSUPPORTED, false,
     u""},
};

class InfoToSetTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoToSetTest, ReadsTheRecordOfItsTypeWithinItsSize)
{
  const InfoCase &Case = GetParam();
  InfoToSet Info;
  EXPECT_EQ(ReadInfoToSet(*Case.Type, Case.Record.size(), Case.Record.data(), Info), Case.Status);
  // Info.File is the address of the caller's record and not of a copy, so the record must outlive
  // Info. When it isn't file information, or is refused, the pointer stays null.
  EXPECT_EQ(Info.File, Case.File ? reinterpret_cast<const EFI_FILE_INFO *>(Case.Record.data()) : nullptr);
  EXPECT_EQ(std::u16string(Info.Label), Case.Label);
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoToSetTest, ::testing::ValuesIn(kInfoCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// BufferSize is what the caller claims to have and SizeAfter what the call leaves there: the
// record's size on success or when the buffer is too small, and the old value on other errors.
struct GetInfoCase {
  const char *Name;
  const EFI_GUID *Type;
  EFI_STATUS FileInfoStatus;
  UINTN BufferSize;
  EFI_STATUS Status;
  std::string Built; // which records were built: F(ile), S(ystem), L(abel)
  std::vector<UINT8> Answer;
  UINTN SizeAfter;
};

const std::vector<UINT8> kFileRecord = {1, 2, 3, 4};
const std::vector<UINT8> kSystemRecord = {5, 6, 7};

// The label answer takes 8 bytes: three characters and a terminator of two bytes each. In
// BufferTooSmall the 3-byte system record doesn't fit into 2 bytes, so the size becomes 3 and
// nothing is copied.
const GetInfoCase kGetInfoCases[] = {
    {"FileInformation", &gEfiFileInfoGuid, EFI_SUCCESS, 16, EFI_SUCCESS, "F", kFileRecord, 4},
    {"FileInformationFailing", &gEfiFileInfoGuid, EFI_DEVICE_ERROR, 16, EFI_DEVICE_ERROR, "F", {}, 16},
    {"SystemInformation", &gEfiFileSystemInfoGuid, EFI_SUCCESS, 16, EFI_SUCCESS, "S", kSystemRecord, 3},
    {"Label", &gEfiFileSystemVolumeLabelInfoIdGuid, EFI_SUCCESS, 16, EFI_SUCCESS, "L", LabelRecord(u"EFI"), 8},
    {"BufferTooSmall", &gEfiFileSystemInfoGuid, EFI_SUCCESS, 2, EFI_BUFFER_TOO_SMALL, "S", {}, 3},
    {"AnotherType", &gEfiSimpleFileSystemProtocolGuid, EFI_SUCCESS, 16, EFI_UNSUPPORTED, "", {}, 16},
};

class AnswerGetInfoTest : public ::testing::TestWithParam<GetInfoCase> {};

TEST_P(AnswerGetInfoTest, BuildsOnlyTheRecordOfItsTypeAndCopiesItOut)
{
  const GetInfoCase &Case = GetParam();
  std::string Built;
  // The buffer has 16 bytes whatever size the case claims, so a write past the claimed size lands
  // in the 0xEE filler and is seen.
  std::vector<UINT8> Buffer(16, 0xEE);
  UINTN Size = Case.BufferSize;
  EXPECT_EQ(AnswerGetInfo(
                *Case.Type, &Size, Buffer.data(),
                [&](std::vector<UINT8> &Record) {
                  Built += "F";
                  // The record is filled even when the status is an error, so the failing case
                  // shows that such a record isn't copied out.
                  Record = kFileRecord;
                  return Case.FileInfoStatus;
                },
                [&] {
                  Built += "S";
                  return kSystemRecord;
                },
                [&] {
                  Built += "L";
                  return std::u16string(u"EFI");
                }),
            Case.Status);
  EXPECT_EQ(Built, Case.Built);
  EXPECT_EQ(Size, Case.SizeAfter);
  std::vector<UINT8> Expected = Case.Answer;
  // Bytes behind the answer must still be filler: after the 3-byte system record, bytes 3 to 15
  // stay 0xEE.
  Expected.resize(Buffer.size(), 0xEE);
  EXPECT_EQ(Buffer, Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerGetInfoTest, ::testing::ValuesIn(kGetInfoCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(FileProtocolThunksTest, ALabelRecordIsTheLabelAndItsTerminator)
{
  EXPECT_EQ(LabelRecord(u"EFI"), WithText(0, std::u16string(u"EFI\0", 4)));
  // An empty label still gives a record of two zero bytes, which ReadInfoToSet accepts as an empty
  // label.
  EXPECT_EQ(LabelRecord(u""), WithText(0, std::u16string(u"\0", 1)));
}

} // namespace
} // namespace Host
