/* The naive C greeter: stdio, dynamically linked. */
#include <stdio.h>

int main(void) {
  fputs("hello, world\n", stderr);
  return 0;
}
