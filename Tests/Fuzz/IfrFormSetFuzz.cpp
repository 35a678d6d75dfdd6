// Fuzz target: any bytes as an exported package list. The form parser either refuses
// it or gives form sets whose every statement, store and condition can be walked.
#include "IfrExpression.h"
#include "IfrFormSet.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  std::string Error;
  auto Parsed = Host::IfrPackageList::Parse(Data, Size, Error);
  if (Parsed == nullptr) {
    return 0;
  }
  const Host::QuestionValueOf ValueOf = [](EFI_QUESTION_ID Id) -> std::optional<UINT64> { return Id & 1; };
  for (const Host::IfrFormSet &Set : Parsed->FormSets()) {
    Parsed->Find(Set.Guid);
    for (const Host::IfrForm &Form : Set.Forms) {
      for (const Host::IfrStatement &Statement : Form.Statements) {
        if (Statement.VarStoreId != 0 && Set.VarStore(Statement.VarStoreId) == nullptr) {
          __builtin_trap();
        }
        for (const Host::IfrCondition *Condition : Statement.Conditions) {
          Host::EvaluateCondition(*Condition, ValueOf);
        }
        for (const Host::IfrOption &Option : Statement.Options) {
          volatile UINT8 Type = Option.Op->Type;
          (void)Type;
        }
      }
    }
  }
  return 0;
}
