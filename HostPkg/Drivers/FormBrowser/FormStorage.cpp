/*
 * Keeps two equally sized byte images of one store, Edit_ for current values and Saved_ for what
 * counts as stored, and moves them to and from firmware. Load fills both, and Save pushes chosen
 * ranges of Edit_ out, bringing Saved_ up to date only once the write has succeeded. The store's
 * kind picks the path: buffer stores travel as configuration strings through the routing protocol,
 * EFI stores as a whole variable. A store of another kind touches no firmware service, so its
 * values live only in the two images.
 */
#include "FormStorage.h"

#include "Board.h"

#include <algorithm>
#include <cstdio>

namespace Host {
namespace {

std::u16string Ascii(const char *Text)
{
  std::u16string Out;
  while (*Text != '\0') {
    Out.push_back(char16_t(*Text++));
  }
  return Out;
}

} // namespace

FormStorage::FormStorage(Board &B, const IfrVarStore &Store, std::u16string Header)
    : Board_(B), Store_(Store), Header_(std::move(Header)), Edit_(Store.Size), Saved_(Store.Size)
{
}

// Looked up afresh on each call; nullptr when no such protocol is installed, which LoadBuffer and
// SaveBuffer turn into EFI_NOT_FOUND.
EFI_HII_CONFIG_ROUTING_PROTOCOL *FormStorage::Routing()
{
  VOID *Interface = nullptr;
  if (EFI_ERROR(Board_.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiConfigRoutingProtocolGuid),
                                                      nullptr, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
}

EFI_STATUS FormStorage::Load(const std::vector<UINT8> &Fallback)
{
  Edit_ = Fallback;
  // Keeps the image at the store's size: a short Fallback is padded with zeros, a long one cut.
  Edit_.resize(Store_.Size);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Store_.Kind == VarStoreKind::Buffer) {
    Status = LoadBuffer();
  } else if (Store_.Kind == VarStoreKind::Efi) {
    std::vector<UINT8> Value(Store_.Size);
    UINTN Size = Value.size();
    UINT32 Attributes = 0;
    // Reads into a separate buffer, so a failed read or a variable of another size leaves the
    // fallback in Edit_ untouched.
    if (!EFI_ERROR(Board_.RuntimeServices()->GetVariable(const_cast<CHAR16 *>(Store_.Name.c_str()), &Store_.Guid,
                                                         &Attributes, &Size, Value.data())) &&
        Size == Value.size()) {
      Edit_ = Value;
    }
  }
  // Runs even when LoadBuffer failed, so both images then hold the fallback and the error is only
  // in the returned status.
  Saved_ = Edit_;
  return Status;
}

void FormStorage::MarkSaved(UINT16 Offset, UINT16 Width)
{
  if (size_t(Offset) + Width <= Edit_.size()) {
    std::copy(Edit_.begin() + Offset, Edit_.begin() + Offset + Width, Saved_.begin() + Offset);
  }
}

void FormStorage::AdoptWrite(const std::vector<UINT8> &Before)
{
  for (size_t Index = 0; Index < Edit_.size() && Index < Before.size() && Index < Saved_.size(); Index++) {
    // A byte equal to its saved value before the write was unedited. With Saved 5, Before 5 and
    // Edit now 7, Saved becomes 7; with Before 6 it stays 5 and the byte still differs as unsaved.
    if (Before[Index] == Saved_[Index]) {
      Saved_[Index] = Edit_[Index];
    }
  }
}

EFI_STATUS FormStorage::LoadBuffer()
{
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  char Width[24];
  std::snprintf(Width, sizeof(Width), "%016llX", static_cast<unsigned long long>(Store_.Size));
  // Asks for the entire store as one element; a size of 0x48 gives WIDTH=0000000000000048.
  const std::u16string Request = Header_ + u"&OFFSET=0&WIDTH=" + Ascii(Width);
  const CHAR16 *Progress = nullptr;
  EFI_STRING Results = nullptr;
  EFI_STATUS Status = Router->ExtractConfig(Router, Request.c_str(), &Progress, &Results);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::vector<UINT8> Block(Store_.Size);
  UINTN Size = Block.size();
  Status = Router->ConfigToBlock(Router, Results, Block.data(), &Size, &Progress);
  // Freed before the status is checked, so a failed conversion releases the string too.
  Board_.BootServices()->FreePool(Results);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Edit_ = Block;
  return EFI_SUCCESS;
}

EFI_STATUS FormStorage::Save(const std::vector<std::pair<UINT16, UINT16>> &Changed, bool Whole)
{
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Changed.empty()) {
    if (Store_.Kind == VarStoreKind::Buffer) {
      Status = SaveBuffer(Changed);
    } else if (Store_.Kind == VarStoreKind::Efi) {
      Status = SaveVariable(Changed);
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // With Whole, edited bytes outside Changed also count as saved though they were not written,
  // even when Changed is empty.
  if (Whole) {
    Saved_ = Edit_;
    return Status;
  }
  for (const auto &[Offset, Width] : Changed) {
    std::copy(Edit_.begin() + Offset, Edit_.begin() + Offset + Width, Saved_.begin() + Offset);
  }
  return Status;
}

EFI_STATUS FormStorage::SaveBuffer(const std::vector<std::pair<UINT16, UINT16>> &Changed)
{
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Four digits each: pages of the system search their configuration for these texts.
  std::u16string Request = Header_;
  // Offset 18 with width 2 adds "&OFFSET=0012&WIDTH=0002"; BlockToConfig then takes the values
  // from Edit_.
  for (const auto &[Offset, Width] : Changed) {
    char Element[40];
    std::snprintf(Element, sizeof(Element), "&OFFSET=%04x&WIDTH=%04x", Offset, Width);
    Request += Ascii(Element);
  }
  EFI_STRING Config = nullptr;
  const CHAR16 *Progress = nullptr;
  EFI_STATUS Status = Router->BlockToConfig(Router, Request.c_str(), Edit_.data(), Edit_.size(), &Config, &Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Router->RouteConfig(Router, Config, &Progress);
  Board_.BootServices()->FreePool(Config);
  return Status;
}

EFI_STATUS FormStorage::SaveVariable(const std::vector<std::pair<UINT16, UINT16>> &Changed)
{
  // Only the questions' bytes are ours: the rest of the variable keeps what it holds now.
  std::vector<UINT8> Value(Store_.Size);
  UINTN Size = Value.size();
  UINT32 Attributes = 0;
  EFI_STATUS Status = Board_.RuntimeServices()->GetVariable(const_cast<CHAR16 *>(Store_.Name.c_str()), &Store_.Guid,
                                                            &Attributes, &Size, Value.data());
  if (EFI_ERROR(Status) || Size != Value.size()) {
    // An unreadable variable or one of another size cannot serve as the base, so the last saved
    // image does.
    Value = Saved_;
  }
  for (const auto &[Offset, Width] : Changed) {
    std::copy(Edit_.begin() + Offset, Edit_.begin() + Offset + Width, Value.begin() + Offset);
  }
  return Board_.RuntimeServices()->SetVariable(const_cast<CHAR16 *>(Store_.Name.c_str()), &Store_.Guid,
                                               Store_.Attributes, Value.size(), Value.data());
}

} // namespace Host
