// UEFI greeters with one known fault each, built to prove that the
// firmware test notices it. The FAULT_... macro that is defined selects
// the fault; the table of faults is in tests/CMakeLists.txt.
#include "efi.h"
#include "text.h"

namespace {
#if defined(FAULT_TWICE)
constexpr hello_text::Text head = hello_text::widen(0, hello_text::length / 2);
constexpr hello_text::Text tail =
    hello_text::widen(hello_text::length / 2, hello_text::length);
#else
constexpr hello_text::Text whole = hello_text::widen();
#endif
}  // namespace

extern "C" efi::Status EFIAPI hello_efi_main(efi::Handle /*image*/,
                                             efi::SystemTable* system) {
#if defined(FAULT_CONOUT)
  // Standard output instead of standard error.
  efi::SimpleTextOutput* const to = system->con_out;
#else
  efi::SimpleTextOutput* const to = system->std_err;
#endif
  efi::Status status = efi::success;
  if (to != nullptr && to->output_string != nullptr) {
#if defined(FAULT_TWICE)
    // The greeting in two calls.
    status = to->output_string(to, head.units);
    status = to->output_string(to, tail.units);
#else
    status = to->output_string(to, whole.units);
#endif
  }
#if defined(FAULT_STATUS)
  // Passes on what the write said.
  return status;
#else
  static_cast<void>(status);
  return efi::success;
#endif
}
