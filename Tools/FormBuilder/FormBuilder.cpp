#include "FormBuilder.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace Host::FormBuilder {
namespace {

void Put8(Bytes &Out, UINT64 Value)
{
  Out.push_back(static_cast<uint8_t>(Value));
}

void PutLittle(Bytes &Out, UINT64 Value, size_t Size)
{
  for (size_t Index = 0; Index < Size; Index++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
}

void Put16(Bytes &Out, UINT64 Value)
{
  PutLittle(Out, Value, 2);
}
void Put32(Bytes &Out, UINT64 Value)
{
  PutLittle(Out, Value, 4);
}

void PutGuid(Bytes &Out, const EFI_GUID &Guid)
{
  Put32(Out, Guid.Data1);
  Put16(Out, Guid.Data2);
  Put16(Out, Guid.Data3);
  Out.insert(Out.end(), Guid.Data4, Guid.Data4 + 8);
}

void PutAsciiName(Bytes &Out, std::string_view Name)
{
  for (char Char : Name) {
    if (Char == '\0' || static_cast<unsigned char>(Char) > 0x7F) {
      throw FormBuilderError("a store name must be ASCII text");
    }
    Out.push_back(static_cast<uint8_t>(Char));
  }
  Out.push_back(0);
}

// The byte size of a value of an IFR value type written in place.
size_t ValueSize(UINT8 Type)
{
  switch (Type) {
  case EFI_IFR_TYPE_NUM_SIZE_8:
  case EFI_IFR_TYPE_BOOLEAN:
    return 1;
  case EFI_IFR_TYPE_NUM_SIZE_16:
  case EFI_IFR_TYPE_STRING:
    return 2;
  case EFI_IFR_TYPE_NUM_SIZE_32:
    return 4;
  case EFI_IFR_TYPE_NUM_SIZE_64:
    return 8;
  case EFI_IFR_TYPE_TIME:
    return 3;
  case EFI_IFR_TYPE_DATE:
    return 4;
  default:
    throw FormBuilderError("a value written in place must be a number, boolean, string id, date or time");
  }
}

size_t NumericSize(UINT8 Flags)
{
  return size_t(1) << (Flags & EFI_IFR_NUMERIC_SIZE);
}

Bytes Guid16(const EFI_GUID &Guid)
{
  Bytes Out;
  PutGuid(Out, Guid);
  return Out;
}

} // namespace

FormPackage &FormPackage::Op(UINT8 OpCode, const Bytes &Body, bool Scope)
{
  const size_t Length = Body.size() + sizeof(EFI_IFR_OP_HEADER);
  if (Length > 0x7F) {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "opcode 0x%02X is longer than 127 bytes", OpCode);
    throw FormBuilderError(Text);
  }
  OpCodes_.push_back(OpCode);
  OpCodes_.push_back(static_cast<uint8_t>(Length | (Scope ? 0x80 : 0)));
  OpCodes_.insert(OpCodes_.end(), Body.begin(), Body.end());
  if (Scope) {
    Depth_++;
  }
  return *this;
}

FormPackage &FormPackage::End()
{
  if (Depth_ == 0) {
    throw FormBuilderError("END without an open scope");
  }
  Depth_--;
  OpCodes_.push_back(EFI_IFR_END_OP);
  OpCodes_.push_back(sizeof(EFI_IFR_OP_HEADER));
  return *this;
}

FormPackage &FormPackage::FormSet(const EFI_GUID &Guid, EFI_STRING_ID Title, EFI_STRING_ID Help,
                                  std::initializer_list<EFI_GUID> ClassGuids)
{
  if (ClassGuids.size() > 3) {
    throw FormBuilderError("a form set has at most three class GUIDs");
  }
  Bytes Body = Guid16(Guid);
  Put16(Body, Title);
  Put16(Body, Help);
  Put8(Body, ClassGuids.size());
  for (const EFI_GUID &Class : ClassGuids) {
    PutGuid(Body, Class);
  }
  return Op(EFI_IFR_FORM_SET_OP, Body, true);
}

FormPackage &FormPackage::DefaultStore(EFI_STRING_ID Name, UINT16 Id)
{
  Bytes Body;
  Put16(Body, Name);
  Put16(Body, Id);
  return Op(EFI_IFR_DEFAULTSTORE_OP, Body);
}

FormPackage &FormPackage::VarStore(EFI_VARSTORE_ID Id, const EFI_GUID &Guid, UINT16 Size, std::string_view Name)
{
  Bytes Body = Guid16(Guid);
  Put16(Body, Id);
  Put16(Body, Size);
  PutAsciiName(Body, Name);
  return Op(EFI_IFR_VARSTORE_OP, Body);
}

FormPackage &FormPackage::VarStoreEfi(EFI_VARSTORE_ID Id, const EFI_GUID &Guid, UINT32 Attributes, UINT16 Size,
                                      std::string_view Name)
{
  Bytes Body;
  Put16(Body, Id);
  PutGuid(Body, Guid);
  Put32(Body, Attributes);
  Put16(Body, Size);
  PutAsciiName(Body, Name);
  return Op(EFI_IFR_VARSTORE_EFI_OP, Body);
}

FormPackage &FormPackage::Form(EFI_FORM_ID Id, EFI_STRING_ID Title)
{
  Bytes Body;
  Put16(Body, Id);
  Put16(Body, Title);
  return Op(EFI_IFR_FORM_OP, Body, true);
}

FormPackage &FormPackage::Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, bool Scope)
{
  Bytes Body;
  Put16(Body, Prompt);
  Put16(Body, Help);
  Put8(Body, Flags);
  return Op(EFI_IFR_SUBTITLE_OP, Body, Scope);
}

FormPackage &FormPackage::Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo)
{
  Bytes Body;
  Put16(Body, Prompt);
  Put16(Body, Help);
  Put16(Body, TextTwo);
  return Op(EFI_IFR_TEXT_OP, Body);
}

FormPackage &FormPackage::ResetButton(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_DEFAULT_ID DefaultId)
{
  Bytes Body;
  Put16(Body, Prompt);
  Put16(Body, Help);
  Put16(Body, DefaultId);
  return Op(EFI_IFR_RESET_BUTTON_OP, Body);
}

FormPackage &FormPackage::QuestionOp(UINT8 OpCode, const Question &Q, const Bytes &Tail, bool Scope)
{
  Bytes Body;
  Put16(Body, Q.Prompt);
  Put16(Body, Q.Help);
  Put16(Body, Q.Id);
  Put16(Body, Q.VarStore);
  Put16(Body, Q.Offset);
  Put8(Body, Q.Flags);
  Body.insert(Body.end(), Tail.begin(), Tail.end());
  return Op(OpCode, Body, Scope);
}

FormPackage &FormPackage::Checkbox(const Question &Q, UINT8 CheckboxFlags, bool Scope)
{
  return QuestionOp(EFI_IFR_CHECKBOX_OP, Q, {CheckboxFlags}, Scope);
}

FormPackage &FormPackage::Numeric(const Question &Q, UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                                  bool Scope)
{
  Bytes Tail{NumericFlags};
  const size_t Size = NumericSize(NumericFlags);
  PutLittle(Tail, Minimum, Size);
  PutLittle(Tail, Maximum, Size);
  PutLittle(Tail, Step, Size);
  return QuestionOp(EFI_IFR_NUMERIC_OP, Q, Tail, Scope);
}

FormPackage &FormPackage::OneOf(const Question &Q, UINT8 OneOfFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step)
{
  Bytes Tail{OneOfFlags};
  const size_t Size = NumericSize(OneOfFlags);
  PutLittle(Tail, Minimum, Size);
  PutLittle(Tail, Maximum, Size);
  PutLittle(Tail, Step, Size);
  return QuestionOp(EFI_IFR_ONE_OF_OP, Q, Tail, true);
}

FormPackage &FormPackage::OrderedList(const Question &Q, UINT8 MaxContainers, UINT8 ListFlags)
{
  return QuestionOp(EFI_IFR_ORDERED_LIST_OP, Q, {MaxContainers, ListFlags}, true);
}

FormPackage &FormPackage::Option(EFI_STRING_ID Text, UINT8 Flags, UINT8 Type, UINT64 Value)
{
  Bytes Body;
  Put16(Body, Text);
  Put8(Body, Flags);
  Put8(Body, Type);
  PutLittle(Body, Value, ValueSize(Type));
  return Op(EFI_IFR_ONE_OF_OPTION_OP, Body);
}

FormPackage &FormPackage::String(const Question &Q, UINT8 MinSize, UINT8 MaxSize, UINT8 StringFlags, bool Scope)
{
  return QuestionOp(EFI_IFR_STRING_OP, Q, {MinSize, MaxSize, StringFlags}, Scope);
}

FormPackage &FormPackage::Password(const Question &Q, UINT16 MinSize, UINT16 MaxSize, bool Scope)
{
  Bytes Tail;
  Put16(Tail, MinSize);
  Put16(Tail, MaxSize);
  return QuestionOp(EFI_IFR_PASSWORD_OP, Q, Tail, Scope);
}

FormPackage &FormPackage::Date(const Question &Q, UINT8 DateFlags, bool Scope)
{
  return QuestionOp(EFI_IFR_DATE_OP, Q, {DateFlags}, Scope);
}

FormPackage &FormPackage::Time(const Question &Q, UINT8 TimeFlags, bool Scope)
{
  return QuestionOp(EFI_IFR_TIME_OP, Q, {TimeFlags}, Scope);
}

FormPackage &FormPackage::Action(const Question &Q, EFI_STRING_ID QuestionConfig, bool Scope)
{
  Bytes Tail;
  Put16(Tail, QuestionConfig);
  return QuestionOp(EFI_IFR_ACTION_OP, Q, Tail, Scope);
}

FormPackage &FormPackage::Ref(const Question &Q, EFI_FORM_ID FormId)
{
  Bytes Tail;
  Put16(Tail, FormId);
  return QuestionOp(EFI_IFR_REF_OP, Q, Tail, false);
}

FormPackage &FormPackage::Ref2(const Question &Q, EFI_FORM_ID FormId, EFI_QUESTION_ID RefQuestion)
{
  Bytes Tail;
  Put16(Tail, FormId);
  Put16(Tail, RefQuestion);
  return QuestionOp(EFI_IFR_REF_OP, Q, Tail, false);
}

FormPackage &FormPackage::Ref3(const Question &Q, EFI_FORM_ID FormId, EFI_QUESTION_ID RefQuestion,
                               const EFI_GUID &FormSet)
{
  Bytes Tail;
  Put16(Tail, FormId);
  Put16(Tail, RefQuestion);
  PutGuid(Tail, FormSet);
  return QuestionOp(EFI_IFR_REF_OP, Q, Tail, false);
}

FormPackage &FormPackage::Ref4(const Question &Q, EFI_FORM_ID FormId, EFI_QUESTION_ID RefQuestion,
                               const EFI_GUID &FormSet, EFI_STRING_ID DevicePath)
{
  Bytes Tail;
  Put16(Tail, FormId);
  Put16(Tail, RefQuestion);
  PutGuid(Tail, FormSet);
  Put16(Tail, DevicePath);
  return QuestionOp(EFI_IFR_REF_OP, Q, Tail, false);
}

FormPackage &FormPackage::Default(UINT16 DefaultId, UINT8 Type, UINT64 Value)
{
  Bytes Body;
  Put16(Body, DefaultId);
  Put8(Body, Type);
  PutLittle(Body, Value, ValueSize(Type));
  return Op(EFI_IFR_DEFAULT_OP, Body);
}

FormPackage &FormPackage::Guid(const EFI_GUID &Guid, const Bytes &Extension)
{
  Bytes Body = Guid16(Guid);
  Body.insert(Body.end(), Extension.begin(), Extension.end());
  return Op(EFI_IFR_GUID_OP, Body);
}

FormPackage &FormPackage::Label(UINT16 Number)
{
  Bytes Extension{EFI_IFR_EXTEND_OP_LABEL};
  Put16(Extension, Number);
  return Guid(gIfrLabelExtensionGuid, Extension);
}

FormPackage &FormPackage::Banner(EFI_STRING_ID Title, UINT16 LineNumber, UINT8 Alignment)
{
  Bytes Extension{EFI_IFR_EXTEND_OP_BANNER};
  Put16(Extension, Title);
  Put16(Extension, LineNumber);
  Put8(Extension, Alignment);
  return Guid(gIfrLabelExtensionGuid, Extension);
}

FormPackage &FormPackage::Class(UINT16 FormClass)
{
  Bytes Extension{EFI_IFR_EXTEND_OP_CLASS};
  Put16(Extension, FormClass);
  return Guid(gIfrLabelExtensionGuid, Extension);
}

FormPackage &FormPackage::SuppressIf()
{
  return Op(EFI_IFR_SUPPRESS_IF_OP, {}, true);
}
FormPackage &FormPackage::GrayOutIf()
{
  return Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true);
}
FormPackage &FormPackage::DisableIf()
{
  return Op(EFI_IFR_DISABLE_IF_OP, {}, true);
}

FormPackage &FormPackage::NoSubmitIf(EFI_STRING_ID Error)
{
  Bytes Body;
  Put16(Body, Error);
  return Op(EFI_IFR_NO_SUBMIT_IF_OP, Body, true);
}

FormPackage &FormPackage::InconsistentIf(EFI_STRING_ID Error)
{
  Bytes Body;
  Put16(Body, Error);
  return Op(EFI_IFR_INCONSISTENT_IF_OP, Body, true);
}

FormPackage &FormPackage::WarningIf(EFI_STRING_ID Warning, UINT8 TimeOut)
{
  Bytes Body;
  Put16(Body, Warning);
  Put8(Body, TimeOut);
  return Op(EFI_IFR_WARNING_IF_OP, Body, true);
}

FormPackage &FormPackage::ModalTag()
{
  return Op(EFI_IFR_MODAL_TAG_OP, {});
}
FormPackage &FormPackage::Refresh(UINT8 Interval)
{
  return Op(EFI_IFR_REFRESH_OP, {Interval});
}
FormPackage &FormPackage::True()
{
  return Op(EFI_IFR_TRUE_OP, {});
}
FormPackage &FormPackage::False()
{
  return Op(EFI_IFR_FALSE_OP, {});
}
FormPackage &FormPackage::And()
{
  return Op(EFI_IFR_AND_OP, {});
}
FormPackage &FormPackage::Or()
{
  return Op(EFI_IFR_OR_OP, {});
}
FormPackage &FormPackage::Not()
{
  return Op(EFI_IFR_NOT_OP, {});
}

FormPackage &FormPackage::EqIdVal(EFI_QUESTION_ID Id, UINT16 Value)
{
  Bytes Body;
  Put16(Body, Id);
  Put16(Body, Value);
  return Op(EFI_IFR_EQ_ID_VAL_OP, Body);
}

FormPackage &FormPackage::EqIdId(EFI_QUESTION_ID First, EFI_QUESTION_ID Second)
{
  Bytes Body;
  Put16(Body, First);
  Put16(Body, Second);
  return Op(EFI_IFR_EQ_ID_ID_OP, Body);
}

FormPackage &FormPackage::EqIdValList(EFI_QUESTION_ID Id, std::initializer_list<UINT16> Values)
{
  Bytes Body;
  Put16(Body, Id);
  Put16(Body, Values.size());
  for (UINT16 Value : Values) {
    Put16(Body, Value);
  }
  return Op(EFI_IFR_EQ_ID_VAL_LIST_OP, Body);
}

FormPackage &FormPackage::QuestionRef1(EFI_QUESTION_ID Id)
{
  Bytes Body;
  Put16(Body, Id);
  return Op(EFI_IFR_QUESTION_REF1_OP, Body);
}

FormPackage &FormPackage::Uint8(UINT8 Value)
{
  return Op(EFI_IFR_UINT8_OP, {Value});
}

FormPackage &FormPackage::Uint16(UINT16 Value)
{
  Bytes Body;
  Put16(Body, Value);
  return Op(EFI_IFR_UINT16_OP, Body);
}

FormPackage &FormPackage::Uint32(UINT32 Value)
{
  Bytes Body;
  Put32(Body, Value);
  return Op(EFI_IFR_UINT32_OP, Body);
}

FormPackage &FormPackage::Uint64(UINT64 Value)
{
  Bytes Body;
  PutLittle(Body, Value, 8);
  return Op(EFI_IFR_UINT64_OP, Body);
}

Bytes FormPackage::Package() const
{
  if (Depth_ != 0) {
    throw FormBuilderError(std::to_string(Depth_) + " scope(s) left open");
  }
  const size_t Length = OpCodes_.size() + sizeof(EFI_HII_PACKAGE_HEADER);
  if (Length > 0xFFFFFF) {
    throw FormBuilderError("the forms package is longer than a package can be");
  }
  Bytes Out;
  PutLittle(Out, Length, 3);
  Put8(Out, EFI_HII_PACKAGE_FORMS);
  Out.insert(Out.end(), OpCodes_.begin(), OpCodes_.end());
  return Out;
}

Bytes FormPackage::PackageArray() const
{
  const Bytes Forms = Package();
  Bytes Out;
  Put32(Out, Forms.size() + sizeof(UINT32));
  Out.insert(Out.end(), Forms.begin(), Forms.end());
  return Out;
}

Bytes SimpleFontPackage(const std::vector<NarrowGlyph> &Glyphs, size_t PackageLength)
{
  const size_t Needed = sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + Glyphs.size() * sizeof(EFI_NARROW_GLYPH);
  if (Glyphs.size() > 0xFFFF || PackageLength < Needed || PackageLength > 0xFFFFFF) {
    throw FormBuilderError("a simple-font package of " + std::to_string(Glyphs.size()) + " glyphs cannot be " +
                           std::to_string(PackageLength) + " bytes long");
  }
  Bytes Out;
  PutLittle(Out, PackageLength, 3);
  Put8(Out, EFI_HII_PACKAGE_SIMPLE_FONTS);
  PutLittle(Out, Glyphs.size(), 2);
  PutLittle(Out, 0, 2);
  for (const NarrowGlyph &Glyph : Glyphs) {
    PutLittle(Out, Glyph.Character, 2);
    Put8(Out, Glyph.Attributes);
    Out.insert(Out.end(), std::begin(Glyph.Columns), std::end(Glyph.Columns));
  }
  Out.resize(PackageLength, 0);
  return Out;
}

Bytes PackageArrayOf(const Bytes &Package)
{
  Bytes Out;
  Put32(Out, Package.size() + sizeof(UINT32));
  Out.insert(Out.end(), Package.begin(), Package.end());
  return Out;
}

std::string GeneratedHeader(const std::string &Name, const std::string &Generator, const std::string &Suffix,
                            const std::string &What)
{
  return "// Generated by the form builder from " + Generator +
         "; do not edit.\n#pragma once\n\n#include <Base.h>\n\n// The " + What +
         ", as a package array.\nextern const UINT8 " + Name + Suffix + "[];\n";
}

std::string GeneratedSource(const Bytes &PackageArray, const std::string &Name, const std::string &HeaderFile,
                            const std::string &Generator, const std::string &Suffix)
{
  std::string Text = "// Generated by the form builder from " + Generator + "; do not edit.\n#include \"" + HeaderFile +
                     "\"\n\nalignas(4) extern constexpr UINT8 " + Name + Suffix + "[" +
                     std::to_string(PackageArray.size()) + "] = {";
  for (size_t Index = 0; Index < PackageArray.size(); Index++) {
    char Hex[8];
    std::snprintf(Hex, sizeof(Hex), "0x%02X,", PackageArray[Index]);
    Text += Index % 16 == 0 ? "\n    " : " ";
    Text += Hex;
  }
  Text += "\n};\n";
  return Text;
}

bool WriteGeneratedFile(const std::filesystem::path &Path, const std::string &Text)
{
  // Unchanged outputs keep their time, so dependants are not rebuilt.
  std::ifstream Old(Path, std::ios::binary);
  if (Old) {
    std::stringstream Existing;
    Existing << Old.rdbuf();
    if (Existing.str() == Text) {
      return true;
    }
  }
  std::filesystem::path Aside = Path;
  Aside += ".tmp";
  {
    std::ofstream Out(Aside, std::ios::binary | std::ios::trunc);
    Out << Text;
    if (!Out.flush()) {
      return false;
    }
  }
  std::error_code Error;
  std::filesystem::rename(Aside, Path, Error);
  return !Error;
}

int RunGenerator(int Argc, char **Argv, const std::function<Bytes()> &Build, const std::string &Suffix,
                 const std::string &What)
{
  std::string Name;
  std::filesystem::path Header;
  std::filesystem::path Source;
  for (int Index = 1; Index + 1 < Argc; Index += 2) {
    const std::string Argument = Argv[Index];
    if (Argument == "--name") {
      Name = Argv[Index + 1];
    } else if (Argument == "--header") {
      Header = Argv[Index + 1];
    } else if (Argument == "--source") {
      Source = Argv[Index + 1];
    } else {
      std::cerr << Argv[0] << ": unexpected argument " << Argument << "\n";
      return 1;
    }
  }
  if (Name.empty() || Header.empty() || Source.empty() || Argc % 2 == 0) {
    std::cerr << "usage: " << Argv[0] << " --name NAME --header OUT.h --source OUT.cpp\n";
    return 1;
  }
  const std::string Generator = std::filesystem::path(Argv[0]).filename().string();
  try {
    const Bytes Array = Build();
    if (!WriteGeneratedFile(Header, GeneratedHeader(Name, Generator, Suffix, What)) ||
        !WriteGeneratedFile(Source, GeneratedSource(Array, Name, Header.filename().string(), Generator, Suffix))) {
      std::cerr << Generator << ": cannot write " << Header.string() << " or " << Source.string() << "\n";
      return 1;
    }
  } catch (const FormBuilderError &Error) {
    std::cerr << Generator << ": " << Error.what() << "\n";
    return 1;
  }
  return 0;
}

} // namespace Host::FormBuilder
