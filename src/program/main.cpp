// kel_unpack: extracts the members of VXBG resource archives that match the given masks.
#include "data/messages.h"
#include "program/driver.h"
#include "runtime/process.h"

int main(int argc, char **argv) {
  kel::StartRuntime(argc, argv);
  int exitCode = kel::RunGuarded([] {
    kel::UnpackMessages();
    kel::RunProgram();
  });
  kel::FreeMessages();
  return kel::FinishRuntime(exitCode);
}
