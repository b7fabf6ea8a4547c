// hello as a UEFI application: writes its greeting to the firmware's
// standard error, returns EFI_SUCCESS.
//
// One OutputString call, on StdErr only: never ConOut, never ConIn, and
// the load options are not looked at. Whatever the call reports is
// ignored, as everywhere: and a missing StdErr, or one without
// OutputString, is this system's closed standard error.
#include "efi.h"
#include "text.h"

namespace {

constexpr hello_text::Text greeting = hello_text::widen();

// x64 and AArch64 code reaches data relative to itself, which would leave
// the image without a single base relocation, and a loader may take a PE
// without a relocation table for one that cannot move. So the text is
// reached through an absolute address, which the loader fixes up wherever
// it places the image; volatile keeps the compiler from folding it away.
const efi::Char16* const volatile text = &greeting.units[0];

}  // namespace

// The image's entry, named to the linker.
extern "C" efi::Status EFIAPI hello_efi_main(efi::Handle /*image*/,
                                             efi::SystemTable* system) {
  efi::SimpleTextOutput* const err = system->std_err;
  if (err != nullptr && err->output_string != nullptr) {
    static_cast<void>(err->output_string(err, text));
  }
  return efi::success;
}
