/* The process entry point on Windows, in place of a C runtime's start-up.
 *
 * The program needs nothing that a C runtime prepares: no command line, no
 * environment, no heap, no exit handlers. So the entry calls main and ends
 * the process itself. It is C because C++ may not call main. */

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main(void);

#ifdef __GNUC__
/* GCC calls __main at the top of main to run static constructors. The
 * program has none (a test reads the image's constructor list back), so
 * there is nothing for it to do. The name is GCC's, reserved or not. */
/* NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
void __main(void);
void __main(void) {}
/* NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
#endif

/* Named to the linker as the entry. 32-bit Windows enters with the stack
 * only 4-byte aligned; GCC realigns it here rather than trust it. */
#if defined(__GNUC__) && defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
void hello_start(void);

/* main is called through an absolute address on purpose. x64 code reaches
 * everything relative to itself, so the image would otherwise have no base
 * relocation at all; a PE without a relocation table looks like a fixed-base
 * link, which a loader may refuse to move. This one keeps a real table, so
 * ASLR can place the image anywhere. Volatile keeps the compiler from
 * calling main directly; GCC would then put it in writable data, so it is
 * placed with the read-only data by name. (The check below takes the
 * volatile for a way to change it.) */
#ifdef __GNUC__
__attribute__((section(".rdata")))
#endif
/* NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables) */
static int (*volatile const program)(void) = main;

void hello_start(void) {
  (void)program();
  /* Returning would end only this thread, and the loader's worker threads
   * could keep the process alive; and the status is 0 whatever happened. */
  ExitProcess(0);
}
