// One store of a form set while it is shown: the values as last read or saved, and the
// edit the user is making. A buffer store is read and written through configuration
// routing, an EFI store through the variable services.
#pragma once

#include "IfrFormSet.h"

#include <Protocol/HiiConfigRouting.h>

#include <string>
#include <utility>
#include <vector>

namespace Host {

class Board;

class FormStorage {
public:
  // Header: the store's configuration header (GUID=...&NAME=...&PATH=...); empty for an
  // EFI store.
  FormStorage(Board &B, const IfrVarStore &Store, std::u16string Header);

  const IfrVarStore &Store() const { return Store_; }
  const std::u16string &Header() const { return Header_; }
  std::vector<UINT8> &Edit() { return Edit_; }
  const std::vector<UINT8> &Saved() const { return Saved_; }

  // Reads the store. An EFI variable that cannot be read leaves Fallback (the defaults);
  // a buffer store its driver does not answer is an error.
  EFI_STATUS Load(const std::vector<UINT8> &Fallback);
  // Writes the edit of each changed (offset, width); on success those bytes, or with
  // Whole the entire edit, count as saved.
  EFI_STATUS Save(const std::vector<std::pair<UINT16, UINT16>> &Changed, bool Whole = true);
  void Discard() { Edit_ = Saved_; }
  // The edit's bytes at Offset count as what the store holds.
  void MarkSaved(UINT16 Offset, UINT16 Width);
  // The driver wrote the edit, which was Before: bytes the user had not edited take what
  // it wrote as what the store holds.
  void AdoptWrite(const std::vector<UINT8> &Before);

private:
  EFI_STATUS LoadBuffer();
  EFI_STATUS SaveBuffer(const std::vector<std::pair<UINT16, UINT16>> &Changed);
  EFI_STATUS SaveVariable(const std::vector<std::pair<UINT16, UINT16>> &Changed);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing();

  Board &Board_;
  IfrVarStore Store_;
  std::u16string Header_;
  std::vector<UINT8> Edit_;
  std::vector<UINT8> Saved_;
};

} // namespace Host
