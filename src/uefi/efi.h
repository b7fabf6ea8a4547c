// The few UEFI types the greeter and its test application use, as UEFI
// 2.10 lays them out: only the members they reach are typed; the rest keep
// their place as plain pointers.
#ifndef HELLO_EFI_H
#define HELLO_EFI_H

#include <stddef.h>
#include <stdint.h>

// Every UEFI call takes the platform's C convention but on x64, where it
// is Microsoft's; a Windows target's compiler already uses that one.
#define EFIAPI

namespace efi {

using Status = uintptr_t;  // EFI_STATUS: a UINTN
using Handle = void*;
using Event = void*;
using Char16 = char16_t;  // UCS-2
using Boolean = uint8_t;

// Zero is the one value that means plain success. UEFI warnings are non-zero with the top bit
// clear, so comparing with this also catches those, while testing error_bit alone would let them
// pass.
constexpr Status success = 0;
// An error is a status with its top bit set.
constexpr Status error_bit = static_cast<Status>(1) << (sizeof(Status) * 8 - 1);
// The value follows the width of a pointer: 0x8000000000000006 on a 64-bit target, 0x80000006 on a
// 32-bit one.
constexpr Status not_ready = error_bit | 6;
constexpr Status device_error = error_bit | 7;

// Sixteen bytes with no padding (4 + 2 + 2 + 8). The firmware matches it by content, so its
// address need not be unique.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

struct TableHeader {
  uint64_t signature;
  uint32_t revision;
  // Counts the bytes of the whole table, this header included, and is the length the checksum runs
  // over.
  uint32_t header_size;
  // Lies inside the range it covers, so it must be zero while the sum is computed and filled in
  // afterwards. Any change to the table makes it stale.
  uint32_t crc32;
  uint32_t reserved;
};

struct SimpleTextOutputMode {
  int32_t max_mode;
  int32_t mode;
  int32_t attribute;
  int32_t cursor_column;
  int32_t cursor_row;
  Boolean cursor_visible;
};

// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL
struct SimpleTextOutput {
  // The order of the members is the binary interface: each call goes through a slot's offset, so
  // moving or dropping one would call a different function. With 8-byte pointers, output_string is
  // at offset 8.
  Status(EFIAPI* reset)(SimpleTextOutput* self, Boolean extended);
  // No length is passed, so the text must end in a NUL unit.
  Status(EFIAPI* output_string)(SimpleTextOutput* self, const Char16* text);
  Status(EFIAPI* test_string)(SimpleTextOutput* self, const Char16* text);
  Status(EFIAPI* query_mode)(SimpleTextOutput* self, uintptr_t mode,
                             uintptr_t* columns, uintptr_t* rows);
  Status(EFIAPI* set_mode)(SimpleTextOutput* self, uintptr_t mode);
  Status(EFIAPI* set_attribute)(SimpleTextOutput* self, uintptr_t attribute);
  Status(EFIAPI* clear_screen)(SimpleTextOutput* self);
  Status(EFIAPI* set_cursor_position)(SimpleTextOutput* self, uintptr_t column,
                                      uintptr_t row);
  Status(EFIAPI* enable_cursor)(SimpleTextOutput* self, Boolean visible);
  SimpleTextOutputMode* mode;
};

struct InputKey {
  uint16_t scan_code;
  Char16 unicode_char;
};

// EFI_SIMPLE_TEXT_INPUT_PROTOCOL
struct SimpleTextInput {
  Status(EFIAPI* reset)(SimpleTextInput* self, Boolean extended);
  // Does not wait: with no key pending it returns not_ready.
  Status(EFIAPI* read_key_stroke)(SimpleTextInput* self, InputKey* key);
  Event wait_for_key;
};

// The fixed underlying type keeps the argument four bytes wide whatever the compiler would choose
// for an enum.
enum ResetType : uint32_t {
  reset_cold = 0,
  reset_warm = 1,
  reset_shutdown = 2
};

struct RuntimeServices {
  TableHeader header;
  // The array counts hold the later members in place. With 8-byte pointers, 24 bytes of header and
  // ten slots put reset_system at offset 104.
  void* time[4];  // GetTime ... SetWakeupTime
  void* virtual_memory[2];
  void* variables[3];
  void* get_next_high_monotonic_count;
  void(EFIAPI* reset_system)(ResetType type, Status status, uintptr_t size,
                             const void* data);
};

struct DevicePath;

using EventNotify = void(EFIAPI*)(Event event, void* context);

struct BootServices {
  TableHeader header;
  void* task_priority[2];  // RaiseTPL, RestoreTPL
  void* memory[5];         // AllocatePages ... FreePool
  Status(EFIAPI* create_event)(uint32_t type, uintptr_t tpl, EventNotify notify,
                               void* context, Event* event);
  void* set_timer;
  void* wait_for_event;
  Status(EFIAPI* signal_event)(Event event);
  Status(EFIAPI* close_event)(Event event);
  void* check_event;
  void* protocol_interfaces[3];  // Install, Reinstall, Uninstall
  // Hands back the firmware's own structure, not a copy, so load options written through it reach
  // the image when it starts.
  Status(EFIAPI* handle_protocol)(Handle handle, const Guid* protocol,
                                  void** interface);
  void* reserved;
  void* register_protocol_notify;
  void* locate_handle;
  void* locate_device_path;
  void* install_configuration_table;
  // With source given, the image is read from memory and path may be null. A loaded image that is
  // never started has to be released with unload_image.
  Status(EFIAPI* load_image)(Boolean boot_policy, Handle parent,
                             DevicePath* path, const void* source,
                             uintptr_t size, Handle* image);
  // Returns the status the image ended with. An application is unloaded when it ends, so its
  // handle must not be used afterwards.
  Status(EFIAPI* start_image)(Handle image, uintptr_t* exit_data_size,
                              Char16** exit_data);
  void* exit;
  Status(EFIAPI* unload_image)(Handle image);
  void* exit_boot_services;
  void* get_next_monotonic_count;
  void* stall;
  // A timeout of zero turns the watchdog off.
  Status(EFIAPI* set_watchdog_timer)(uintptr_t timeout, uint64_t code,
                                     uintptr_t size, const Char16* data);
  void* controllers[2];  // Connect, Disconnect
  void* open_protocols[3];
  void*
      library[5];  // ProtocolsPerHandle ... UninstallMultipleProtocolInterfaces
  // Forty slots precede this one, so it is at 24 + 40 * 8 = 344 with 8-byte pointers; a wrong
  // count in any array above would shift it.
  Status(EFIAPI* calculate_crc32)(const void* data, uintptr_t size,
                                  uint32_t* crc);
  void* copy_mem;
  void* set_mem;
  void* create_event_ex;
};

// EFI_SYSTEM_TABLE
struct SystemTable {
  TableHeader header;
  Char16* firmware_vendor;
  // On 64-bit targets the compiler pads four bytes after this, which puts the next handle at
  // offset 40, as the firmware has it.
  uint32_t firmware_revision;
  Handle console_in_handle;
  SimpleTextInput* con_in;
  Handle console_out_handle;
  SimpleTextOutput* con_out;
  Handle standard_error_handle;
  SimpleTextOutput* std_err;
  RuntimeServices* runtime_services;
  BootServices* boot_services;
  uintptr_t number_of_table_entries;
  void* configuration_table;
};

// EFI_LOADED_IMAGE_PROTOCOL
struct LoadedImage {
  uint32_t revision;
  Handle parent_handle;
  SystemTable* system_table;
  Handle device_handle;
  DevicePath* file_path;
  void* reserved;
  // In bytes, not code units: 25 characters and their NUL make 52.
  uint32_t load_options_size;
  void* load_options;
  void* image_base;
  uint64_t image_size;
  uint32_t image_code_type;
  uint32_t image_data_type;
  void* unload;
};

constexpr Guid loaded_image_protocol = {
    0x5b1b31a1,
    0x9562,
    0x11d2,
    {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

}  // namespace efi

#endif
