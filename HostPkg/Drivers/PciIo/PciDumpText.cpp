/*
 * Turns text dumps or raw files into PciFunctionImage records, refusing the whole input at the
 * first fault. ParsePciDumpText walks the text line by line: an address line opens a record and
 * the rows after it append to that record's Space, so the vector's size doubles as the next
 * expected offset. ReadPciSource chooses between that parser and a raw copy by looking for '@' in
 * the argument. Both report failure through an empty optional and a message in Error.
 */
#include "PciDumpText.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace Host {

namespace {

bool ParseHex(std::string_view Text, unsigned &Value)
{
  if (Text.empty()) {
    return false;
  }
  // from_chars stops at the first character that is not a hex digit and still reports success, so
  // the end pointer is compared as well: "1g" is refused.
  const auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 16);
  return Result.ec == std::errc() && Result.ptr == Text.data() + Text.size();
}

// "BB:DD.F" or "SSSS:BB:DD.F" (segment 0 only).
bool ParseAddress(std::string_view Text, PciFunctionImage &Image)
{
  // Works from the right: "0000:01:02.3" yields function "3", device "02" and the remainder
  // "0000:01", from which the segment is then split off.
  const size_t Dot = Text.rfind('.');
  if (Dot == std::string_view::npos) {
    return false;
  }
  const std::string_view Head = Text.substr(0, Dot);
  const size_t Colon = Head.rfind(':');
  if (Colon == std::string_view::npos) {
    return false;
  }
  std::string_view BusText = Head.substr(0, Colon);
  const size_t SegmentColon = BusText.find(':');
  if (SegmentColon != std::string_view::npos) {
    unsigned Segment = 0;
    if (!ParseHex(BusText.substr(0, SegmentColon), Segment) || Segment != 0) {
      return false;
    }
    BusText = BusText.substr(SegmentColon + 1);
  }
  unsigned Bus = 0;
  unsigned Device = 0;
  unsigned Function = 0;
  // The ranges are tested before narrowing to UINT8, where bus 0x100 would turn into 0. Image is
  // written only after every part has passed.
  if (!ParseHex(BusText, Bus) || !ParseHex(Head.substr(Colon + 1), Device) ||
      !ParseHex(Text.substr(Dot + 1), Function) || Bus > 0xFF || Device > 0x1F || Function > 7) {
    return false;
  }
  Image.Bus = UINT8(Bus);
  Image.Device = UINT8(Device);
  Image.Function = UINT8(Function);
  return true;
}

// One row "OO: b0 b1 ... b15" at the offset the image has reached.
bool ParseRow(std::string_view Line, PciFunctionImage &Image)
{
  const size_t Colon = Line.find(':');
  unsigned Offset = 0;
  // A row labelled 20 is accepted only when 32 bytes are already held, which rules out gaps,
  // repeats and reordering.
  if (Colon == std::string_view::npos || !ParseHex(Line.substr(0, Colon), Offset) || Offset != Image.Space.size() ||
      Offset >= 4096) {
    return false;
  }
  std::string_view Rest = Line.substr(Colon + 1);
  for (int Index = 0; Index < 16; Index++) {
    // Each byte takes three characters, a space and two digits. A failure midway leaves the
    // earlier bytes of the row in Image, so the caller must drop the record.
    if (Rest.size() < 3 || Rest[0] != ' ') {
      return false;
    }
    unsigned Byte = 0;
    if (!ParseHex(Rest.substr(1, 2), Byte)) {
      return false;
    }
    Image.Space.push_back(UINT8(Byte));
    Rest = Rest.substr(3);
  }
  return Rest.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool WholeSize(size_t Size)
{
  return Size == 64 || Size == 256 || Size == 4096;
}

} // namespace

std::optional<std::vector<PciFunctionImage>> ParsePciDumpText(std::string_view Text, std::string &Error)
{
  std::vector<PciFunctionImage> Functions;
  std::set<unsigned> Seen;
  unsigned LineNumber = 0;
  // A function's size can be judged only once no more rows can follow, so this runs at the next
  // address line and at the end of the text. It passes when no function has been started.
  auto Finish = [&]() {
    if (!Functions.empty() && !WholeSize(Functions.back().Space.size())) {
      Error = "line " + std::to_string(LineNumber) + ": the function's configuration space ends after " +
              std::to_string(Functions.back().Space.size()) + " bytes";
      return false;
    }
    return true;
  };
  while (!Text.empty()) {
    const size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    LineNumber++;
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) {
      Line.remove_suffix(1);
    }
    if (Line.empty()) {
      continue;
    }
    // An address line starts a function; every other line is a row of it.
    const std::string_view First = Line.substr(0, Line.find(' '));
    PciFunctionImage Image;
    // A row's first word looks like "10:", without a dot, while "00:1f.3" has both marks. Testing
    // the first word alone keeps a device description later in the line from mattering.
    if (First.find('.') != std::string_view::npos && First.find(':') != std::string_view::npos) {
      if (!ParseAddress(First, Image)) {
        Error = "line " + std::to_string(LineNumber) + ": " + std::string(First) +
                " is no function address of the board (segment 0000, bus 00-ff, device 00-1f, function 0-7)";
        return std::nullopt;
      }
      // Must run before the push_back below, since Finish inspects the last element, here still
      // the previous function.
      if (!Finish()) {
        return std::nullopt;
      }
      const unsigned Key = unsigned(Image.Bus) << 8 | unsigned(Image.Device) << 3 | Image.Function;
      if (!Seen.insert(Key).second) {
        Error = "line " + std::to_string(LineNumber) + ": the function " + std::string(First) + " comes twice";
        return std::nullopt;
      }
      Functions.push_back(std::move(Image));
      continue;
    }
    if (Functions.empty() || !ParseRow(Line, Functions.back())) {
      Error = "line " + std::to_string(LineNumber) + ": not a row of configuration space: " + std::string(Line);
      return std::nullopt;
    }
  }
  // A space cut short by the end of the text is reported at the line after the last one.
  LineNumber++;
  if (!Finish()) {
    return std::nullopt;
  }
  if (Functions.empty()) {
    Error = "no PCI function in it";
    return std::nullopt;
  }
  return Functions;
}

std::optional<std::vector<PciFunctionImage>> ReadPciSource(const std::string &Argument, std::string &Error)
{
  std::string Path = Argument;
  std::optional<PciFunctionImage> Raw;
  // The last '@' splits the argument, so the path before it may contain others. Any '@' selects
  // the raw form.
  const size_t At = Argument.rfind('@');
  if (At != std::string::npos) {
    Raw.emplace();
    Path = Argument.substr(0, At);
    if (!ParseAddress(std::string_view(Argument).substr(At + 1), *Raw)) {
      Error = "--pci " + Argument + ": '" + Argument.substr(At + 1) + "' is no function address BB:DD.F";
      return std::nullopt;
    }
  }
  std::ifstream In(Path, std::ios::binary);
  std::error_code Ignored;
  // On some systems a directory opens as a stream without error, so it is tested for separately.
  if (!In || std::filesystem::is_directory(Path, Ignored)) {
    Error = "--pci " + Argument + ": the file cannot be read";
    return std::nullopt;
  }
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Raw) {
    if (Bytes.size() != 256 && Bytes.size() != 4096) {
      Error =
          "--pci " + Argument + ": a raw configuration space is 256 or 4096 bytes, not " + std::to_string(Bytes.size());
      return std::nullopt;
    }
    Raw->Space.assign(Bytes.begin(), Bytes.end());
    return std::vector<PciFunctionImage>{std::move(*Raw)};
  }
  std::string Reason;
  auto Functions = ParsePciDumpText(Bytes, Reason);
  if (!Functions) {
    Error = "--pci " + Argument + ": " + Reason;
  }
  return Functions;
}

} // namespace Host
