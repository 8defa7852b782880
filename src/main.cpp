#include <cstdio>

#include "qbk_version.hpp"

int main() {
  std::printf("Quillbrook %s: the window comes with the application shell.\n", QBK_VERSION);
  return 0;
}
