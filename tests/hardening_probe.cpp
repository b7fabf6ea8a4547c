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

// A frame larger than a page: stack-clash protection touches each page of
// it as the stack grows, so that no guard page can be jumped over.
int hardening_probe_large(unsigned long at);

int hardening_probe_large(unsigned long at) {
  volatile char big[65536];
  big[at % sizeof big] = 1;
  return big[(at * 7) % sizeof big];
}
