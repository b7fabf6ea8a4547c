// The UEFI floor: the one OutputString call on StdErr, with nothing
// checked first and no base relocation asked for: what the PE format and
// the firmware's calling convention cost alone. A yardstick, never shipped.
#include "efi.h"

namespace {
constexpr char bytes[] =
#include "greeting.inc"
    ;

struct Text {
  efi::Char16 units[sizeof bytes + 1];
};

constexpr Text widen() {
  Text text{};
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    text.units[i] = static_cast<unsigned char>(bytes[i]);
  }
  return text;
}

constexpr Text greeting = widen();
}  // namespace

extern "C" efi::Status EFIAPI hello_efi_main(efi::Handle /*image*/,
                                             efi::SystemTable* system) {
  system->std_err->output_string(system->std_err, &greeting.units[0]);
  return efi::success;
}
