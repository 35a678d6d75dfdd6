// The HII string protocol as an image calls it: strings of every block kind read back
// by language with size probes, set and added across languages, and kept through an
// export and a new registration.
#include "HiiFixture.h"

#include "HiiStringPackage.h"

#include <gmock/gmock.h>

#include <map>
#include <optional>

namespace Host::Test {
namespace {

// One package with every kind of string block; the ids each block takes are noted.
Bytes RichPackage(const std::string &Language = "en-US")
{
  // Ids count up from 1 in call order, so a block inserted in the middle shifts every later id and
  // breaks kRichTexts and the tests that name ids. Font only defines font 1 for the later Ucs2Font
  // call and takes no id. Skip(2) uses up 4 and 5 without text, and Duplicate(2) takes id 10 while
  // repeating the text of id 2.
  return StringPackageBuilder(Language)
      .Font(1, 19, EFI_HII_FONT_STYLE_BOLD, u"Sys")
      .Ucs2(u"one")                                       // 1
      .Ucs2Strings({u"two", u"three"})                    // 2, 3
      .Skip(2)                                            // 4, 5
      .Scsu({'H', 'i', 0})                                // 6
      .Scsu({0x12, 0x90, 0xB1, 0})                        // 7: window 2 (Cyrillic)
      .Scsu({'a', 0x0E, 0x20, 0xAC, 0})                   // 8: a quoted character
      .Scsu({0x0F, 0x4E, 0x2D, 0x65, 0x87, 0xE0, '!', 0}) // 9: Unicode mode and back
      .Duplicate(2)                                       // 10
      .Ucs2Font(1, u"bold")                               // 11
      .ScsuStrings({{'x', 0}, {'y', 'z', 0}})             // 12, 13
      .Ucs2(u"")                                          // 14
      .Build();
}

// Must stay in step with RichPackage. Ids 4 and 5 are left out because they are skipped, while 14
// is listed because an empty string still exists and must read back as empty, not as missing.
const std::map<EFI_STRING_ID, std::u16string> kRichTexts = {
    {1, u"one"},           {2, u"two"},  {3, u"three"}, {6, u"Hi"}, {7, u"\u0410\u0431"}, {8, u"a\u20AC"},
    {9, u"\u4E2D\u6587!"}, {10, u"two"}, {11, u"bold"}, {12, u"x"}, {13, u"yz"},          {14, u""},
};

// Wraps the probe-then-fetch calls of the string protocol, so that the tests can compare whole
// strings, statuses and language lists. The helpers also check the terminator and strip it before
// returning.
class HiiStringTest : public HiiTest {
protected:
  // The string, or the failure status.
  std::optional<std::u16string> Get(EFI_HII_HANDLE List, EFI_STRING_ID Id, const char *Language,
                                    EFI_STATUS *Failure = nullptr)
  {
    // Size 0 with a null buffer asks only for the length. An existing string, even an empty one,
    // needs room for its terminator, so EFI_BUFFER_TOO_SMALL is the answer that means "found".
    UINTN Size = 0;
    EFI_STATUS Status = Str->GetString(Str, Language, List, Id, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      // Failure is written only on this path; on success it keeps the caller's value, so callers
      // set it to EFI_SUCCESS beforehand.
      if (Failure != nullptr) {
        *Failure = Status;
      }
      return std::nullopt;
    }
    // Size is in bytes and includes the terminator: "two" gives 8 bytes, thus 4 characters, and
    // the last is dropped below. The '?' filler makes a terminator that was not written show up.
    std::u16string Text(Size / sizeof(CHAR16), u'?');
    Status = Str->GetString(Str, Language, List, Id, Text.data(), &Size, nullptr);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Text.back(), u'\0');
    Text.pop_back();
    return Text;
  }

  EFI_STATUS GetStatus(EFI_HII_HANDLE List, EFI_STRING_ID Id, const char *Language)
  {
    // Stays EFI_SUCCESS when Get finds the string, since Get reports only failures.
    EFI_STATUS Status = EFI_SUCCESS;
    Get(List, Id, Language, &Status);
    return Status;
  }

  std::string Languages(EFI_HII_HANDLE List)
  {
    // A list without languages still fails this probe with EFI_BUFFER_TOO_SMALL, because the
    // terminator alone needs one byte. Here Size equals the character count, as the language codes
    // are 8-bit text.
    UINTN Size = 0;
    EXPECT_EQ(Str->GetLanguages(Str, List, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
    std::string Text(Size, '?');
    EXPECT_EQ(Str->GetLanguages(Str, List, Text.data(), &Size), EFI_SUCCESS);
    EXPECT_EQ(Text.back(), '\0');
    Text.pop_back();
    return Text;
  }

  // Every string of the rich package as it reads now, by id.
  void ExpectRichTexts(EFI_HII_HANDLE List, const std::map<EFI_STRING_ID, std::u16string> &Texts)
  {
    for (const auto &[Id, Text] : Texts) {
      SCOPED_TRACE(testing::Message() << "string " << Id);
      // Get returns an optional, so a missing string does not pass for an empty expected text.
      EXPECT_EQ(Get(List, Id, "en-US"), Text);
    }
  }
};

TEST_F(HiiStringTest, EveryBlockKindReadsBack)
{
  EFI_HII_HANDLE List = Add(PackageList(kListA, {RichPackage()}));
  ExpectRichTexts(List, kRichTexts);
  // Covers id 0, which no string has, the two skipped ids, the first id after the last string, and
  // the highest 16-bit value.
  for (EFI_STRING_ID Missing : {0, 4, 5, 15, 0xFFFF}) {
    SCOPED_TRACE(Missing);
    EXPECT_EQ(GetStatus(List, Missing, "en-US"), EFI_NOT_FOUND);
  }
}

// Checks the size contract around the exact fit: one byte short fails, the exact size succeeds,
// and a larger size is cut down to the bytes used.
TEST_F(HiiStringTest, SizeProbeReportsTheBytesWithTheTerminator)
{
  EFI_HII_HANDLE List = Add(PackageList(kListA, {RichPackage()}));
  struct Case {
    UINTN Given;
    EFI_STATUS Status;
  };
  // "three": 6 characters with the terminator.
  const Case Cases[] = {{0, EFI_BUFFER_TOO_SMALL},
                        {1, EFI_BUFFER_TOO_SMALL},
                        {11, EFI_BUFFER_TOO_SMALL},
                        {12, EFI_SUCCESS},
                        {40, EFI_SUCCESS}};
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.Given);
    // The '#' filler shows which characters the call wrote. Its 20 characters are 40 bytes, the
    // largest size given below.
    std::u16string Buffer(20, u'#');
    UINTN Size = Entry.Given;
    // Only size 0 goes with a null buffer. Sizes 1 and 11 pass a real one, to prove that a failed
    // call leaves it untouched.
    EXPECT_EQ(Str->GetString(Str, "en-US", List, 3, Entry.Given ? Buffer.data() : nullptr, &Size, nullptr),
              Entry.Status);
    // The needed size is reported on success as well as on failure, so 40 comes back as 12.
    EXPECT_EQ(Size, 12u);
    if (Entry.Status == EFI_SUCCESS) {
      // The explicit length 7 keeps the embedded NUL in the expected text. The '#' after it proves
      // that nothing is written past the terminator.
      EXPECT_EQ(Buffer.substr(0, 7), std::u16string(u"three\0#", 7));
    } else {
      EXPECT_EQ(Buffer, std::u16string(20, u'#'));
    }
  }
  // A null buffer is accepted as a probe only with size 0; with a nonzero size it is a parameter
  // error.
  UINTN Size = 4;
  EXPECT_EQ(Str->GetString(Str, "en-US", List, 3, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetString(Str, "en-US", List, 3, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  Size = 0;
  EXPECT_EQ(Str->GetString(Str, nullptr, List, 3, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiStringTest, StringsAreReadByLanguage)
{
  EFI_HII_HANDLE List =
      Add(PackageList(kListA, {StringPackageBuilder("en-US").Ucs2(u"Yes").Ucs2(u"No").Ucs2(u"Only English").Build(),
                               StringPackageBuilder("fr-FR").Ucs2(u"Oui").Ucs2(u"Non").Build(), Forms()}));
  struct Case {
    EFI_STRING_ID Id;
    const char *Language;
    EFI_STATUS Status;
    std::u16string Text;
  };
  // Two failures are told apart: an id that exists only in another language gives
  // EFI_INVALID_LANGUAGE, as id 3 does for fr-FR, while an id in no language gives EFI_NOT_FOUND,
  // even when the language is unknown too. Languages match without regard to case, but "fr" does
  // not match "fr-FR".
  const Case Cases[] = {
      {1, "en-US", EFI_SUCCESS, u"Yes"},       {2, "fr-FR", EFI_SUCCESS, u"Non"},
      {1, "FR-fr", EFI_SUCCESS, u"Oui"},       {3, "en-US", EFI_SUCCESS, u"Only English"},
      {3, "fr-FR", EFI_INVALID_LANGUAGE, u""}, {1, "de-DE", EFI_INVALID_LANGUAGE, u""},
      {1, "fr", EFI_INVALID_LANGUAGE, u""},    {4, "en-US", EFI_NOT_FOUND, u""},
      {4, "de-DE", EFI_NOT_FOUND, u""},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(testing::Message() << Entry.Id << " " << Entry.Language);
    EFI_STATUS Status = EFI_SUCCESS;
    std::optional<std::u16string> Text = Get(List, Entry.Id, Entry.Language, &Status);
    EXPECT_EQ(Status, Entry.Status);
    EXPECT_EQ(Text.value_or(u""), Entry.Text);
  }
  // 0x99 is a made-up handle that no registration returned, so the lookup has to reject it.
  EXPECT_EQ(GetStatus(reinterpret_cast<EFI_HII_HANDLE>(0x99), 1, "en-US"), EFI_NOT_FOUND);
}

TEST_F(HiiStringTest, FontInformationComesFromTheFontBlock)
{
  EFI_HII_HANDLE List = Add(PackageList(kListA, {RichPackage()}));
  CHAR16 Buffer[16];
  UINTN Size = sizeof(Buffer);
  EFI_FONT_INFO *Font = reinterpret_cast<EFI_FONT_INFO *>(1);
  // String 11 is the one built with Ucs2Font(1, ...), so it must report the size, style and name
  // given to Font(1, ...).
  ASSERT_EQ(Str->GetString(Str, "en-US", List, 11, Buffer, &Size, &Font), EFI_SUCCESS);
  ASSERT_NE(Font, nullptr);
  EXPECT_EQ(Font->FontSize, 19);
  EXPECT_EQ(Font->FontStyle, EFI_HII_FONT_STYLE_BOLD);
  EXPECT_EQ(std::u16string(Font->FontName), u"Sys");
  // The font information is a pool allocation that the caller owns and must free.
  EXPECT_EQ(Bs()->FreePool(Font), EFI_SUCCESS);
  // The previous call lowered Size to the 10 bytes of "bold", so it is set again before the buffer
  // is reused. Font still holds the freed pointer, which means the null expected below has to be
  // stored by the call itself.
  Size = sizeof(Buffer);
  ASSERT_EQ(Str->GetString(Str, "en-US", List, 1, Buffer, &Size, &Font), EFI_SUCCESS);
  EXPECT_EQ(Font, nullptr);
}

TEST_F(HiiStringTest, LanguagesListThePrimaryLanguagesOnceInOrder)
{
  // "EN-us" repeats the first language in another case, so it adds no entry and the first spelling
  // is kept. The forms package adds no language either.
  EFI_HII_HANDLE Two = Add(PackageList(kListA, {Strings("en-US"), Forms(), Strings("fr-FR"), Strings("EN-us")}));
  EXPECT_EQ(Languages(Two), "en-US;fr-FR");
  EFI_HII_HANDLE None = Add(PackageList(kListB, {Forms()}));
  EXPECT_EQ(Languages(None), "");
  // The first code in a package's language string is its primary language; the others are
  // secondary and show up only through GetSecondaryLanguages.
  EFI_HII_HANDLE Secondary = Add(PackageList(kListC, {Strings("en-US;en-GB;en-AU"), Strings("de-DE")}));
  EXPECT_EQ(Languages(Secondary), "en-US;de-DE");

  struct Case {
    const char *Primary;
    EFI_STATUS Status;
    std::string Secondary;
  };
  const Case Cases[] = {
      {"en-US", EFI_SUCCESS, "en-GB;en-AU"}, {"de-DE", EFI_SUCCESS, ""}, {"fr-FR", EFI_INVALID_LANGUAGE, ""}};
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.Primary);
    UINTN Size = 0;
    EFI_STATUS Status = Str->GetSecondaryLanguages(Str, Secondary, Entry.Primary, nullptr, &Size);
    std::string Text;
    // When the probe fails in another way, its status is kept and Text stays empty, which is what
    // the fr-FR case expects.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Text.assign(Size, '?');
      Status = Str->GetSecondaryLanguages(Str, Secondary, Entry.Primary, Text.data(), &Size);
      Text.pop_back();
    }
    EXPECT_EQ(Status, Entry.Status);
    EXPECT_EQ(Text, Entry.Secondary);
  }
  UINTN Size = 0;
  EXPECT_EQ(Str->GetLanguages(Str, reinterpret_cast<EFI_HII_HANDLE>(0x99), nullptr, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Str->GetLanguages(Str, Two, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiStringTest, SetStringChangesOnlyItsOwnId)
{
  // Replaces one string of each block kind in turn, on a newly added list each time so that
  // changes do not pile up. Setting 2 must leave its duplicate 10 reading "two", and setting 10
  // must leave 2 alone.
  for (const auto &[Id, Old] : kRichTexts) {
    SCOPED_TRACE(testing::Message() << "setting " << Id);
    EFI_HII_HANDLE List = Add(PackageList(kListA, {RichPackage()}));
    // The last letter differs by id, for example "new text B" for id 1, so a text stored under the
    // wrong id is noticed.
    std::u16string New = u"new text " + std::u16string(1, char16_t(u'A' + Id));
    ASSERT_EQ(Str->SetString(Str, List, Id, "en-US", New.c_str(), nullptr), EFI_SUCCESS);
    std::map<EFI_STRING_ID, std::u16string> Expected = kRichTexts;
    Expected[Id] = New;
    ExpectRichTexts(List, Expected);
    // And again after the list goes out and comes back in.
    Bytes Exported = Export(List);
    // The original is removed before its export is added, so the strings read next can come only
    // from the exported bytes.
    ASSERT_EQ(Db->RemovePackageList(Db, List), EFI_SUCCESS);
    EFI_HII_HANDLE Again = Add(Exported);
    ExpectRichTexts(Again, Expected);
    ASSERT_EQ(Db->RemovePackageList(Db, Again), EFI_SUCCESS);
  }
}

TEST_F(HiiStringTest, SetStringKeepsTheFontOfItsBlock)
{
  EFI_HII_HANDLE List = Add(PackageList(kListA, {RichPackage()}));
  // The new text is longer than "bold", so the block has to change size and still keep its link to
  // font 1.
  ASSERT_EQ(Str->SetString(Str, List, 11, "en-US", u"heavy", nullptr), EFI_SUCCESS);
  CHAR16 Buffer[16];
  UINTN Size = sizeof(Buffer);
  EFI_FONT_INFO *Font = nullptr;
  ASSERT_EQ(Str->GetString(Str, "en-US", List, 11, Buffer, &Size, &Font), EFI_SUCCESS);
  ASSERT_NE(Font, nullptr);
  EXPECT_EQ(std::u16string(Font->FontName), u"Sys");
  Bs()->FreePool(Font);
}

TEST_F(HiiStringTest, SetStringRefusals)
{
  EFI_HII_HANDLE List = Add(PackageList(kListA, {RichPackage(), Strings("fr-FR", u"un")}));
  // Taken before the refused calls, so the comparison at the end shows that none of them changed a
  // byte of the list.
  Bytes Before = Export(List);
  struct Case {
    const char *Name;
    EFI_HII_HANDLE List;
    EFI_STRING_ID Id;
    const char *Language;
    const CHAR16 *Text;
    bool WithFont;
    EFI_STATUS Status;
  };
  EFI_FONT_INFO Font{EFI_HII_FONT_STYLE_NORMAL, 19, {0}};
  // Unlike GetString, SetString answers EFI_NOT_FOUND both for a language the list lacks and for
  // an id that exists only in another language.
  const Case Cases[] = {
      {"skipped id", List, 4, "en-US", u"x", false, EFI_NOT_FOUND},
      {"id past the end", List, 15, "en-US", u"x", false, EFI_NOT_FOUND},
      {"id 0", List, 0, "en-US", u"x", false, EFI_NOT_FOUND},
      {"id not in that language", List, 2, "fr-FR", u"x", false, EFI_NOT_FOUND},
      {"language not in the list", List, 1, "de-DE", u"x", false, EFI_NOT_FOUND},
      {"unknown list", reinterpret_cast<EFI_HII_HANDLE>(0x99), 1, "en-US", u"x", false, EFI_NOT_FOUND},
      {"no text", List, 1, "en-US", nullptr, false, EFI_INVALID_PARAMETER},
      {"no language", List, 1, nullptr, u"x", false, EFI_INVALID_PARAMETER},
      {"font information", List, 1, "en-US", u"x", true, EFI_UNSUPPORTED},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    EXPECT_EQ(Str->SetString(Str, Entry.List, Entry.Id, Entry.Language, Entry.Text, Entry.WithFont ? &Font : nullptr),
              Entry.Status);
  }
  EXPECT_EQ(Export(List), Before);
}

TEST_F(HiiStringTest, NewStringTakesTheNextIdInEveryLanguage)
{
  EFI_HII_HANDLE List = Add(PackageList(kListA, {StringPackageBuilder("en-US").Ucs2(u"a").Ucs2(u"b").Ucs2(u"c").Build(),
                                                 Forms(), StringPackageBuilder("fr-FR").Ucs2(u"A").Build()}));
  EFI_STRING_ID Id = 0;
  // The new id follows the highest one in the whole list: en-US ends at 3, so the answer is 4,
  // although fr-FR has only id 1.
  ASSERT_EQ(Str->NewString(Str, List, &Id, "en-US", nullptr, u"added", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 4);
  EXPECT_EQ(Get(List, 4, "en-US"), u"added");
  EXPECT_EQ(Get(List, 4, "fr-FR"), u"added") << "the id is reserved in every language";
  EXPECT_EQ(GetStatus(List, 3, "fr-FR"), EFI_INVALID_LANGUAGE) << "the ids between stay absent";
  // The pattern of a caller storing one string in every language.
  ASSERT_EQ(Str->SetString(Str, List, Id, "fr-FR", u"ajoute", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(List, 4, "fr-FR"), u"ajoute");
  EXPECT_EQ(Get(List, 4, "en-US"), u"added");

  // A language the list lacks gets a package of its own, named when a name is given.
  EFI_STRING_ID German = 0;
  ASSERT_EQ(Str->NewString(Str, List, &German, "de-DE", u"Deutsch", u"neu", nullptr), EFI_SUCCESS);
  // The text takes id 5 and the language name the one after it, 6, yet only the id of the text is
  // returned.
  EXPECT_EQ(German, 5);
  EXPECT_EQ(Languages(List), "en-US;fr-FR;de-DE");
  EXPECT_EQ(Get(List, 5, "de-DE"), u"neu");
  EXPECT_EQ(Get(List, 6, "de-DE"), u"Deutsch");
  // Ids before the new package's first string are absent in German but exist in other languages,
  // hence this status and not EFI_NOT_FOUND.
  EXPECT_EQ(GetStatus(List, 1, "de-DE"), EFI_INVALID_LANGUAGE);
  EFI_STRING_ID Next = 0;
  ASSERT_EQ(Str->NewString(Str, List, &Next, "en-US", nullptr, u"later", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Next, 7) << "the language name's id is not handed out again";

  // Everything survives an export and a new registration.
  Bytes Exported = Export(List);
  ASSERT_EQ(Db->RemovePackageList(Db, List), EFI_SUCCESS);
  EFI_HII_HANDLE Again = Add(Exported);
  // Id 7 was added through en-US after the German package existed, so it must read "later" in all
  // three languages.
  const struct {
    EFI_STRING_ID Id;
    const char *Language;
    std::u16string Text;
  } Expected[] = {{1, "en-US", u"a"},       {4, "en-US", u"added"}, {4, "fr-FR", u"ajoute"}, {5, "de-DE", u"neu"},
                  {6, "de-DE", u"Deutsch"}, {7, "en-US", u"later"}, {7, "fr-FR", u"later"},  {7, "de-DE", u"later"}};
  for (const auto &Entry : Expected) {
    SCOPED_TRACE(testing::Message() << Entry.Id << " " << Entry.Language);
    EXPECT_EQ(Get(Again, Entry.Id, Entry.Language), Entry.Text);
  }
}

TEST_F(HiiStringTest, NewStringRefusals)
{
  EFI_HII_HANDLE List = Add(PackageList(kListA, {Strings("en-US", u"a")}));
  Bytes Before = Export(List);
  EFI_STRING_ID Id = 0;
  EFI_FONT_INFO Font{EFI_HII_FONT_STYLE_NORMAL, 19, {0}};
  EXPECT_EQ(Str->NewString(Str, List, nullptr, "en-US", nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->NewString(Str, List, &Id, nullptr, nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->NewString(Str, List, &Id, "en-US", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->NewString(Str, reinterpret_cast<EFI_HII_HANDLE>(0x99), &Id, "en-US", nullptr, u"x", nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Str->NewString(Str, List, &Id, "en-US", nullptr, u"x", &Font), EFI_UNSUPPORTED);
  // None of the five refused calls may leave a reserved id or a partial string behind.
  EXPECT_EQ(Export(List), Before);

  // The last id a package can hold is 0xFFFF.
  EFI_HII_HANDLE Full = Add(PackageList(kListB, {StringPackageBuilder("en-US").Skip(0xFFFE).Ucs2(u"last").Build()}));
  EXPECT_EQ(Get(Full, 0xFFFF, "en-US"), u"last");
  EXPECT_EQ(Str->NewString(Str, Full, &Id, "en-US", nullptr, u"x", nullptr), EFI_OUT_OF_RESOURCES);
}

// Calls the decoder directly, without a database, to reach malformed input and to check how many
// bytes it uses.
TEST(ScsuTest, DecodesWindowsQuotesAndModes)
{
  struct Case {
    const char *Name;
    Bytes Input;
    std::optional<std::u16string> Text;
    // Counts the terminator: "ab" uses 3 bytes and leaves the 'z' after it unread. In Unicode mode
    // the terminator is two bytes, so "A" uses 1 + 2 + 2 = 5. It is compared only when decoding
    // succeeds.
    size_t Consumed;
  };
  // Bytes from 0x80 up are offsets into the active window: with window 1 moved to 0x0370, 0xB1
  // gives 0x0370 + 0x31 = U+03A1. A quote tag affects one character only, and it picks a static
  // window for a byte below 0x80 and a dynamic one otherwise, as the 0x14 and 0x90 cases show.
  const Case Cases[] = {
      {"ASCII", {'a', 'b', 0, 'z'}, u"ab", 3},
      {"default window 0 is Latin-1", {0x80 + 0x69, 0}, u"\u00E9", 2},
      {"quote from static window 4", {0x05, 0x14, 0}, u"\u2014", 3},
      {"quote from dynamic window 2", {0x03, 0x90, 0}, u"\u0410", 3},
      {"define window 1 as Greek, then use it", {0x19, 0xFB, 0xB1, 0}, u"\u03A1", 4},
      {"window defined in the Hangul range", {0x18, 0x68, 0x80, 0}, u"\uE000", 4},
      {"unicode mode with a tag-like high byte quoted", {0x0F, 0xF0, 0xE0, 0x41, 0x00, 0x00}, u"\uE041", 6},
      {"unicode mode NUL ends", {0x0F, 0x00, 0x41, 0x00, 0x00}, u"A", 5},
      {"unterminated", {'a', 'b'}, std::nullopt, 0},
      {"reserved window index", {0x18, 0x00, 0}, std::nullopt, 0},
      {"supplementary window", {0x0B, 0x00, 0x00, 0}, std::nullopt, 0},
      {"reserved tag", {0x0C, 0}, std::nullopt, 0},
      {"quote cut short", {0x0E, 0x20}, std::nullopt, 0},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    size_t Consumed = 0;
    std::optional<std::u16string> Text = Hii::DecodeScsu(Entry.Input, Consumed);
    EXPECT_EQ(Text, Entry.Text);
    if (Entry.Text) {
      EXPECT_EQ(Consumed, Entry.Consumed);
    }
  }
}

} // namespace
} // namespace Host::Test
