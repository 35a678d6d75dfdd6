// The string compiler: its source format, its faults, and its output as the HII
// database reads it back by language.
#include "StringSource.h"

#include "CompilerSampleStrDefs.h"
#include "HiiDatabase.h"
#include "TestBoard.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// Checks the string compiler at three levels. The fixture tests wrap the compiled sample array in
// a package list under this GUID, register it with a HiiDatabase and read the strings back by id
// and language. The parser tests feed short sources straight to ParseStringSource and compare
// texts or error messages. The last test runs the built tool as a process and looks at its output
// and exit status.
constexpr EFI_GUID kSampleList = {0x7C0A1E55, 0x0BAD, 0x4E11, {0x9A, 0x3B, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

// A package list of one package array, as an image registers its strings.
std::vector<UINT8> ListOf(const UINT8 *Array)
{
  // The array's length field counts its own 4 bytes, so Array + ArrayLength is the end of the
  // packages. With a length of 100, 96 bytes are copied and the list is 20 + 96 + 4 = 120 bytes
  // long.
  UINT32 ArrayLength;
  std::memcpy(&ArrayLength, Array, sizeof(ArrayLength));
  std::vector<UINT8> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  std::memcpy(List.data(), &kSampleList, sizeof(kSampleList));
  List.insert(List.end(), Array + 4, Array + ArrayLength);
  List.insert(List.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  // Taken after the end package is added, because the list's length covers the header and the end
  // package too.
  UINT32 Length = UINT32(List.size());
  std::memcpy(List.data() + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, sizeof(Length));
  return List;
}

// GoogleTest builds a new fixture for each test, so handles and packages from one test do not
// reach the next.
class CompiledStringsTest : public BoardTest {
protected:
  CompiledStringsTest() : Hii_(B()) {}

  EFI_HII_HANDLE Register(const std::vector<UINT8> &List)
  {
    EFI_HII_HANDLE Handle = nullptr;
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(Hii_.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }

  // The string, or the failure status.
  std::pair<EFI_STATUS, std::u16string> Get(EFI_HII_HANDLE List, UINT16 Id, const char *Language)
  {
    // The first call passes no buffer and only asks for the size, so EFI_BUFFER_TOO_SMALL is its
    // good outcome. Any other status is the answer the caller wants to compare.
    UINTN Size = 0;
    EFI_STATUS Status = Hii_.GetString(Language, List, Id, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return {Status, u""};
    }
    // Size is in bytes and includes the NUL: "Yes" takes 8 bytes, so 4 characters. The NUL is
    // dropped below to match the expected literals.
    std::u16string Text(Size / sizeof(CHAR16), u'?');
    Status = Hii_.GetString(Language, List, Id, Text.data(), &Size, nullptr);
    Text.pop_back();
    return {Status, Text};
  }

  HiiDatabase Hii_;
};

TEST_F(CompiledStringsTest, IdsFollowTheSourceOrder)
{
  // Listed in the order of the sample source; a string inserted there shifts every id after it and
  // has to be inserted here as well.
  const UINT16 Ids[] = {STR_LANGUAGE_NAME, STR_GREETING, STR_ONLY_ENGLISH, STR_HELP, STR_ONLY_FRENCH};
  for (UINT16 Index = 0; Index < ARRAY_SIZE(Ids); Index++) {
    EXPECT_EQ(Ids[Index], Index + 1);
  }
}

TEST_F(CompiledStringsTest, CompiledSourceReadsBackByLanguage)
{
  const std::vector<UINT8> Registered = ListOf(CompilerSampleStrings);
  EFI_HII_HANDLE List = Register(Registered);
  UINTN Size = 0;
  ASSERT_EQ(Hii_.ExportPackageLists(List, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Exported(Size);
  ASSERT_EQ(Hii_.ExportPackageLists(List, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())),
            EFI_SUCCESS);
  // The export must match byte for byte, including the GUID, the total length and the end package.
  EXPECT_EQ(Exported, Registered);
  Size = 0;
  ASSERT_EQ(Hii_.GetLanguages(List, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  std::string Languages(Size, '?');
  ASSERT_EQ(Hii_.GetLanguages(List, Languages.data(), &Size), EFI_SUCCESS);
  // The explicit length of 12 takes in the literal's NUL after its 11 characters, as the returned
  // size counts it too.
  EXPECT_EQ(Languages, std::string("en-US;fr-FR", 12));

  struct Case {
    UINT16 Id;
    const char *Language;
    EFI_STATUS Status;
    std::u16string Text;
  };
  // An id with no text in the asked language but one in another gives EFI_INVALID_LANGUAGE, while
  // an id beyond every package gives EFI_NOT_FOUND. STR_ONLY_ENGLISH, id 3, is a skip block of 1
  // in the French package, which keeps STR_HELP at 4. In the English package STR_ONLY_FRENCH, id
  // 5, is a skip at the end, so the language name still lands on 6.
  const Case Cases[] = {
      {STR_LANGUAGE_NAME, "en-US", EFI_SUCCESS, u"english"},
      {STR_LANGUAGE_NAME, "fr-FR", EFI_SUCCESS, u"francais"},
      {STR_GREETING, "en-US", EFI_SUCCESS, u"Hello, %s\r\n"},
      {STR_GREETING, "fr-FR", EFI_SUCCESS, u"Bonjour, %s\r\n"},
      {STR_ONLY_ENGLISH, "en-US", EFI_SUCCESS, u"Only \"quoted\" in English"},
      {STR_ONLY_ENGLISH, "fr-FR", EFI_INVALID_LANGUAGE, u""},
      {STR_HELP, "en-US", EFI_SUCCESS, u".TH test 0 \"Test\"\r\n.SH NAME\r\ntest - a test\r\n"},
      {STR_HELP, "fr-FR", EFI_SUCCESS, u"Caf\u00E9 na\u00EFve \u2014 ok"},
      {STR_ONLY_FRENCH, "fr-FR", EFI_SUCCESS, u"Seulement"},
      {STR_ONLY_FRENCH, "en-US", EFI_INVALID_LANGUAGE, u""},
      // The printable language names follow the source's strings.
      {STR_ONLY_FRENCH + 1, "en-US", EFI_SUCCESS, u"English"},
      {STR_ONLY_FRENCH + 1, "fr-FR", EFI_SUCCESS, u"Fran\u00E7ais"},
      {STR_ONLY_FRENCH + 2, "en-US", EFI_NOT_FOUND, u""},
      {STR_GREETING, "de-DE", EFI_INVALID_LANGUAGE, u""},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(testing::Message() << Entry.Id << " " << Entry.Language);
    auto [Status, Text] = Get(List, Entry.Id, Entry.Language);
    EXPECT_EQ(Status, Entry.Status);
    EXPECT_EQ(Text, Entry.Text);
  }
}

TEST_F(CompiledStringsTest, EachPackageNamesItsLanguageNameString)
{
  std::string Error;
  auto Source = StringCompiler::ParseStringSource(
      "#langdef en-US \"English\"\n#langdef de-DE \"Deutsch\"\n#string A #language en-US \"a\"\n", Error);
  ASSERT_TRUE(Source) << Error;
  for (size_t Index = 0; Index < Source->Languages.size(); Index++) {
    std::vector<uint8_t> Package = StringCompiler::StringPackage(*Source, Index);
    EFI_STRING_ID NameId;
    std::memcpy(&NameId, Package.data() + OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, LanguageName), sizeof(NameId));
    // One string puts the language name at id 2 in both packages, even in the German one, where
    // string A has no text and is skipped.
    EXPECT_EQ(NameId, 2);
  }
}

// Literal is the quoted text as it stands in a source, quotes included; Text is what the parser
// should make of it.
struct TextCase {
  const char *Literal;
  std::u16string Text;
};

TEST(StringSourceTest, EscapesAndUtf8BecomeUcs2)
{
  // Raw literals let the backslashes reach the lexer, while the UTF-8 case needs an ordinary
  // literal to hold real bytes. There C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, and E2 94 80 gives
  // 0x2500.
  const TextCase Cases[] = {
      {R"("plain")", u"plain"},
      {R"("a\r\nb")", u"a\r\nb"},
      {R"("tab\there")", u"tab\there"},
      {R"("\\ and \"")", u"\\ and \""},
      {R"("\u00e9\u2500")", u"\u00E9\u2500"},
      {"\"\xC3\xA9\xE2\x94\x80\"", u"\u00E9\u2500"},
      {R"("joined " "texts")", u"joined texts"},
      {R"("")", u""},
      {"\"a\" // a comment \"b\"", u"a"},
  };
  for (const TextCase &Entry : Cases) {
    SCOPED_TRACE(Entry.Literal);
    std::string Error;
    auto Source = StringCompiler::ParseStringSource(
        std::string("#langdef en-US \"E\"\n#string S #language en-US ") + Entry.Literal + "\n", Error);
    ASSERT_TRUE(Source) << Error;
    ASSERT_EQ(Source->Strings.size(), 1u);
    EXPECT_EQ(Source->Strings[0].Texts.at(0).second, Entry.Text);
  }
}

// Error is the start of the expected message, so a case may stop before its end; the line number
// comes first and is always checked.
struct FaultCase {
  const char *Source;
  const char *Error;
};

TEST(StringSourceTest, FaultsNameTheirLine)
{
  const FaultCase Cases[] = {
      {"", "1: no #langdef"},
      {"#langdef en-US \"E\"\nstray", "2: expected #langdef or #string"},
      {"#langdef en-US \"E\"\n#langdef en-US \"F\"", "2: language en-US is declared twice"},
      {"#langdef en-US", "1: #langdef en-US needs a quoted printable name"},
      {"#langdef \"E\"", "1: #langdef needs a language code"},
      {"#langdef en-US \"E\"\n#string 9A #language en-US \"x\"", "2: #string needs an identifier"},
      {"#langdef en-US \"E\"\n#string A-B #language en-US \"x\"", "2: #string needs an identifier"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"x\"\n#string A #language en-US \"y\"",
       "3: string A is defined twice"},
      {"#langdef en-US \"E\"\n#string A #language fr-FR \"x\"", "2: #language needs a language declared"},
      {"#langdef en-US \"E\"\n#string A\n#langdef fr-FR \"F\"", "3: string A has no #language text"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"x\" #language en-US \"y\"",
       "2: string A has two texts for en-US"},
      {"#langdef en-US \"E\"\n#string A #language en-US", "2: #language en-US needs a quoted text"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"open\nnext\"", "2: text has no closing quote"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"\\q\"", "2: unknown escape '\\q'"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"\\u12\"", "2: \\u needs four hexadecimal digits"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"\\u0000\"", "2: \\u0000 would end the string"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"\xF0\x9F\x98\x80\"",
       "2: characters beyond U+FFFF are not supported"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"\xC3\"", "2: text is not UTF-8"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"\xC0\xAF\"", "2: text is not UTF-8"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"\xED\xA0\x80\"", "2: text is not UTF-8"},
      {"#langdef en-US \"E\"\n#string A #language en-US \"x\" @", "2: unexpected character '@'"},
  };
  for (const FaultCase &Entry : Cases) {
    SCOPED_TRACE(Entry.Source);
    std::string Error;
    EXPECT_FALSE(StringCompiler::ParseStringSource(Entry.Source, Error));
    EXPECT_THAT(Error, testing::StartsWith(Entry.Error));
  }
}

TEST(StringSourceTest, SourceWithMoreStringsThanIdsIsRefused)
{
  std::string Text = "#langdef en-US \"E\"\n";
  for (int Index = 0; Index < 0xFFFF; Index++) {
    Text += "#string S" + std::to_string(Index) + " #language en-US \"\"\n";
  }
  std::string Error;
  EXPECT_FALSE(StringCompiler::ParseStringSource(Text, Error));
  EXPECT_EQ(Error, "65536: more than 65534 strings");
}

TEST(StringCompilerToolTest, FaultySourceFailsWithItsFileAndLine)
{
  TempDir Folder;
  std::filesystem::path Input = Folder.Path() / "Broken.strings";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads it.
  std::ofstream(Input) << "#langdef en-US \"E\"\n#string A #language xx \"x\"\n";
  // The pipe carries only standard output, so 2>&1 is needed to catch the messages the tool writes
  // to stderr.
  std::string Command = std::string(STRING_COMPILER) + " --name Broken --header " + (Folder.Path() / "B.h").string() +
                        " --source " + (Folder.Path() / "B.cpp").string() + " " + Input.string() + " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Output;
  char Buffer[256];
  // Reads to the end before pclose, so the tool can finish writing and its exit status is its own.
  while (size_t Read = fread(Buffer, 1, sizeof(Buffer), Pipe)) {
    Output.append(Buffer, Read);
  }
  int Status = pclose(Pipe);
  EXPECT_NE(Status, 0);
  EXPECT_THAT(Output, HasSubstr("Broken.strings:2: #language needs a language declared by #langdef"));
  // Parsing comes before any writing, so a faulty source must leave no output behind.
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() / "B.cpp"));
}

} // namespace
} // namespace Host::Test
