/*
 * Serves the configuration routing protocol in two ways: extract, export and route calls go on to
 * drivers, while block conversion and the alternative-configuration lookup work on the strings
 * alone. Thunks lead from the protocol pointer to the owning object. Calls with a Progress output
 * point it at the input first, then at the offending place on a parse failure or at the terminator
 * on success. Result strings are built in a std::u16string and copied to the pool last, so a
 * failed call hands out no string.
 */
#include "HiiConfigRouting.h"

#include "Board.h"
#include "ConfigString.h"
#include "ProtocolDatabase.h"

#include <cstdint>
#include <cstring>

namespace Host {

namespace {

using Config::Text;

// No device path the board or a driver builds comes near this; it bounds the walk of a
// caller's path that lacks its end node.
constexpr size_t kDevicePathLimit = SIZE_1MB;

// Protocol is the first member of Record, so the cast works for the installed pointer; a copy of
// the protocol structure would have no Owner behind it.
HiiConfigRouting &RoutingOf(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This)
{
  return *reinterpret_cast<const HiiConfigRouting::Record *>(This)->Owner;
}

EFI_STATUS EFIAPI ExtractConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                     const CHAR16 **Progress, CHAR16 **Results)
{
  return RoutingOf(This).ExtractConfig(Request, Progress, Results);
}

EFI_STATUS EFIAPI ExportConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CHAR16 **Results)
{
  return RoutingOf(This).ExportConfig(Results);
}

EFI_STATUS EFIAPI RouteConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                                   const CHAR16 **Progress)
{
  return RoutingOf(This).RouteConfig(Configuration, Progress);
}

EFI_STATUS EFIAPI BlockToConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                     const UINT8 *Block, const UINTN BlockSize, CHAR16 **Config,
                                     const CHAR16 **Progress)
{
  return RoutingOf(This).BlockToConfig(ConfigRequest, Block, BlockSize, Config, Progress);
}

EFI_STATUS EFIAPI ConfigToBlockThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                     UINT8 *Block, UINTN *BlockSize, const CHAR16 **Progress)
{
  return RoutingOf(This).ConfigToBlock(ConfigResp, Block, BlockSize, Progress);
}

EFI_STATUS EFIAPI GetAltConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                    const EFI_GUID *Guid, const CHAR16 *Name,
                                    const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                    CHAR16 **AltCfgResp)
{
  return RoutingOf(This).GetAltConfig(ConfigResp, Guid, Name, DevicePath, AltCfgId, AltCfgResp);
}

// The digits of a block's VALUE written into its field: the last two digits are the
// lowest addressed byte; missing leading digits are zeros.
void WriteValue(const Config::Block &B, UINT8 *Block)
{
  // For WIDTH 4 and VALUE=1a2, Index 0 takes the last two digits and writes 0xa2, Index 1 finds
  // only the 1 and writes 0x01, and indexes 2 and 3 write 0. The caller must have checked that the
  // field lies within Block.
  const Text Digits = B.Value;
  for (UINT64 Index = 0; Index < B.Width; Index++) {
    UINT8 Byte = 0;
    const size_t Low = 2 * Index + 1; // counted from the last digit
    if (Low <= Digits.size()) {
      Byte = UINT8(Config::HexDigit(Digits[Digits.size() - Low]));
    }
    if (Low + 1 <= Digits.size()) {
      Byte |= UINT8(Config::HexDigit(Digits[Digits.size() - Low - 1]) << 4);
    }
    Block[B.Offset + Index] = Byte;
  }
}

// A block's field as VALUE digits: highest addressed byte first.
void AppendValue(std::u16string &Out, const UINT8 *Field, UINT64 Width)
{
  // The reverse of WriteValue: the bytes 34 12 in memory become 1234.
  for (UINT64 Index = Width; Index > 0; Index--) {
    Out += Config::BytesText(Field + Index - 1, 1);
  }
}

// Where a driver's Progress lies in the original string: the same offset when it points
// into the copy the driver was given, else the start of the section.
const CHAR16 *MapProgress(const CHAR16 *Original, const std::u16string &Copy, const CHAR16 *DriverProgress)
{
  // Compared as addresses: a driver's pointer may lie anywhere.
  const uintptr_t Start = reinterpret_cast<uintptr_t>(Copy.c_str());
  const uintptr_t At = reinterpret_cast<uintptr_t>(DriverProgress);
  // The end of the copy counts as inside, since a driver may point at the terminator. An address
  // 10 bytes in maps to Original + 5; a null pointer or one into the middle of a character gives
  // the section start.
  if (At >= Start && At <= Start + Copy.size() * sizeof(CHAR16) && (At - Start) % sizeof(CHAR16) == 0) {
    return Original + (At - Start) / sizeof(CHAR16);
  }
  return Original;
}

} // namespace

HiiConfigRouting::HiiConfigRouting(Board &B) : Board_(B)
{
  Routing_.Protocol.ExtractConfig = ExtractConfigThunk;
  Routing_.Protocol.ExportConfig = ExportConfigThunk;
  Routing_.Protocol.RouteConfig = RouteConfigThunk;
  Routing_.Protocol.BlockToConfig = BlockToConfigThunk;
  Routing_.Protocol.ConfigToBlock = ConfigToBlockThunk;
  Routing_.Protocol.GetAltConfig = GetAltConfigThunk;
  Routing_.Owner = this;
  // The database is given the address of Routing_.Protocol, so the record is filled first and the
  // object must stay in place until the destructor uninstalls it. The null Handle_ asks for a new
  // handle.
  Status_ = Board_.Protocols().InstallProtocolInterface(&Handle_, &gEfiHiiConfigRoutingProtocolGuid,
                                                        EFI_NATIVE_INTERFACE, &Routing_.Protocol);
}

HiiConfigRouting::~HiiConfigRouting()
{
  if (!EFI_ERROR(Status_)) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiHiiConfigRoutingProtocolGuid, &Routing_.Protocol);
  }
}

CHAR16 *HiiConfigRouting::PoolString(std::u16string_view Text)
{
  VOID *Buffer = nullptr;
  // One character more for the terminator, so an empty text still gives a valid empty string of 2
  // bytes.
  const UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(Board_.BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Text.data(), Text.size() * sizeof(CHAR16));
  static_cast<CHAR16 *>(Buffer)[Text.size()] = u'\0';
  return static_cast<CHAR16 *>(Buffer);
}

void HiiConfigRouting::FreePool(VOID *Buffer)
{
  if (Buffer != nullptr) {
    Board_.BootServices()->FreePool(Buffer);
  }
}

const EFI_HII_CONFIG_ACCESS_PROTOCOL *HiiConfigRouting::OwnerOf(const std::vector<UINT8> &Path)
{
  // Without this, a PATH of no digits would match a handle whose path measures 0, the size
  // GetAltConfig takes as malformed.
  if (Path.empty()) {
    return nullptr;
  }
  ProtocolDatabase &Protocols = Board_.Protocols();
  for (EFI_HANDLE Handle : Protocols.HandlesWith(gEfiHiiConfigAccessProtocolGuid)) {
    VOID *DevicePath = nullptr;
    if (EFI_ERROR(Protocols.HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &DevicePath)) ||
        DevicePath == nullptr) {
      continue;
    }
    // Bounded by PATH's length: a longer or malformed path of the handle is no match.
    const auto *Node = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
    // The sizes are compared first, so memcmp runs only over a path known to have that many bytes.
    if (Config::DevicePathSize(Node, Path.size()) != Path.size() ||
        std::memcmp(DevicePath, Path.data(), Path.size()) != 0) {
      continue;
    }
    VOID *Access = nullptr;
    if (!EFI_ERROR(Protocols.HandleProtocol(Handle, &gEfiHiiConfigAccessProtocolGuid, &Access))) {
      return static_cast<const EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
    }
  }
  return nullptr;
}

// Each section goes to its driver in turn and the answers are joined with '&'. The first failure
// ends the call and drops the answers gathered so far.
EFI_STATUS HiiConfigRouting::ExtractConfig(const CHAR16 *Request, const CHAR16 **Progress, CHAR16 **Results)
{
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Results = nullptr;
  *Progress = Request;
  if (Request == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  const Text S(Request);
  std::u16string Answer;
  for (const Config::Section &Section : Config::SplitSections(S)) {
    const CHAR16 *Start = Request + Section.Start;
    const Text Part = S.substr(Section.Start, Section.End - Section.Start);
    Config::Header Header;
    // Failure.At counts from the start of the section. For a section at index 100 with a bad NAME,
    // At is 37 (GUID= and 32 digits), so Progress points at index 137.
    if (const Config::Failure Failure = Config::ParseHeader(Part, Header)) {
      *Progress = Start + Failure.At;
      return Failure.Status;
    }
    const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = OwnerOf(Header.Path);
    if (Access == NULL) {
      *Progress = Start;
      return EFI_NOT_FOUND;
    }
    // Part is a view without a terminator of its own, and the driver must see just its section.
    // The copy has to live until MapProgress has compared the driver's pointer with it.
    const std::u16string Copy(Part);
    const CHAR16 *DriverProgress = nullptr;
    CHAR16 *DriverResults = nullptr;
    const EFI_STATUS Status = Access->ExtractConfig(Access, Copy.c_str(), &DriverProgress, &DriverResults);
    if (EFI_ERROR(Status)) {
      *Progress = MapProgress(Start, Copy, DriverProgress);
      return Status;
    }
    if (DriverResults != NULL) {
      if (!Answer.empty()) {
        Answer += u'&';
      }
      Answer += DriverResults;
      // The driver's buffer is this service's to free once its text has been appended.
      FreePool(DriverResults);
    }
  }

  *Results = PoolString(Answer);
  if (*Results == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Progress = Request + S.size();
  return EFI_SUCCESS;
}

// A null request asks a driver for all its settings. Unlike in ExtractConfig, a failing driver is
// merely skipped, so with no answers at all the result is an empty string and success.
EFI_STATUS HiiConfigRouting::ExportConfig(CHAR16 **Results)
{
  if (Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Results = nullptr;

  ProtocolDatabase &Protocols = Board_.Protocols();
  std::u16string Answer;
  for (EFI_HANDLE Handle : Protocols.HandlesWith(gEfiHiiConfigAccessProtocolGuid)) {
    VOID *Interface = nullptr;
    // A driver called earlier may have removed the handle; the database refuses it then.
    if (EFI_ERROR(Protocols.HandleProtocol(Handle, &gEfiHiiConfigAccessProtocolGuid, &Interface))) {
      continue;
    }
    const auto *Access = static_cast<const EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
    const CHAR16 *DriverProgress = nullptr;
    CHAR16 *DriverResults = nullptr;
    // A driver without stores answers with an error; it has nothing to export.
    if (EFI_ERROR(Access->ExtractConfig(Access, nullptr, &DriverProgress, &DriverResults)) || DriverResults == NULL) {
      continue;
    }
    if (!Answer.empty()) {
      Answer += u'&';
    }
    Answer += DriverResults;
    FreePool(DriverResults);
  }

  *Results = PoolString(Answer);
  return *Results == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Sections are applied one by one without rollback: if the third fails, the first two drivers have
// already been given theirs.
EFI_STATUS HiiConfigRouting::RouteConfig(const CHAR16 *Configuration, const CHAR16 **Progress)
{
  if (Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (Configuration == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  const Text S(Configuration);
  for (const Config::Section &Section : Config::SplitSections(S)) {
    const CHAR16 *Start = Configuration + Section.Start;
    const Text Part = S.substr(Section.Start, Section.End - Section.Start);
    Config::Header Header;
    if (const Config::Failure Failure = Config::ParseHeader(Part, Header)) {
      *Progress = Start + Failure.At;
      return Failure.Status;
    }
    const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = OwnerOf(Header.Path);
    if (Access == NULL) {
      *Progress = Start;
      return EFI_NOT_FOUND;
    }
    const std::u16string Copy(Part);
    const CHAR16 *DriverProgress = nullptr;
    const EFI_STATUS Status = Access->RouteConfig(Access, Copy.c_str(), &DriverProgress);
    if (EFI_ERROR(Status)) {
      *Progress = MapProgress(Start, Copy, DriverProgress);
      return Status;
    }
  }
  *Progress = Configuration + S.size();
  return EFI_SUCCESS;
}

// Keeps the header and the OFFSET/WIDTH pairs as written and adds each VALUE from Block. With the
// bytes 34 12 at offset 2, &OFFSET=2&WIDTH=2 gains &VALUE=1234. A request without blocks returns
// just its header.
EFI_STATUS HiiConfigRouting::BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize,
                                           CHAR16 **Config, const CHAR16 **Progress)
{
  if (Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigRequest;
  if (Config == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Config = nullptr;
  if (ConfigRequest == NULL || Block == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  const Text S(ConfigRequest);
  Config::Header Header;
  if (const Config::Failure Failure = Config::ParseHeader(S, Header)) {
    *Progress = ConfigRequest + Failure.At;
    return Failure.Status;
  }
  std::vector<Config::Block> Blocks;
  const Config::Failure Failure = Config::ParseBlocks(S, Header.End, false, Blocks);
  // Blocks are taken in order: one past the end of the block fails before a later
  // syntax error is reached.
  for (const Config::Block &B : Blocks) {
    // The sum cannot wrap, as ParseBlocks refuses such blocks. A block ending exactly at BlockSize
    // fits.
    if (B.Offset + B.Width > BlockSize) {
      *Progress = ConfigRequest + B.At;
      return EFI_DEVICE_ERROR;
    }
  }
  if (Failure) {
    *Progress = ConfigRequest + Failure.At;
    return Failure.Status;
  }

  std::u16string Response(S.substr(0, Header.End));
  for (const Config::Block &B : Blocks) {
    Response += S.substr(B.At, B.End - B.At);
    Response += u"&VALUE=";
    AppendValue(Response, Block + B.Offset, B.Width);
  }
  *Config = PoolString(Response);
  if (*Config == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Progress = ConfigRequest + S.size();
  return EFI_SUCCESS;
}

// BlockSize comes in as the size of Block and goes out with another meaning: the size needed when
// it is too small, or the index of the last byte covered on success. A null Block with size 0 is
// accepted, which lets a caller ask for the size.
EFI_STATUS HiiConfigRouting::ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                           const CHAR16 **Progress)
{
  if (Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigResp;
  if (ConfigResp == NULL || BlockSize == NULL || (Block == NULL && *BlockSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  const Text S(ConfigResp);
  Config::Header Header;
  if (const Config::Failure Failure = Config::ParseHeader(S, Header)) {
    *Progress = ConfigResp + Failure.At;
    return Failure.Status;
  }
  std::vector<Config::Block> Blocks;
  const Config::Failure Failure = Config::ParseBlocks(S, Header.End, true, Blocks);
  if (Failure) {
    // The blocks before the bad pair are written as far as the block holds them.
    for (const Config::Block &B : Blocks) {
      if (Block != NULL && B.Offset + B.Width <= *BlockSize) {
        WriteValue(B, Block);
      }
    }
    *Progress = ConfigResp + Failure.At;
    return Failure.Status;
  }

  // The highest end of all blocks, which may come in any order: OFFSET=8&WIDTH=2 and then
  // OFFSET=0&WIDTH=4 need 10 bytes.
  UINT64 Needed = 0;
  for (const Config::Block &B : Blocks) {
    Needed = B.Offset + B.Width > Needed ? B.Offset + B.Width : Needed;
  }
  // Decided before the first write, so a Block that is too small stays unchanged and the caller
  // can retry. Progress still points at the start.
  if (Needed > *BlockSize) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Written in string order, so where fields overlap the later one wins.
  for (const Config::Block &B : Blocks) {
    WriteValue(B, Block);
  }
  // For 10 bytes needed the caller gets 9. Without blocks there is no last byte, and BlockSize
  // keeps its value.
  if (Needed != 0) {
    *BlockSize = Needed - 1;
  }
  *Progress = ConfigResp + S.size();
  return EFI_SUCCESS;
}

// Returns the first section that matches all the keys given; a null Guid, Name or DevicePath
// matches any section. A malformed section fails the call only if it comes before a match.
EFI_STATUS HiiConfigRouting::GetAltConfig(const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name,
                                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                          CHAR16 **AltCfgResp)
{
  if (ConfigResp == NULL || AltCfgResp == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *AltCfgResp = nullptr;
  const std::u16string NameDigits = Name != NULL ? Config::NameText(Name) : std::u16string();
  size_t PathSize = 0;
  if (DevicePath != NULL) {
    // The caller's path comes without a length, so it is measured up to the limit; 0 means it has
    // no usable size.
    PathSize = Config::DevicePathSize(DevicePath, kDevicePathLimit);
    if (PathSize == 0) {
      return EFI_INVALID_PARAMETER;
    }
  }

  const Text S(ConfigResp);
  for (const Config::Section &Section : Config::SplitSections(S)) {
    const Text Part = S.substr(Section.Start, Section.End - Section.Start);
    Config::Header Header;
    if (Config::ParseHeader(Part, Header)) {
      return EFI_INVALID_PARAMETER;
    }
    std::optional<UINT64> Id;
    size_t Body = Header.End;
    // ALTCFG counts only directly after PATH. Its name takes 8 characters, so with Header.End at
    // 90 the digits start at 98. Body then moves past the pair; without one it stays at
    // Header.End.
    if (Part.substr(Body).starts_with(u"&ALTCFG=")) {
      const size_t Digits = Body + 8;
      size_t End = Part.find(u'&', Digits);
      End = End == Text::npos ? Part.size() : End;
      Id = Config::ParseNumber(Part.substr(Digits, End - Digits));
      if (!Id || *Id > 0xFFFF) {
        return EFI_INVALID_PARAMETER;
      }
      Body = End;
    }
    if (Guid != NULL && !Host::SameGuid(Header.Guid, *Guid)) {
      continue;
    }
    if (Name != NULL && !Config::SameDigits(Header.NameDigits, NameDigits)) {
      continue;
    }
    if (DevicePath != NULL &&
        (Header.Path.size() != PathSize || std::memcmp(Header.Path.data(), DevicePath, PathSize) != 0)) {
      continue;
    }
    // A null AltCfgId selects sections without an ALTCFG, not every section. Id 0 is a real id and
    // differs from having none, hence the optional.
    if (AltCfgId == NULL ? Id.has_value() : (!Id || *Id != *AltCfgId)) {
      continue;
    }
    // Leaves out the ALTCFG pair by joining the text before and after it; a section without one is
    // copied whole.
    std::u16string Answer(Part.substr(0, Header.End));
    Answer += Part.substr(Body);
    *AltCfgResp = PoolString(Answer);
    return *AltCfgResp == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

} // namespace Host
