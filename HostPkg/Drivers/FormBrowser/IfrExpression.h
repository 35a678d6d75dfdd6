// Conditions of a form: the expression of a SUPPRESS_IF, GRAY_OUT_IF or DISABLE_IF
// evaluated over the questions' current values.
#pragma once

#include "IfrFormSet.h"

#include <functional>
#include <optional>

namespace Host {

// A question's current value as a number; nullopt when there is no such question.
using QuestionValueOf = std::function<std::optional<UINT64>(EFI_QUESTION_ID)>;

// TRUE, FALSE, EQ_ID_VAL, EQ_ID_ID, EQ_ID_VAL_LIST, AND, OR, NOT and the number
// constants. nullopt when the expression holds another opcode, names an unknown
// question or does not leave exactly one value.
std::optional<bool> EvaluateCondition(const IfrCondition &Condition, const QuestionValueOf &ValueOf,
                                      UINT8 *Unsupported = nullptr);

} // namespace Host
