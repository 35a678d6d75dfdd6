// Plain PE32+ x64 images of other toolchains, run from the shell prompt: Debian's
// efitools applications, and the project's own probe and driver built by clang and
// lld-link, loaded away from their preferred base.
#include "BoardProcess.h"
#include "PeCoff.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::filesystem::path kEfitools = "/usr/lib/efitools/x86_64-linux-gnu";
constexpr const char *kVendorText = "7C2D9E41-5A3B-4C6D-8E9F-A0B1C2D3E4F5";
constexpr const char *kVendorFile = "7c2d9e41-5a3b-4c6d-8e9f-a0b1c2d3e4f5";

class PlainImageBoardTest : public ::testing::Test {
protected:
  PlainImageBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // The peer's file, or the project's image, copied into the volume; a missing peer fails.
  void Copy(const std::filesystem::path &From)
  {
    ASSERT_TRUE(std::filesystem::exists(From)) << From << " is missing: install efitools (.ci/packages)";
    std::filesystem::copy_file(From, Fs() / From.filename());
  }

  // Boots the shell, types Keys (a key script) at the prompt of fs0: and leaves.
  BoardResult Type(const std::string &Keys)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << "fs0:\n" << Keys << "exit\n";
    return RunBoardProgram(State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(),
                                           "--screen-dump", ScreenFile().string(), "--", "-nostartup"});
  }

  std::string FsFile(const std::string &Name) const
  {
    std::ifstream In(Fs() / Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  TempDir State_;
};

TEST_F(PlainImageBoardTest, EfitoolsHelloWorldShowsItsTextAndReturnsToThePrompt)
{
  Copy(kEfitools / "HelloWorld.efi");
  // It waits for a key under its message; Enter dismisses it.
  const BoardResult Result = Type("HelloWorld.efi\n{wait \"To execute an unsigned binary\" 10s}\necho [%lasterror%]\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const auto Dump = ReadScreenDump(ScreenFile());
  ASSERT_TRUE(Dump.has_value());
  const std::string Screen = Dump->JoinedText();
  EXPECT_THAT(Screen, HasSubstr("This file is used to prove you have managed")) << Screen;
  EXPECT_THAT(Screen, HasSubstr("To execute an unsigned binary in secure boot mode")) << Screen;
  EXPECT_THAT(Screen, HasSubstr("│ OK │")) << Screen;
  // The prompt comes back where the text left the cursor, over the message's frame.
  bool Prompt = false;
  for (unsigned Row = 0; Row + 1 < Dump->Rows; Row++) {
    if (Dump->Line(Row).starts_with("FS0:\\> echo [%lasterror%] ") && Dump->Line(Row + 1).starts_with("[0x0] ")) {
      Prompt = true;
    }
  }
  EXPECT_TRUE(Prompt) << Screen;
}

TEST_F(PlainImageBoardTest, EfitoolsReadVarsRunsToItsEnd)
{
  Copy(kEfitools / "ReadVars.efi");
  const BoardResult Result = Type("ReadVars.efi\necho [%lasterror%]\nReadVars.efi db x\necho [%lasterror%]\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Screen = ScreenText(ScreenFile());
  EXPECT_THAT(Screen, HasSubstr("FS0:\\> ReadVars.efi\nFS0:\\> echo [%lasterror%]\n[0x0]\n")) << Screen;
  // Too many arguments: its usage, and its error status in "lasterror"; an image that ran
  // is no failed command line.
  EXPECT_THAT(Screen, HasSubstr("FS0:\\> ReadVars.efi db x\nUsage: ReadVars.efi: [-s|-n] [var]\n"
                                "FS0:\\> echo [%lasterror%]\n[0x2]\n"))
      << Screen;
}

// The memory map's run of Type starting at Start (hexadecimal, as memmap prints it).
bool MapHasRun(const std::string &Sfo, const std::string &Type, const std::string &Start)
{
  return Sfo.find("MemoryMap,\"" + Type + "\",\"" + Start + "\",") != std::string::npos;
}

TEST_F(PlainImageBoardTest, ClangBuiltDriverServesAnApplicationAndItsPagesGoWhenUnloaded)
{
  Copy(BoardProcess::ImageDir() / "PlainDriver.efi");
  Copy(BoardProcess::ImageDir() / "PlainProbe.efi");
  const BoardResult Result = Type("load PlainDriver.efi\nPlainProbe.efi\nmemmap -sfo >a loaded.sfo\n"
                                  "PlainProbe.efi unload\necho [%lasterror%]\nmemmap -sfo >a unloaded.sfo\n"
                                  "PlainProbe.efi\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Result.Stderr, Not(HasSubstr("still holds"))) << Result.Stderr;
  const std::string Screen = ScreenText(ScreenFile());

  // The driver's greeting is a pointer in its data: it prints only once relocated.
  std::smatch Loaded;
  ASSERT_TRUE(std::regex_search(Screen, Loaded,
                                std::regex("PlainDriver: started, greetings\nImage 'FS0:\\\\PlainDriver.efi' loaded at "
                                           "([0-9A-F]+) - Success\n")))
      << Screen;
  const std::string Base = Loaded[1];
  EXPECT_LT(std::stoull(Base, nullptr, 16), 0x100000000ull) << "below 4 GiB, not at its preferred base";
  EXPECT_TRUE(std::regex_search(Screen, std::regex("> PlainProbe.efi\nPlainProbe: relocated to [0-9A-F]+\n"
                                                   "PlainProbe: driver answers 2A, says greetings\n")))
      << Screen;
  EXPECT_THAT(Screen, HasSubstr("> PlainProbe.efi unload\nPlainDriver: unloaded\nPlainProbe: driver unload status 0\n"
                                "FS0:\\> echo [%lasterror%]\n[0x0]\n"))
      << Screen;
  EXPECT_THAT(Screen, HasSubstr("PlainProbe: no driver\n")) << "its protocol went with it: " << Screen;

  const std::string Before = FsFile("loaded.sfo");
  const std::string After = FsFile("unloaded.sfo");
  EXPECT_TRUE(MapHasRun(Before, "BootServiceCode", Base)) << Before;
  EXPECT_FALSE(MapHasRun(After, "BootServiceCode", Base)) << After;
}

// Reads a whole host file.
std::string ReadAll(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The byte of a PE file at the image offset Rva, from its section table; -1 when no
// section's file data holds it.
int ByteAtRva(const std::string &File, uint64_t Rva)
{
  PeCoff::DosHeader Dos;
  std::memcpy(&Dos, File.data(), sizeof(Dos));
  PeCoff::FileHeader Header;
  std::memcpy(&Header, File.data() + Dos.NewHeaderOffset + 4, sizeof(Header));
  const size_t Table = Dos.NewHeaderOffset + 4 + sizeof(Header) + Header.SizeOfOptionalHeader;
  for (unsigned Index = 0; Index < Header.NumberOfSections; Index++) {
    PeCoff::SectionHeader Section;
    std::memcpy(&Section, File.data() + Table + Index * sizeof(Section), sizeof(Section));
    if (Rva >= Section.VirtualAddress && Rva - Section.VirtualAddress < Section.SizeOfRawData) {
      return static_cast<unsigned char>(File[Section.PointerToRawData + (Rva - Section.VirtualAddress)]);
    }
  }
  return -1;
}

struct FaultCase {
  const char *Mode;
  const char *Exception; // the report's first line
  const char *ErrorLine; // a line of it with the error code and CR2
  int Instruction;       // the first byte of the faulting instruction, or -1
};

constexpr FaultCase kFaults[] = {
    {"hlt", "!!!! X64 exception 0D (#GP General Protection) in PlainProbe.efi !!!!",
     "Error code 0000000000000000  CR2 0000000000000000", 0xF4},
    {"null", "!!!! X64 exception 0E (#PF Page Fault) in PlainProbe.efi !!!!",
     "Error code 0000000000000004  CR2 0000000000000000", -1},
};

TEST_F(PlainImageBoardTest, FaultingImageIsReportedAndStopsTheBoardWithItsVariablesKept)
{
  Copy(BoardProcess::ImageDir() / "PlainProbe.efi");
  const std::string Image = ReadAll(Fs() / "PlainProbe.efi");
  for (const FaultCase &Case : kFaults) {
    SCOPED_TRACE(Case.Mode);
    const std::string Name = std::string("Kept") + Case.Mode;
    const BoardResult Result =
        Type("setvar " + Name + " -guid " + kVendorText + " -nv -bs =SBefore\nPlainProbe.efi " + Case.Mode + "\n");
    EXPECT_EQ(Result.ExitCode, 6) << "the documented status of a processor exception: " << Result.Stderr;

    const std::string Serial = ReadAll(State_.Path() / "serial.log");
    const std::string Screen = ScreenText(ScreenFile());
    for (const std::string &Shown : {Screen, Serial}) {
      EXPECT_THAT(Shown, HasSubstr(Case.Exception)) << Shown;
      EXPECT_THAT(Shown, HasSubstr(Case.ErrorLine)) << Shown;
      EXPECT_TRUE(std::regex_search(Shown, std::regex("RAX [0-9A-F]{16}  RBX [0-9A-F]{16}  RCX [0-9A-F]{16}")))
          << Shown;
    }
    // The offset names the faulting instruction in the image file.
    std::smatch Rip;
    ASSERT_TRUE(std::regex_search(Serial, Rip, std::regex("RIP ([0-9A-F]{16}) = PlainProbe.efi \\+ 0x([0-9A-F]+)\n")))
        << Serial;
    const uint64_t Offset = std::stoull(Rip[2], nullptr, 16);
    EXPECT_GT(Offset, 0x1000u);
    EXPECT_LT(Offset, Image.size() + 0x1000u);
    if (Case.Instruction >= 0) {
      EXPECT_EQ(ByteAtRva(Image, Offset), Case.Instruction);
    }

    // The store is as the setvar left it.
    const auto Exported = State_.Path() / "efivars";
    std::filesystem::remove_all(Exported);
    ASSERT_EQ(RunBoardProgram(State_.Path(), {"--export-variables", Exported.string()}).ExitCode, 0);
    EXPECT_EQ(ReadAll(Exported / (Name + "-" + kVendorFile)), std::string("\x03\x00\x00\x00"
                                                                          "Before",
                                                                          10));
  }
}

TEST_F(PlainImageBoardTest, ShellUnloadOfAClangBuiltDriverRunsItsUnloadRoutine)
{
  Copy(BoardProcess::ImageDir() / "PlainDriver.efi");
  Copy(BoardProcess::ImageDir() / "PlainProbe.efi");
  ASSERT_EQ(Type("load PlainDriver.efi\ndh -p LoadedImage\n").ExitCode, 0);
  std::smatch Found;
  const std::string Listed = ScreenText(ScreenFile());
  ASSERT_TRUE(std::regex_search(Listed, Found, std::regex("\n([0-9A-F]+): LoadedImage\\(\\\\PlainDriver.efi\\)")))
      << Listed;
  const std::string Number = Found[1];

  // The same boot again: the image gets the same number.
  const BoardResult Result =
      Type("load PlainDriver.efi\nunload -n " + Number + "\necho [%lasterror%]\nPlainProbe.efi\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Screen = ScreenText(ScreenFile());
  EXPECT_THAT(Screen, HasSubstr("> unload -n " + Number + "\nPlainDriver: unloaded\nUnload - Handle [" + Number +
                                "] Result Success.\nFS0:\\> echo [%lasterror%]\n[0x0]\n"))
      << Screen;
  EXPECT_THAT(Screen, HasSubstr("PlainProbe: no driver\n")) << Screen;
}

} // namespace
} // namespace Host::Test
