// Fuzz target: any text as a shell command line, one input byte per character, through
// the text steps of command-line processing: the comment cut, the pipe separator, the
// alias of the first word, variable replacement with unset groups removed, and the
// help-request rewrite. Each step must succeed, keep the text well formed, agree with a
// reference where one is simple, and leave no pool block behind.
#include "FuzzBoard.h"

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "Shell.h"
#include "ShellCommandLine.h"

#include <cstdint>
#include <string>
#include <string_view>

extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "CommandLineFuzz";

namespace {

using Host::Fuzz::Require;

constexpr size_t kMaxInput = 0x2000;
constexpr EFI_GUID kFuzzImageGuid = {0x9C2E41B7, 0x5A0D, 0x4E83, {0xB6, 0x17, 0x2F, 0xD8, 0x40, 0x6A, 0x93, 0xC5}};

struct NamedText {
  const char16_t *Name;
  const char16_t *Text;
};

// Values that grow, shrink, hold percent signs, quotes and pipes.
constexpr NamedText kVariables[] = {
    {u"path", u"fs0:\\efi;fs0:\\"},
    {u"x", u""},
    {u"long", u"a value much longer than its name"},
    {u"pct", u"%x%^%"},
    {u"q", u"\"|\""},
};
constexpr NamedText kAliases[] = {{u"ll", u"ls -l"}, {u"p", u"%path% | x"}, {u"e", u""}};

std::u16string gNameList;

const CHAR16 *EFIAPI FuzzGetEnv(const CHAR16 *Name)
{
  if (Name == nullptr) {
    return gNameList.c_str();
  }
  for (const NamedText &Entry : kVariables) {
    if (std::u16string_view(Entry.Name) == Name) {
      return Entry.Text;
    }
  }
  return nullptr;
}

const CHAR16 *EFIAPI FuzzGetAlias(const CHAR16 *Alias, BOOLEAN *)
{
  for (const NamedText &Entry : kAliases) {
    if (std::u16string_view(Entry.Name) == Alias) {
      return Entry.Text;
    }
  }
  return nullptr;
}

// The separator as a plain walk sees it: the first '|' outside double quotes, neither
// character escaped by the '^' before it.
size_t ReferenceSeparator(const std::u16string &Line)
{
  bool Quoted = false;
  for (size_t Index = 0; Index < Line.size(); Index++) {
    if (Index > 0 && Line[Index - 1] == u'^') {
      continue;
    }
    if (Line[Index] == u'"') {
      Quoted = !Quoted;
    } else if (Line[Index] == u'|' && !Quoted) {
      return Index;
    }
  }
  return std::u16string::npos;
}

CHAR16 *PoolCopy(const std::u16string &Text)
{
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
  Require(Copy != nullptr);
  return Copy;
}

class CommandLineFuzzBoard : public Host::Fuzz::FuzzBoard {
public:
  CommandLineFuzzBoard() : FuzzBoard({"command-line-fuzz", kFuzzImageGuid, true})
  {
    for (const NamedText &Entry : kVariables) {
      gNameList += Entry.Name;
      gNameList += u'\0';
    }
    gNameList += u'\0';
    gRT = B().RuntimeServices();
    ResetShellInfo();
    Require(CommandLibInit(Image(), B().SystemTable()) == EFI_SUCCESS);
    Shell_.GetEnv = FuzzGetEnv;
    Shell_.GetAlias = FuzzGetAlias;
    ShellInfoObject.NewEfiShellProtocol = &Shell_;
  }
  ~CommandLineFuzzBoard()
  {
    ShellInfoObject.NewEfiShellProtocol = nullptr;
    CommandLibExit(Image(), B().SystemTable());
  }

private:
  EFI_SHELL_PROTOCOL Shell_ = {};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static CommandLineFuzzBoard Fuzz;
  if (Size > kMaxInput) {
    return 0;
  }
  std::u16string Input;
  for (size_t Index = 0; Index < Size && Data[Index] != 0; Index++) {
    Input += char16_t(Data[Index]);
  }
  const size_t Before = Fuzz.PoolBlocks();

  CHAR16 *Line = PoolCopy(Input);
  CutLineComment(Line);
  const std::u16string Cut(Line);
  Require(Input.starts_with(Cut));
  Require(Cut.size() == Input.size() || Input[Cut.size()] == u'#');

  const CHAR16 *Separator = FindPipeSeparator(Line);
  const size_t Expected = ReferenceSeparator(Cut);
  Require(Separator == nullptr ? Expected == std::u16string::npos : size_t(Separator - Line) == Expected);
  Require(HasUnescapedPipe(Line) == (Separator != nullptr));

  Require(ExpandAliasOfFirstWord(&Line) == EFI_SUCCESS);
  const size_t BeforeVariables = StrLen(Line);
  std::u16string Stripped(Line);
  Require(StripUnsetVariables(Stripped.data()) == EFI_SUCCESS);
  Require(std::u16string(Stripped.c_str()).size() <= BeforeVariables);
  Require(ExpandVariablesInPlace(&Line) == EFI_SUCCESS);
  Require(RewriteHelpRequest(&Line) == EFI_SUCCESS);
  PoolFree(Line);

  Require(Fuzz.PoolBlocks() == Before);
  return 0;
}
