// The configuration database driver over databases the database maker lays out: the
// driver's own in the raw section of its file on a volume, the earlier phase's in HOBs.
// Token numbering and enumeration, token spaces, the size table, SKU delta records,
// values of every kind read and written, set-callbacks, variable-backed values and
// their locks, token information and names.
#define FIRMWARE_TEST_MODULE_NAME "Knobstore"
#include "FirmwareTest.h"
#include "FirmwareVolumeDevice.h"
#include "PcdTokenSource.h"
#include "Service.h"
#include "VariableWriteLock.h"
#include "Variables.h"

#include <Guid/HobList.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiHob.h>
#include <Protocol/LoadedImage.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// As the driver's image: information-level messages are printed.
extern const UINT32 DebugPrintLevel = 0x8000004F;

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// The GUID constants repeat the values spelled out in kGuids. Change both together, or lookups by
// space will miss the tokens that the maker laid out.
constexpr EFI_GUID kSpaceA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kSpaceB = {0x11111112, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kVarGuid = {0xA0A1A2A3, 0xB0B1, 0xC0C1, {0xD0, 0xD1, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5}};
constexpr char kGuids[] = "guid A 11111111-2222-3333-4455-66778899AABB\n"
                          "guid M A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n"
                          "guid B 11111112-2222-3333-4455-66778899AABB\n"
                          "guid Var A0A1A2A3-B0B1-C0C1-D0D1-E0E1E2E3E4E5\n";

// P = 5 with PN = 3, D = 2: numbers 1-3 and 6-7 have no space.
constexpr char kFiveAndTwo[] = R"(database pei
token A.P1 UINT8 1
token A.P2 UINT8 2
token A.P3 UINT8 3
token A.PX1 UINT8 4 ex 1
token A.PX2 UINT8 5 ex 2
database dxe
token A.D1 UINT8 6
token A.D2 UINT8 7
)";

// P = 5 with PN = 3, D = 5 with DN = 2; A.1 is in both ex-maps, B's tokens are in both
// databases.
constexpr char kFiveAndFive[] = R"(database pei
skus 0 3
token A.P1 UINT8 0x11 sku 3 0x13
token A.P2 VOID* {1,2} max 6
token A.P3 UINT32 0x33333333
token A.PX1 UINT16 0x4444 ex 1
token B.PX2 VOID* "pp" max 4 ex 7
database dxe
skus 0 3 9
token A.D1 UINT32 0xD1D1D1D1 sku 3 0x03030303
token A.D2 VOID* {9} max 8
token A.DX1 UINT16 0x5555 ex 1
token A.DX2 UINT8 0x66 ex 2
token B.DX3 UINT8 0x77 ex 8
)";

// Every kind of value in the driver's own database, without an earlier phase.
constexpr char kEveryKind[] = R"(database dxe
token A.Byte UINT8 0x5A
token A.Next UINT8 0xC3
token A.Flag BOOLEAN TRUE
token A.Text VOID* "abc" max 8 string
token A.Vpd32 UINT32 0x01020304 vpd 4
token A.VpdBuf VOID* {7,8,9} vpd 8
token A.Word UINT32 0x11223344 variable L"Setup" Var 4
token A.Half UINT16 0x0BAD variable L"Setup" Var 0
token A.Locked UINT8 0x77 variable L"Guarded" Var 0 attributes 3 lock
token A.Zero UINT64 0
token M.Ex16 UINT16 0x0102 ex 0x30004
token M.VpdBase UINT64 1 ex 0x30006
)";

// The HOB list the driver finds: one buffer at one address for every test, as the HOB
// library keeps the address it first found.
std::array<UINT8, 200000> gHobList;

// Appends one GUID HOB at At and moves At to the place for the next. The caller writes the end
// mark, and nothing here checks Data against the space left in gHobList.
void PutHob(size_t &At, const std::vector<UINT8> &Data)
{
  EFI_HOB_GUID_TYPE Header{};
  // HOBs are aligned to 8 bytes: 24 bytes of header and 100 of data make 124, rounded up to 128.
  // The reader therefore sees up to 7 bytes past the data and has to take the true length from the
  // database.
  const size_t Length = (sizeof(Header) + Data.size() + 7) & ~size_t(7);
  Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  // The length field has 16 bits, so header, data and padding together must stay below 65536
  // bytes.
  Header.Header.HobLength = UINT16(Length);
  Header.Name = gPcdDataBaseHobGuid;
  std::memcpy(gHobList.data() + At, &Header, sizeof(Header));
  std::memcpy(gHobList.data() + At + sizeof(Header), Data.data(), Data.size());
  At += Length;
}

// Copies by the string's length, so zero bytes inside the text are kept.
std::vector<UINT8> ImageBytes(const std::string &Text)
{
  return std::vector<UINT8>(Text.begin(), Text.end());
}

// A test calls Make to lay the databases out, may then alter the images, records or CutBytes_, and
// calls Start to publish them and run the driver entry. The protocol pointers are null until Start
// has run.
class KnobstoreTest : public FirmwareTest {
protected:
  KnobstoreTest()
  {
    // gRT must be set before the variable helpers below or the driver's own variable access can
    // run.
    RuntimeServicesTableSetup(gImageHandle, St());
    // Held in an optional so that a test can remove it and install a lock protocol of its own
    // before Start.
    WriteLock_.emplace(B());
  }
  ~KnobstoreTest() override
  {
    // A device handle is present from Start until UninstallDriver clears it, so the protocol is
    // not removed twice. This body runs before the members are destroyed, which takes the
    // interface away while Loaded_ still exists.
    if (Loaded_.DeviceHandle != nullptr) {
      gBS->UninstallProtocolInterface(gImageHandle, &gEfiLoadedImageProtocolGuid, &Loaded_);
    }
  }

  // Takes the driver's protocols and the image's volume away, so that Start runs again.
  void UninstallDriver()
  {
    EFI_HANDLE Handle = nullptr;
    // Room for a single handle: if a second driver instance were installed, LocateHandle would
    // return EFI_BUFFER_TOO_SMALL and the assertion would fail.
    UINTN Size = sizeof(Handle);
    ASSERT_EQ(gBS->LocateHandle(ByProtocol, &gPcdTokenProtocolGuid, nullptr, &Size, &Handle), EFI_SUCCESS);
    VOID *Pcd = nullptr, *PiPcd = nullptr, *Info = nullptr, *PiInfo = nullptr;
    // Uninstalling needs the very interface pointers that were installed, so they are fetched from
    // the handle first.
    gBS->HandleProtocol(Handle, &gPcdTokenProtocolGuid, &Pcd);
    gBS->HandleProtocol(Handle, &gEfiPcdProtocolGuid, &PiPcd);
    gBS->HandleProtocol(Handle, &gGetPcdInfoProtocolGuid, &Info);
    gBS->HandleProtocol(Handle, &gEfiGetPcdInfoProtocolGuid, &PiInfo);
    ASSERT_EQ(gBS->UninstallMultipleProtocolInterfaces(Handle, &gPcdTokenProtocolGuid, Pcd, &gEfiPcdProtocolGuid, PiPcd,
                                                       &gGetPcdInfoProtocolGuid, Info, &gEfiGetPcdInfoProtocolGuid,
                                                       PiInfo, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->UninstallProtocolInterface(gImageHandle, &gEfiLoadedImageProtocolGuid, &Loaded_), EFI_SUCCESS);
    // Tells the destructor that the loaded image protocol is already gone.
    Loaded_.DeviceHandle = nullptr;
    Volume_.reset();
  }

  // Lays out Source's databases. The carriers can be changed before Start.
  void Make(const std::string &Source, bool WithPei = true)
  {
    Tools::PcdTokenSource Parsed;
    std::string Error;
    // The GUID names come first because the token lines refer to spaces and variables by them.
    ASSERT_TRUE(Tools::ParsePcdTokenSource(kGuids + Source, Parsed, Error)) << Error;
    auto Pei = Tools::BuildPcdDatabase(Parsed.Guids, Parsed.Pei, 1, Vpd_, Error);
    ASSERT_TRUE(Pei) << Error;
    // The DXE numbers go on from the PEI ones: five PEI tokens make the first DXE token 6. Without
    // a PEI database they start at 1, even when Source describes one.
    const UINT32 First = WithPei ? UINT32(Parsed.Pei.Tokens.size()) + 1 : 1;
    auto Dxe = Tools::BuildPcdDatabase(Parsed.Guids, Parsed.Dxe, First, Vpd_, Error);
    ASSERT_TRUE(Dxe) << Error;
    // A source with no PEI part, or a caller that asks for none, makes Start publish a HOB list
    // with nothing but its end mark.
    HasPei_ = Parsed.HasPei && WithPei;
    Pei_ = *Pei;
    Dxe_ = *Dxe;
  }

  // Publishes the databases (the PEI one for PeiSku) and runs the driver entry.
  void Start(UINT64 PeiSku = 0)
  {
    size_t At = 0;
    if (HasPei_) {
      std::string Error;
      // Gives the database as the earlier phase would leave it, with PeiSku's deltas already
      // applied.
      const auto Database = Tools::PcdDatabaseForSku(Tools::PcdCarrier(Pei_), PeiSku, Error);
      ASSERT_TRUE(Database) << Error;
      // Both HOBs carry the same GUID, so the name does not tell them apart; keep the database
      // first and the carrier with the delta records second.
      PutHob(At, *Database);
      PutHob(At, Tools::PcdCarrier(Pei_));
    }
    // The buffer is reused by every Start, so the end mark also cuts off HOBs that an earlier,
    // longer list left behind it.
    const EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
    std::memcpy(gHobList.data() + At, &End, sizeof(End));
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, gHobList.data()), EFI_SUCCESS);

    // The user interface text is the UTF-16 string "K" with its terminator, 4 bytes. The explicit
    // length is needed because a string built from the bare literal would stop at the first zero
    // byte.
    const std::vector<FvFile> Files = {{gPcdDxeDriverFileGuid,
                                        EFI_FV_FILETYPE_DRIVER,
                                        {{EFI_SECTION_PE32, ImageBytes("PE32")},
                                         {EFI_SECTION_USER_INTERFACE, ImageBytes(std::string("K\0\0\0", 4))},
                                         {EFI_SECTION_RAW, DxeCarrier()}}}};
    const EFI_GUID VolumeName = {0x5E1A3C99, 0x2B47, 0x4D18, {0x9A, 0x6C, 0x31, 0x0F, 0x7E, 0x84, 0xC2, 0x55}};
    Volume_.emplace(B(), BuildFirmwareVolume(VolumeName, Files));
    ASSERT_EQ(Volume_->Status(), EFI_SUCCESS);
    // The image's device handle is the volume that holds the driver's file, and has to be set
    // before the entry runs, since the entry reads its database from there.
    Loaded_.DeviceHandle = Volume_->Handle();
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&gImageHandle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded_),
        EFI_SUCCESS);
    // The entry succeeds even when the database is refused; such a driver still publishes its
    // protocols but serves no tokens.
    ASSERT_EQ(PcdDriverInit(gImageHandle, St()), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&gPcdTokenProtocolGuid, nullptr, (VOID **)&Pcd_), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, (VOID **)&PiPcd_), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&gGetPcdInfoProtocolGuid, nullptr, (VOID **)&Info_), EFI_SUCCESS);
  }

  std::vector<UINT8> DxeCarrier() const
  {
    std::vector<UINT8> Carrier = Tools::PcdCarrier(Dxe_);
    // Shortening the carrier after it is built leaves the last record claiming more bytes than are
    // present.
    Carrier.resize(Carrier.size() - CutBytes_);
    return Carrier;
  }

  // The variable's bytes; nullopt when absent. Attributes in *Attributes.
  std::optional<std::vector<UINT8>> Variable(const CHAR16 *Name, UINT32 *Attributes = nullptr)
  {
    // A variable longer than 256 bytes makes GetVariable fail and is reported as absent, so test
    // variables have to stay within that size.
    std::vector<UINT8> Data(256);
    UINTN Size = Data.size();
    UINT32 Attr = 0;
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&kVarGuid, &Attr, &Size, Data.data()))) {
      return std::nullopt;
    }
    if (Attributes != nullptr) {
      *Attributes = Attr;
    }
    Data.resize(Size);
    return Data;
  }

  void SetVariable(const CHAR16 *Name, const std::vector<UINT8> &Data)
  {
    // Attributes 7 are non-volatile, boot service and runtime access, the same as the driver gives
    // Setup. A later write by the driver thus meets matching attributes, which UEFI requires for
    // an existing variable.
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)&kVarGuid, 7, Data.size(), (VOID *)Data.data()),
              EFI_SUCCESS);
  }

  // The value of kEveryKind's VPD base token (the last one) in the DXE image.
  void SetVpdBase(UINT64 Address)
  {
    auto &Image = Dxe_.Image;
    // Byte 40 of the header is TokensOffset. The VPD base is the twelfth token of kEveryKind, so
    // its word lies 4 * 11 bytes into the table, and the mask leaves the offset of its value. A
    // token added before it in the source changes the 11.
    const UINT64 Slot = Tools::PcdField(Image, Tools::PcdField(Image, 40, 4) + 4 * 11, 4) & 0x20EFFFFF;
    // The value must lie in the stored image and not in the zero storage behind it, which has no
    // bytes here to patch.
    ASSERT_LT(Slot + 8, Image.size());
    for (int Index = 0; Index < 8; Index++) {
      // Written lowest byte first, as the driver reads a UINT64.
      Image[Slot + Index] = UINT8(Address >> (8 * Index));
    }
  }

  std::vector<UINTN> EnumerateWithoutGuid()
  {
    std::vector<UINTN> Seen;
    UINTN Token = 0;
    // The limit stops an enumeration that runs in circles from hanging the test.
    while (Seen.size() < 20) {
      const EFI_STATUS Status = Pcd_->GetNextToken(nullptr, &Token);
      // Recorded before the status is checked, so the list also shows what the final, failing call
      // left in Token: 0 after a complete walk.
      Seen.push_back(Token);
      if (EFI_ERROR(Status)) {
        EXPECT_EQ(Status, EFI_NOT_FOUND);
        break;
      }
    }
    return Seen;
  }

  std::vector<UINT8> Vpd_;
  // Bytes that DxeCarrier drops from the end; set it between Make and Start.
  size_t CutBytes_ = 0;
  bool HasPei_ = false;
  Tools::PcdDatabaseImage Pei_;
  Tools::PcdDatabaseImage Dxe_;
  std::optional<FirmwareVolumeDevice> Volume_;
  std::optional<VariableWriteLock> WriteLock_;
  // Installed by address, so it must stay in place for as long as the protocol is on the image
  // handle.
  EFI_LOADED_IMAGE_PROTOCOL Loaded_{};
  PCD_TOKEN_PROTOCOL *Pcd_ = nullptr;
  EFI_PCD_PROTOCOL *PiPcd_ = nullptr;
  GET_PCD_INFO_PROTOCOL *Info_ = nullptr;
};

TEST_F(KnobstoreTest, TokensWithoutSpaceAreEnumeratedAcrossBothDatabases)
{
  Make(kFiveAndTwo);
  Start();
  // Tokens 4 and 5 are the extended PEI ones and are passed over; the closing 0 is the reset
  // number that comes with EFI_NOT_FOUND.
  EXPECT_EQ(EnumerateWithoutGuid(), (std::vector<UINTN>{1, 2, 3, 6, 7, 0}));
  // An extended token is no place to go on from; the number is left as it was.
  UINTN Token = 4;
  EXPECT_EQ(Pcd_->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 4u);
  Token = 8;
  EXPECT_EQ(Pcd_->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 8u);
  // Each token's value equals its number, so a read that takes the wrong database or is off by one
  // shows up at once.
  for (UINTN Number = 1; Number <= 7; Number++) {
    EXPECT_EQ(Pcd_->Get8(Number), Number);
  }
  EXPECT_EQ(Pcd_->Get8(0), 0);
  EXPECT_EQ(Pcd_->Get8(8), 0) << "past the last token";
}

TEST_F(KnobstoreTest, TokensOfASpaceComeFromThePeiExMapThenTheDxeOne)
{
  Make(kFiveAndFive);
  Start();
  std::vector<UINTN> InB;
  UINTN Token = 0;
  // Starting from 0 asks for the space's first number. What comes back are extended numbers of B,
  // 7 from the PEI map and 8 from the DXE one, and not the token numbers 5 and 10.
  while (!EFI_ERROR(Pcd_->GetNextToken(&kSpaceB, &Token)) && InB.size() < 10) {
    InB.push_back(Token);
  }
  EXPECT_EQ(InB, (std::vector<UINTN>{7, 8}));
  EXPECT_EQ(Token, 0u);
  // A.1 is in both maps: given once, from the earlier phase's, then the driver's A.2.
  std::vector<UINTN> InA;
  while (!EFI_ERROR(Pcd_->GetNextToken(&kSpaceA, &Token)) && InA.size() < 10) {
    InA.push_back(Token);
  }
  EXPECT_EQ(InA, (std::vector<UINTN>{1, 2}));
  EXPECT_EQ(Token, 0u);
  // No map gives B a number 3, so there is nothing to go on from, and the caller's number must
  // survive the failure.
  Token = 3;
  EXPECT_EQ(Pcd_->GetNextToken(&kSpaceB, &Token), EFI_NOT_FOUND) << "no such number in the space";
  EXPECT_EQ(Token, 3u);
  Token = 0;
  EXPECT_EQ(Pcd_->GetNextToken(&kVarGuid, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Pcd_->Get8Ex(&kSpaceB, 8), 0x77);
}

TEST_F(KnobstoreTest, WithoutAnEarlierPhaseEveryTokenIsTheDriversOwn)
{
  // With the PEI part left out, the same source gives DXE tokens 1 to 5, of which 1 and 2 have no
  // space.
  Make(kFiveAndFive, false);
  Start();
  // Tokens 1 to 5 are the DXE ones, numbered as if no PEI tokens came first.
  EXPECT_EQ(Pcd_->Get32(1), 0xD1D1D1D1u);
  EXPECT_EQ(Pcd_->GetSize(2), 1u);
  EXPECT_EQ(Pcd_->Get8(6), 0);
  EXPECT_EQ(EnumerateWithoutGuid(), (std::vector<UINTN>{1, 2, 0}));
  // The DXE ex-map still resolves its own entries.
  EXPECT_EQ(Pcd_->Get16Ex(&kSpaceA, 1), 0x5555);
  const EFI_GUID *Space = nullptr;
  EXPECT_EQ(Pcd_->GetNextTokenSpace(&Space), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(Space, &kSpaceA));
  EXPECT_EQ(Pcd_->GetNextTokenSpace(&Space), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(Space, &kSpaceB));
  EXPECT_EQ(Pcd_->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
  EXPECT_EQ(Space, nullptr);
}

TEST_F(KnobstoreTest, SpacesAreListedOnceAndAnExTokenInBothIsThePeiOne)
{
  Make(kFiveAndFive);
  Start();
  std::vector<EFI_GUID> Spaces;
  const EFI_GUID *Space = nullptr;
  while (Spaces.size() < 5 && !EFI_ERROR(PiPcd_->GetNextTokenSpace(&Space))) {
    Spaces.push_back(*Space);
  }
  ASSERT_EQ(Spaces.size(), 2u);
  EXPECT_TRUE(CompareGuid(&Spaces[0], &kSpaceA));
  EXPECT_TRUE(CompareGuid(&Spaces[1], &kSpaceB));
  EXPECT_EQ(Space, nullptr);
  const EFI_GUID Unknown = kVarGuid;
  // A space that is in neither database is no place to go on from, so the walk reports an error
  // instead of starting over.
  Space = &Unknown;
  EXPECT_EQ(PiPcd_->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
  EXPECT_EQ(PiPcd_->GetNextTokenSpace(nullptr), EFI_INVALID_PARAMETER);
  // A.1 is in both ex-maps: the PEI token answers.
  EXPECT_EQ(PiPcd_->Get16(&kSpaceA, 1), 0x4444);
  // A.1 is the fourth PEI token. A.2 is in the DXE map alone, as the fourth DXE token, so its
  // number is 5 + 4 = 9.
  EXPECT_EQ(PcdExTokenToToken(&kSpaceA, 1), 4u);
  EXPECT_EQ(PcdExTokenToToken(&kSpaceA, 2), 9u);
  EXPECT_EQ(PcdExTokenToToken(&kSpaceB, 7), 5u);
  // Number 1 exists in A but not in B, so a lookup that ignored the space would find a token here.
  EXPECT_EQ(PcdExTokenToToken(&kSpaceB, 1), 0u);
  EXPECT_EQ(PiPcd_->Get8(&kSpaceB, 1), 0);
  EXPECT_EQ(PiPcd_->GetPtr(&kSpaceB, 2), nullptr);
}

TEST_F(KnobstoreTest, SizeTablePositionCountsBuffersBeforeTheTokenInItsOwnDatabase)
{
  Make(R"(database pei
token A.F1 UINT8 1
token A.B1 VOID* {1} max 2
token A.F2 UINT8 2
token A.B2 VOID* {1,2} max 3
database dxe
token A.B3 VOID* {3,3,3} max 4
token A.F3 UINT16 3
token A.B4 VOID* {4} max 5
)");
  Start();
  // Positions are in UINT16s, two per buffer. PEI index 3 is B2 with B1 before it, giving 2; PEI
  // index 2 is a fixed token and gets the same 2. DXE index 2 is B4 and counts B3 but none of the
  // PEI buffers.
  const struct {
    UINTN LocalIndex;
    BOOLEAN InPei;
    UINTN Position;
  } kCases[] = {{0, TRUE, 0}, {1, TRUE, 0}, {2, TRUE, 2}, {3, TRUE, 2}, {0, FALSE, 0}, {1, FALSE, 2}, {2, FALSE, 2}};
  for (const auto &Case : kCases) {
    EXPECT_EQ(PcdSizeEntryIndex(Case.LocalIndex, Case.InPei), Case.Position)
        << Case.LocalIndex << " " << int(Case.InPei);
  }
  UINTN Max = 0;
  // Index 3 is B2, with 2 bytes in use of at most 3.
  EXPECT_EQ(PcdBufferSizes(3, &Max), 2u);
  EXPECT_EQ(Max, 3u);
  // Index 6 is the third DXE token after four PEI ones: B4, with 1 byte in use of at most 5.
  EXPECT_EQ(PcdBufferSizes(6, &Max), 1u);
  EXPECT_EQ(Max, 5u);
}

// The callbacks have no context argument, so they report through globals. A test has to reset
// gCalls itself.
UINTN gCalls;
UINTN gLastToken;
const EFI_GUID *gLastGuid;
UINTN gLastSize;
UINT32 gSeenInside;
VOID EFIAPI CountingCallback(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size)
{
  gCalls++;
  gLastGuid = Guid;
  gLastToken = Token;
  gLastSize = Size;
}
// Reads the token being set from inside its callback.
PCD_TOKEN_PROTOCOL *gReader;
// Reads while the set is still in progress, so it also shows that a get from inside a callback
// returns. gReader must be set before the callback can run.
VOID EFIAPI ReadingCallback(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size)
{
  gSeenInside = gReader->Get32(Token);
}

TEST_F(KnobstoreTest, BufferSetsKeepToTheirMaximumAndRefusedSetsRunNoCallback)
{
  Make(kFiveAndFive);
  Start();
  gCalls = 0;
  // Token 7 is A.D2, with room for 8 bytes; B.7 is the fifth PEI token, with room for 4. One
  // callback on both lets a single counter watch both paths.
  ASSERT_EQ(Pcd_->CallbackOnSet(nullptr, 7, CountingCallback), EFI_SUCCESS);
  ASSERT_EQ(Pcd_->CallbackOnSet(&kSpaceB, 7, CountingCallback), EFI_SUCCESS);
  std::array<UINT8, 10> Data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Exactly the maximum, which must still be accepted.
  UINTN Size = 8;
  EXPECT_EQ(Pcd_->SetPtr(7, &Size, Data.data()), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->GetSize(7), 8u);
  EXPECT_EQ(std::memcmp(Pcd_->GetPtr(7), Data.data(), 8), 0);
  EXPECT_EQ(gCalls, 1u);
  Size = 9;
  EXPECT_EQ(Pcd_->SetPtr(7, &Size, Data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 8u) << "the maximum comes back";
  Size = 10;
  EXPECT_EQ(PiPcd_->SetPtr(&kSpaceB, 7, &Size, Data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(gCalls, 1u) << "a refused set runs no callback, by number or by space";
  // A fixed set of another width than the token's.
  EXPECT_EQ(Pcd_->Set16(6, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd_->Get32(6), 0xD1D1D1D1u);
  // Guards: no size or no buffer, unknown tokens.
  EXPECT_EQ(Pcd_->SetPtr(7, nullptr, Data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd_->SetPtr(7, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd_->Set8(0, 1), EFI_NOT_FOUND);
  // The two databases hold ten tokens together, so 11 is the first number past the end.
  EXPECT_EQ(Pcd_->Set8(11, 1), EFI_NOT_FOUND);
  EXPECT_EQ(PiPcd_->Set8(&kSpaceB, 99, 1), EFI_NOT_FOUND);
  Size = 2;
  EXPECT_EQ(Pcd_->SetPtr(6, &Size, Data.data()), EFI_INVALID_PARAMETER) << "a fixed token has no size entry";
  // A set by space tells the space and the extended number.
  Size = 3;
  EXPECT_EQ(PiPcd_->SetPtr(&kSpaceB, 7, &Size, Data.data()), EFI_SUCCESS);
  EXPECT_EQ(gCalls, 2u);
  EXPECT_TRUE(CompareGuid(gLastGuid, &kSpaceB));
  // The callback is given extended number 7 and not 5, the system-wide number of the same token.
  EXPECT_EQ(gLastToken, 7u);
  EXPECT_EQ(gLastSize, 3u);
  EXPECT_EQ(std::memcmp(PiPcd_->GetPtr(&kSpaceB, 7), Data.data(), 3), 0);
  EXPECT_EQ(PiPcd_->GetSize(&kSpaceB, 7), 3u);
}

TEST_F(KnobstoreTest, CallbacksRunOncePerSetBeforeTheStoreAndCanBeCancelled)
{
  Make(kFiveAndFive);
  Start();
  gCalls = 0;
  gReader = Pcd_;
  EXPECT_EQ(Pcd_->CallbackOnSet(nullptr, 6, CountingCallback), EFI_SUCCESS);
  // The second registration succeeds without adding a call, which the count of 1 after the set
  // shows.
  EXPECT_EQ(Pcd_->CallbackOnSet(nullptr, 6, CountingCallback), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->CallbackOnSet(nullptr, 6, ReadingCallback), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->Set32(6, 0x12345678), EFI_SUCCESS);
  EXPECT_EQ(gCalls, 1u);
  EXPECT_EQ(gLastGuid, nullptr);
  EXPECT_EQ(gLastToken, 6u);
  EXPECT_EQ(gLastSize, 4u);
  // Callbacks run ahead of the store, so the old 0xD1D1D1D1 is read here and the new value once
  // Set32 has returned.
  EXPECT_EQ(gSeenInside, 0xD1D1D1D1u) << "a get inside the callback sees the old value";
  EXPECT_EQ(Pcd_->Get32(6), 0x12345678u);
  EXPECT_EQ(Pcd_->CancelCallback(nullptr, 6, CountingCallback), EFI_SUCCESS);
  // One cancel undoes both registrations, so nothing is left for the second to find.
  EXPECT_EQ(Pcd_->CancelCallback(nullptr, 6, CountingCallback), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd_->Set32(6, 1), EFI_SUCCESS);
  EXPECT_EQ(gCalls, 1u);
  EXPECT_EQ(Pcd_->CallbackOnSet(nullptr, 6, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd_->CallbackOnSet(nullptr, 0, CountingCallback), EFI_NOT_FOUND);
  EXPECT_EQ(Pcd_->CallbackOnSet(&kSpaceB, 3, CountingCallback), EFI_NOT_FOUND);
  // Token 11 does not exist; cancelling there reports a bad parameter, while registering on an
  // unknown token reports EFI_NOT_FOUND.
  EXPECT_EQ(Pcd_->CancelCallback(nullptr, 11, CountingCallback), EFI_INVALID_PARAMETER);
  // A set by number of an extended token calls nobody; by its space it does.
  EXPECT_EQ(Pcd_->CallbackOnSet(&kSpaceA, 2, CountingCallback), EFI_SUCCESS);
  // Token 9 is A.2 under its system-wide number. The value is stored, but the callback registered
  // under the space stays silent.
  EXPECT_EQ(Pcd_->Set8(9, 0x01), EFI_SUCCESS);
  EXPECT_EQ(gCalls, 1u);
  EXPECT_EQ(PiPcd_->Set8(&kSpaceA, 2, 0x02), EFI_SUCCESS);
  EXPECT_EQ(gCalls, 2u);
  EXPECT_EQ(Pcd_->Get8(9), 0x02);
}

// A delta record of the walk's table: deltas at the first DXE token's lowest byte (0),
// at the first byte past the database's storage (1) or at its last byte (2).
struct DeltaSpec {
  UINT64 Sku;
  UINT64 ComparedSku;
  // Each pair is a place, 0, 1 or 2 as above, and the byte to put there.
  std::vector<std::pair<int, UINT8>> Deltas;
  // When given, this is the length that the record claims, which may contradict its deltas, as 19
  // and 400 do below.
  std::optional<UINT32> Length;
};
struct DeltaCase {
  const char *Name;
  std::vector<DeltaSpec> Records;
  EFI_STATUS Status;
  UINT32 FirstValue;   // the first DXE token afterwards
  size_t CutBytes = 0; // taken off the carrier's end
};

// SKU 3 is selected in every case, and the first DXE token starts as 0xD1D1D1D1. Place 0 is its
// lowest byte, so a delta of 0xBB gives 0xD1D1D1BB. Bytes of 0xAA belong to records that must not
// take effect. An empty record still counts as found, which is why the one after it is not
// applied.
const DeltaCase kDeltaCases[] = {
    {"ComparedSkuNotZeroIsSkipped", {{3, 1, {{0, 0xAA}}, {}}, {3, 0, {{0, 0xBB}}, {}}}, EFI_SUCCESS, 0xD1D1D1BB},
    {"Length27IsFollowed32BytesOn", {{4, 0, {{0, 0xAA}}, 27}, {3, 0, {{0, 0xCC}}, {}}}, EFI_SUCCESS, 0xD1D1D1CC},
    {"Length20IsFoundAndChangesNothing", {{3, 0, {}, {}}, {3, 0, {{0, 0xAA}}, {}}}, EFI_SUCCESS, 0xD1D1D1D1},
    {"Length0EndsTheWalk", {{4, 0, {}, 0}, {3, 0, {{0, 0xAA}}, {}}}, EFI_NOT_FOUND, 0xD1D1D1D1},
    {"LengthUnder20EndsTheWalk", {{4, 0, {}, 19}, {3, 0, {{0, 0xAA}}, {}}}, EFI_NOT_FOUND, 0xD1D1D1D1},
    {"LengthPastTheCarrierEndsTheWalk", {{3, 0, {{0, 0xAA}}, 400}}, EFI_NOT_FOUND, 0xD1D1D1D1, 8},
    {"OffsetPastTheStorageRefusesTheRecordWhole", {{3, 0, {{0, 0xAA}, {1, 0xEE}}, {}}}, EFI_NOT_FOUND, 0xD1D1D1D1},
    {"LastByteOfTheStorageMayChange", {{3, 0, {{0, 0xAB}, {2, 0x01}}, {}}}, EFI_SUCCESS, 0xD1D1D1AB},
    {"NoRecordOfTheSku", {{4, 0, {{0, 0xAA}}, {}}}, EFI_NOT_FOUND, 0xD1D1D1D1},
};

class KnobstoreDeltaTest : public KnobstoreTest, public ::testing::WithParamInterface<DeltaCase> {};

TEST_P(KnobstoreDeltaTest, RecordsAreWalkedAsLaidOutAndBadOnesEndTheWalk)
{
  // Without a PEI part the first DXE token is number 1, and the DXE records alone decide the
  // result.
  Make(kFiveAndFive, false);
  // Follows TokensOffset at byte 40 to the first token word and keeps its offset bits, which say
  // where the token's value lies.
  const UINT32 First = UINT32(Tools::PcdField(Dxe_.Image, Tools::PcdField(Dxe_.Image, 40, 4), 4) & 0x20EFFFFF);
  // The storage is the image and the zero bytes behind it, so Limit itself is the first offset
  // outside and Limit - 1 the last one inside.
  const UINT32 Limit = UINT32(Dxe_.Image.size()) + Dxe_.ZeroDataSize;
  const UINT32 Offsets[] = {First, Limit, Limit - 1};
  // The records made from the source would match SKU 3 as well and hide the effect of the case's
  // own.
  Dxe_.Records.clear();
  for (const DeltaSpec &Spec : GetParam().Records) {
    Tools::PcdDeltaRecord Record{Spec.Sku, Spec.ComparedSku, {}, Spec.Length};
    for (const auto &[Where, Byte] : Spec.Deltas) {
      // The byte goes above a 24-bit offset: byte 0xBB for offset 0x1A0 becomes 0xBB0001A0.
      Record.Deltas.push_back(Offsets[Where] | UINT32(Byte) << 24);
    }
    Dxe_.Records.push_back(Record);
  }
  CutBytes_ = GetParam().CutBytes;
  Start();
  // Called directly instead of through SetSku, which returns nothing, so that the status of the
  // walk can be checked.
  EXPECT_EQ(PcdSelectSkuDeltas(3, TRUE), GetParam().Status);
  EXPECT_EQ(Pcd_->Get32(1), GetParam().FirstValue);
}

INSTANTIATE_TEST_SUITE_P(Walks, KnobstoreDeltaTest, ::testing::ValuesIn(kDeltaCases),
                         [](const ::testing::TestParamInfo<DeltaCase> &Info) { return Info.param.Name; });

TEST_F(KnobstoreTest, SkuIsSelectedOnceWithItsMessages)
{
  Make(kFiveAndFive);
  Start();
  ClearSerialLog();
  EXPECT_EQ(Info_->GetSku(), 0u);
  // SKU 3 has records in both databases, and one call changes the PEI token and the DXE token
  // together.
  Pcd_->SetSku(3);
  EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - SkuId 0x3 is to be set.\r\n"
                                     "Knobstore - SkuId is found in SkuId table.\r\n"
                                     "Knobstore - Set current SKU Id to 0x3.\r\n"));
  EXPECT_EQ(Info_->GetSku(), 3u);
  EXPECT_EQ(Pcd_->Get8(1), 0x13) << "the PEI record too";
  EXPECT_EQ(Pcd_->Get32(6), 0x03030303u);
  ClearSerialLog();
  // Asking for the current SKU again is answered with a message of its own and is not treated as a
  // second change.
  Pcd_->SetSku(3);
  EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - SkuId is same to current system Sku.\r\n"));
  // Once a SKU other than 0 is set, another one is refused and 3 stays in force.
  Pcd_->SetSku(5);
  EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - The SKU Id could be changed only once."
                                     "Knobstore - The SKU Id was set to 0x3 already, it could not be set to 0x5 any "
                                     "more."));
  EXPECT_EQ(Info_->GetSku(), 3u);
}

TEST_F(KnobstoreTest, UnknownSkuAndSkuWithoutRecordKeepTheDefault)
{
  Make(kFiveAndFive);
  Start();
  // SKU 5 is in no SKU table; 9 is listed for the DXE database, but no token has a value for it.
  // Both end at SKU 0, so a later valid choice is not used up.
  for (UINTN Sku : {UINTN(5), UINTN(9)}) {
    ClearSerialLog();
    Pcd_->SetSku(Sku);
    EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - Invalid input SkuId, the default SKU Id will be still used.\r\n"));
    EXPECT_EQ(Info_->GetSku(), 0u);
  }
  // The log is cleared on each pass, so this text comes from the pass for SKU 9.
  EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - SkuId is found in SkuId table.\r\n")) << "9 is listed, no record";
  EXPECT_EQ(Pcd_->Get32(6), 0xD1D1D1D1u);
}

TEST_F(KnobstoreTest, EarlierPhasesSkuIsAppliedToTheDriversDatabase)
{
  Make(kFiveAndFive);
  // The PEI database arrives with its deltas applied and SKU 3 chosen; the driver has to bring its
  // own database to the same SKU during the entry.
  Start(3);
  EXPECT_EQ(Info_->GetSku(), 3u);
  EXPECT_EQ(Pcd_->Get8(1), 0x13);
  EXPECT_EQ(Pcd_->Get32(6), 0x03030303u);
}

// SKU 4 changes only an earlier-phase token, SKU 6 only one of the driver's: each is chosen
// whole, by the earlier phase or at run time, with the other database unchanged.
constexpr char kOneSidedSkus[] = R"(database pei
skus 0 4 6
token A.P1 UINT8 0x11 sku 4 0x14
database dxe
skus 0 4 6
token A.D1 UINT32 0xD1D1D1D1 sku 6 0x06060606
)";

TEST_F(KnobstoreTest, ASkuThatChangesOneDatabaseOnlyIsChosenWhole)
{
  const struct {
    UINT64 Sku;
    bool AtStart;
    UINT8 Pei;
    UINT32 Dxe;
  } kCases[] = {
      {4, true, 0x14, 0xD1D1D1D1},
      {6, true, 0x11, 0x06060606},
      {4, false, 0x14, 0xD1D1D1D1},
      {6, false, 0x11, 0x06060606},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(testing::Message() << "SKU " << Case.Sku << (Case.AtStart ? " at start" : " at run time"));
    // There is one PEI token, so the PEI value is token 1 and the DXE value token 2.
    Make(kOneSidedSkus);
    Start(Case.AtStart ? Case.Sku : 0);
    ClearSerialLog();
    if (!Case.AtStart) {
      Pcd_->SetSku(UINTN(Case.Sku));
      // to_string gives decimal digits while the message is in hex; they agree because both SKU
      // numbers are below 10.
      EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - Set current SKU Id to 0x" + std::to_string(Case.Sku) + "."));
    }
    EXPECT_TRUE(Assertions().empty());
    EXPECT_EQ(Info_->GetSku(), Case.Sku);
    EXPECT_EQ(Pcd_->Get8(1), Case.Pei);
    EXPECT_EQ(Pcd_->Get32(2), Case.Dxe);
    // Needed before the next pass, since Start installs the same protocols again and reuses
    // Loaded_ and Volume_.
    UninstallDriver();
  }
}

TEST_F(KnobstoreTest, WrongDriverDatabaseIsAnAssertionAndNoTokenIsServed)
{
  // Byte 16 is the low byte of Version, 7 when valid. Byte 0 starts the signature, where 0x3C
  // becomes 0x3D. Byte 22 is the third byte of ImageLength, so 0x10 there claims at least 0x100000
  // bytes, far more than the section holds.
  const struct {
    const char *Name;
    size_t Offset;
    UINT8 Byte;
  } kCases[] = {{"version 6", 16, 6}, {"signature", 0, 0x3D}, {"longer than its section", 22, 0x10}};
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    Make(kFiveAndTwo, false);
    Dxe_.Image[Case.Offset] = Case.Byte;
    // The entry still has to succeed here: the refusal is seen as an assertion and as a driver
    // with no tokens.
    Start();
    const std::vector<std::string> Reports = Assertions();
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_THAT(Reports[0], HasSubstr("IsDatabaseImage(Section, Size)"));
    EXPECT_EQ(Pcd_->Get8(1), 0);
    EXPECT_EQ(Pcd_->GetSize(1), 0u);
    UINTN Token = 0;
    EXPECT_EQ(Pcd_->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
    // The next case starts the driver again on a volume of its own.
    UninstallDriver();
  }
}

TEST_F(KnobstoreTest, EarlierPhasesSkuWithoutADriverRecordIsAnAssertion)
{
  Make(kFiveAndFive);
  // The earlier phase chose SKU 3; the driver's database has no record of it.
  Dxe_.Records.clear();
  Start(3);
  const std::vector<std::string> Reports = Assertions();
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_THAT(Reports[0], HasSubstr("!EFI_ERROR (Status)"));
  EXPECT_EQ(Info_->GetSku(), 3u) << "the earlier phase's SKU is the driver's";
  EXPECT_EQ(Pcd_->Get8(1), 0x13);
  // The PEI value is that of SKU 3, while the driver's token keeps its default, as there was no
  // record to apply.
  EXPECT_EQ(Pcd_->Get32(6), 0xD1D1D1D1u);
}

TEST_F(KnobstoreTest, EveryKindIsReadWithOnlyItsOwnBytes)
{
  Make(kEveryKind);
  // The VPD region: the maker's bytes at an address the database names.
  static std::array<UINT8, 64> Region;
  std::copy(Vpd_.begin(), Vpd_.end(), Region.begin());
  // Has to come before Start, because the driver takes the base address from its database at the
  // entry. The region is static, so the address stays valid.
  SetVpdBase(UINT64(reinterpret_cast<UINTN>(Region.data())));
  Start();
  // The seventh member is the boolean read: one byte, not the size or the address.
  auto *Slot6 = reinterpret_cast<BOOLEAN(EFIAPI *)(UINTN)>(reinterpret_cast<VOID **>(Pcd_)[6]);
  // Called through the raw slot to pin down the order of the protocol's members, which callers
  // built elsewhere depend on.
  EXPECT_EQ(Slot6(3), TRUE);
  EXPECT_EQ(Slot6(10), FALSE);
  EXPECT_EQ(Slot6(4), 'a');
  EXPECT_TRUE(Pcd_->GetBool(3));
  EXPECT_EQ(Pcd_->Get8(1), 0x5A);
  // A 64-bit read of a one-byte token is widened with zeros; taking eight bytes from the storage
  // could bring in neighbours such as 0xC3.
  EXPECT_EQ(Pcd_->Get64(1), 0x5Au) << "only the token's own byte";
  EXPECT_EQ(Pcd_->Get16(3), 1u);
  EXPECT_STREQ(static_cast<const char *>(Pcd_->GetPtr(4)), "abc");
  // The three letters and the terminator.
  EXPECT_EQ(Pcd_->GetSize(4), 4u);
  EXPECT_EQ(Pcd_->Get32(5), 0x01020304u);
  // A VPD pointer leads into the region itself, base plus the token's offset 4, and not to a copy.
  EXPECT_EQ(Pcd_->GetPtr(5), Region.data() + 4);
  EXPECT_EQ(Pcd_->GetSize(6), 3u);
  EXPECT_EQ(std::memcmp(Pcd_->GetPtr(6), "\x07\x08\x09", 3), 0);
  EXPECT_EQ(Pcd_->Get64(10), 0u);
  EXPECT_EQ(Pcd_->Get16Ex(&gEfiTesselModulePkgTokenSpaceGuid, 0x30004), 0x0102);
  EXPECT_EQ(Pcd_->Set16Ex(&gEfiTesselModulePkgTokenSpaceGuid, 0x30004, 0x0A0B), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->Get16Ex(&gEfiTesselModulePkgTokenSpaceGuid, 0x30004), 0x0A0B);
  // VPD is read-only.
  EXPECT_EQ(Pcd_->Set32(5, 9), EFI_INVALID_PARAMETER);
  UINTN Size = 3;
  EXPECT_EQ(Pcd_->SetPtr(6, &Size, (VOID *)"xyz"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd_->Get32(5), 0x01020304u);
  // Byte 8 is the start of VpdBuf and shows that the refused SetPtr wrote nothing into the region.
  EXPECT_EQ(Region[8], 7);
  // A fixed set of the boolean.
  EXPECT_EQ(Pcd_->SetBool(3, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Pcd_->GetBool(3));
  EXPECT_EQ(Pcd_->Get8(2), 0xC3) << "the neighbour is untouched";
}

TEST_F(KnobstoreTest, VpdWithoutARegionReadsNothing)
{
  Make(kEveryKind);
  SetVpdBase(0);
  Start();
  // A base of 0 means that no region exists: fixed reads give 0 and pointer reads give null,
  // without touching memory at offset 4 or 8.
  EXPECT_EQ(Pcd_->Get32(5), 0u);
  EXPECT_EQ(Pcd_->GetPtr(6), nullptr);
}

TEST_F(KnobstoreTest, VariableBackedValuesFollowTheirVariable)
{
  Make(kEveryKind);
  Start();
  // No variable: the defaults.
  EXPECT_EQ(Pcd_->Get32(7), 0x11223344u);
  EXPECT_EQ(Pcd_->Get16(8), 0x0BADu);
  // Too short for the 32-bit token at offset 4: its default; long enough for the other.
  SetVariable(u"Setup", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  // The 32-bit token needs bytes 4 to 7, so 8 bytes in all, and the variable has 7. Three real
  // bytes must not be mixed with one of the default. The 16-bit token at 0 needs 2 and reads
  // 0x0201.
  EXPECT_EQ(Pcd_->Get32(7), 0x11223344u);
  EXPECT_EQ(*static_cast<UINT32 *>(Pcd_->GetPtr(7)), 0x11223344u) << "no half value by pointer either";
  EXPECT_EQ(Pcd_->Get16(8), 0x0201u);
  SetVariable(u"Setup", {0x01, 0x02, 0x03, 0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0xFF});
  // Bytes 4 to 7, lowest first, give 0xA4A3A2A1; the 0xFF behind them belongs to no token and must
  // not appear.
  EXPECT_EQ(Pcd_->Get32(7), 0xA4A3A2A1u);
  EXPECT_EQ(Pcd_->Get8(7), 0xA1u) << "a narrower read";
  // A pointer read of a fixed token takes its width, not a buffer's size entry.
  SetVariable(u"Setup", {0x01, 0x02, 0x03, 0x04, 0xB1, 0xB2, 0xB3, 0xB4, 0xFF});
  UINT32 Read = 0;
  // A fixed token has no size entry, so the width has to come from the token itself; four bytes
  // are compared to show that the whole value was refreshed.
  std::memcpy(&Read, Pcd_->GetPtr(7), sizeof(Read));
  EXPECT_EQ(Read, 0xB4B3B2B1u);
  EXPECT_EQ(Pcd_->Get16(8), 0x0201u) << "the neighbour in the variable keeps its own value";
  EXPECT_TRUE(Assertions().empty());
  // The value read became the default in memory: a variable gone keeps it.
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"Setup", (EFI_GUID *)&kVarGuid, 0, 0, nullptr), EFI_SUCCESS);
  // Each successful read also updates the database, so the last value seen is returned, and not
  // the original 0x11223344.
  EXPECT_EQ(Pcd_->Get32(7), 0xB4B3B2B1u);
}

TEST_F(KnobstoreTest, SetOfAnAbsentVariableCreatesItWithEveryDefault)
{
  Make(kEveryKind);
  Start();
  EXPECT_EQ(Pcd_->Set16(8, 0x7777), EFI_SUCCESS);
  UINT32 Attributes = 0;
  const auto Stored = Variable(u"Setup", &Attributes);
  ASSERT_TRUE(Stored);
  // Bytes 0 and 1 are the value just set, 2 and 3 belong to no token and are zero, and 4 to 7 are
  // the default of the 32-bit token, lowest byte first.
  EXPECT_EQ(*Stored, (std::vector<UINT8>{0x77, 0x77, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11}));
  // Tokens that name no attributes get 7, the same as the SetVariable helper uses.
  EXPECT_EQ(Attributes, 7u);
  // The database's default is not changed by the set; a read follows the variable.
  EXPECT_EQ(Pcd_->Get16(8), 0x7777u);
  // Into a shorter variable: what lies between its end and the offset is zeros.
  SetVariable(u"Setup", {0xEE});
  EXPECT_EQ(Pcd_->Set32(7, 0x0A0B0C0D), EFI_SUCCESS);
  // The write starts at 4 and the variable had 1 byte, so bytes 1 to 3 are filled with zeros.
  // Defaults are filled in just when the variable is absent, so byte 1 does not get back the 0x0B
  // of the 16-bit token.
  EXPECT_EQ(*Variable(u"Setup"), (std::vector<UINT8>{0xEE, 0x00, 0x00, 0x00, 0x0D, 0x0C, 0x0B, 0x0A}));
  // A token that gives its own attributes.
  EXPECT_EQ(Pcd_->Set8(9, 0x12), EFI_SUCCESS);
  EXPECT_EQ(*Variable(u"Guarded", &Attributes), (std::vector<UINT8>{0x12}));
  // 3 is non-volatile with boot service access, without runtime access.
  EXPECT_EQ(Attributes, 3u);
}

TEST_F(KnobstoreTest, LockedTokensVariableRefusesSetsAfterTheLockPoint)
{
  Make(kEveryKind);
  Start();
  // The lock is requested at the entry but takes effect at the lock point, so a set before it
  // still succeeds.
  EXPECT_EQ(Pcd_->Set8(9, 0x21), EFI_SUCCESS);
  B().Variables().ReachLockPoint();
  EXPECT_TRUE(EFI_ERROR(Pcd_->Set8(9, 0x22)));
  // The refused set must leave the stored byte as it was.
  EXPECT_EQ(*Variable(u"Guarded"), (std::vector<UINT8>{0x21}));
  // An unlocked variable is still written.
  EXPECT_EQ(Pcd_->Set16(8, 0x0101), EFI_SUCCESS);
}

UINTN gLockRequests;
// Counts the requests and denies each one, so the driver meets a failure on every variable it
// tries to lock.
EFI_STATUS EFIAPI RefusingLock(const VARIABLE_WRITE_LOCK_PROTOCOL *, const CHAR16 *, const EFI_GUID *)
{
  gLockRequests++;
  return EFI_ACCESS_DENIED;
}

TEST_F(KnobstoreTest, RefusedLockIsLoggedAndTheWalkGoesOn)
{
  // A second locked token in another variable makes it visible whether the walk goes on after the
  // first denial.
  Make(std::string(kEveryKind) + "token A.Second UINT8 1 variable L\"Other\" Var 0 lock\n");
  // The fixture's own lock protocol has to go first, so that the driver finds the refusing one.
  WriteLock_.reset();
  // Static because the protocol is not uninstalled here, so its address must outlive the test
  // body.
  static VARIABLE_WRITE_LOCK_PROTOCOL Refusing = {RefusingLock};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gVariableWriteLockProtocolGuid, EFI_NATIVE_INTERFACE, &Refusing),
            EFI_SUCCESS);
  gLockRequests = 0;
  Start();
  // One request for each of the two variables; a driver that stopped at the first denial would
  // make just one.
  EXPECT_EQ(gLockRequests, 2u);
  EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - variable Guarded cannot be locked (Status == Access Denied)\r\n"));
  EXPECT_THAT(SerialLog(), HasSubstr("Knobstore - variable Other cannot be locked (Status == Access Denied)\r\n"));
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(KnobstoreTest, InformationGivesTypesSizesAndDottedNames)
{
  Make(kFiveAndFive);
  Start();
  EFI_PCD_INFO Info{};
  // Token 0 asks about the space as a whole and gives a name but no size; without a GUID there is
  // no name either. Tokens 4 and 8 exist but are extended, so they are found through their space
  // and not by number. Sizes of buffers are the current ones: "pp" with its terminator is 3,
  // although 4 would fit.
  const struct {
    const EFI_GUID *Guid;
    UINTN Token;
    EFI_STATUS Status;
    EFI_PCD_TYPE Type;
    UINTN Size;
    const char *Name;
  } kCases[] = {
      {nullptr, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, nullptr},
      {nullptr, 1, EFI_SUCCESS, EFI_PCD_TYPE_8, 1, "A.P1"},
      {nullptr, 2, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 2, "A.P2"},
      {nullptr, 3, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, "A.P3"},
      {nullptr, 4, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
      {nullptr, 7, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 1, "A.D2"},
      {nullptr, 8, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
      {&kSpaceA, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, "A"},
      {&kSpaceA, 1, EFI_SUCCESS, EFI_PCD_TYPE_16, 2, "A.PX1"},
      {&kSpaceA, 2, EFI_SUCCESS, EFI_PCD_TYPE_8, 1, "A.DX2"},
      {&kSpaceB, 7, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 3, "B.PX2"},
      {&kSpaceB, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, "B"},
      {&kSpaceB, 8, EFI_SUCCESS, EFI_PCD_TYPE_8, 1, "B.DX3"},
      {&kSpaceB, 9, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
      {&kVarGuid, 0, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Token);
    // Filled with a type, size and name that no successful row expects as a whole, so a field that
    // the driver leaves unset is noticed.
    Info = {EFI_PCD_TYPE_64, 99, nullptr};
    const EFI_STATUS Status =
        Case.Guid != nullptr ? Info_->GetInfoEx(Case.Guid, Case.Token, &Info) : Info_->GetInfo(Case.Token, &Info);
    EXPECT_EQ(Status, Case.Status);
    if (Status != EFI_SUCCESS) {
      continue;
    }
    EXPECT_EQ(Info.PcdType, Case.Type);
    EXPECT_EQ(Info.PcdSize, Case.Size);
    if (Case.Name == nullptr) {
      EXPECT_EQ(Info.PcdName, nullptr);
    } else {
      ASSERT_NE(Info.PcdName, nullptr);
      EXPECT_STREQ(Info.PcdName, Case.Name);
      // The name is allocated for each query and belongs to the caller.
      gBS->FreePool(Info.PcdName);
    }
  }
}

TEST_F(KnobstoreTest, DatabaseWithoutNamesGivesNoNames)
{
  Make("database dxe\nnames off\ntoken A.F UINT8 1\ntoken A.X UINT16 2 ex 5\n");
  Start();
  EFI_PCD_INFO Info{};
  // Names are optional: without them the query still succeeds, and type and size are filled in as
  // usual.
  EXPECT_EQ(Info_->GetInfo(1, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdName, nullptr);
  EXPECT_EQ(Info.PcdSize, 1u);
  EXPECT_EQ(Info_->GetInfoEx(&kSpaceA, 5, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdName, nullptr);
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_16);
}

TEST(AsciiStrCatSTest, AppendsOrRefusesLeavingTheDestination)
{
  // Capacity counts the terminator: "ab" and "cde" need 6, so 5 is refused. With "abcd" and 4
  // there is no terminator within the capacity, which is an error of its own and not a lack of
  // room. A capacity of 0 or above the string limit is a bad parameter.
  const struct {
    const char *Start;
    UINTN Capacity;
    const char *Source;
    RETURN_STATUS Status;
    const char *Result;
  } kCases[] = {
      {"ab", 6, "cde", RETURN_SUCCESS, "abcde"},
      {"ab", 5, "cde", RETURN_BUFFER_TOO_SMALL, "ab"},
      {"abcd", 4, "e", RETURN_BAD_BUFFER_SIZE, "abcd"},
      {"ab", 0, "c", RETURN_INVALID_PARAMETER, "ab"},
      {"ab", 1000001, "c", RETURN_INVALID_PARAMETER, "ab"},
  };
  for (const auto &Case : kCases) {
    char Buffer[16] = {};
    // Leaves the last byte of the zeroed buffer alone, so the text is terminated in every case.
    std::strncpy(Buffer, Case.Start, sizeof(Buffer) - 1);
    EXPECT_EQ(AsciiStrCatS(Buffer, Case.Capacity, Case.Source), Case.Status) << Case.Start << "+" << Case.Source;
    EXPECT_STREQ(Buffer, Case.Result);
  }
  char Buffer[16] = "ab";
  // The source lies inside the destination; appending would overwrite the terminator that the copy
  // is looking for, so the overlap is refused.
  EXPECT_EQ(AsciiStrCatS(Buffer, sizeof(Buffer), Buffer + 1), RETURN_ACCESS_DENIED);
  EXPECT_EQ(AsciiStrCatS(nullptr, 4, "a"), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrCatS(Buffer, 4, nullptr), RETURN_INVALID_PARAMETER);
}

} // namespace
} // namespace Host::Test
