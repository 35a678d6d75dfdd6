// The Level1 command library: the script-flow commands exit, for, endfor, goto, if,
// else, endif, shift and stall, registered with the command framework by the library's
// constructor together with their string package, and the script tag search that moves
// a running script's current line.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Handle of the Level1 string package list; NULL until the constructor adds it.
extern EFI_HII_HANDLE gShellLevel1HiiHandle;

EFI_STATUS EFIAPI Level1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Level1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI Level1ManFileName(VOID);

SHELL_STATUS EFIAPI StallCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ForCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GotoCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ShiftCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ExitCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ElseCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndIfCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndForCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Tag search. StepRoutine is GetNodeAfter (forward) or GetNodeBefore (backward).
typedef LIST_LINK *(EFIAPI *LIST_STEP_ROUTINE)(const LIST_LINK *List, const LIST_LINK *Node);

BOOLEAN EFIAPI LineStartsWithTag(LIST_STEP_ROUTINE StepRoutine, const CHAR16 *TargetTag, const CHAR16 *NestTag,
                                 const CHAR16 *Label, SCRIPT_RECORD *Script, BOOLEAN LandAfter, BOOLEAN CheckOnly,
                                 SCRIPT_LINE *Line, UINTN *Depth);
BOOLEAN EFIAPI SeekScriptTag(LIST_STEP_ROUTINE StepRoutine, const CHAR16 *TargetTag, const CHAR16 *NestTag,
                             const CHAR16 *Label, SCRIPT_RECORD *Script, BOOLEAN LandAfter, BOOLEAN CheckOnly,
                             BOOLEAN Wrap);

// Shared steps of the handlers. The line number of the running script's current line,
// 0 when there is none.
UINTN EFIAPI CurrentLineNumber(VOID);
// Whole-word comparison without case, through the collation service.
BOOLEAN EFIAPI SameWordNoCase(const CHAR16 *Left, const CHAR16 *Right);
// The shell protocol's BatchIsActive, FALSE when no shell is bound.
BOOLEAN EFIAPI ScriptIsRunning(VOID);
// Parses the running command's line against CheckList. An unrecognised flag prints
// bad-flag and gives FALSE with *Result SHELL_INVALID_PARAMETER; any other parse failure
// asserts and gives FALSE with SHELL_SUCCESS. TRUE: *Package is the caller's.
BOOLEAN EFIAPI Level1ParseLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList, LIST_LINK **Package,
                               SHELL_STATUS *Result);

// Conditional expressions.
typedef enum { EndTagOr = 0, EndTagAnd = 1, EndTagThen = 2, EndTagMax = 3 } END_TAG_TYPE;

typedef enum {
  OperatorGreaterThan,
  OperatorLessThan,
  OperatorEqual,
  OperatorNotEqual,
  OperatorGreaterOrEqual,
  OperatorLessOrEqual,
  OperatorUnsignedGreaterThan,
  OperatorUnsignedLessThan,
  OperatorUnsignedGreaterOrEqual,
  OperatorUnsignedLessOrEqual,
  OperatorMax
} BIN_OPERATOR_TYPE;

EFI_STATUS EFIAPI NextWordIs(const CHAR16 **Text, const CHAR16 *Word, BOOLEAN *Match);
BOOLEAN EFIAPI FindConditionEnd(UINTN Start, UINTN *End, END_TAG_TYPE *Tag);
EFI_STATUS EFIAPI EvaluateCondition(BOOLEAN *ResultSoFar, UINTN StartParameterNumber, UINTN EndParameterNumber,
                                    END_TAG_TYPE OperatorToUse, BOOLEAN IgnoreCase, BOOLEAN StringsOnly);
BOOLEAN EFIAPI ProfileIsListed(const CHAR16 *Name);
BOOLEAN EFIAPI CompareOperands(const CHAR16 *Left, const CHAR16 *Right, BIN_OPERATOR_TYPE Operator, BOOLEAN IgnoreCase,
                               BOOLEAN StringsOnly);
BOOLEAN EFIAPI SeekElseOrEndif(SCRIPT_RECORD *Script);
EFI_STATUS EFIAPI SkipWhenFalse(BOOLEAN ResultSoFar);

// For loops.
#define FOR_LOOP_RECORD_SIGNATURE SIGNATURE_32('S', 'F', 'I', 's')

typedef struct {
  UINT32 Signature;
  INTN CurrentNumber;
  INTN LastNumber;
  INTN Step;
  CHAR16 *IndexVariable;
  CHAR16 *Cursor;
  BOOLEAN OwnsSubstitution;
  CHAR16 SetText[1];
} FOR_LOOP_RECORD;

EFI_STATUS EFIAPI SetLoopSubstitution(const CHAR16 *Name, const CHAR16 *Value, LIST_LINK *List);
BOOLEAN EFIAPI FindLoopSubstitution(const CHAR16 *Name, LIST_LINK *List);
BOOLEAN EFIAPI DropLoopSubstitution(const CHAR16 *Name, LIST_LINK *List);
BOOLEAN EFIAPI IsLoopNumber(const CHAR16 *Text);
UINTN EFIAPI LoopTextToNumber(const CHAR16 *Text);
