// The form sets of one package list, parsed and checked. Forms packages reach the
// browser from any image unchecked, so every opcode's length, every scope, every store
// a question names and every question's place in its store is checked here; a list
// that does not parse yields no form set at all.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include "UefiData.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host {

// One opcode and, when it opens a scope, what lies in it up to its END.
struct IfrNode {
  const UINT8 *Op = nullptr;
  UINT8 Code = 0;
  UINT8 Length = 0;
  std::vector<IfrNode> Children;
  const EFI_IFR_OP_HEADER *Header() const { return reinterpret_cast<const EFI_IFR_OP_HEADER *>(Op); }
};

enum class VarStoreKind { Buffer, Efi, NameValue };

struct IfrVarStore {
  EFI_VARSTORE_ID Id = 0;
  VarStoreKind Kind = VarStoreKind::Buffer;
  EFI_GUID Guid{};
  std::u16string Name;
  UINT16 Size = 0;
  UINT32 Attributes = 0;
};

// A SUPPRESS_IF, GRAY_OUT_IF or DISABLE_IF, or a question's INCONSISTENT_IF, NO_SUBMIT_IF
// or WARNING_IF, and its expression, in postfix order.
struct IfrCondition {
  UINT8 Code = 0;
  const IfrNode *Node = nullptr;
  std::vector<const IfrNode *> Expression;
};

struct IfrOption {
  const EFI_IFR_ONE_OF_OPTION *Op = nullptr;
  std::vector<const IfrCondition *> Conditions;
};

struct IfrStatement {
  const IfrNode *Node = nullptr;
  UINT8 Code = 0;
  int Parent = -1; // the subtitle whose scope holds it, an index into the form's statements
  std::vector<const IfrCondition *> Conditions; // every condition it lies in
  // Questions.
  bool IsQuestion = false;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_VARSTORE_ID VarStoreId = 0;
  UINT16 Offset = 0;
  UINT16 Width = 0; // bytes in its store
  UINT8 Flags = 0;
  UINT8 ValueType = EFI_IFR_TYPE_UNDEFINED;
  std::vector<IfrOption> Options;
  std::vector<const IfrCondition *> Checks;   // INCONSISTENT_IF, NO_SUBMIT_IF and WARNING_IF of its scope
  std::optional<UINT64> StandardDefault;      // of default store 0
  std::optional<UINT64> ManufacturingDefault; // of default store 1
  std::optional<UINT64> DefaultOf(UINT16 DefaultId) const
  {
    if (DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD) {
      return StandardDefault;
    }
    return DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? ManufacturingDefault : std::nullopt;
  }
};

struct IfrForm {
  EFI_FORM_ID Id = 0;
  EFI_STRING_ID Title = 0;
  bool Modal = false;
  std::vector<IfrStatement> Statements;
};

struct IfrFormSet {
  const IfrNode *Node = nullptr;
  EFI_GUID Guid{};
  EFI_STRING_ID Title = 0;
  EFI_STRING_ID Help = 0;
  std::vector<EFI_GUID> ClassGuids;
  std::vector<IfrVarStore> VarStores;
  std::vector<const IfrNode *> ExtraOps; // label-extension opcodes outside the forms
  std::vector<IfrForm> Forms;
  std::deque<IfrCondition> Conditions;

  const IfrVarStore *VarStore(EFI_VARSTORE_ID Id) const;
  const IfrForm *Form(EFI_FORM_ID Id) const; // 0: the first
  const IfrStatement *Question(EFI_QUESTION_ID Id) const;
  bool Matches(const EFI_GUID &Wanted) const; // by its GUID or one of its class GUIDs
};

class IfrPackageList {
public:
  // Parses the forms packages of an exported package list. nullptr and Error when any
  // package does not parse.
  static std::unique_ptr<IfrPackageList> Parse(const UINT8 *List, size_t Size, std::string &Error);

  const std::vector<IfrFormSet> &FormSets() const { return FormSets_; }
  const IfrFormSet *Find(const EFI_GUID &Wanted) const;
  // The bytes of its forms packages, to tell whether a list exported later changed them.
  const std::vector<UINT8> &FormsBytes() const { return FormsBytes_; }

private:
  IfrPackageList() = default;
  bool ParsePackage(size_t Offset, size_t Length, std::string &Error);

  std::vector<UINT8> Bytes_;
  std::vector<UINT8> FormsBytes_;
  std::deque<IfrNode> Roots_;
  std::vector<IfrFormSet> FormSets_;
};

// The byte width of a value of an IFR value type; 0 for types without a fixed width.
UINT16 IfrValueWidth(UINT8 Type);

} // namespace Host
