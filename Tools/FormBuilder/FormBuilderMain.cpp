// A form generator: GENERATOR --name NAME --header OUT.h --source OUT.cpp
//   Runs the generator's BuildForms and writes its forms package as the array
//   NAME##Forms (a package array) in OUT.cpp, declared in OUT.h.
#include "FormBuilder.h"

#include <filesystem>
#include <iostream>
#include <string>

int main(int Argc, char **Argv)
{
  std::string Name;
  std::filesystem::path Header;
  std::filesystem::path Source;
  for (int Index = 1; Index + 1 < Argc; Index += 2) {
    const std::string Argument = Argv[Index];
    if (Argument == "--name") {
      Name = Argv[Index + 1];
    } else if (Argument == "--header") {
      Header = Argv[Index + 1];
    } else if (Argument == "--source") {
      Source = Argv[Index + 1];
    } else {
      std::cerr << Argv[0] << ": unexpected argument " << Argument << "\n";
      return 1;
    }
  }
  if (Name.empty() || Header.empty() || Source.empty() || Argc % 2 == 0) {
    std::cerr << "usage: " << Argv[0] << " --name NAME --header OUT.h --source OUT.cpp\n";
    return 1;
  }
  const std::string Generator = std::filesystem::path(Argv[0]).filename().string();
  try {
    Host::FormBuilder::FormPackage Forms;
    BuildForms(Forms);
    const Host::FormBuilder::Bytes Array = Forms.PackageArray();
    if (!Host::FormBuilder::WriteGeneratedFile(Header, Host::FormBuilder::GeneratedHeader(Name, Generator)) ||
        !Host::FormBuilder::WriteGeneratedFile(
            Source, Host::FormBuilder::GeneratedSource(Array, Name, Header.filename().string(), Generator))) {
      std::cerr << Generator << ": cannot write " << Header.string() << " or " << Source.string() << "\n";
      return 1;
    }
  } catch (const Host::FormBuilder::FormBuilderError &Error) {
    std::cerr << Generator << ": " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
