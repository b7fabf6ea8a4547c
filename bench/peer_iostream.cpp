// The naive C++ greeter: iostreams, dynamically linked.
#include <iostream>

static const char greeting[] =
#include "greeting.inc"
    ;

int main() {
  std::cerr.write(greeting, sizeof greeting);
  return 0;
}
