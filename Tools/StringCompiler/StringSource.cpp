#include "StringSource.h"

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <unordered_set>

namespace Host::StringCompiler {
namespace {

// String package layout (UEFI): package header, HdrSize, StringInfoOffset, 16 language
// windows, the language-name id, then the language code and its NUL.
constexpr size_t kLanguageOffset = 46;
constexpr uint8_t kPackageStrings = 0x04;
constexpr uint8_t kBlockEnd = 0x00;
constexpr uint8_t kBlockUcs2 = 0x14;
constexpr uint8_t kBlockSkip2 = 0x21;
constexpr uint8_t kBlockSkip1 = 0x22;
constexpr size_t kMaxStrings = 0xFFFE; // ids 1 .. 0xFFFE, the language name after them

enum class TokenKind { Directive, Word, Text, End };

struct Token {
  TokenKind Kind;
  std::string Word;    // directive or word
  std::u16string Text; // a quoted text, escapes resolved
  unsigned Line;
};

class Lexer {
public:
  explicit Lexer(std::string_view Input) : Input_(Input) {}

  bool Next(Token &Out, std::string &Error)
  {
    SkipBlanks();
    Out = Token{TokenKind::End, {}, {}, Line_};
    if (At_ >= Input_.size()) {
      return true;
    }
    char First = Input_[At_];
    if (First == '"') {
      Out.Kind = TokenKind::Text;
      return ReadText(Out.Text, Error);
    }
    bool Directive = First == '#';
    if (Directive) {
      At_++;
    }
    while (At_ < Input_.size() && IsWordChar(Input_[At_])) {
      Out.Word.push_back(Input_[At_++]);
    }
    if (Out.Word.empty()) {
      Error = Where() + "unexpected character '" + std::string(1, First) + "'";
      return false;
    }
    Out.Kind = Directive ? TokenKind::Directive : TokenKind::Word;
    return true;
  }

  std::string Where() const { return std::to_string(Line_) + ": "; }

private:
  static bool IsWordChar(char Char)
  {
    return (Char >= 'a' && Char <= 'z') || (Char >= 'A' && Char <= 'Z') || (Char >= '0' && Char <= '9') ||
           Char == '_' || Char == '-';
  }

  void SkipBlanks()
  {
    while (At_ < Input_.size()) {
      char Char = Input_[At_];
      if (Char == '\n') {
        Line_++;
        At_++;
      } else if (Char == ' ' || Char == '\t' || Char == '\r') {
        At_++;
      } else if (Input_.substr(At_, 2) == "//") {
        while (At_ < Input_.size() && Input_[At_] != '\n') {
          At_++;
        }
      } else {
        return;
      }
    }
  }

  static int HexDigit(char Char)
  {
    if (Char >= '0' && Char <= '9') {
      return Char - '0';
    }
    if (Char >= 'a' && Char <= 'f') {
      return Char - 'a' + 10;
    }
    if (Char >= 'A' && Char <= 'F') {
      return Char - 'A' + 10;
    }
    return -1;
  }

  // One UTF-8 character of the BMP at At_.
  bool ReadUtf8(std::u16string &Out, std::string &Error)
  {
    auto Byte = [&](size_t Offset) { return uint8_t(Input_[At_ + Offset]); };
    uint8_t Lead = Byte(0);
    size_t Count = Lead < 0x80             ? 1
                   : (Lead & 0xE0) == 0xC0 ? 2
                   : (Lead & 0xF0) == 0xE0 ? 3
                   : (Lead & 0xF8) == 0xF0 ? 4
                                           : 0;
    if (Count == 4) {
      Error = Where() + "characters beyond U+FFFF are not supported";
      return false;
    }
    if (Count == 0 || At_ + Count > Input_.size()) {
      Error = Where() + "text is not UTF-8";
      return false;
    }
    uint32_t Char = Count == 1 ? Lead : Count == 2 ? (Lead & 0x1F) : (Lead & 0x0F);
    for (size_t Index = 1; Index < Count; Index++) {
      if ((Byte(Index) & 0xC0) != 0x80) {
        Error = Where() + "text is not UTF-8";
        return false;
      }
      Char = Char << 6 | (Byte(Index) & 0x3F);
    }
    // Overlong forms and surrogates are not characters.
    if ((Count == 2 && Char < 0x80) || (Count == 3 && Char < 0x800) || (Char >= 0xD800 && Char <= 0xDFFF)) {
      Error = Where() + "text is not UTF-8";
      return false;
    }
    Out.push_back(char16_t(Char));
    At_ += Count;
    return true;
  }

  bool ReadText(std::u16string &Out, std::string &Error)
  {
    At_++; // the opening quote
    for (;;) {
      if (At_ >= Input_.size() || Input_[At_] == '\n') {
        Error = Where() + "text has no closing quote";
        return false;
      }
      char Char = Input_[At_];
      if (Char == '"') {
        At_++;
        return true;
      }
      if (Char != '\\') {
        if (!ReadUtf8(Out, Error)) {
          return false;
        }
        continue;
      }
      if (At_ + 1 >= Input_.size()) {
        Error = Where() + "text has no closing quote";
        return false;
      }
      char Escape = Input_[At_ + 1];
      At_ += 2;
      struct Simple {
        char Escape;
        char16_t Char;
      };
      constexpr Simple kSimple[] = {{'r', u'\r'}, {'n', u'\n'}, {'t', u'\t'}, {'\\', u'\\'}, {'"', u'"'}};
      bool Known = false;
      for (const Simple &Entry : kSimple) {
        if (Entry.Escape == Escape) {
          Out.push_back(Entry.Char);
          Known = true;
        }
      }
      if (Known) {
        continue;
      }
      if (Escape != 'u') {
        Error = Where() + "unknown escape '\\" + std::string(1, Escape) + "'";
        return false;
      }
      uint32_t Value = 0;
      for (int Index = 0; Index < 4; Index++) {
        int Digit = At_ < Input_.size() ? HexDigit(Input_[At_]) : -1;
        if (Digit < 0) {
          Error = Where() + "\\u needs four hexadecimal digits";
          return false;
        }
        Value = Value << 4 | uint32_t(Digit);
        At_++;
      }
      if (Value == 0) {
        Error = Where() + "\\u0000 would end the string";
        return false;
      }
      Out.push_back(char16_t(Value));
    }
  }

  std::string_view Input_;
  size_t At_ = 0;
  unsigned Line_ = 1;
};

bool IsIdentifier(const std::string &Word)
{
  if (Word.empty() || (Word[0] >= '0' && Word[0] <= '9')) {
    return false;
  }
  for (char Char : Word) {
    if (Char == '-') {
      return false;
    }
  }
  return true;
}

void Put16(std::vector<uint8_t> &Out, uint32_t Value)
{
  Out.push_back(uint8_t(Value));
  Out.push_back(uint8_t(Value >> 8));
}

void Put32At(std::vector<uint8_t> &Out, size_t Offset, uint32_t Value)
{
  for (int Index = 0; Index < 4; Index++) {
    Out[Offset + Index] = uint8_t(Value >> (8 * Index));
  }
}

void PutUcs2(std::vector<uint8_t> &Out, const std::u16string &Text)
{
  Out.push_back(kBlockUcs2);
  for (char16_t Char : Text) {
    Put16(Out, Char);
  }
  Put16(Out, 0);
}

void PutSkip(std::vector<uint8_t> &Out, size_t Count)
{
  if (Count == 0) {
    return;
  }
  if (Count <= 0xFF) {
    Out.push_back(kBlockSkip1);
    Out.push_back(uint8_t(Count));
    return;
  }
  Out.push_back(kBlockSkip2);
  Put16(Out, uint32_t(Count));
}

const std::u16string *TextIn(const StringDefinition &String, const std::string &Code)
{
  for (const auto &[Language, Text] : String.Texts) {
    if (Language == Code) {
      return &Text;
    }
  }
  return nullptr;
}

} // namespace

std::optional<StringSource> ParseStringSource(std::string_view Text, std::string &Error)
{
  Lexer Input(Text);
  StringSource Source;
  std::unordered_set<std::string> Names;
  Token Current;
  auto Advance = [&]() { return Input.Next(Current, Error); };
  auto Fail = [&](const std::string &Message) {
    Error = std::to_string(Current.Line) + ": " + Message;
    return std::nullopt;
  };
  auto Declared = [&](const std::string &Code) {
    for (const LanguageDefinition &Language : Source.Languages) {
      if (Language.Code == Code) {
        return true;
      }
    }
    return false;
  };
  if (!Advance()) {
    return std::nullopt;
  }
  while (Current.Kind != TokenKind::End) {
    if (Current.Kind != TokenKind::Directive || (Current.Word != "langdef" && Current.Word != "string")) {
      return Fail("expected #langdef or #string");
    }
    if (Current.Word == "langdef") {
      if (!Advance()) {
        return std::nullopt;
      }
      if (Current.Kind != TokenKind::Word) {
        return Fail("#langdef needs a language code");
      }
      if (Declared(Current.Word)) {
        return Fail("language " + Current.Word + " is declared twice");
      }
      LanguageDefinition Language{Current.Word, {}};
      if (!Advance()) {
        return std::nullopt;
      }
      if (Current.Kind != TokenKind::Text) {
        return Fail("#langdef " + Language.Code + " needs a quoted printable name");
      }
      Language.PrintableName = Current.Text;
      Source.Languages.push_back(Language);
      if (!Advance()) {
        return std::nullopt;
      }
      continue;
    }
    if (!Advance()) {
      return std::nullopt;
    }
    if (Current.Kind != TokenKind::Word || !IsIdentifier(Current.Word)) {
      return Fail("#string needs an identifier");
    }
    if (!Names.insert(Current.Word).second) {
      return Fail("string " + Current.Word + " is defined twice");
    }
    if (Source.Strings.size() == kMaxStrings) {
      return Fail("more than 65534 strings");
    }
    StringDefinition String{Current.Word, {}};
    if (!Advance()) {
      return std::nullopt;
    }
    while (Current.Kind == TokenKind::Directive && Current.Word == "language") {
      if (!Advance()) {
        return std::nullopt;
      }
      if (Current.Kind != TokenKind::Word || !Declared(Current.Word)) {
        return Fail("#language needs a language declared by #langdef");
      }
      std::string Code = Current.Word;
      if (TextIn(String, Code) != nullptr) {
        return Fail("string " + String.Name + " has two texts for " + Code);
      }
      if (!Advance()) {
        return std::nullopt;
      }
      if (Current.Kind != TokenKind::Text) {
        return Fail("#language " + Code + " needs a quoted text");
      }
      std::u16string Joined;
      while (Current.Kind == TokenKind::Text) {
        Joined += Current.Text;
        if (!Advance()) {
          return std::nullopt;
        }
      }
      String.Texts.emplace_back(Code, Joined);
    }
    if (String.Texts.empty()) {
      return Fail("string " + String.Name + " has no #language text");
    }
    Source.Strings.push_back(String);
  }
  if (Source.Languages.empty()) {
    Error = std::to_string(Current.Line) + ": no #langdef";
    return std::nullopt;
  }
  return Source;
}

std::vector<uint8_t> StringPackage(const StringSource &Source, size_t LanguageIndex)
{
  const LanguageDefinition &Language = Source.Languages[LanguageIndex];
  size_t HdrSize = kLanguageOffset + Language.Code.size() + 1;
  std::vector<uint8_t> Out(HdrSize, 0);
  Put32At(Out, 4, uint32_t(HdrSize));
  Put32At(Out, 8, uint32_t(HdrSize));
  uint32_t NameId = uint32_t(Source.Strings.size() + 1);
  Out[kLanguageOffset - 2] = uint8_t(NameId);
  Out[kLanguageOffset - 1] = uint8_t(NameId >> 8);
  for (size_t Index = 0; Index < Language.Code.size(); Index++) {
    Out[kLanguageOffset + Index] = uint8_t(Language.Code[Index]);
  }
  size_t Absent = 0;
  for (const StringDefinition &String : Source.Strings) {
    const std::u16string *Text = TextIn(String, Language.Code);
    if (Text == nullptr) {
      Absent++;
      continue;
    }
    PutSkip(Out, Absent);
    Absent = 0;
    PutUcs2(Out, *Text);
  }
  PutSkip(Out, Absent);
  PutUcs2(Out, Language.PrintableName);
  Out.push_back(kBlockEnd);
  Put32At(Out, 0, uint32_t(Out.size()) | uint32_t(kPackageStrings) << 24);
  return Out;
}

std::vector<uint8_t> PackageArray(const StringSource &Source)
{
  std::vector<uint8_t> Out(4, 0);
  for (size_t Index = 0; Index < Source.Languages.size(); Index++) {
    std::vector<uint8_t> Package = StringPackage(Source, Index);
    Out.insert(Out.end(), Package.begin(), Package.end());
  }
  Put32At(Out, 0, uint32_t(Out.size()));
  return Out;
}

std::vector<uint8_t> PackageList(const StringSource &Source, const uint8_t (&Guid)[16])
{
  std::vector<uint8_t> Out(Guid, Guid + 16);
  Out.resize(20, 0);
  for (size_t Index = 0; Index < Source.Languages.size(); Index++) {
    std::vector<uint8_t> Package = StringPackage(Source, Index);
    Out.insert(Out.end(), Package.begin(), Package.end());
  }
  // The end package: length 4, type 0xDF.
  const uint8_t End[4] = {4, 0, 0, 0xDF};
  Out.insert(Out.end(), End, End + 4);
  Put32At(Out, 16, uint32_t(Out.size()));
  return Out;
}

std::optional<std::vector<uint8_t>> ParseGuidText(std::string_view Text)
{
  // Field lengths in hexadecimal digits; the first three are little-endian numbers.
  constexpr size_t Fields[] = {8, 4, 4, 4, 12};
  std::vector<uint8_t> Bytes;
  size_t Position = 0;
  for (size_t Field = 0; Field < 5; Field++) {
    if (Field > 0) {
      if (Position >= Text.size() || Text[Position] != '-') {
        return std::nullopt;
      }
      Position++;
    }
    std::vector<uint8_t> Part;
    for (size_t Digit = 0; Digit < Fields[Field]; Digit += 2, Position += 2) {
      if (Position + 2 > Text.size() || !std::isxdigit(static_cast<unsigned char>(Text[Position])) ||
          !std::isxdigit(static_cast<unsigned char>(Text[Position + 1]))) {
        return std::nullopt;
      }
      Part.push_back(uint8_t(std::stoul(std::string(Text.substr(Position, 2)), nullptr, 16)));
    }
    if (Field < 3) {
      std::reverse(Part.begin(), Part.end());
    }
    Bytes.insert(Bytes.end(), Part.begin(), Part.end());
  }
  if (Position != Text.size()) {
    return std::nullopt;
  }
  return Bytes;
}

std::string GeneratedHeader(const StringSource &Source, const std::string &Name, const std::string &SourceFile)
{
  std::string Out = "// Generated by the string compiler from " + SourceFile + "; do not edit.\n#pragma once\n\n";
  Out += "#include <Base.h>\n\n";
  Out += "// The string packages of every language, as a package array.\n";
  Out += "extern const UINT8 " + Name + "Strings[];\n\n";
  for (size_t Index = 0; Index < Source.Strings.size(); Index++) {
    char Id[16];
    std::snprintf(Id, sizeof(Id), "0x%04zX", Index + 1);
    Out += "constexpr UINT16 " + Source.Strings[Index].Name + " = " + Id + ";\n";
  }
  return Out;
}

std::string GeneratedSource(const StringSource &Source, const std::string &Name, const std::string &HeaderFile,
                            const std::string &SourceFile)
{
  std::vector<uint8_t> Bytes = PackageArray(Source);
  std::string Out = "// Generated by the string compiler from " + SourceFile + "; do not edit.\n";
  Out += "#include \"" + HeaderFile + "\"\n\n";
  Out += "alignas(4) extern constexpr UINT8 " + Name + "Strings[" + std::to_string(Bytes.size()) + "] = {";
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    char Byte[8];
    std::snprintf(Byte, sizeof(Byte), "0x%02X,", Bytes[Index]);
    Out += (Index % 16 == 0 ? "\n   " : "") + std::string(" ") + Byte;
  }
  Out += "\n};\n";
  return Out;
}

} // namespace Host::StringCompiler
