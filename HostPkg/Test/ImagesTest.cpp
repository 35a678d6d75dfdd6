// Loading, starting, exiting and unloading images of the board's image format.
#include "Events.h"
#include "BuiltinDriver.h"
#include "Images.h"
#include "Memory.h"
#include "PeCoff.h"
#include "PeCoffReader.h"
#include "CapturedOutput.h"
#include "TestBoard.h"

#include "../../Tests/Images/Nested/NestedRequest.h"
#include "../../Tests/Images/TestDriver/TestDriverProtocol.h"

#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector rather
// than an error, because the stream iterator then equals the end iterator at once.
std::vector<UINT8> ReadImage(const std::string &Name)
{
  std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/" + Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The fixture sends the board's console to Output_, so a test can compare what an image printed,
// or see that it printed nothing. Tests load through Load and look at the result through
// LoadedImageOf and the board's image table.
class ImagesTest : public BoardTest {
protected:
  ImagesTest() { St()->ConOut = Output_.Protocol(); }

  // Loads from the bytes in File alone: no device path is given and BootPolicy is FALSE. The board
  // image is the parent, so the caller stands in for the image that starts the new one.
  EFI_STATUS Load(std::vector<UINT8> &File, EFI_HANDLE *Handle)
  {
    return Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), Handle);
  }

  // Counts every handle on the board by asking for all of them. The boot service allocates the
  // array, so it is freed here, and a failed lookup counts as 0.
  UINTN HandleCount()
  {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
      return 0;
    }
    Bs()->FreePool(Handles);
    return Count;
  }

  // The status is ignored on purpose: Loaded starts as null, so a handle that no longer carries
  // the protocol yields null. Tests use that to see that an image is gone.
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Handle)
  {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    Bs()->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded));
    return Loaded;
  }

  CapturedOutput Output_;
};

// Loading must not run any code, so the output is checked before StartImage as well as after it.
// An application that returns is unloaded by StartImage itself, which is why no UnloadImage
// follows and why the handle must already have lost its loaded-image protocol.
TEST_F(ImagesTest, ApplicationRunsAndIsUnloadedWhenItReturns)
{
  std::vector<UINT8> File = ReadImage("Hello.efi");
  ASSERT_FALSE(File.empty());
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(File, &Image), EFI_SUCCESS);
  EXPECT_TRUE(Output_.Text().empty()) << "nothing runs before StartImage";

  EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Output_.Text(), u"Hello from the board.\r\n");
  EXPECT_FALSE(B().Images().IsImage(Image));
  EXPECT_EQ(LoadedImageOf(Image), nullptr);
}

// Checks the loaded-image fields against the caller's view, then walks the PE headers in the
// image's memory as far as its debug entry. The image is never started, so it has to be unloaded
// by hand at the end.
TEST_F(ImagesTest, LoadedImageDescribesTheImage)
{
  std::vector<UINT8> File = ReadImage("Hello.efi");
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(File, &Image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImageOf(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->ParentHandle, B().Images().BoardImage());
  EXPECT_EQ(Loaded->SystemTable, St());
  EXPECT_EQ(Loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(Loaded->ImageDataType, EfiLoaderData);
  // The image lies in memory at its section addresses: headers first.
  ASSERT_NE(Loaded->ImageBase, nullptr);
  const UINT8 *Base = static_cast<const UINT8 *>(Loaded->ImageBase);
  EXPECT_EQ(Base[0], 'M');
  EXPECT_EQ(Base[1], 'Z');
  PeCoff::OptionalHeader64 Optional;
  // The optional header is expected right after the DOS header, the 4-byte PE signature and the
  // file header. It is copied out rather than cast, so the read does not depend on alignment.
  std::memcpy(&Optional, Base + sizeof(PeCoff::DosHeader) + 4 + sizeof(PeCoff::FileHeader), sizeof(Optional));
  // At least, not equal: the memory runs to the end of its last page, so ImageSize may be larger
  // than SizeOfImage.
  EXPECT_GE(Loaded->ImageSize, Optional.SizeOfImage);
  const auto &Debug = Optional.Directories[PeCoff::DebugDirectoryIndex];
  PeCoff::DebugDirectoryEntry Entry;
  // Offsets from here on are virtual addresses, not file offsets, because the sections have
  // already been laid out in memory.
  std::memcpy(&Entry, Base + Debug.VirtualAddress, sizeof(Entry));
  EXPECT_EQ(Entry.Type, PeCoff::CodeViewType);
  // The path is a zero-terminated string that follows the fixed RSDS header directly.
  const char *PdbPath = reinterpret_cast<const char *>(Base + Entry.AddressOfRawData + sizeof(PeCoff::RsdsHeader));
  EXPECT_TRUE(std::string(PdbPath).ends_with("Hello.so")) << PdbPath;

  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS) << "an image never started unloads";
  EXPECT_FALSE(B().Images().IsImage(Image));
}

// Builds the expected memory from the file by hand and compares two loads with it. Then it changes
// bytes in the first load and checks that the second neither sees them nor fails to run.
TEST_F(ImagesTest, EachLoadLaysOutEverySectionInMemoryOfItsOwn)
{
  std::vector<UINT8> File = ReadImage("Hello.efi");
  PeCoff::PeLayout Layout;
  ASSERT_EQ(PeCoff::ParsePe(File, Layout), EFI_SUCCESS);
  ASSERT_NE(Layout.Payload, nullptr);
  // What the image's memory must hold: headers and sections at their addresses, zeros
  // elsewhere.
  std::vector<UINT8> Expected(Layout.SizeOfImage, 0);
  std::copy_n(File.begin(), Layout.SizeOfHeaders, Expected.begin());
  for (const PeCoff::SectionHeader &Section : Layout.Sections) {
    // The smaller of the two sizes is copied. File data beyond VirtualSize is padding and must not
    // be laid out, while a VirtualSize beyond the file data leaves the zeros already in Expected.
    std::copy_n(File.begin() + Section.PointerToRawData, std::min(Section.SizeOfRawData, Section.VirtualSize),
                Expected.begin() + Section.VirtualAddress);
  }
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(Load(File, &First), EFI_SUCCESS);
  ASSERT_EQ(Load(File, &Second), EFI_SUCCESS);
  for (const EFI_HANDLE Image : {First, Second}) {
    const auto *Bytes = static_cast<const UINT8 *>(LoadedImageOf(Image)->ImageBase);
    EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Bytes));
    // Past the image's size, to its last page, nothing.
    EXPECT_TRUE(std::all_of(Bytes + Expected.size(), Bytes + LoadedImageOf(Image)->ImageSize,
                            [](UINT8 Byte) { return Byte == 0; }));
  }
  // Each load's memory is writable and its own, the payload's bytes and those after them too.
  auto *FirstBytes = static_cast<UINT8 *>(LoadedImageOf(First)->ImageBase);
  // The pointer is taken before the writes below, and before the second image is started, since
  // starting it also unloads it.
  const auto *SecondBytes = static_cast<const UINT8 *>(LoadedImageOf(Second)->ImageBase);
  const UINT64 PayloadStart = Layout.Payload->VirtualAddress;
  // PayloadEnd is the first address after the payload's file bytes, worked out with the same
  // minimum as the copy above.
  const UINT64 PayloadEnd = PayloadStart + std::min(Layout.Payload->VirtualSize, Layout.Payload->SizeOfRawData);
  // The bytes touched are the first of the headers, the payload's first, one 100 bytes in, its
  // last, and the one just after it. That last one may lie outside the image's memory, hence the
  // size check.
  for (const UINT64 Offset : {UINT64(0), PayloadStart, PayloadStart + 100, PayloadEnd - 1, PayloadEnd}) {
    if (Offset < LoadedImageOf(First)->ImageSize) {
      // XOR with a nonzero value changes the byte whatever it held, so memory shared with the
      // second load could not go unnoticed.
      FirstBytes[Offset] ^= 0xA5;
    }
  }
  EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), SecondBytes));
  // Shows that the write really took hold in the first load; without it, the comparison of the
  // second load would prove little.
  EXPECT_EQ(FirstBytes[PayloadEnd - 1], UINT8(Expected[PayloadEnd - 1] ^ 0xA5));
  // The second load runs after the first was altered and unloads itself on return. The first was
  // never started, so it is unloaded explicitly below.
  EXPECT_EQ(Bs()->StartImage(Second, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Output_.Text(), u"Hello from the board.\r\n");
  EXPECT_EQ(Bs()->UnloadImage(First), EFI_SUCCESS);
}

// Both copies are loaded before either one starts, so they are in memory together. Were the second
// loaded after the first had returned, shared globals could pass as fresh ones.
TEST_F(ImagesTest, EveryLoadHasItsOwnGlobals)
{
  std::vector<UINT8> File = ReadImage("Globals.efi");
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(Load(File, &First), EFI_SUCCESS);
  ASSERT_EQ(Load(File, &Second), EFI_SUCCESS);
  EXPECT_EQ(Bs()->StartImage(First, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs()->StartImage(Second, nullptr, nullptr), EFI_SUCCESS) << "the second load shares the first's globals";
}

// One file plays both parts: Role tells the running image whether it is parent or child, and the
// parent gets the same file bytes to load as its child. The child's status and exit data must come
// back to the parent, which must then go on running and return normally.
TEST_F(ImagesTest, ExitFromANestedImageReturnsToItsParent)
{
  std::vector<UINT8> File = ReadImage("Nested.efi");
  EFI_HANDLE Parent = nullptr;
  ASSERT_EQ(Load(File, &Parent), EFI_SUCCESS);

  NESTED_REQUEST Request{};
  Request.Role = NestedRoleParent;
  Request.ChildImage = File.data();
  Request.ChildImageSize = File.size();
  // A status other than success, so that finding it in ChildResult shows it was carried through
  // the child's exit and is not just a default.
  Request.ChildStatus = EFI_ABORTED;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImageOf(Parent);
  ASSERT_NE(Loaded, nullptr);
  // The options have to be set between loading and starting. They point at Request, and Request
  // points at File, so both must stay alive until StartImage returns.
  Loaded->LoadOptions = &Request;
  Loaded->LoadOptionsSize = sizeof(Request);

  // Leaving a nested image skips its remaining code, so the task priority level is compared with
  // the one before the start, to show that it was put back.
  const EFI_TPL Before = B().Events().CurrentTpl();
  EXPECT_EQ(Bs()->StartImage(Parent, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Request.ChildResult, EFI_ABORTED);
  EXPECT_TRUE(Request.ParentContinued);
  // The size is in bytes and includes the terminator: 15 characters and a zero make 16 units of 2
  // bytes, 32 in all.
  EXPECT_EQ(Request.ExitDataSize, sizeof(u"child exit data"));
  EXPECT_EQ(std::u16string(Request.ExitData), u"child exit data");
  // With both images gone, the board image must be current again, or later allocations would be
  // charged to the wrong owner.
  EXPECT_EQ(B().Images().CurrentImage(), B().Images().BoardImage());
  EXPECT_EQ(B().Events().CurrentTpl(), Before);
}

// Exit data goes to whoever started the image: it is theirs to free, not a leak of the
// image that exited, and it is freed when they do not take it.
TEST_F(ImagesTest, ExitDataBelongsToTheStarterOrIsFreed)
{
  std::vector<UINT8> File = ReadImage("Nested.efi");
  // The number of blocks the board image owns before any child runs; both rounds are measured
  // against it.
  const size_t BoardBlocks = B().Memory().RecordsOf(B().Images().BoardImage()).size();
  for (const bool Taken : {true, false}) {
    SCOPED_TRACE(Taken ? "exit data taken" : "exit data not asked for");
    EFI_HANDLE Child = nullptr;
    ASSERT_EQ(Load(File, &Child), EFI_SUCCESS);
    NESTED_REQUEST Request{};
    // The board starts the image directly in the child role, so the board is the starter that exit
    // data belongs to.
    Request.Role = NestedRoleChild;
    Request.ChildStatus = EFI_ABORTED;
    LoadedImageOf(Child)->LoadOptions = &Request;
    LoadedImageOf(Child)->LoadOptionsSize = sizeof(Request);

    UINTN Size = 0;
    CHAR16 *Data = nullptr;
    // Leaks are reported on stderr, so it is captured around the start alone.
    testing::internal::CaptureStderr();
    const EFI_STATUS Status = Bs()->StartImage(Child, Taken ? &Size : nullptr, Taken ? &Data : nullptr);
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Status, EFI_ABORTED);
    EXPECT_EQ(Err.find("still holds"), std::string::npos) << Err;
    EXPECT_TRUE(B().Memory().RecordsOf(Child).empty());
    const auto Held = B().Memory().RecordsOf(B().Images().BoardImage());
    if (!Taken) {
      // The starter passed no pointers, so nothing could free the data later. The count being back
      // at its old value shows it was freed on the starter's behalf.
      EXPECT_EQ(Held.size(), BoardBlocks);
      continue;
    }
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(std::u16string(Data), u"child exit data");
    // Exactly one more block than before, and the next check makes sure that this block is the
    // exit data itself.
    EXPECT_EQ(Held.size(), BoardBlocks + 1);
    EXPECT_TRUE(std::any_of(Held.begin(), Held.end(),
                            [Data](const Memory::Record &R) { return R.Address == reinterpret_cast<UINT64>(Data); }));
    // Freed by the starter, which also brings the count back to BoardBlocks for the second round.
    EXPECT_EQ(Bs()->FreePool(Data), EFI_SUCCESS);
  }
}

// A parent image that frees its child's exit data leaves nothing reported.
TEST_F(ImagesTest, ExitDataANestedParentFreesIsNoLeakOfTheChild)
{
  std::vector<UINT8> File = ReadImage("Nested.efi");
  EFI_HANDLE Parent = nullptr;
  ASSERT_EQ(Load(File, &Parent), EFI_SUCCESS);
  NESTED_REQUEST Request{};
  Request.Role = NestedRoleParent;
  Request.ChildImage = File.data();
  Request.ChildImageSize = File.size();
  Request.ChildStatus = EFI_ABORTED;
  LoadedImageOf(Parent)->LoadOptions = &Request;
  LoadedImageOf(Parent)->LoadOptionsSize = sizeof(Request);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Bs()->StartImage(Parent, nullptr, nullptr), EFI_SUCCESS);
  const std::string Err = testing::internal::GetCapturedStderr();
  // Shows that the child did send exit data, so a silent stderr means the data was freed and not
  // that there was none.
  EXPECT_EQ(Request.ExitDataSize, sizeof(u"child exit data"));
  EXPECT_EQ(Err.find("still holds"), std::string::npos) << Err;
}

// Unlike an application, a driver whose entry point succeeds stays loaded. The marker protocol it
// installs serves as a witness: it can be found while the driver is resident and is gone after the
// unload.
TEST_F(ImagesTest, DriverStaysResidentUntilUnloaded)
{
  std::vector<UINT8> File = ReadImage("TestDriver.efi");
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(Load(File, &Driver), EFI_SUCCESS);
  // Drivers get boot-services memory types, where the application in the test above gets loader
  // types.
  EXPECT_EQ(LoadedImageOf(Driver)->ImageCodeType, EfiBootServicesCode);
  ASSERT_EQ(Bs()->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(B().Images().IsImage(Driver));
  // A resident image still has a valid handle, but it cannot be started again.
  EXPECT_EQ(Bs()->StartImage(Driver, nullptr, nullptr), EFI_INVALID_PARAMETER) << "started twice";

  VOID *Marker = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&gTestDriverMarkerProtocolGuid, nullptr, &Marker), EFI_SUCCESS);
  EXPECT_EQ(static_cast<TEST_DRIVER_MARKER_PROTOCOL *>(Marker)->Signature, TEST_DRIVER_MARKER_SIGNATURE);

  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(&gTestDriverMarkerProtocolGuid, nullptr, &Marker), EFI_NOT_FOUND)
      << "the unload routine ran";
  EXPECT_FALSE(B().Images().IsImage(Driver));
  // The handle went away with the image, so a second unload is refused as a bad handle.
  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_INVALID_PARAMETER);
}

// A load-file device whose file is the size it reports, and counts the reads it is asked for.
struct SizedLoadFile {
  EFI_LOAD_FILE_PROTOCOL Protocol{};
  UINTN FileSize = 0;
  // Counts calls whose buffer was large enough for the file; size queries are not counted.
  unsigned Reads = 0;
};
// ReportSize reaches its device through this pointer, so it must be set before the board calls
// LoadFile. The test clears it before its local device goes away.
SizedLoadFile *gLoadFile = nullptr;

// Follows the usual two-step protocol: a null or too small buffer gets the size and
// EFI_BUFFER_TOO_SMALL. A call with enough room is a real read, which is counted and then fails,
// so no image can come out of it.
EFI_STATUS EFIAPI ReportSize(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, UINTN *BufferSize,
                             VOID *Buffer)
{
  if (Buffer == nullptr || *BufferSize < gLoadFile->FileSize) {
    *BufferSize = gLoadFile->FileSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  gLoadFile->Reads++;
  return EFI_DEVICE_ERROR;
}

// The size a device reports must be checked against the board's memory before anything is read.
// The refusal has to come from the size query alone, leaving the read counter at zero.
TEST_F(ImagesTest, LoadFileLargerThanTheBoardMemoryIsRefusedUnread)
{
  SizedLoadFile Device;
  Device.Protocol.LoadFile = ReportSize;
  // 2 shifted left by 40 is 2 TiB, while the board's page heap lies wholly below 4 GiB.
  Device.FileSize = UINTN(2) << 40;
  gLoadFile = &Device;
  // A hardware node with the 16-bit length 20, low byte first: 4 bytes of header, then 16 filler
  // bytes added by the resize. The 4-byte end node after it closes the path.
  std::vector<UINT8> DevicePath = {HARDWARE_DEVICE_PATH, 4, 20, 0};
  DevicePath.resize(20, 0x5A);
  DevicePath.insert(DevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  EFI_HANDLE Handle = nullptr;
  // Both protocols go on one handle, so that the load can get from the device path to the LoadFile
  // protocol beside it.
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, DevicePath.data(),
                                                    &gEfiLoadFileProtocolGuid, &Device.Protocol, nullptr),
            EFI_SUCCESS);
  EFI_HANDLE Image = nullptr;
  // With no source buffer, the image can only come from the device that the path names.
  EXPECT_EQ(Bs()->LoadImage(TRUE, B().Images().BoardImage(),
                            reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.data()), nullptr, 0, &Image),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Image, nullptr);
  EXPECT_EQ(Device.Reads, 0u);
  // Device and DevicePath are locals, so they are taken off the board before they go out of scope;
  // otherwise the database would keep pointers to dead stack memory.
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathProtocolGuid, DevicePath.data(),
                                                      &gEfiLoadFileProtocolGuid, &Device.Protocol, nullptr),
            EFI_SUCCESS);
  gLoadFile = nullptr;
}

// A stack address stands for a handle the board never gave out, and it is tried as parent, as
// image to start, to unload and to exit. The load with neither a buffer nor a path is different:
// its parent is good but there is nothing to load, so it ends in EFI_NOT_FOUND.
TEST_F(ImagesTest, CallsWithBadHandlesAreRefused)
{
  std::vector<UINT8> File = ReadImage("Hello.efi");
  EFI_HANDLE Image = nullptr;
  int NotAHandle = 0;
  EXPECT_EQ(Bs()->LoadImage(FALSE, &NotAHandle, nullptr, File.data(), File.size(), &Image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, nullptr, 0, &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->StartImage(&NotAHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->UnloadImage(&NotAHandle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->Exit(&NotAHandle, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
}

// One way to spoil a good image file. Damage changes the bytes in place and Expected is the status
// LoadImage must then give.
struct RefusedCase {
  const char *Name;
  std::function<void(std::vector<UINT8> &)> Damage;
  EFI_STATUS Expected;
};

// Test listings name a case by its name.
void PrintTo(const RefusedCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// Reads the offset of the PE signature from the DOS header. The file must still hold a whole DOS
// header, so a case that cuts the file has to call this before cutting.
size_t PeOffset(const std::vector<UINT8> &File)
{
  PeCoff::DosHeader Dos;
  std::memcpy(&Dos, File.data(), sizeof(Dos));
  return Dos.NewHeaderOffset;
}

// The 4 is the size of the PE signature that stands before the file header.
size_t OptionalOffset(const std::vector<UINT8> &File)
{
  return PeOffset(File) + 4 + sizeof(PeCoff::FileHeader);
}

// Section headers follow the optional header, taken here at the full size of the 64-bit structure.
// Index counts from 0.
size_t SectionOffset(const std::vector<UINT8> &File, unsigned Index)
{
  return OptionalOffset(File) + sizeof(PeCoff::OptionalHeader64) + Index * sizeof(PeCoff::SectionHeader);
}

// Callers name T so that the number of bytes written is that of the field and not that of the
// literal: Poke<UINT16> changes exactly two. The offset is not checked, so it must lie inside the
// file.
template <typename T> void Poke(std::vector<UINT8> &File, size_t Offset, T Value)
{
  std::memcpy(File.data() + Offset, &Value, sizeof(T));
}

// Malformed files give EFI_LOAD_ERROR, well-formed files for another machine, format or subsystem
// give EFI_UNSUPPORTED, and sizes the board cannot provide give EFI_OUT_OF_RESOURCES. In the
// wrapping case, 0xFFFFF001 rounded up to a 4 KiB page is 0x100000000, which is 0 in 32 bits; a
// check made after such rounding would let it pass. The cut to 0x30 bytes leaves 48 of the DOS
// header's 64.
const RefusedCase kRefused[] = {
    {"Empty", [](auto &F) { F.clear(); }, EFI_LOAD_ERROR},
    {"TruncatedInDosHeader", [](auto &F) { F.resize(0x30); }, EFI_LOAD_ERROR},
    {"TruncatedInSections", [](auto &F) { F.resize(SectionOffset(F, 1)); }, EFI_LOAD_ERROR},
    {"TruncatedInPayload", [](auto &F) { F.resize(F.size() - 0x400); }, EFI_LOAD_ERROR},
    {"NoDosSignature", [](auto &F) { F[0] = 'X'; }, EFI_LOAD_ERROR},
    {"HeaderOffsetOutside", [](auto &F) { Poke<UINT32>(F, 0x3C, 0xFFFFFFF0u); }, EFI_LOAD_ERROR},
    {"NoPeSignature", [](auto &F) { F[PeOffset(F)] = 'Q'; }, EFI_LOAD_ERROR},
    {"ArmMachine", [](auto &F) { Poke<UINT16>(F, PeOffset(F) + 4, 0xAA64); }, EFI_UNSUPPORTED},
    {"Pe32Magic", [](auto &F) { Poke<UINT16>(F, OptionalOffset(F), 0x010B); }, EFI_UNSUPPORTED},
    {"NotAUefiSubsystem",
     [](auto &F) { Poke<UINT16>(F, OptionalOffset(F) + offsetof(PeCoff::OptionalHeader64, Subsystem), 3); },
     EFI_UNSUPPORTED},
    // Without its payload the image is a plain one, whose entry must lie in code.
    {"NoPayloadSectionAndEntryOutsideCode",
     [](auto &F) {
       // Changing one letter of the third section's name hides the payload.
       F[SectionOffset(F, 2) + 1] = 'X';
       // The first section loses its code flag, so the entry point no longer lies in code. Both
       // changes are needed: the first makes the image a plain one, the second makes that plain
       // image wrong.
       Poke<UINT32>(F, SectionOffset(F, 0) + offsetof(PeCoff::SectionHeader, Characteristics), PeCoff::SectionReadData);
     },
     EFI_LOAD_ERROR},
    {"PayloadNotAnObject",
     [](auto &F) {
       // The section header is copied out to find where the payload starts in the file. One byte
       // of the payload's own contents is then changed and the PE headers stay valid, so the
       // refusal must come from looking at the payload itself.
       PeCoff::SectionHeader Payload;
       std::memcpy(&Payload, F.data() + SectionOffset(F, 2), sizeof(Payload));
       F[Payload.PointerToRawData + 1] = 'X';
     },
     EFI_LOAD_ERROR},
    {"SectionBeyondImage",
     [](auto &F) {
       // The new address is page-aligned, so it is its position that is wrong and not its
       // alignment.
       Poke<UINT32>(F, SectionOffset(F, 2) + offsetof(PeCoff::SectionHeader, VirtualAddress), 0x7FFFF000);
     },
     EFI_LOAD_ERROR},
    {"SizeOfImageWrapsWhenAligned",
     [](auto &F) { Poke<UINT32>(F, OptionalOffset(F) + offsetof(PeCoff::OptionalHeader64, SizeOfImage), 0xFFFFF001u); },
     EFI_OUT_OF_RESOURCES},
    {"SizeOfImageBeyondBoardMemory",
     [](auto &F) { Poke<UINT32>(F, OptionalOffset(F) + offsetof(PeCoff::OptionalHeader64, SizeOfImage), 0x10001000u); },
     EFI_OUT_OF_RESOURCES},
};

// Adds the table parameter to the image fixture, so the damaged files go through the same Load and
// the same captured console.
class RefusedImageTest : public ImagesTest, public ::testing::WithParamInterface<RefusedCase> {};

// Besides the status, a refused load must leave no trace: no image handle, no extra handle in the
// database and no output.
TEST_P(RefusedImageTest, IsRefusedAndNothingRuns)
{
  std::vector<UINT8> File = ReadImage("Hello.efi");
  // Makes sure the file was found and is large enough for the edits; cutting 0x400 bytes from a
  // smaller size could wrap around.
  ASSERT_GT(File.size(), 0x1000u);
  GetParam().Damage(File);
  // Counted before the load, so a handle left over from a half-finished load would show as a
  // difference.
  const UINTN HandlesBefore = HandleCount();
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Load(File, &Image), GetParam().Expected);
  EXPECT_EQ(Image, nullptr);
  EXPECT_EQ(HandleCount(), HandlesBefore);
  EXPECT_TRUE(Output_.Text().empty());
}

// The case name becomes part of the test's name, so names in the table must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Damaged, RefusedImageTest, ::testing::ValuesIn(kRefused),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The least a built-in driver needs in order to exist. It supports no handle, so the test uses it
// just for the image handle that comes with it.
class IdleBuiltinDriver : public BuiltinDriver {
public:
  explicit IdleBuiltinDriver(Board &B) : BuiltinDriver(B, u"Idle Driver", 0x10) {}
  EFI_STATUS Supported(EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) override { return EFI_UNSUPPORTED; }
  EFI_STATUS Start(EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) override { return EFI_UNSUPPORTED; }
  EFI_STATUS Stop(EFI_HANDLE, UINTN, EFI_HANDLE *) override { return EFI_SUCCESS; }
};

// A built-in driver has a loaded-image protocol like any other image, yet cannot be unloaded. The
// second lookup checks that the refused unload did not remove the protocol on its way.
TEST_F(ImagesTest, BuiltInDriverIsAnImageThatDoesNotUnload)
{
  IdleBuiltinDriver Driver(B());
  VOID *Loaded = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Driver.ImageHandle(), &gEfiLoadedImageProtocolGuid, &Loaded), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Driver.ImageHandle()), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs()->HandleProtocol(Driver.ImageHandle(), &gEfiLoadedImageProtocolGuid, &Loaded), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test
