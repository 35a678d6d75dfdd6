// The firmware volume protocol on a volume built from given files.
#include "FirmwareVolumeDevice.h"
#include "Faults.h"
#include "ImageFolderVolume.h"
#include "TestBoard.h"
#include "UefiData.h"

#include <Protocol/DevicePath.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

constexpr EFI_GUID kVolumeName = {0x1B2C3D4E, 0x5F60, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0}};
constexpr EFI_GUID kAlpha = {0xA0000001, 0x0001, 0x4001, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kBeta = {0xB0000002, 0x0002, 0x4002, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID kGamma = {0xC0000003, 0x0003, 0x4003, {0x80, 0, 0, 0, 0, 0, 0, 3}};
constexpr EFI_GUID kDelta = {0xD0000004, 0x0004, 0x4004, {0x80, 0, 0, 0, 0, 0, 0, 4}};
// No file of TestFiles carries this name, so looking it up has to give EFI_NOT_FOUND.
constexpr EFI_GUID kMissing = {0xE0000005, 0x0005, 0x4005, {0x80, 0, 0, 0, 0, 0, 0, 5}};

std::vector<UINT8> Bytes(const std::string &Text)
{
  return {Text.begin(), Text.end()};
}

std::vector<UINT8> Ucs2(const std::u16string &Text)
{
  // One extra zeroed character is the terminator that a user-interface section stores: the 9
  // characters of "Alpha.efi" give 20 bytes.
  std::vector<UINT8> Out((Text.size() + 1) * 2, 0);
  std::memcpy(Out.data(), Text.data(), Text.size() * 2);
  return Out;
}

// The two applications are not neighbours, so a filtered walk has to skip files between them. Beta
// has a PE32 section between two raw ones, so counting instances has to skip a section of another
// type.
std::vector<FvFile> TestFiles()
{
  std::vector<FvFile> Files;
  Files.push_back(ImageFile(kAlpha, EFI_FV_FILETYPE_APPLICATION, Bytes("alpha image"), u"Alpha.efi"));
  FvFile Beta{.Name = kBeta, .Type = EFI_FV_FILETYPE_DRIVER, .Sections = {}};
  Beta.Sections.push_back({EFI_SECTION_RAW, Bytes("one")});
  Beta.Sections.push_back({EFI_SECTION_PE32, Bytes("beta image!")});
  Beta.Sections.push_back({EFI_SECTION_RAW, Bytes("two-two")});
  Files.push_back(std::move(Beta));
  Files.push_back(RawFile(kGamma, Bytes("gamma")));
  Files.push_back(ImageFile(kDelta, EFI_FV_FILETYPE_APPLICATION, Bytes("d"), u"Delta.efi"));
  return Files;
}

// Publishes a fresh volume of TestFiles on the test's board and fetches its protocol into Fv_,
// through which the tests then call. Fv_ belongs to the device, so it must not be used once
// Device_ is gone. Device_ is declared after Image_ and is therefore destroyed before it.
class FirmwareVolumeTest : public BoardTest {
protected:
  FirmwareVolumeTest()
  {
    const auto Files = TestFiles();
    Image_ = BuildFirmwareVolume(kVolumeName, Files);
    Device_ = std::make_unique<FirmwareVolumeDevice>(B(), Image_);
    EXPECT_EQ(Device_->Status(), EFI_SUCCESS);
    EXPECT_EQ(
        Bs()->HandleProtocol(Device_->Handle(), &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID **>(&Fv_)),
        EFI_SUCCESS);
  }

  // A section read into a new pool buffer, or the failing status.
  struct Read {
    EFI_STATUS Status;
    std::vector<UINT8> Data;
  };
  Read ReadSection(const EFI_GUID &Name, EFI_SECTION_TYPE Type, UINTN Instance)
  {
    // A null buffer asks the protocol to allocate one; a failing read has to leave it null.
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    // Starts as a value the read must replace, so the check for 0 below shows that the status was
    // really written.
    UINT32 Authentication = 0xFFFFFFFF;
    const EFI_STATUS Status = Fv_->ReadSection(Fv_, &Name, Type, Instance, &Buffer, &Size, &Authentication);
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Buffer, nullptr);
      return {Status, {}};
    }
    EXPECT_EQ(Authentication, 0u);
    const auto *Start = static_cast<const UINT8 *>(Buffer);
    // The bytes are copied out before the pool buffer is freed, so the result owns its data.
    Read Result{Status, {Start, Start + Size}};
    EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS) << "the section comes in a pool buffer";
    return Result;
  }

  std::vector<UINT8> Image_;
  std::unique_ptr<FirmwareVolumeDevice> Device_;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv_ = nullptr;
};

TEST_F(FirmwareVolumeTest, GetNextFileWalksTheFilesOfTheRequestedType)
{
  // Files are expected in the order they were given to the builder. The pad case expects none,
  // although the volume holds a pad file with its name: the walk must not report it.
  struct {
    EFI_FV_FILETYPE Filter;
    std::vector<EFI_GUID> Expected;
  } const Cases[] = {
      {EFI_FV_FILETYPE_ALL, {kAlpha, kBeta, kGamma, kDelta}},
      {EFI_FV_FILETYPE_APPLICATION, {kAlpha, kDelta}},
      {EFI_FV_FILETYPE_DRIVER, {kBeta}},
      {EFI_FV_FILETYPE_FREEFORM, {kGamma}},
      {EFI_FV_FILETYPE_PEIM, {}},
      {EFI_FV_FILETYPE_FFS_PAD, {}},
  };
  ASSERT_GE(Fv_->KeySize, sizeof(UINTN));
  for (const auto &Case : Cases) {
    // A zeroed key starts the walk at the first file. Its size comes from the protocol, and each
    // case gets its own key so that no position carries over.
    std::vector<UINT8> Key(Fv_->KeySize, 0);
    std::vector<EFI_GUID> Found;
    while (true) {
      // Type goes in as the filter and comes back as the type of the file found. It has to be set
      // again on every round, or a walk over all types would narrow to the type of its first file.
      EFI_FV_FILETYPE Type = Case.Filter;
      EFI_GUID Name{};
      EFI_FV_FILE_ATTRIBUTES Attributes = 0;
      UINTN Size = 0;
      const EFI_STATUS Status = Fv_->GetNextFile(Fv_, Key.data(), &Type, &Name, &Attributes, &Size);
      if (Status == EFI_NOT_FOUND) {
        break;
      }
      ASSERT_EQ(Status, EFI_SUCCESS);
      if (Case.Filter != EFI_FV_FILETYPE_ALL) {
        EXPECT_EQ(Type, Case.Filter);
      }
      // The size and type are the ones ReadFile reports.
      UINTN FileSize = 0;
      EFI_FV_FILETYPE FileType = 0;
      UINT32 Authentication = 0;
      EFI_FV_FILE_ATTRIBUTES FileAttributes = 0;
      // A null Buffer pointer asks ReadFile for the size, type and attributes without the
      // contents.
      ASSERT_EQ(Fv_->ReadFile(Fv_, &Name, nullptr, &FileSize, &FileType, &FileAttributes, &Authentication),
                EFI_SUCCESS);
      EXPECT_EQ(Size, FileSize);
      EXPECT_EQ(Type, FileType);
      EXPECT_EQ(Attributes, FileAttributes);
      Found.push_back(Name);
      // The volume has four files, so a walk that never reaches its end stops here at the fifth
      // instead of looping forever.
      ASSERT_LE(Found.size(), 4u);
    }
    ASSERT_EQ(Found.size(), Case.Expected.size()) << int(Case.Filter);
    for (size_t Index = 0; Index < Found.size(); Index++) {
      EXPECT_TRUE(SameGuid(Found[Index], Case.Expected[Index])) << int(Case.Filter) << " file " << Index;
    }
    // The end stays the end.
    EFI_FV_FILETYPE Type = Case.Filter;
    EFI_GUID Name{};
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINTN Size = 0;
    // The key is passed as the finished walk left it, not cleared, so the walk must not start
    // over.
    EXPECT_EQ(Fv_->GetNextFile(Fv_, Key.data(), &Type, &Name, &Attributes, &Size), EFI_NOT_FOUND);
  }
}

TEST_F(FirmwareVolumeTest, ReadSectionFindsEachSectionByTypeAndInstance)
{
  // Instance counts sections of the requested type from 0. In beta, raw instance 1 is therefore
  // the third section of the file, "two-two", and raw instance 2 does not exist.
  struct {
    const char *Name;
    EFI_GUID File;
    EFI_SECTION_TYPE Type;
    UINTN Instance;
    EFI_STATUS Status;
    std::vector<UINT8> Data;
  } const Cases[] = {
      {"Pe32", kAlpha, EFI_SECTION_PE32, 0, EFI_SUCCESS, Bytes("alpha image")},
      {"UserInterface", kAlpha, EFI_SECTION_USER_INTERFACE, 0, EFI_SUCCESS, Ucs2(u"Alpha.efi")},
      {"OtherUserInterface", kDelta, EFI_SECTION_USER_INTERFACE, 0, EFI_SUCCESS, Ucs2(u"Delta.efi")},
      {"SecondPe32", kAlpha, EFI_SECTION_PE32, 1, EFI_NOT_FOUND, {}},
      {"FirstRaw", kBeta, EFI_SECTION_RAW, 0, EFI_SUCCESS, Bytes("one")},
      {"SecondRawAfterOtherType", kBeta, EFI_SECTION_RAW, 1, EFI_SUCCESS, Bytes("two-two")},
      {"RawBeyondTheLast", kBeta, EFI_SECTION_RAW, 2, EFI_NOT_FOUND, {}},
      {"Pe32AmongRaw", kBeta, EFI_SECTION_PE32, 0, EFI_SUCCESS, Bytes("beta image!")},
      {"MissingSectionType", kBeta, EFI_SECTION_USER_INTERFACE, 0, EFI_NOT_FOUND, {}},
      {"RawFile", kGamma, EFI_SECTION_RAW, 0, EFI_SUCCESS, Bytes("gamma")},
      {"TeNotPresent", kGamma, EFI_SECTION_TE, 0, EFI_NOT_FOUND, {}},
      {"UnknownFile", kMissing, EFI_SECTION_PE32, 0, EFI_NOT_FOUND, {}},
  };
  for (const auto &Case : Cases) {
    const Read Result = ReadSection(Case.File, Case.Type, Case.Instance);
    EXPECT_EQ(Result.Status, Case.Status) << Case.Name;
    // Failed reads are compared too: ReadSection returns no data for them and the table holds an
    // empty vector.
    EXPECT_EQ(Result.Data, Case.Data) << Case.Name;
  }
}

TEST_F(FirmwareVolumeTest, ReadFileGivesTheSectionsAsStored)
{
  // The whole file: each section with its header, sections on 4-byte boundaries.
  std::vector<UINT8> Expected;
  for (const auto &[Type, Data] :
       {std::pair{EFI_SECTION_RAW, Bytes("one")}, std::pair{EFI_SECTION_PE32, Bytes("beta image!")},
        std::pair{EFI_SECTION_RAW, Bytes("two-two")}}) {
    // Padding goes in front of a section, not after the last one. The first section ends at 7 and
    // is padded to 8, the second ends at 23 and is padded to 24, and the third ends at 35, which
    // is the size of the whole file.
    Expected.resize((Expected.size() + 3) & ~size_t(3), 0);
    // The size counts the 4-byte header and is stored in three bytes, low byte first, followed by
    // the type. For "one" the header is 7, 0, 0 and the raw type.
    const UINT32 Size = UINT32(4 + Data.size());
    Expected.insert(Expected.end(), {UINT8(Size), UINT8(Size >> 8), UINT8(Size >> 16), Type});
    Expected.insert(Expected.end(), Data.begin(), Data.end());
  }

  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0xFFFFFFFF;
  ASSERT_EQ(Fv_->ReadFile(Fv_, &kBeta, &Buffer, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  ASSERT_NE(Buffer, nullptr);
  // The range is built from the returned Size, so a wrong size fails this comparison as well as
  // wrong bytes.
  EXPECT_EQ(std::vector<UINT8>(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + Size), Expected);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_DRIVER);
  EXPECT_EQ(Authentication, 0u);
  EXPECT_NE(Attributes & EFI_FV_FILE_ATTRIB_MEMORY_MAPPED, 0u);
  EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);

  // Reading every section at once is reading the file.
  const Read All = ReadSection(kBeta, EFI_SECTION_ALL, 7);
  EXPECT_EQ(All.Status, EFI_SUCCESS);
  EXPECT_EQ(All.Data, Expected);

  EXPECT_EQ(Fv_->ReadFile(Fv_, &kMissing, &Buffer, &Size, &Type, &Attributes, &Authentication), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, CallerBuffersAreFilledUpToTheirSize)
{
  const std::vector<UINT8> Section = Bytes("alpha image");
  struct {
    const char *Name;
    UINTN Room;
    EFI_STATUS Status;
  } const Cases[] = {
      {"Exact", Section.size(), EFI_SUCCESS},
      {"Larger", Section.size() + 5, EFI_SUCCESS},
      {"OneShort", Section.size() - 1, EFI_WARN_BUFFER_TOO_SMALL},
      {"SizeProbe", 0, EFI_WARN_BUFFER_TOO_SMALL},
  };
  for (const auto &Case : Cases) {
    // The real buffer is 19 bytes, more than any case admits to, and is filled with a marker byte.
    // A write past the stated room lands in memory the test owns and shows up as a changed marker.
    std::vector<UINT8> Room(Section.size() + 8, 0x5A);
    VOID *Buffer = Room.data();
    UINTN Size = Case.Room;
    UINT32 Authentication = 0;
    EXPECT_EQ(Fv_->ReadSection(Fv_, &kAlpha, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication), Case.Status)
        << Case.Name;
    EXPECT_EQ(Buffer, Room.data()) << Case.Name;
    // The size comes back as 11 in every case, both when the section was cut short and when there
    // was room to spare.
    EXPECT_EQ(Size, Section.size()) << Case.Name << ": the size the section needs";
    // The bytes that fit are delivered even with the warning: 10 of them for OneShort and none for
    // SizeProbe.
    const size_t Copied = std::min<size_t>(Case.Room, Section.size());
    EXPECT_TRUE(std::equal(Section.begin(), Section.begin() + Copied, Room.begin())) << Case.Name;
    EXPECT_TRUE(std::all_of(Room.begin() + Copied, Room.end(), [](UINT8 Byte) { return Byte == 0x5A; }))
        << Case.Name << ": nothing written past the room given";
  }

  // ReadFile the same way.
  std::vector<UINT8> Room(4, 0x5A);
  VOID *Buffer = Room.data();
  UINTN Size = Room.size();
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0;
  EXPECT_EQ(Fv_->ReadFile(Fv_, &kGamma, &Buffer, &Size, &Type, &Attributes, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  // The file is one raw section: a 4-byte header and the 5 bytes of "gamma".
  EXPECT_EQ(Size, 4u + 5u);
  // With room for 4 bytes just the section header arrives: its size 9, low byte first, and its
  // type.
  EXPECT_EQ(Room, (std::vector<UINT8>{9, 0, 0, EFI_SECTION_RAW}));
}

TEST_F(FirmwareVolumeTest, FailedAllocationReturnsNoBuffer)
{
  struct {
    const char *Name;
    // The calls are kept as functions because each has to run twice, first with the fault and then
    // without it.
    std::function<EFI_STATUS(VOID **, UINTN *)> Read;
  } const Cases[] = {
      {"ReadSection",
       [this](VOID **Buffer, UINTN *Size) {
         UINT32 Authentication = 0;
         return Fv_->ReadSection(Fv_, &kAlpha, EFI_SECTION_PE32, 0, Buffer, Size, &Authentication);
       }},
      {"ReadFile",
       [this](VOID **Buffer, UINTN *Size) {
         EFI_FV_FILETYPE Type = 0;
         EFI_FV_FILE_ATTRIBUTES Attributes = 0;
         UINT32 Authentication = 0;
         return Fv_->ReadFile(Fv_, &kAlpha, Buffer, Size, &Type, &Attributes, &Authentication);
       }},
  };
  for (const auto &Case : Cases) {
    // Makes the next pool allocation fail. It is armed anew for each case because the second read
    // of a case is expected to succeed.
    B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(Case.Read(&Buffer, &Size), EFI_OUT_OF_RESOURCES) << Case.Name;
    // The caller must not be handed a pointer it would try to free. The null also makes the next
    // call ask for an allocation again.
    EXPECT_EQ(Buffer, nullptr) << Case.Name;
    // The next read succeeds: nothing was left half done.
    EXPECT_EQ(Case.Read(&Buffer, &Size), EFI_SUCCESS) << Case.Name;
    ASSERT_NE(Buffer, nullptr) << Case.Name;
    EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS) << Case.Name;
  }
}

TEST_F(FirmwareVolumeTest, MissingArgumentsAreRefused)
{
  // These variables are shared by all the calls below. Buffer and Key keep their starting values
  // unless a call acts in spite of its missing argument, which the last two checks would reveal.
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  EFI_GUID Name{};
  UINTN Key = 0;
  // The calls run while the table is being filled, in the order written, and the loop just
  // compares their statuses. Each leaves out one argument and supplies the others, so that
  // argument is what gets refused. ReadFile without a Buffer is not listed, because it is a valid
  // request for the file's size and type.
  struct {
    const char *Name;
    EFI_STATUS Status;
  } const Cases[] = {
      {"ReadSectionName", Fv_->ReadSection(Fv_, nullptr, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication)},
      {"ReadSectionBuffer", Fv_->ReadSection(Fv_, &kAlpha, EFI_SECTION_PE32, 0, nullptr, &Size, &Authentication)},
      {"ReadSectionSize", Fv_->ReadSection(Fv_, &kAlpha, EFI_SECTION_PE32, 0, &Buffer, nullptr, &Authentication)},
      {"ReadSectionAuthentication", Fv_->ReadSection(Fv_, &kAlpha, EFI_SECTION_PE32, 0, &Buffer, &Size, nullptr)},
      {"ReadFileName", Fv_->ReadFile(Fv_, nullptr, &Buffer, &Size, &Type, &Attributes, &Authentication)},
      {"ReadFileSize", Fv_->ReadFile(Fv_, &kAlpha, &Buffer, nullptr, &Type, &Attributes, &Authentication)},
      {"ReadFileType", Fv_->ReadFile(Fv_, &kAlpha, &Buffer, &Size, nullptr, &Attributes, &Authentication)},
      {"ReadFileAttributes", Fv_->ReadFile(Fv_, &kAlpha, &Buffer, &Size, &Type, nullptr, &Authentication)},
      {"ReadFileAuthentication", Fv_->ReadFile(Fv_, &kAlpha, &Buffer, &Size, &Type, &Attributes, nullptr)},
      {"NextFileKey", Fv_->GetNextFile(Fv_, nullptr, &Type, &Name, &Attributes, &Size)},
      {"NextFileType", Fv_->GetNextFile(Fv_, &Key, nullptr, &Name, &Attributes, &Size)},
      {"NextFileName", Fv_->GetNextFile(Fv_, &Key, &Type, nullptr, &Attributes, &Size)},
      {"NextFileAttributes", Fv_->GetNextFile(Fv_, &Key, &Type, &Name, nullptr, &Size)},
      {"NextFileSize", Fv_->GetNextFile(Fv_, &Key, &Type, &Name, &Attributes, nullptr)},
      {"VolumeAttributes", Fv_->GetVolumeAttributes(Fv_, nullptr)},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Case.Status, EFI_INVALID_PARAMETER) << Case.Name;
  }
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Key, 0u);
}

TEST_F(FirmwareVolumeTest, VolumeIsReadOnly)
{
  EFI_FV_ATTRIBUTES Attributes = 0;
  ASSERT_EQ(Fv_->GetVolumeAttributes(Fv_, &Attributes), EFI_SUCCESS);
  EXPECT_NE(Attributes & EFI_FV2_READ_STATUS, 0u);
  // Neither the state of being writable nor the ability to become so may be reported.
  EXPECT_EQ(Attributes & (EFI_FV2_WRITE_STATUS | EFI_FV2_WRITE_ENABLE_CAP), 0u);

  // The name is one the volume does not hold, so the read after the refused write can show that no
  // file was added.
  EFI_GUID Name = kMissing;
  std::vector<UINT8> Data = Bytes("new");
  EFI_FV_WRITE_FILE_DATA File{.NameGuid = &Name,
                              .Type = EFI_FV_FILETYPE_FREEFORM,
                              .FileAttributes = 0,
                              .Buffer = Data.data(),
                              .BufferSize = UINT32(Data.size())};
  EXPECT_EQ(Fv_->WriteFile(Fv_, 1, 0, &File), EFI_WRITE_PROTECTED);
  EXPECT_EQ(ReadSection(kMissing, EFI_SECTION_ALL, 0).Status, EFI_NOT_FOUND);
  // Asks for a real change of state, so success without any effect would not pass for a correct
  // answer.
  EFI_FV_ATTRIBUTES Wanted = Attributes | EFI_FV2_WRITE_STATUS;
  EXPECT_EQ(Fv_->SetVolumeAttributes(Fv_, &Wanted), EFI_UNSUPPORTED);
  UINTN InfoSize = 0;
  EXPECT_EQ(Fv_->GetInfo(Fv_, &gEfiFirmwareVolume2ProtocolGuid, &InfoSize, nullptr), EFI_UNSUPPORTED);
}

TEST_F(FirmwareVolumeTest, HandleCarriesTheVolumePathThatFileNodesExtend)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Device_->Handle(), &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)),
            EFI_SUCCESS);
  // Within this test Bytes is the start of the path and hides the helper function of that name.
  // The path is expected to be a memory-mapped node, then the volume's name node, then the end
  // node.
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  ASSERT_EQ(Bytes[0], HARDWARE_DEVICE_PATH);
  ASSERT_EQ(Bytes[1], HW_MEMMAP_DP);
  MEMMAP_DEVICE_PATH Memory;
  // The node is copied into a local variable, since path nodes are packed and need not be aligned
  // for their 64-bit fields.
  std::memcpy(&Memory, Bytes, sizeof(Memory));
  // The ending address is the last byte of the range, not the one after it, hence the 1.
  EXPECT_EQ(Memory.EndingAddress - Memory.StartingAddress + 1, Image_.size());
  // The volume's bytes lie at the address the path gives.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(UINTN(Memory.StartingAddress)), Image_.data(), Image_.size()),
            0);
  const UINT8 *Volume = Bytes + sizeof(MEMMAP_DEVICE_PATH);
  ASSERT_EQ(Volume[0], MEDIA_DEVICE_PATH);
  ASSERT_EQ(Volume[1], MEDIA_PIWG_FW_VOL_DP);
  MEDIA_FW_VOL_DEVICE_PATH VolumeNode;
  std::memcpy(&VolumeNode, Volume, sizeof(VolumeNode));
  EXPECT_TRUE(SameGuid(VolumeNode.FvName, kVolumeName));
  EXPECT_EQ(Volume[sizeof(MEDIA_FW_VOL_DEVICE_PATH)], END_DEVICE_PATH_TYPE);

  std::vector<UINT8> FilePath = FvFileDevicePath(*Device_, kAlpha);
  // LocateDevicePath moves this pointer past the part of the path that the found handle covers. It
  // points into FilePath, which must stay alive and unchanged while the pointer is in use.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.data());
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(Bs()->LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Device_->Handle());
  // The volume's own nodes have been matched, so what remains has to start at the file node that
  // FvFileDevicePath inserted.
  const auto *Node = reinterpret_cast<const UINT8 *>(Remaining);
  EXPECT_EQ(Node[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node[1], MEDIA_PIWG_FW_FILE_DP);
  // The file's GUID follows the 4-byte node header.
  EXPECT_EQ(std::memcmp(Node + 4, &kAlpha, sizeof(EFI_GUID)), 0);
}

TEST_F(FirmwareVolumeTest, RemovedVolumeLeavesNoHandleOrPages)
{
  // The handle is saved first because it can no longer be asked for once the device is destroyed.
  EFI_HANDLE Handle = Device_->Handle();
  Device_.reset();
  EXPECT_NE(Bs()->HandleProtocol(Handle, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID **>(&Fv_)),
            EFI_SUCCESS);
  // The pages are free again: the same volume can be placed there.
  FirmwareVolumeDevice Again(B(), Image_);
  EXPECT_EQ(Again.Status(), EFI_SUCCESS);
}

TEST_F(FirmwareVolumeTest, DamagedImageIsNotPublished)
{
  std::vector<UINT8> Damaged = Image_;
  // Flipping one bit of the signature is enough to make the volume unrecognisable.
  Damaged[OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature)] ^= 1;
  const FirmwareVolumeDevice Device(B(), Damaged);
  // The constructor reports the refusal through Status, so a caller has to check it before using
  // the handle, which stays null.
  EXPECT_EQ(Device.Status(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Device.Handle(), nullptr);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  // The fixture's own volume is still published, so one handle is expected rather than none.
  EXPECT_EQ(Count, 1u) << "only the good volume";
  // The handle list comes in a pool buffer that the caller has to free.
  Bs()->FreePool(Handles);
}

// Recomputes a volume header's checksum, so that a test damages only what it means to.
void FixVolumeChecksum(std::vector<UINT8> &Volume)
{
  const size_t At = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Checksum);
  // The checksum field lies inside the summed range, so it has to be zero while the sum is formed.
  Volume[At] = Volume[At + 1] = 0;
  UINT16 Sum = 0;
  // Adds the 72-byte header as 36 little-endian 16-bit words; the sum wraps at 16 bits.
  for (size_t Index = 0; Index < 72; Index += 2) {
    Sum = UINT16(Sum + (Volume[Index] | (Volume[Index + 1] << 8)));
  }
  // Chosen so that all the words together sum to zero in 16 bits. A sum of 0x1234 gives 0xEDCC,
  // and a sum of 0 gives 0x10000, which the cast cuts to 0.
  const UINT16 Checksum = UINT16(0x10000 - Sum);
  Volume[At] = UINT8(Checksum);
  Volume[At + 1] = UINT8(Checksum >> 8);
}

// Damaged volume images: refused whole, or the damaged file left out.
TEST(FirmwareVolumeImageTest, DamagedImagesAreRefused)
{
  const auto Files = TestFiles();
  const std::vector<UINT8> Good = BuildFirmwareVolume(kVolumeName, Files);
  ASSERT_TRUE(FirmwareVolumeImage(Good).IsValid());
  // The first file therefore starts at byte 120, which the file cases below use as their base.
  const size_t FirstFile = 72 + 48; // after the header and the pad file with the volume name
  struct {
    const char *Name;
    size_t Offset;
    UINT8 Xor;
    // Set where a volume header field is damaged, so that the refusal comes from the field and not
    // from a stale checksum. HeaderChecksum leaves it off because the mismatch is the very thing
    // it tests.
    bool FixChecksum;
    bool Valid;
    // Damage to the type or state of the first file costs that file alone, leaving 3 of 4. An
    // oversized file length makes the whole volume invalid.
    size_t Files;
  } const Cases[] = {
      {"Signature", OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature), 0x01, true, false, 0},
      {"FileSystem", OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid), 0x10, true, false, 0},
      {"LengthPastTheBytes", OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength) + 3, 0x01, true, false, 0},
      {"HeaderLength", OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), 0x40, true, false, 0},
      {"ExtensionPastTheEnd", OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) + 1, 0xF0, true, false, 0},
      {"HeaderChecksum", OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Attributes) + 2, 0x01, false, false, 0},
      {"FileSizePastTheVolume", FirstFile + OFFSET_OF(EFI_FFS_FILE_HEADER, Size) + 2, 0x7F, false, false, 0},
      {"FileHeaderChecksum", FirstFile + OFFSET_OF(EFI_FFS_FILE_HEADER, Type), 0x02, false, true, 3},
      {"FileDeleted", FirstFile + OFFSET_OF(EFI_FFS_FILE_HEADER, State), EFI_FILE_DELETED, false, true, 3},
      {"Untouched", 0, 0, false, true, 4},
  };
  for (const auto &Case : Cases) {
    std::vector<UINT8> Damaged = Good;
    // The Untouched case flips no bits, which shows that an unchanged copy passes the same steps
    // with all 4 files.
    Damaged[Case.Offset] ^= Case.Xor;
    if (Case.FixChecksum) {
      FixVolumeChecksum(Damaged);
    }
    const FirmwareVolumeImage Image(Damaged);
    EXPECT_EQ(Image.IsValid(), Case.Valid) << Case.Name;
    EXPECT_EQ(Image.Files().size(), Case.Files) << Case.Name;
  }
  // The header is intact here, but the volume length it states exceeds the bytes that are given.
  EXPECT_FALSE(FirmwareVolumeImage(std::span(Good).first(Good.size() / 2)).IsValid()) << "truncated";
  EXPECT_FALSE(FirmwareVolumeImage(std::span(Good).first(40)).IsValid()) << "shorter than a header";
}

TEST(FirmwareVolumeImageTest, LargeSectionsAndFilesUseTheLongHeaders)
{
  // 16 MiB and 16 bytes, just over the 0xFFFFFF that a 24-bit size field can hold, so both the
  // section and the file around it need the extended size.
  std::vector<UINT8> Big(0x1000010);
  for (size_t Index = 0; Index < Big.size(); Index++) {
    // Neighbouring bytes differ by 7, so data read from a slightly wrong offset, such as after a
    // header of the wrong length, does not match.
    Big[Index] = UINT8(Index * 7);
  }
  std::vector<FvFile> Files;
  Files.push_back(ImageFile(kAlpha, EFI_FV_FILETYPE_APPLICATION, Big, u"Big.efi"));
  // This file can be found only if the walk steps over the large one by its full extended size.
  Files.push_back(RawFile(kBeta, Bytes("after")));
  const std::vector<UINT8> Volume = BuildFirmwareVolume(kVolumeName, Files);
  const FirmwareVolumeImage Image(Volume);
  ASSERT_TRUE(Image.IsValid());
  EXPECT_TRUE(SameGuid(Image.Name(), kVolumeName));
  const FvFileView *File = Image.FindFile(kAlpha);
  ASSERT_NE(File, nullptr);
  const auto Section = FirmwareVolumeImage::FindSection(*File, EFI_SECTION_PE32, 0);
  ASSERT_TRUE(Section.has_value());
  // Giving both ends of both ranges makes a difference in length fail too.
  EXPECT_TRUE(std::equal(Section->begin(), Section->end(), Big.begin(), Big.end()));
  // The name section follows the large one, so reaching it shows that the step from section to
  // section uses the extended size as well.
  const auto Name = FirmwareVolumeImage::FindSection(*File, EFI_SECTION_USER_INTERFACE, 0);
  ASSERT_TRUE(Name.has_value());
  EXPECT_EQ(std::vector<UINT8>(Name->begin(), Name->end()), Ucs2(u"Big.efi"));
  const FvFileView *After = Image.FindFile(kBeta);
  ASSERT_NE(After, nullptr);
  const auto Raw = FirmwareVolumeImage::FindSection(*After, EFI_SECTION_RAW, 0);
  ASSERT_TRUE(Raw.has_value());
  EXPECT_EQ(std::vector<UINT8>(Raw->begin(), Raw->end()), Bytes("after"));
}

} // namespace
} // namespace Host::Test
