// StringCompiler --name NAME --header OUT.h --source OUT.cpp INPUT
//   Compiles a library's string source (format in StringSource.h) into a C++ source
//   holding its string packages as the array NAME##Strings and a header of the ids.
// StringCompiler --package-list OUT.bin --guid GUID INPUT
//   Writes the source's packages as a package list with that GUID, for an image to carry.
#include "StringSource.h"

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Turns one string source into generated files, writing nothing until the arguments and the source
// have been accepted. main picks the mode: with a package list path it hands over to
// WritePackageList, otherwise it generates the header and the C++ source itself. In both modes the
// text goes through ParseStringSource, and the result reaches disk through WriteIfChanged. Faults
// go to stderr and end in exit code 1.
bool WriteIfChanged(const std::filesystem::path &Path, const std::string &Text)
{
  // Unchanged outputs keep their time, so dependants are not rebuilt.
  std::ifstream Old(Path, std::ios::binary);
  if (Old) {
    std::stringstream Existing;
    Existing << Old.rdbuf();
    // Editing only a text changes the array but not the ids, and the header declares the array
    // without its size, so the header compares equal and stays untouched.
    if (Existing.str() == Text) {
      return true;
    }
  }
  // The text goes to a sibling file first, so a failed write leaves the previous output whole. The
  // inner block closes the stream before the rename.
  std::filesystem::path Aside = Path;
  Aside += ".tmp";
  {
    std::ofstream Out(Aside, std::ios::binary | std::ios::trunc);
    Out << Text;
    // A failed open or a failed write also shows up here, since the stream keeps its error state.
    if (!Out.flush()) {
      return false;
    }
  }
  std::error_code Error;
  std::filesystem::rename(Aside, Path, Error);
  return !Error;
}

// The name becomes the front of a C++ identifier, so "9A" and "A-B" are refused, as is the empty
// name left when --name is missing.
bool ValidName(const std::string &Name)
{
  if (Name.empty() || (Name[0] >= '0' && Name[0] <= '9')) {
    return false;
  }
  for (char Char : Name) {
    bool Letter = (Char >= 'a' && Char <= 'z') || (Char >= 'A' && Char <= 'Z');
    if (!Letter && !(Char >= '0' && Char <= '9') && Char != '_') {
      return false;
    }
  }
  return true;
}

std::optional<Host::StringCompiler::StringSource> ReadSource(const std::filesystem::path &Input)
{
  std::ifstream In(Input, std::ios::binary);
  if (!In) {
    std::cerr << Input.string() << ": cannot read\n";
    return std::nullopt;
  }
  std::stringstream Text;
  Text << In.rdbuf();
  std::string Error;
  auto Parsed = Host::StringCompiler::ParseStringSource(Text.str(), Error);
  if (!Parsed) {
    // Error already starts with the line number, giving "FILE:2: message".
    std::cerr << Input.string() << ":" << Error << "\n";
  }
  return Parsed;
}

int WritePackageList(const std::filesystem::path &Output, const std::string &GuidText,
                     const std::filesystem::path &Input)
{
  // A missing --guid leaves empty text, which fails to parse just like a malformed one.
  const auto Guid = Host::StringCompiler::ParseGuidText(GuidText);
  if (!Guid || Input.empty()) {
    std::cerr << "usage: StringCompiler --package-list OUT.bin --guid GUID INPUT\n";
    return 1;
  }
  const auto Parsed = ReadSource(Input);
  if (!Parsed) {
    return 1;
  }
  // PackageList takes a reference to an array of exactly 16 bytes; the parsed fields add up to
  // that, 4 + 2 + 2 + 2 + 6.
  uint8_t Bytes[16];
  std::copy(Guid->begin(), Guid->end(), Bytes);
  const std::vector<uint8_t> List = Host::StringCompiler::PackageList(*Parsed, Bytes);
  // Building the string from a range keeps the zero bytes inside the list.
  if (!WriteIfChanged(Output, std::string(List.begin(), List.end()))) {
    std::cerr << "StringCompiler: cannot write " << Output.string() << "\n";
    return 1;
  }
  return 0;
}

} // namespace

int main(int Argc, char **Argv)
{
  std::string Name;
  std::filesystem::path Header;
  std::filesystem::path Source;
  std::filesystem::path Input;
  std::filesystem::path PackageListFile;
  std::string GuidText;
  for (int Index = 1; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    bool HasValue = Index + 1 < Argc;
    if (Argument == "--name" && HasValue) {
      Name = Argv[++Index];
    } else if (Argument == "--header" && HasValue) {
      Header = Argv[++Index];
    } else if (Argument == "--source" && HasValue) {
      Source = Argv[++Index];
    } else if (Argument == "--package-list" && HasValue) {
      PackageListFile = Argv[++Index];
    } else if (Argument == "--guid" && HasValue) {
      GuidText = Argv[++Index];
    } else if (Input.empty() && !Argument.starts_with("--")) {
      Input = Argument;
    } else {
      // An option in last place without its value ends up here, as does a second input.
      std::cerr << "StringCompiler: unexpected argument " << Argument << "\n";
      return 1;
    }
  }
  if (!PackageListFile.empty()) {
    return WritePackageList(PackageListFile, GuidText, Input);
  }
  if (!ValidName(Name) || Header.empty() || Source.empty() || Input.empty()) {
    std::cerr << "usage: StringCompiler --name NAME --header OUT.h --source OUT.cpp INPUT\n";
    return 1;
  }
  std::ifstream In(Input, std::ios::binary);
  if (!In) {
    std::cerr << Input.string() << ": cannot read\n";
    return 1;
  }
  std::stringstream Text;
  Text << In.rdbuf();
  std::string Error;
  auto Parsed = Host::StringCompiler::ParseStringSource(Text.str(), Error);
  if (!Parsed) {
    std::cerr << Input.string() << ":" << Error << "\n";
    return 1;
  }
  // Only the file name enters the generated text, so the output does not vary with the input's
  // directory.
  std::string SourceName = Input.filename().string();
  if (!WriteIfChanged(Header, Host::StringCompiler::GeneratedHeader(*Parsed, Name, SourceName)) ||
      !WriteIfChanged(Source,
                      Host::StringCompiler::GeneratedSource(*Parsed, Name, Header.filename().string(), SourceName))) {
    std::cerr << "StringCompiler: cannot write " << Header.string() << " or " << Source.string() << "\n";
    return 1;
  }
  return 0;
}
