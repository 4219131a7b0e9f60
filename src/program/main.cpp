// kel_unpack: extracts the members of VXBG resource archives that match the given masks.
#include "program/driver.h"
#include "program/messages.h"
#include "program/runtime/process.h"

int main(int argc, char **argv) {
  kel::StartRuntime(argc, argv);
  int exitCode = kel::RunGuarded([] {
    kel::UnpackMessages();
    kel::RunProgram();
  });
  kel::FreeMessages();
  return kel::FinishRuntime(exitCode);
}
