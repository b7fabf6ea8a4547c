// UEFI greeters with one known fault each, built to prove that the
// firmware test notices it. The FAULT_... macro that is defined selects
// the fault; the table of faults is in tests/CMakeLists.txt.
#include "efi.h"

namespace {
// The program's own greeting, from src/greeting.txt.
constexpr char bytes[] =
#include "greeting.inc"
    ;
constexpr size_t length = sizeof bytes;

struct Text {
  efi::Char16 units[length + 1];
};

// From the greeting's characters at [from, to), with a NUL after them.
constexpr Text part(size_t from, size_t to) {
  Text text{};
  for (size_t i = from; i < to; ++i) {
    text.units[i - from] = static_cast<unsigned char>(bytes[i]);
  }
  return text;
}

#if defined(FAULT_TWICE)
constexpr Text head = part(0, length / 2);
constexpr Text tail = part(length / 2, length);
#else
constexpr Text whole = part(0, length);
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
