// Questions to the user, answered on the console's own input.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Prints a question, then reads keys until one answers it, and hands back a pool cell with the
// answer or, for free text, a pool string. AnswerFor maps a key through the table or a rule of its
// own, and ANSWER_NONE means that the loop asks for another key. Keys come straight from the
// system table's console input, while the prompt and the echo go through PrintFormatted. The
// response belongs to the caller; without a Response pointer it is freed before returning.
struct PromptKey {
  PROMPT_KIND Kind;
  CHAR16 Key; // upper case
  PROMPT_ANSWER Answer;
};

// The keys each kind accepts; kinds with a rule of their own are handled in AnswerFor.
inline constexpr PromptKey PromptKeys[] = {
    {PROMPT_KIND_YES_NO, u'Y', ANSWER_YES},
    {PROMPT_KIND_YES_NO, u'N', ANSWER_NO},
    {PROMPT_KIND_YES_NO_CANCEL, u'Y', ANSWER_YES},
    {PROMPT_KIND_YES_NO_CANCEL, u'N', ANSWER_NO},
    {PROMPT_KIND_YES_NO_CANCEL, u'C', ANSWER_CANCEL},
    {PROMPT_KIND_YES_NO_ALL_CANCEL, u'Y', ANSWER_YES},
    {PROMPT_KIND_YES_NO_ALL_CANCEL, u'N', ANSWER_NO},
    {PROMPT_KIND_YES_NO_ALL_CANCEL, u'A', ANSWER_ALL},
    {PROMPT_KIND_YES_NO_ALL_CANCEL, u'C', ANSWER_CANCEL},
    {PROMPT_KIND_ENTER, CHAR_CARRIAGE_RETURN, ANSWER_CONTINUE},
};

PROMPT_ANSWER AnswerFor(PROMPT_KIND Kind, CHAR16 Char)
{
  if (Kind == PROMPT_KIND_ANY_KEY) {
    return ANSWER_CONTINUE;
  }
  if (Kind == PROMPT_KIND_QUIT_CONTINUE) {
    return ToUpperChar(Char) == u'Q' ? ANSWER_QUIT : ANSWER_CONTINUE;
  }
  for (const PromptKey &Entry : PromptKeys) {
    // The table holds upper case and the typed key is raised to match: 'n' and 'N' both give
    // ANSWER_NO, while 'x' matches no entry and leads to another read.
    if (Entry.Kind == Kind && Entry.Key == ToUpperChar(Char)) {
      return Entry.Answer;
    }
  }
  return ANSWER_NONE;
}

BOOLEAN EchoesKey(PROMPT_KIND Kind, CHAR16 Char)
{
  if (Kind == PROMPT_KIND_ANY_KEY) {
    return FALSE;
  }
  if (Kind == PROMPT_KIND_YES_NO_ALL_CANCEL) {
    // Leaves out control characters such as a carriage return, and keys that carry no character
    // and arrive as 0.
    return Char >= 0x20 && Char <= 0x7F;
  }
  return TRUE;
}

EFI_STATUS ReadConsoleKey(EFI_INPUT_KEY *Key)
{
  UINTN Index = 0;
  // ReadKeyStroke does not wait for a key, so the event has to be waited for first.
  EFI_STATUS Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
}

} // namespace

EFI_STATUS EFIAPI PromptForAnswer(PROMPT_KIND Type, const CHAR16 *Prompt, VOID **Response)
{
  if (Type > PROMPT_KIND_ANY_KEY) {
    // clang-format off
    ASSERT (FALSE);
    // clang-format on
    return EFI_UNSUPPORTED;
  }
  PROMPT_ANSWER *Cell = nullptr;
  if (Type != PROMPT_KIND_FREE_TEXT) {
    // Allocated before the prompt is printed, so that running out of memory ends the call with no
    // question on the screen.
    Cell = (PROMPT_ANSWER *)PoolAllocZeroed(sizeof(PROMPT_ANSWER));
    if (Cell == NULL) {
      if (Response != NULL) {
        *Response = nullptr;
      }
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (Prompt != NULL) {
    // Passed as an argument so that a conversion in the prompt, such as %d, is not expanded.
    PrintFormatted(-1, -1, u"%s", Prompt);
  }
  if (Cell != NULL) {
    *Cell = ANSWER_NONE;
  }

  CHAR16 *Text = nullptr;
  UINTN TextSize = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  while (TRUE) {
    // Looked at before a key is awaited, not during the wait. The quit-or-continue kind leaves
    // break requests alone.
    if (Type != PROMPT_KIND_QUIT_CONTINUE && IsBreakRequested()) {
      Status = EFI_ABORTED;
      break;
    }
    EFI_INPUT_KEY Key = {};
    Status = ReadConsoleKey(&Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (EchoesKey(Type, Key.UnicodeChar)) {
      PrintFormatted(-1, -1, u"%c", (UINTN)Key.UnicodeChar);
    }
    if (Type == PROMPT_KIND_FREE_TEXT) {
      // The return key ends the text without being stored. Pressed at once, it leaves Text null,
      // so an empty answer is a null response with EFI_SUCCESS.
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        break;
      }
      CHAR16 Typed[2] = {Key.UnicodeChar, CHAR_NULL};
      if (Typed[0] != CHAR_NULL && GrowAppendString(&Text, &TextSize, Typed, 1) == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      continue;
    }
    *Cell = AnswerFor(Type, Key.UnicodeChar);
    if (*Cell != ANSWER_NONE) {
      break;
    }
  }

  // This also runs after a break or a read error: the cell then holds ANSWER_NONE, and free text
  // typed so far is handed over with the failing status.
  VOID *Answer = Cell != NULL ? (VOID *)Cell : (VOID *)Text;
  if (Response != NULL) {
    *Response = Answer;
  } else if (Answer != NULL) {
    PoolFree(Answer);
  }
  PrintFormatted(-1, -1, u"\r\n");
  return Status;
}

EFI_STATUS EFIAPI PromptWithHiiText(PROMPT_KIND Type, EFI_STRING_ID HiiFormatStringId, EFI_HII_HANDLE HiiFormatHandle,
                                    VOID **Response)
{
  CHAR16 *Prompt = FetchHiiString(HiiFormatHandle, HiiFormatStringId, nullptr);
  // A string that cannot be fetched gives a null prompt; the answer is then still read, with no
  // question shown.
  EFI_STATUS Status = PromptForAnswer(Type, Prompt, Response);
  if (Prompt != NULL) {
    PoolFree(Prompt);
  }
  return Status;
}
