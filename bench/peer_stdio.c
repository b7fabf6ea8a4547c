/* The naive C greeter: stdio, dynamically linked. */
#include <stdio.h>

static const char greeting[] =
#include "greeting.inc"
    ;

int main(void) {
  fwrite(greeting, 1, sizeof greeting, stderr);
  return 0;
}
