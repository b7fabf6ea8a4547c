// The UEFI floor: the one OutputString call on StdErr, with nothing
// checked first and no base relocation asked for: what the PE format and
// the firmware's calling convention cost alone. A yardstick, never shipped.
#include "efi.h"
#include "text.h"

namespace {
constexpr hello_text::Text greeting = hello_text::widen();
}  // namespace

extern "C" efi::Status EFIAPI hello_efi_main(efi::Handle /*image*/,
                                             efi::SystemTable* system) {
  system->std_err->output_string(system->std_err, &greeting.units[0]);
  return efi::success;
}
