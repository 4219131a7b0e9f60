// kel_pack: creates VXBG archives and lists what they hold (see pack/commands.cpp).
#include "pack/commands.h"

int main(int argc, char **argv) {
  return kel::pack::Main(argc, argv);
}
