/*
 * Parses configuration strings mostly in place: ReadPair cuts out one pair, NamedPair accepts it
 * only under the expected name and with digits as its value, and ParseHeader and ParseBlocks chain
 * such pairs by starting each where the last one ended. Digit texts in a Header or Block are
 * views, so the parsed string must outlive them; GUID and PATH are converted to bytes. A chained
 * string goes through SplitSections first, because ParseHeader expects the GUID pair at index 0.
 */
#include "ConfigString.h"
#include "UefiData.h"

#include <cstring>

namespace Host::Config {

namespace {

// One NAME=VALUE pair: from Start (its '&', or 0 for the first pair of a string) to the
// next '&' or the end.
struct Pair {
  size_t At;
  size_t End;
  Text Name;
  Text Value;
  bool HasValue;
};

Pair ReadPair(Text S, size_t At)
{
  // Skips the '&' between pairs; the first pair has none. In "GUID=ab&NAME=cd", At 7 gives Begin 8
  // and End 15.
  const size_t Begin = (At < S.size() && S[At] == u'&') ? At + 1 : At;
  size_t End = S.find(u'&', Begin);
  if (End == Text::npos) {
    End = S.size();
  }
  const Text Whole = S.substr(Begin, End - Begin);
  const size_t Equals = Whole.find(u'=');
  if (Equals == Text::npos) {
    return {At, End, Whole, {}, false};
  }
  return {At, End, Whole.substr(0, Equals), Whole.substr(Equals + 1), true};
}

// An empty text passes, so a header may have NAME= or PATH= without digits; where a number is
// needed, ParseNumber refuses it.
bool AllDigits(Text Digits)
{
  for (CHAR16 C : Digits) {
    if (HexDigit(C) < 0) {
      return false;
    }
  }
  return true;
}

// The pair at At when it is Name=<digits>; otherwise nullopt.
std::optional<Pair> NamedPair(Text S, size_t At, Text Name)
{
  if (At >= S.size()) {
    return std::nullopt;
  }
  Pair P = ReadPair(S, At);
  if (!P.HasValue || P.Name != Name || !AllDigits(P.Value)) {
    return std::nullopt;
  }
  return P;
}

} // namespace

int HexDigit(CHAR16 C)
{
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  return -1;
}

std::optional<UINT64> ParseNumber(Text Digits)
{
  if (Digits.empty()) {
    return std::nullopt;
  }
  UINT64 Value = 0;
  for (CHAR16 C : Digits) {
    const int D = HexDigit(C);
    // The top four bits must be clear before the shift, or they would be lost. Leading zeros do
    // not set them, so seventeen digits that begin with 0 still parse.
    if (D < 0 || (Value >> 60) != 0) {
      return std::nullopt;
    }
    Value = (Value << 4) | UINT64(D);
  }
  return Value;
}

std::optional<std::vector<UINT8>> ParseBytes(Text Digits)
{
  if (Digits.size() % 2 != 0 || !AllDigits(Digits)) {
    return std::nullopt;
  }
  std::vector<UINT8> Bytes(Digits.size() / 2);
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = UINT8(HexDigit(Digits[2 * Index]) << 4 | HexDigit(Digits[2 * Index + 1]));
  }
  return Bytes;
}

std::u16string BytesText(const UINT8 *Bytes, size_t Size)
{
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  std::u16string Out;
  Out.reserve(Size * 2);
  for (size_t Index = 0; Index < Size; Index++) {
    Out += Digits[Bytes[Index] >> 4];
    Out += Digits[Bytes[Index] & 0xF];
  }
  return Out;
}

std::u16string NameText(Text Name)
{
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  std::u16string Out;
  Out.reserve(Name.size() * 4);
  for (CHAR16 C : Name) {
    // Highest four bits first: the character 'A' (0x0041) becomes 0041.
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      Out += Digits[(C >> Shift) & 0xF];
    }
  }
  return Out;
}

bool SameDigits(Text A, Text B)
{
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size(); Index++) {
    // Two non-digits both give -1 and would count as equal without the first test.
    if (HexDigit(A[Index]) < 0 || HexDigit(A[Index]) != HexDigit(B[Index])) {
      return false;
    }
  }
  return true;
}

Failure ParseHeader(Text S, Header &Out)
{
  const auto Guid = NamedPair(S, 0, u"GUID");
  // 32 digits make exactly the 16 bytes copied below. NamedPair has already checked them as
  // digits, so ParseBytes cannot fail here.
  if (!Guid || Guid->Value.size() != 32) {
    return {EFI_INVALID_PARAMETER, 0};
  }
  const auto GuidBytes = ParseBytes(Guid->Value);
  std::memcpy(&Out.Guid, GuidBytes->data(), sizeof(Out.Guid));

  const auto Name = NamedPair(S, Guid->End, u"NAME");
  if (!Name || Name->Value.size() % 4 != 0) {
    return {EFI_INVALID_PARAMETER, Guid->End};
  }
  Out.NameDigits = Name->Value;

  const auto Path = NamedPair(S, Name->End, u"PATH");
  if (!Path) {
    return {EFI_INVALID_PARAMETER, Name->End};
  }
  auto PathBytes = ParseBytes(Path->Value);
  // The digits are known to be valid, so this fails just for an odd count.
  if (!PathBytes) {
    return {EFI_INVALID_PARAMETER, Name->End};
  }
  Out.Path = std::move(*PathBytes);
  Out.End = Path->End;
  return {};
}

Failure ParseBlocks(Text S, size_t From, bool WithValue, std::vector<Block> &Out)
{
  size_t At = From;
  while (At < S.size()) {
    const auto Offset = NamedPair(S, At, u"OFFSET");
    const auto OffsetValue = Offset ? ParseNumber(Offset->Value) : std::nullopt;
    if (!OffsetValue) {
      return {EFI_INVALID_PARAMETER, At};
    }
    const auto Width = NamedPair(S, Offset->End, u"WIDTH");
    const auto WidthValue = Width ? ParseNumber(Width->Value) : std::nullopt;
    // A block of no bytes, or one whose end passes the 64-bit range, names nothing.
    if (!WidthValue || *WidthValue == 0 || *OffsetValue + *WidthValue < *OffsetValue) {
      return {EFI_INVALID_PARAMETER, Offset->End};
    }
    Block B{*OffsetValue, *WidthValue, {}, At, Width->End};
    if (WithValue) {
      // An odd digit count rounds up: three digits need a WIDTH of at least 2.
      const auto Value = NamedPair(S, Width->End, u"VALUE");
      // A value must fit its field: at most two digits per byte.
      if (!Value || Value->Value.empty() || (Value->Value.size() + 1) / 2 > B.Width) {
        return {EFI_INVALID_PARAMETER, Width->End};
      }
      B.Value = Value->Value;
      B.End = Value->End;
    }
    Out.push_back(B);
    At = B.End;
  }
  return {};
}

std::vector<Section> SplitSections(Text S)
{
  std::vector<Section> Sections;
  size_t Start = 0;
  while (true) {
    // The pattern includes the '&', so a GUID at Start itself does not match. An empty string
    // yields one empty section, which ParseHeader then refuses.
    const size_t Next = S.find(u"&GUID=", Start);
    if (Next == Text::npos) {
      Sections.push_back({Start, S.size()});
      return Sections;
    }
    Sections.push_back({Start, Next});
    Start = Next + 1;
  }
}

} // namespace Host::Config
