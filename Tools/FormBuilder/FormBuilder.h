// The form builder: IFR opcodes appended one by one into a forms package, for the
// generators that make each image's form sets at build time.
//
// An opcode that opens a scope (form set, form, a question with options or defaults, a
// condition, a check) is closed by End(); Package() refuses an unclosed scope, an End()
// without one, and a package past the 24-bit length. Values are written little-endian
// in the layouts of the IFR header.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Host::FormBuilder {

using Bytes = std::vector<uint8_t>;

class FormBuilderError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What every question opcode carries after its header.
struct Question {
  EFI_QUESTION_ID Id = 0;
  EFI_VARSTORE_ID VarStore = 0; // 0: no storage
  UINT16 Offset = 0;            // in the store (or a name string id of a name/value store)
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  UINT8 Flags = 0; // EFI_IFR_FLAG_*
};

class FormPackage {
public:
  // Form set contents.
  FormPackage &FormSet(const EFI_GUID &Guid, EFI_STRING_ID Title, EFI_STRING_ID Help,
                       std::initializer_list<EFI_GUID> ClassGuids = {});
  FormPackage &DefaultStore(EFI_STRING_ID Name, UINT16 Id);
  FormPackage &VarStore(EFI_VARSTORE_ID Id, const EFI_GUID &Guid, UINT16 Size, std::string_view Name);
  FormPackage &VarStoreEfi(EFI_VARSTORE_ID Id, const EFI_GUID &Guid, UINT32 Attributes, UINT16 Size,
                           std::string_view Name);
  FormPackage &Form(EFI_FORM_ID Id, EFI_STRING_ID Title);

  // Statements.
  FormPackage &Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags = 0, bool Scope = false);
  FormPackage &Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo = 0);
  FormPackage &ResetButton(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_DEFAULT_ID DefaultId);

  // Questions. Scope: the question's options, defaults or checks follow up to an End().
  FormPackage &Checkbox(const Question &Q, UINT8 CheckboxFlags, bool Scope = false);
  // Minimum, maximum and step are written in the size the flags give.
  FormPackage &Numeric(const Question &Q, UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                       bool Scope = false);
  // Opens the scope of its options.
  FormPackage &OneOf(const Question &Q, UINT8 OneOfFlags, UINT64 Minimum = 0, UINT64 Maximum = 0, UINT64 Step = 0);
  FormPackage &OrderedList(const Question &Q, UINT8 MaxContainers, UINT8 ListFlags = 0);
  FormPackage &Option(EFI_STRING_ID Text, UINT8 Flags, UINT8 Type, UINT64 Value);
  FormPackage &String(const Question &Q, UINT8 MinSize, UINT8 MaxSize, UINT8 StringFlags = 0, bool Scope = false);
  FormPackage &Password(const Question &Q, UINT16 MinSize, UINT16 MaxSize, bool Scope = false);
  FormPackage &Date(const Question &Q, UINT8 DateFlags, bool Scope = false);
  FormPackage &Time(const Question &Q, UINT8 TimeFlags, bool Scope = false);
  FormPackage &Action(const Question &Q, EFI_STRING_ID QuestionConfig, bool Scope = false);
  // REF to a form of this form set; REF2 adds the question, REF3 the form set, REF4
  // the device path string.
  FormPackage &Ref(const Question &Q, EFI_FORM_ID FormId);
  FormPackage &Ref2(const Question &Q, EFI_FORM_ID FormId, EFI_QUESTION_ID RefQuestion);
  FormPackage &Ref3(const Question &Q, EFI_FORM_ID FormId, EFI_QUESTION_ID RefQuestion, const EFI_GUID &FormSet);
  FormPackage &Ref4(const Question &Q, EFI_FORM_ID FormId, EFI_QUESTION_ID RefQuestion, const EFI_GUID &FormSet,
                    EFI_STRING_ID DevicePath);
  // A default value of the enclosing question, of Type in place.
  FormPackage &Default(UINT16 DefaultId, UINT8 Type, UINT64 Value);

  // Label-extension opcodes.
  FormPackage &Label(UINT16 Number);
  FormPackage &Banner(EFI_STRING_ID Title, UINT16 LineNumber, UINT8 Alignment);
  FormPackage &Class(UINT16 FormClass);
  FormPackage &Guid(const EFI_GUID &Guid, const Bytes &Extension = {});

  // Conditions and checks, each opening a scope: the expression first, then what it governs.
  FormPackage &SuppressIf();
  FormPackage &GrayOutIf();
  FormPackage &DisableIf();
  FormPackage &NoSubmitIf(EFI_STRING_ID Error);
  FormPackage &InconsistentIf(EFI_STRING_ID Error);
  FormPackage &WarningIf(EFI_STRING_ID Warning, UINT8 TimeOut);
  FormPackage &ModalTag();
  FormPackage &Refresh(UINT8 Interval);

  // Expression opcodes.
  FormPackage &True();
  FormPackage &False();
  FormPackage &EqIdVal(EFI_QUESTION_ID Id, UINT16 Value);
  FormPackage &EqIdId(EFI_QUESTION_ID First, EFI_QUESTION_ID Second);
  FormPackage &EqIdValList(EFI_QUESTION_ID Id, std::initializer_list<UINT16> Values);
  FormPackage &QuestionRef1(EFI_QUESTION_ID Id);
  FormPackage &Uint8(UINT8 Value);
  FormPackage &Uint16(UINT16 Value);
  FormPackage &Uint32(UINT32 Value);
  FormPackage &Uint64(UINT64 Value);
  FormPackage &And();
  FormPackage &Or();
  FormPackage &Not();

  FormPackage &End();

  // Any opcode: its header is written from OpCode, the body's length and Scope.
  FormPackage &Op(UINT8 OpCode, const Bytes &Body, bool Scope = false);

  // The opcodes so far, without a package header.
  const Bytes &OpCodes() const { return OpCodes_; }
  // The forms package (header and opcodes); every scope must be closed.
  Bytes Package() const;
  // The package as a package array: a UINT32 length, this field included, then the package.
  Bytes PackageArray() const;

private:
  FormPackage &QuestionOp(UINT8 OpCode, const Question &Q, const Bytes &Tail, bool Scope);

  Bytes OpCodes_;
  int Depth_ = 0;
};

// A narrow glyph of a simple-font package.
struct NarrowGlyph {
  CHAR16 Character;
  UINT8 Attributes;
  UINT8 Columns[EFI_GLYPH_HEIGHT];
};
// A simple-font package of the narrow glyphs, in order, zero-filled up to PackageLength
// bytes in all.
Bytes SimpleFontPackage(const std::vector<NarrowGlyph> &Glyphs, size_t PackageLength);
// One package as a package array.
Bytes PackageArrayOf(const Bytes &Package);

// The generated C++ source holding the package array Name + Suffix and its header;
// What names the package in the header's comment.
std::string GeneratedHeader(const std::string &Name, const std::string &Generator, const std::string &Suffix = "Forms",
                            const std::string &What = "forms package");
std::string GeneratedSource(const Bytes &PackageArray, const std::string &Name, const std::string &HeaderFile,
                            const std::string &Generator, const std::string &Suffix = "Forms");
// Writes Text to Path (aside, then renamed), leaving an unchanged file as it is so that
// its dependants are not rebuilt; false when it cannot be written.
bool WriteGeneratedFile(const std::filesystem::path &Path, const std::string &Text);
// A generator's whole run: GENERATOR --name NAME --header OUT.h --source OUT.cpp writes
// the package array Build gives as NAME + Suffix; the exit status of main.
int RunGenerator(int Argc, char **Argv, const std::function<Bytes()> &Build, const std::string &Suffix,
                 const std::string &What);

} // namespace Host::FormBuilder

// Each form generator defines this: the form sets of its image.
void BuildForms(Host::FormBuilder::FormPackage &Forms);
// Each font generator defines this: the image's simple-font package.
Host::FormBuilder::Bytes BuildFont();
