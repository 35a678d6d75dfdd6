/*
 * Evaluates a condition as a stack machine. Constants and question comparisons push a number, and
 * the logical operators replace their operands with 1 or 0. Question values come from the caller's
 * callback on each evaluation, so an edited question takes effect the next time the condition is
 * asked. The walk ends early with nullopt at an opcode it cannot handle, and hands back that
 * opcode's code when asked to; otherwise the one number left decides.
 */
#include "IfrExpression.h"

#include <cstring>
#include <vector>

namespace Host {
namespace {

// Copies the bytes because opcodes are packed back to back, so a field may lie at an address
// unaligned for T.
template <typename T> T Field(const IfrNode &Node, size_t Offset)
{
  T Value;
  std::memcpy(&Value, Node.Op + Offset, sizeof(T));
  return Value;
}

bool HasLength(const IfrNode &Node, size_t Length)
{
  return Node.Length >= Length;
}

} // namespace

std::optional<bool> EvaluateCondition(const IfrCondition &Condition, const QuestionValueOf &ValueOf, UINT8 *Unsupported)
{
  std::vector<UINT64> Stack;
  auto Fail = [&](UINT8 Code) -> std::optional<bool> {
    if (Unsupported != nullptr) {
      *Unsupported = Code;
    }
    return std::nullopt;
  };
  for (const IfrNode *Node : Condition.Expression) {
    switch (Node->Code) {
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_ONE_OP:
      Stack.push_back(1);
      break;
    case EFI_IFR_FALSE_OP:
    case EFI_IFR_ZERO_OP:
      Stack.push_back(0);
      break;
    case EFI_IFR_UINT8_OP:
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_UINT32_OP:
    case EFI_IFR_UINT64_OP: {
      // The four number opcodes are consecutive, so the distance from UINT8 is a power of two:
      // UINT32 is 2 further on, and 1 << 2 gives 4 bytes.
      const size_t Size = size_t(1) << (Node->Code - EFI_IFR_UINT8_OP);
      if (!HasLength(*Node, 2 + Size)) {
        return Fail(Node->Code);
      }
      UINT64 Value = 0;
      std::memcpy(&Value, Node->Op + 2, Size);
      Stack.push_back(Value);
      break;
    }
    case EFI_IFR_EQ_ID_VAL_OP: {
      // Needs no length test: the package parser refuses an EQ_ID_VAL shorter than its structure.
      const auto Value = ValueOf(Field<UINT16>(*Node, OFFSET_OF(EFI_IFR_EQ_ID_VAL, QuestionId)));
      if (!Value) {
        return Fail(Node->Code);
      }
      Stack.push_back(*Value == Field<UINT16>(*Node, OFFSET_OF(EFI_IFR_EQ_ID_VAL, Value)) ? 1 : 0);
      break;
    }
    case EFI_IFR_EQ_ID_ID_OP: {
      if (!HasLength(*Node, sizeof(EFI_IFR_EQ_ID_ID))) {
        return Fail(Node->Code);
      }
      const auto First = ValueOf(Field<UINT16>(*Node, OFFSET_OF(EFI_IFR_EQ_ID_ID, QuestionId1)));
      const auto Second = ValueOf(Field<UINT16>(*Node, OFFSET_OF(EFI_IFR_EQ_ID_ID, QuestionId2)));
      if (!First || !Second) {
        return Fail(Node->Code);
      }
      Stack.push_back(*First == *Second ? 1 : 0);
      break;
    }
    case EFI_IFR_EQ_ID_VAL_LIST_OP: {
      if (!HasLength(*Node, OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ValueList))) {
        return Fail(Node->Code);
      }
      const UINT16 Count = Field<UINT16>(*Node, OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ListLength));
      // The count comes from the package, so the list must fit before it is read: 3 values need 6
      // bytes past ValueList.
      if (!HasLength(*Node, OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ValueList) + 2 * size_t(Count))) {
        return Fail(Node->Code);
      }
      const auto Value = ValueOf(Field<UINT16>(*Node, OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, QuestionId)));
      if (!Value) {
        return Fail(Node->Code);
      }
      UINT64 Found = 0;
      for (UINT16 Index = 0; Index < Count; Index++) {
        if (*Value == Field<UINT16>(*Node, OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ValueList) + 2 * size_t(Index))) {
          Found = 1;
        }
      }
      Stack.push_back(Found);
      break;
    }
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP: {
      if (Stack.size() < 2) {
        return Fail(Node->Code);
      }
      const bool Right = Stack.back() != 0;
      Stack.pop_back();
      const bool Left = Stack.back() != 0;
      Stack.back() = (Node->Code == EFI_IFR_AND_OP ? (Left && Right) : (Left || Right)) ? 1 : 0;
      break;
    }
    case EFI_IFR_NOT_OP:
      if (Stack.empty()) {
        return Fail(Node->Code);
      }
      Stack.back() = Stack.back() == 0 ? 1 : 0;
      break;
    default:
      return Fail(Node->Code);
    }
  }
  if (Stack.size() != 1) {
    // END never becomes a node, so this code marks an empty or unbalanced expression rather than
    // an unsupported opcode.
    return Fail(EFI_IFR_END_OP);
  }
  return Stack.back() != 0;
}

} // namespace Host
