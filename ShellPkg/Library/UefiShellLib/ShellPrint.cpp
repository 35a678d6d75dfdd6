// Printing for commands: the print engine, then five colour escapes on the console;
// standard output writes; text replacement; command help.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Formatted text goes out in stages: colour escapes such as %H are first doubled to %%H, the
// format engine fills in the arguments and reduces them to %H again, and the writer then splits
// the result at percent signs and changes the console attribute. The formatted printing functions
// meet in PrintWithColourEscapes, and their text leaves through WriteCharactersToStdOut, which
// needs a bound shell or the older shell interface. The console attribute is shared state, so it
// is read before printing and put back afterwards.
FIXED_SETTING_DEFAULT(UINT16, ShellPrintBufferSize, 16000);

namespace {

// Keeps bits 4 to 6 of the remembered attribute, so neither its old foreground in bits 0 to 3 nor
// bit 7 reaches a coloured one.
inline constexpr UINTN BackgroundMask = 0x70;

// Letter is what the writer looks up after a percent sign; Escape and Protected are the find and
// replace texts of the pass that runs before formatting.
struct ColourEscape {
  CHAR16 Letter;
  const CHAR16 *Escape;
  const CHAR16 *Protected;
  UINTN Foreground; // MAX_UINTN: the remembered attribute itself
};

// In the order the escapes are protected from the format engine.
inline constexpr ColourEscape ColourEscapes[] = {
    {u'N', u"%N", u"%%N", MAX_UINTN},     {u'E', u"%E", u"%%E", EFI_YELLOW},     {u'H', u"%H", u"%%H", EFI_WHITE},
    {u'B', u"%B", u"%%B", EFI_LIGHTBLUE}, {u'V', u"%V", u"%%V", EFI_LIGHTGREEN},
};

const ColourEscape *FindColourEscape(CHAR16 Letter)
{
  for (const ColourEscape &Entry : ColourEscapes) {
    if (Entry.Letter == Letter) {
      return &Entry;
    }
  }
  // A percent sign at the very end of a text asks for the terminator, which no entry holds, and so
  // ends here too.
  return nullptr;
}

VOID SetConsoleAttribute(UINTN Attribute)
{
  if (gST->ConOut != NULL) {
    gST->ConOut->SetAttribute(gST->ConOut, Attribute);
  }
}

// "^%" prints a percent sign over the caret just written.
EFI_STATUS WriteEscapedPercent()
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // At column 0 there is no place on this row to step back to, so the percent sign is then written
  // where the cursor stands.
  if (ConOut != NULL && ConOut->Mode != NULL && ConOut->Mode->CursorColumn > 0) {
    ConOut->SetCursorPosition(ConOut, (UINTN)(ConOut->Mode->CursorColumn - 1), (UINTN)ConOut->Mode->CursorRow);
  }
  return WriteToStdOut(u"%");
}

// Writes the formatted text, turning the escapes into attribute changes.
EFI_STATUS WriteWithEscapes(CHAR16 *Text, UINTN RememberedAttribute, EFI_STATUS Status)
{
  CHAR16 *Cursor = Text;
  while (TRUE) {
    CHAR16 *Percent = Cursor;
    while (*Percent != CHAR_NULL && *Percent != u'%') {
      Percent++;
    }
    // Noted before the percent sign is overwritten with a terminator. The text is cut up in place,
    // so the buffer must be writable and is used up by this call.
    BOOLEAN Found = *Percent == u'%';
    *Percent = CHAR_NULL;
    if (*Cursor != CHAR_NULL) {
      Status = WriteToStdOut(Cursor);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (!Found) {
      return Status;
    }
    // The caret can still be read because just the percent signs are overwritten. It has already
    // gone out with the piece before it, hence the step back over it; the first character of the
    // text has no predecessor to test.
    if (Percent != Text && Percent[-1] == u'^') {
      Status = WriteEscapedPercent();
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Cursor = Percent + 1;
      continue;
    }
    const ColourEscape *Escape = FindColourEscape(Percent[1]);
    if (Escape == NULL) {
      Status = WriteToStdOut(u"%");
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // Just the percent sign is used up, and what follows starts the next piece: "5% of" goes out
      // as "5", "%" and " of".
      Cursor = Percent + 1;
      continue;
    }
    if (Escape->Foreground == MAX_UINTN) {
      SetConsoleAttribute(RememberedAttribute);
    } else {
      // With a remembered 0x17, %E (EFI_YELLOW, 0x0E) gives 0x10 | 0x0E = 0x1E. Working from the
      // remembered attribute, not the present one, keeps escapes from building on each other.
      SetConsoleAttribute((RememberedAttribute & BackgroundMask) | Escape->Foreground);
    }
    Cursor = Percent + 2;
  }
}

} // namespace

EFI_STATUS EFIAPI WriteToStdOut(const CHAR16 *String)
{
  if (String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return WriteCharactersToStdOut(String, StrLen(String));
}

EFI_STATUS EFIAPI WriteCharactersToStdOut(const CHAR16 *Text, UINTN Length)
{
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = Length * sizeof(CHAR16);
  // Nothing to write succeeds even when no shell is bound, because this comes before the choice of
  // output.
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  // Both are needed: the protocol does the writing, and the parameters hold the handle to write
  // to.
  if (mShellParameters != NULL && mShellProtocol != NULL) {
    return mShellProtocol->WriteFile(mShellParameters->StdOut, &Size, (VOID *)Text);
  }
  if (mEfiShellInterface != NULL && mEfiShellInterface->StdOut != NULL) {
    // Without redirection arguments that interface counts characters.
    if (mEfiShellInterface->RedirArgc == 0) {
      Size /= 2;
    }
    return mEfiShellInterface->StdOut->Write(mEfiShellInterface->StdOut, &Size, (VOID *)Text);
  }
  // clang-format off
  ASSERT (FALSE);
  // clang-format on
  return EFI_UNSUPPORTED;
}

namespace {

// Whether Text starts with the Length characters of Search, which holds no terminator
// among them: what a compare of that length finding them equal means.
BOOLEAN StartsWithText(const CHAR16 *Text, const CHAR16 *Search, UINTN Length)
{
  if (*Text != *Search) {
    return FALSE;
  }
  // A terminator in Text differs from the characters of Search, so a short text ends the compare
  // before anything behind it is read.
  for (UINTN Index = 1; Index < Length; Index++) {
    if (Text[Index] != Search[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

} // namespace

EFI_STATUS EFIAPI CopyWithReplacement(const CHAR16 *SourceString, CHAR16 *NewString, UINTN NewSize,
                                      const CHAR16 *FindTarget, const CHAR16 *ReplaceWith, BOOLEAN SkipPreCarat,
                                      BOOLEAN ParameterReplacing)
{
  // An empty ReplaceWith is allowed and deletes the matches, but an empty source or target is
  // refused.
  if (SourceString == NULL || NewString == NULL || FindTarget == NULL || ReplaceWith == NULL ||
      *FindTarget == CHAR_NULL || *SourceString == CHAR_NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Insert = nullptr;
  if (ParameterReplacing && StrStr(ReplaceWith, u" ") != NULL) {
    UINTN Length = StrLen(ReplaceWith);
    // StrSize already counts the terminator, so 4 more bytes hold the two quotes: for "a b" that
    // is 8 + 4 = 12 bytes.
    Insert = (CHAR16 *)PoolAllocZeroed(StrSize(ReplaceWith) + 4);
    if (Insert != NULL) {
      Insert[0] = u'"';
      CopyBuffer(&Insert[1], ReplaceWith, Length * sizeof(CHAR16));
      Insert[Length + 1] = u'"';
    }
  } else {
    Insert = (CHAR16 *)PoolAllocCopy(StrSize(ReplaceWith), ReplaceWith);
  }
  if (Insert == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // No terminator is written later on; the zeroes supply it wherever the copy stops, also when
  // room runs out.
  ZeroBuffer(NewString, NewSize);
  UINTN FindLength = StrLen(FindTarget);
  UINTN InsertLength = StrLen(Insert);
  // Used counts bytes and starts with the terminator's two, while Out counts characters. With
  // NewSize 8, three characters fit (2 + 6), and a fourth ends in EFI_BUFFER_TOO_SMALL.
  UINTN Used = sizeof(CHAR16);
  UINTN Out = 0;
  EFI_STATUS Status = NewSize < Used ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  for (const CHAR16 *Source = SourceString; !EFI_ERROR(Status) && *Source != CHAR_NULL;) {
    // The caret is looked for in the source and is itself copied: with SkipPreCarat set, "^%1"
    // passes through unchanged when "%1" is the target.
    BOOLEAN Escaped = SkipPreCarat && Source != SourceString && Source[-1] == u'^';
    if (!Escaped && StartsWithText(Source, FindTarget, FindLength)) {
      if (Used + InsertLength * sizeof(CHAR16) > NewSize) {
        Status = EFI_BUFFER_TOO_SMALL;
        break;
      }
      CopyBuffer(&NewString[Out], Insert, InsertLength * sizeof(CHAR16));
      Out += InsertLength;
      Used += InsertLength * sizeof(CHAR16);
      Source += FindLength;
      continue;
    }
    if (Used + sizeof(CHAR16) > NewSize) {
      Status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    NewString[Out++] = *Source++;
    Used += sizeof(CHAR16);
  }
  PoolFree(Insert);
  return Status;
}

EFI_STATUS EFIAPI PrintWithColourEscapes(INT32 Col, INT32 Row, const CHAR16 *Format, VA_LIST Marker)
{
  if (Format == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The size is in bytes, so 16000 gives room for 8000 characters with the terminator.
  UINTN Size = ShellPrintBufferSize;
  // Every pass and the format engine end what they write with a terminator.
  CHAR16 *Buffers[2] = {(CHAR16 *)PoolAlloc(Size), (CHAR16 *)PoolAlloc(Size)};
  if (Buffers[0] == NULL || Buffers[1] == NULL) {
    for (CHAR16 *Buffer : Buffers) {
      if (Buffer != NULL) {
        PoolFree(Buffer);
      }
    }
    return EFI_OUT_OF_RESOURCES;
  }
  // Read before anything is printed, because %N and the reset at the end both go back to it.
  UINTN RememberedAttribute = gST->ConOut != NULL && gST->ConOut->Mode != NULL ? gST->ConOut->Mode->Attribute : 0;

  // Each pass reads the previous one's buffer; an empty format has nothing to protect.
  // A pass over text that fits and holds no such escape would copy it unchanged, so it
  // is left out.
  const CHAR16 *Protected = Format;
  UINTN Target = 0;
  if (*Format != CHAR_NULL) {
    for (const ColourEscape &Entry : ColourEscapes) {
      if (StrStr(Protected, Entry.Escape) == NULL && StrSize(Protected) <= Size) {
        continue;
      }
      EFI_STATUS PassStatus =
          CopyWithReplacement(Protected, Buffers[Target], Size, Entry.Escape, Entry.Protected, FALSE, FALSE);
      ASSERT_EFI_ERROR(PassStatus);
      Protected = Buffers[Target];
      // Target names the buffer that is free to write, so a step does not overwrite the text it
      // reads. With %N and %H in the format, N is doubled into buffer 0, H from there into buffer
      // 1, and the formatted text goes into buffer 0.
      Target ^= 1;
    }
  }
  CHAR16 *Formatted = Buffers[Target];
  // The engine turns "%%H" into "%H" for the writer. Escapes inside a %s argument end up in the
  // same text and change the colour as well.
  UnicodeFormatV(Formatted, Size, Protected, Marker);

  EFI_STATUS Status = EFI_SUCCESS;
  if (Col != -1 && Row != -1 && gST->ConOut != NULL) {
    Status = gST->ConOut->SetCursorPosition(gST->ConOut, (UINTN)Col, (UINTN)Row);
  }
  // A failed cursor move does not hold the text back; its status is returned just when nothing is
  // written afterwards.
  Status = WriteWithEscapes(Formatted, RememberedAttribute, Status);

  // Runs after a failed write too, so that a colour set halfway does not stay on the console.
  SetConsoleAttribute(RememberedAttribute);
  PoolFree(Buffers[0]);
  PoolFree(Buffers[1]);
  return Status;
}

EFI_STATUS EFIAPI PrintFormatted(INT32 Col, INT32 Row, const CHAR16 *Format, ...)
{
  if (Format == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  EFI_STATUS Status = PrintWithColourEscapes(Col, Row, Format, Marker);
  VA_END(Marker);
  return Status;
}

EFI_STATUS EFIAPI PrintHiiMessage(INT32 Col, INT32 Row, const CHAR8 *Language, EFI_STRING_ID HiiFormatStringId,
                                  EFI_HII_HANDLE HiiFormatHandle, ...)
{
  CHAR16 *Format = FetchHiiString(HiiFormatHandle, HiiFormatStringId, Language);
  if (Format == NULL) {
    return EFI_DEVICE_ERROR;
  }
  VA_LIST Marker;
  VA_START(Marker, HiiFormatHandle);
  EFI_STATUS Status = PrintWithColourEscapes(Col, Row, Format, Marker);
  VA_END(Marker);
  PoolFree(Format);
  return Status;
}

EFI_STATUS EFIAPI PrintCommandHelp(const CHAR16 *CommandToGetHelpOn, const CHAR16 *SectionToGetHelpOn,
                                   BOOLEAN PrintCommandText)
{
  if (mShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 *HelpText = nullptr;
  EFI_STATUS Status = mShellProtocol->GetHelpText(CommandToGetHelpOn, SectionToGetHelpOn, &HelpText);
  if (EFI_ERROR(Status)) {
    // The text is released on every way out, even when the call fails but still leaves one behind.
    if (HelpText != NULL) {
      PoolFree(HelpText);
    }
    return Status;
  }
  if (HelpText == NULL || *HelpText == CHAR_NULL) {
    if (HelpText != NULL) {
      PoolFree(HelpText);
    }
    return EFI_NOT_FOUND;
  }
  // Trailing blanks and line ends are cut so that the one line end added below closes the output:
  // "text \r\n\r\n" shrinks to "text".
  for (UINTN Length = StrLen(HelpText); Length > 0; Length--) {
    CHAR16 Last = HelpText[Length - 1];
    if (Last != u'\r' && Last != u'\n' && Last != u' ') {
      break;
    }
    HelpText[Length - 1] = CHAR_NULL;
  }
  if (PrintCommandText) {
    // The name is padded to 14 columns, so "ls" is followed by 12 spaces and then the dash. As an
    // argument, the help text does not have its own conversions expanded.
    PrintFormatted(-1, -1, u"%H%-14s%N- %s\r\n", CommandToGetHelpOn, HelpText);
  } else {
    PrintFormatted(-1, -1, u"%N%s\r\n", HelpText);
  }
  PoolFree(HelpText);
  return EFI_SUCCESS;
}
