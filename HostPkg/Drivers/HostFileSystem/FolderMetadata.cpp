/*
 * Loads and saves the small text file that keeps a folder's extra attributes and label. Load feeds
 * the file line by line to ParseLine, which stores through SetAttributes, so the map holds only
 * kept bits and no zero entries. Save writes the map back in full. Nothing reaches the disk until
 * Save is called.
 */
#include "FolderMetadata.h"

#include "FileNames.h"

#include <Protocol/SimpleFileSystem.h>

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Host {

namespace {

struct FlagLetter {
  char Letter;
  UINT64 Bit;
};
constexpr FlagLetter kFlagLetters[] = {
    {'H', EFI_FILE_HIDDEN},
    {'S', EFI_FILE_SYSTEM},
    {'A', EFI_FILE_ARCHIVE},
    {'R', EFI_FILE_READ_ONLY},
};
constexpr UINT64 kKeptBits = EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE | EFI_FILE_READ_ONLY;
constexpr std::string_view kAsideSuffix = ".new";

// A read error ends the text like the end of the file does, so the caller gets what was read up to
// then.
std::string ReadAll(int Fd)
{
  std::string Text;
  char Chunk[4096];
  while (true) {
    const ssize_t Count = read(Fd, Chunk, sizeof(Chunk));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return Text;
    }
    Text.append(Chunk, size_t(Count));
  }
}

bool WriteAll(int Fd, std::string_view Text)
{
  while (!Text.empty()) {
    const ssize_t Count = write(Fd, Text.data(), Text.size());
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return false;
    }
    // A write may take only part of the text; the loop goes on with the rest.
    Text.remove_prefix(size_t(Count));
  }
  return true;
}

// Malformed lines are dropped without an error. "attr", "HR", "boot" sets hidden and read-only (2
// | 1 = 3) on "boot"; letters not in the table add nothing. When a name comes twice, the later
// line wins.
void ParseLine(std::string_view Line, FolderMetadata &Meta)
{
  const size_t First = Line.find('\t');
  if (First == std::string_view::npos) {
    return;
  }
  const std::string_view Kind = Line.substr(0, First);
  const std::string_view Rest = Line.substr(First + 1);
  if (Kind == "label") {
    if (auto Label = FromHostName(Rest)) {
      Meta.Label = *Label;
    }
    return;
  }
  if (Kind != "attr") {
    return;
  }
  // Only the first tab of Rest separates, so a tab inside the name stays part of it. An empty name
  // is refused.
  const size_t Second = Rest.find('\t');
  if (Second == std::string_view::npos || Second + 1 >= Rest.size()) {
    return;
  }
  UINT64 Bits = 0;
  for (const char C : Rest.substr(0, Second)) {
    for (const auto &Flag : kFlagLetters) {
      if (Flag.Letter == C) {
        Bits |= Flag.Bit;
      }
    }
  }
  Meta.SetAttributes(std::string(Rest.substr(Second + 1)), Bits);
}

} // namespace

FolderMetadata FolderMetadata::Load(int FolderFd)
{
  FolderMetadata Meta;
  const std::string Name(kFolderMetadataName);
  // Most folders have none: a look-up of the name costs half a failed open. A file made
  // between the two calls is read as missing, as it was a moment before.
  if (faccessat(FolderFd, Name.c_str(), F_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return Meta;
  }
  const int Fd = openat(FolderFd, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) {
    return Meta;
  }
  const std::string Text = ReadAll(Fd);
  close(Fd);
  std::string_view View = Text;
  while (!View.empty()) {
    const size_t End = View.find('\n');
    // For a last line without a newline End is npos, and substr takes all that is left.
    ParseLine(View.substr(0, End), Meta);
    if (End == std::string_view::npos) {
      break;
    }
    View.remove_prefix(End + 1);
  }
  return Meta;
}

bool FolderMetadata::Save(int FolderFd) const
{
  const std::string Name(kFolderMetadataName);
  if (Attributes.empty() && !Label) {
    // With nothing to keep, a file that is already missing counts as success.
    return unlinkat(FolderFd, Name.c_str(), 0) == 0 || errno == ENOENT;
  }
  std::string Text;
  if (Label) {
    Text += "label\t" + ToHostName(*Label).value_or("") + "\n";
  }
  for (const auto &[Entry, Bits] : Attributes) {
    Text += "attr\t";
    for (const auto &Flag : kFlagLetters) {
      if ((Bits & Flag.Bit) != 0) {
        Text += Flag.Letter;
      }
    }
    Text += "\t" + Entry + "\n";
  }
  const std::string Aside = Name + std::string(kAsideSuffix);
  const int Fd = openat(FolderFd, Aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (Fd < 0) {
    return false;
  }
  // The data is synced before the rename, so that the real name does not come to stand for a file
  // whose contents never reached the disk. Until the rename the old file stays whole, and a
  // failure removes only the aside copy.
  const bool Written = WriteAll(Fd, Text) && fsync(Fd) == 0;
  close(Fd);
  if (!Written || renameat(FolderFd, Aside.c_str(), FolderFd, Name.c_str()) != 0) {
    unlinkat(FolderFd, Aside.c_str(), 0);
    return false;
  }
  return true;
}

UINT64 FolderMetadata::AttributesOf(const std::string &Name) const
{
  const auto Found = Attributes.find(Name);
  return Found == Attributes.end() ? 0 : Found->second;
}

// Replaces the bits of Name rather than adding to them. Bits outside kKeptBits are dropped first,
// so a value of only such bits erases the entry.
void FolderMetadata::SetAttributes(const std::string &Name, UINT64 Bits)
{
  Bits &= kKeptBits;
  if (Bits == 0) {
    Attributes.erase(Name);
    return;
  }
  Attributes[Name] = Bits;
}

} // namespace Host
