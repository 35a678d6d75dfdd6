// The string compiler's source format and the HII string packages made from it.
//
// A string source is UTF-8 text of directives:
//
//   // A comment runs from two slashes to the end of the line.
//   #langdef en-US "English"          a language: its RFC 4646 code and printable name
//   #langdef fr-FR "Francais"
//   #string STR_YES  #language en-US "Yes"
//                    #language fr-FR "Oui"
//   #string STR_HELP #language en-US "First line\r\n"
//                                    "second line\r\n"   adjacent texts are joined
//
// Languages are declared before they are used. Strings are numbered from 1 in the
// order of the source, so a library's ids follow its own fixed numbering. Escapes in
// texts: \r \n \t \\ \" and \uXXXX (a UCS-2 code point, four hexadecimal digits).
// Characters beyond U+FFFF are refused. A string may leave out a language; that id is
// then absent in that language's package.
//
// Each language becomes one string package (in declaration order): UCS-2 string
// blocks, skip blocks for absent strings, and the printable language name as the
// string after the last one, which the package header names. The packages are bundled
// as a package array: a UINT32 total length, this field included, then the packages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Host::StringCompiler {

struct LanguageDefinition {
  std::string Code;
  std::u16string PrintableName;
};

struct StringDefinition {
  std::string Name;
  std::vector<std::pair<std::string, std::u16string>> Texts; // by language, in source order
};

struct StringSource {
  std::vector<LanguageDefinition> Languages;
  std::vector<StringDefinition> Strings;
};

// Parses Text. On a fault, nothing, and Error says "LINE: what" of the first one.
std::optional<StringSource> ParseStringSource(std::string_view Text, std::string &Error);

// The string package of the source's LanguageIndex-th language.
std::vector<uint8_t> StringPackage(const StringSource &Source, size_t LanguageIndex);

// Every language's package in a package array.
std::vector<uint8_t> PackageArray(const StringSource &Source);

// Every language's package in a package list with its GUID (16 bytes in memory order),
// closed by the end package: what an image carries for the loader to publish.
std::vector<uint8_t> PackageList(const StringSource &Source, const uint8_t (&Guid)[16]);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to the GUID's 16 bytes in memory order.
std::optional<std::vector<uint8_t>> ParseGuidText(std::string_view Text);

// The generated header (the ids and the array's declaration) and source (the array),
// for a library whose array is named Name + "Strings".
std::string GeneratedHeader(const StringSource &Source, const std::string &Name, const std::string &SourceFile);
std::string GeneratedSource(const StringSource &Source, const std::string &Name, const std::string &HeaderFile,
                            const std::string &SourceFile);

} // namespace Host::StringCompiler
