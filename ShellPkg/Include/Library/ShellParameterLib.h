// Command-side half of the shell library: parameter tables and parsed packages, number
// text, output with colour escapes, standard-format output and prompts.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Library/FixedSettings.h>

// Bytes of each print work buffer; output formatted longer than this is cut.
FIXED_SETTING(UINT16, ShellPrintBufferSize);

// How an option of a check list and the arguments after it are taken.
typedef UINTN PARAM_KIND;

inline constexpr PARAM_KIND PARAM_KIND_FLAG = 0;
inline constexpr PARAM_KIND PARAM_KIND_VALUE = 1;
inline constexpr PARAM_KIND PARAM_KIND_POSITIONAL = 2;
inline constexpr PARAM_KIND PARAM_KIND_ATTACHED = 3;
inline constexpr PARAM_KIND PARAM_KIND_TWO_VALUES = 4;
inline constexpr PARAM_KIND PARAM_KIND_ALL_VALUES = 5;
inline constexpr PARAM_KIND PARAM_KIND_CLOCK_VALUE = 6;
inline constexpr PARAM_KIND PARAM_KIND_END = 7;

// One entry of a command's check list; the list ends with { NULL, PARAM_KIND_END }.
typedef struct {
  const CHAR16 *Name;
  PARAM_KIND Kind;
} PARAM_DEFINITION;

// One node of a parsed package (a LIST_LINK ring of these behind a pool head).
typedef struct {
  LIST_LINK Link;
  CHAR16 *Name;   // the option as typed; NULL for a positional argument
  UINT32 Kind;    // the definition's kind; PARAM_KIND_POSITIONAL for positionals
  CHAR16 *Value;  // collected value(s), or the positional text
  UINTN Position; // positional number from 0 (the command name); all ones for options
} PARSED_ARGUMENT;

inline constexpr UINTN PARSED_OPTION_POSITION = static_cast<UINTN>(-1);

// Shared check lists: no options, and "-sfo" alone.
inline constexpr PARAM_DEFINITION EMPTY_CHECK_LIST[] = {{nullptr, PARAM_KIND_END}};
inline constexpr PARAM_DEFINITION SFO_CHECK_LIST[] = {{u"-sfo", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// Request kinds of PromptForAnswer and the answers it gives.
typedef UINT32 PROMPT_KIND;

inline constexpr PROMPT_KIND PROMPT_KIND_YES_NO = 0;
inline constexpr PROMPT_KIND PROMPT_KIND_YES_NO_CANCEL = 1;
inline constexpr PROMPT_KIND PROMPT_KIND_FREE_TEXT = 2;
inline constexpr PROMPT_KIND PROMPT_KIND_QUIT_CONTINUE = 3;
inline constexpr PROMPT_KIND PROMPT_KIND_YES_NO_ALL_CANCEL = 4;
inline constexpr PROMPT_KIND PROMPT_KIND_ENTER = 5;
inline constexpr PROMPT_KIND PROMPT_KIND_ANY_KEY = 6;

typedef UINT32 PROMPT_ANSWER;

inline constexpr PROMPT_ANSWER ANSWER_YES = 0;
inline constexpr PROMPT_ANSWER ANSWER_NO = 1;
inline constexpr PROMPT_ANSWER ANSWER_CANCEL = 2;
inline constexpr PROMPT_ANSWER ANSWER_QUIT = 3;
inline constexpr PROMPT_ANSWER ANSWER_CONTINUE = 4;
inline constexpr PROMPT_ANSWER ANSWER_ALL = 5;
inline constexpr PROMPT_ANSWER ANSWER_NONE = 6;

// Parsing. The package and its strings belong to the caller (FreeParsedLine); texts the
// queries return point into the package.
EFI_STATUS EFIAPI ParseCommandLine(const PARAM_DEFINITION *CheckList, LIST_LINK **CheckPackage, CHAR16 **ProblemParam,
                                   BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers);
EFI_STATUS EFIAPI ParseArgumentVector(const PARAM_DEFINITION *CheckList, LIST_LINK **CheckPackage,
                                      CHAR16 **ProblemParam, BOOLEAN AutoPageBreak, const CHAR16 *const *Argv,
                                      UINTN Argc, BOOLEAN AlwaysAllowNumbers);
VOID EFIAPI FreeParsedLine(LIST_LINK *CheckPackage);
// What a command's parse prologue reports: an unrecognised flag prints Problem of
// HiiHandle with the command's name and the flag; Other is the result of any other
// failure.
struct COMMAND_PARSE_FAILURES {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID Problem;
  SHELL_STATUS Other;
};
// The running command's line parsed against CheckList (page breaks taken). FALSE on a
// failure, *Result then SHELL_INVALID_PARAMETER for an unrecognised flag (reported) or
// Failures.Other; TRUE with *Result SHELL_SUCCESS and *Package the caller's.
// *ParseStatus, when given, is the parse's status.
BOOLEAN EFIAPI ParseCommandArguments(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList,
                                     BOOLEAN AlwaysAllowNumbers, const COMMAND_PARSE_FAILURES &Failures,
                                     LIST_LINK **Package, EFI_STATUS *ParseStatus, SHELL_STATUS *Result);
BOOLEAN EFIAPI GetFlagPresent(const LIST_LINK *CheckPackage, const CHAR16 *KeyString);
const CHAR16 *EFIAPI GetFlagValue(const LIST_LINK *CheckPackage, const CHAR16 *KeyString);
const CHAR16 *EFIAPI GetPositionalArg(const LIST_LINK *CheckPackage, UINTN Position);
UINTN EFIAPI CountPositionalArgs(const LIST_LINK *CheckPackage);
EFI_STATUS EFIAPI FindDuplicateFlag(const LIST_LINK *CheckPackage, CHAR16 **Param);
BOOLEAN EFIAPI FindParamDefinition(const CHAR16 *Name, const PARAM_DEFINITION *CheckList, PARAM_KIND *Kind);
BOOLEAN EFIAPI LooksLikeFlag(const CHAR16 *Name, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers);

// Numbers.
EFI_STATUS EFIAPI StringToUint64(const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
BOOLEAN EFIAPI IsValidNumber(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
UINTN EFIAPI StringToUintn(const CHAR16 *String);
UINTN EFIAPI HexTextToUintn(const CHAR16 *String);
BOOLEAN EFIAPI IsNumberText(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers);
EFI_STATUS EFIAPI HexTextToUint64Strict(const CHAR16 *String, UINT64 *Value, BOOLEAN StopAtSpace);
EFI_STATUS EFIAPI DecimalTextToUint64Strict(const CHAR16 *String, UINT64 *Value, BOOLEAN StopAtSpace);
BOOLEAN EFIAPI IsHexDigitChar(CHAR16 Char);
BOOLEAN EFIAPI IsDecimalDigitChar(CHAR16 Char);
UINTN EFIAPI HexDigitCharValue(CHAR16 Char);

// Output. A column or row of -1 prints at the cursor; "%N", "%H", "%E", "%B" and "%V" in
// the formatted text set the console's colours.
EFI_STATUS EFIAPI PrintHiiMessage(INT32 Col, INT32 Row, const CHAR8 *Language, EFI_STRING_ID HiiFormatStringId,
                                  EFI_HII_HANDLE HiiFormatHandle, ...);
EFI_STATUS EFIAPI PrintFormatted(INT32 Col, INT32 Row, const CHAR16 *Format, ...);
EFI_STATUS EFIAPI PrintWithColourEscapes(INT32 Col, INT32 Row, const CHAR16 *Format, VA_LIST Marker);
EFI_STATUS EFIAPI WriteToStdOut(const CHAR16 *String);
// WriteToStdOut of Length characters of Text, which need no terminator.
EFI_STATUS EFIAPI WriteCharactersToStdOut(const CHAR16 *Text, UINTN Length);
EFI_STATUS EFIAPI CopyWithReplacement(const CHAR16 *SourceString, CHAR16 *NewString, UINTN NewSize,
                                      const CHAR16 *FindTarget, const CHAR16 *ReplaceWith, BOOLEAN SkipPreCarat,
                                      BOOLEAN ParameterReplacing);
EFI_STATUS EFIAPI PrintCommandHelp(const CHAR16 *CommandToGetHelpOn, const CHAR16 *SectionToGetHelpOn,
                                   BOOLEAN PrintCommandText);

// Prompts. The answer is a pool PROMPT_ANSWER cell, or for PROMPT_KIND_FREE_TEXT a pool
// string; the caller frees it.
EFI_STATUS EFIAPI PromptForAnswer(PROMPT_KIND Type, const CHAR16 *Prompt, VOID **Response);
EFI_STATUS EFIAPI PromptWithHiiText(PROMPT_KIND Type, EFI_STRING_ID HiiFormatStringId, EFI_HII_HANDLE HiiFormatHandle,
                                    VOID **Response);
