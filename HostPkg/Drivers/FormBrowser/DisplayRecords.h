// The records of one PresentForm call: the form, its statements, options and hot keys,
// and the memory they point into, all owned here and alive until the next call.
#pragma once

#include "IfrFormSet.h"

#include <Protocol/FormPresentation.h>

#include <memory>
#include <string>
#include <vector>

namespace Host {

class DisplayRecords {
public:
  DisplayRecords();
  DisplayRecords(const DisplayRecords &) = delete;
  DisplayRecords &operator=(const DisplayRecords &) = delete;

  DISPLAY_FORM &Form() { return Form_; }
  // A statement for OpCode at the tail of List; Source is the form's statement it shows
  // (nullptr for the form set opcode).
  DISPLAY_STATEMENT &AddStatement(LIST_LINK &List, const EFI_IFR_OP_HEADER *OpCode, const IfrStatement *Source);
  // A statement in no list, for the form's Highlighted to carry an opcode with a status.
  DISPLAY_STATEMENT &AddDetached(const EFI_IFR_OP_HEADER *OpCode);
  void AddOption(DISPLAY_STATEMENT &Statement, const EFI_IFR_ONE_OF_OPTION *Option);
  void AddHotKey(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId, const std::u16string &Help);
  // Bytes that live as long as the records (an ordered list's value).
  UINT8 *KeepBytes(const std::vector<UINT8> &Bytes);
  void SetScreenArea(const EFI_SCREEN_DESCRIPTOR &Area);

  // The form's statement a record shows; nullptr for one that is not a record of these.
  const IfrStatement *SourceOf(const DISPLAY_STATEMENT *Statement) const;
  DISPLAY_STATEMENT *RecordOf(const IfrStatement *Source) const;
  // TRUE when Bytes is memory of these records rather than a pool block of the engine.
  bool Owns(const VOID *Bytes) const;

private:
  struct StatementRecord {
    DISPLAY_STATEMENT Record{};
    const IfrStatement *Source = nullptr;
  };

  DISPLAY_FORM Form_{};
  EFI_SCREEN_DESCRIPTOR ScreenArea_{};
  std::vector<std::unique_ptr<StatementRecord>> Statements_;
  std::vector<std::unique_ptr<DISPLAY_OPTION_ENTRY>> Options_;
  std::vector<std::unique_ptr<DISPLAY_HOT_KEY>> HotKeys_;
  std::vector<std::unique_ptr<std::u16string>> Texts_;
  std::vector<std::unique_ptr<std::vector<UINT8>>> Buffers_;
};

void InitializeListHead(LIST_LINK &Head);
void InsertTailList(LIST_LINK &Head, LIST_LINK &Entry);

} // namespace Host
