// hello as a UEFI application: writes its greeting to the firmware's
// standard error, returns EFI_SUCCESS.
//
// One OutputString call, on StdErr only: never ConOut, never ConIn, and
// the load options are not looked at. Whatever the call reports is
// ignored, as everywhere: and a missing StdErr, or one without
// OutputString, is this system's closed standard error.
#include "efi.h"

namespace {

// The build spells out src/greeting.txt's bytes here.
constexpr char bytes[] =
#include "greeting.inc"
    ;

// OutputString takes a NUL-terminated CHAR16 string: each byte becomes the
// code unit of the same value (the greeting is printable ASCII), the line
// feed stays a line feed alone, and a NUL closes it.
struct Text {
  efi::Char16 units[sizeof bytes + 1];
};

// Run by the compiler alone, where an index out of bounds fails the build.
constexpr Text widen() {
  Text text{};
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    text.units[i] = static_cast<unsigned char>(bytes[i]);
  }
  return text;
}

constexpr Text greeting = widen();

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
