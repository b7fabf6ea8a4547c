// Built with the program's own flags, this has what the program lacks: a
// stack buffer and a copy into it. Its object must call the stack
// protector's and the fortified copy's checks.
#include <string.h>

int hardening_probe(const char* text, unsigned long length);

int hardening_probe(const char* text, unsigned long length) {
  char buffer[64];
  memcpy(buffer, text, length);
  return buffer[length / 2];
}
