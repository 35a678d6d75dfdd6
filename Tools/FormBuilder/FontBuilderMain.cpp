// A font generator: GENERATOR --name NAME --header OUT.h --source OUT.cpp
//   Runs the generator's BuildFont and writes its simple-font package as the array
//   NAME##Font (a package array) in OUT.cpp, declared in OUT.h.
#include "FormBuilder.h"

int main(int Argc, char **Argv)
{
  return Host::FormBuilder::RunGenerator(
      Argc, Argv, [] { return Host::FormBuilder::PackageArrayOf(BuildFont()); }, "Font", "simple-font package");
}
