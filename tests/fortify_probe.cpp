// Built with the program's flags, this copies into memory whose size the
// compiler knows only at run time: _FORTIFY_SOURCE=3 checks such a copy,
// level 2 does not, so its object tells the two apart.
#include <stdlib.h>
#include <string.h>

char* fortify_probe(const char* text, size_t size, size_t length);

char* fortify_probe(const char* text, size_t size, size_t length) {
  char* copy = static_cast<char*>(malloc(size));
  if (copy != nullptr) {
    memcpy(copy, text, length);
  }
  return copy;
}
