// Placeholder until the packer lands.
#include <cstdio>
int main() {
  std::puts("sfxpack 0.1.0");
  return 0;
}
