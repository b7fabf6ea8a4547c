// The naive C++ greeter: iostreams, dynamically linked.
#include <iostream>

int main() {
  std::cerr << "hello, world\n";
  return 0;
}
