// A form generator: GENERATOR --name NAME --header OUT.h --source OUT.cpp
//   Runs the generator's BuildForms and writes its forms package as the array
//   NAME##Forms (a package array) in OUT.cpp, declared in OUT.h.
#include "FormBuilder.h"

int main(int Argc, char **Argv)
{
  return Host::FormBuilder::RunGenerator(
      Argc, Argv,
      [] {
        Host::FormBuilder::FormPackage Forms;
        BuildForms(Forms);
        return Forms.PackageArray();
      },
      "Forms", "forms package");
}
