// Fuzz target: any bytes as a package list. What the database accepts must export
// byte for byte, and its strings must read, set and add without faults.
#include "Board.h"
#include "HiiDatabase.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// One board and one database serve all inputs of the process, and the process id in the folder
// name keeps parallel fuzzers apart.
struct Fixture {
  Fixture()
  {
    Host::BoardOptions Options;
    Options.StateDir = std::filesystem::temp_directory_path() / ("hii-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(Options.StateDir);
    Options.ManualClock = true;
    Board = std::make_unique<Host::Board>(Options);
    Hii = std::make_unique<Host::HiiDatabase>(*Board);
  }
  ~Fixture()
  {
    // The path is copied first because the board that holds it is gone by the time the folder is
    // removed. The database goes before the board it was built on.
    std::filesystem::path State = Board->Options().StateDir;
    Hii.reset();
    Board.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(State, Ignored);
  }
  std::unique_ptr<Host::Board> Board;
  std::unique_ptr<Host::HiiDatabase> Hii;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static Fixture Setup;
  Host::HiiDatabase &Hii = *Setup.Hii;
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || Size > 0x100000) {
    return 0;
  }
  // The list's length is the input's, so every read past it is a fault of the parser.
  std::vector<uint8_t> List(Data, Data + Size);
  UINT32 Length = UINT32(Size);
  // The size check above guarantees a whole header, so this write stays inside the copy.
  std::memcpy(List.data() + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, sizeof(Length));
  EFI_HII_HANDLE Handle = nullptr;
  if (EFI_ERROR(
          Hii.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle))) {
    return 0;
  }
  // With no buffer and a size of 0, this call only asks for the size that the second call fills.
  UINTN ExportSize = 0;
  Hii.ExportPackageLists(Handle, &ExportSize, nullptr);
  std::vector<uint8_t> Exported(ExportSize);
  if (EFI_ERROR(Hii.ExportPackageLists(Handle, &ExportSize,
                                       reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data()))) ||
      Exported != List) {
    std::abort();
  }
  UINTN LanguagesSize = 0;
  Hii.GetLanguages(Handle, nullptr, &LanguagesSize);
  // The extra zero byte ends the text even if nothing is written, which leaves Language empty.
  std::vector<CHAR8> Languages(LanguagesSize + 1, 0);
  Hii.GetLanguages(Handle, Languages.data(), &LanguagesSize);
  const CHAR8 *First = Languages.data();
  // Takes the first language of the list: "en-US;fr-FR" gives "en-US".
  std::string Language(First, std::strcspn(First, ";"));
  for (EFI_STRING_ID Id = 1; Id < 64; Id++) {
    CHAR16 Text[128];
    // GetString can overwrite the size, so it is set again for each id. Ids without a string may
    // fail, as the status is ignored.
    UINTN TextSize = sizeof(Text);
    Hii.GetString(Language.c_str(), Handle, Id, Text, &TextSize, nullptr);
  }
  Hii.SetString(Handle, 1, Language.c_str(), u"fuzz", nullptr);
  EFI_STRING_ID NewId = 0;
  Hii.NewString(Handle, &NewId, Language.c_str(), nullptr, u"new", nullptr);
  // The database outlives this input, so a list left here would still be present for the next one.
  Hii.RemovePackageList(Handle);
  return 0;
}
