// The greeter's test bench under real firmware: loads the greeter built
// into it, starts it once a case with recording consoles in the system
// table, and prints one line a case on the firmware's console, then
// shuts the machine down. tests/uefi.py boots it and reads the lines:
//
//   hello-efi case NAME: status 0x..; stderr N calls [L units: U ...], M other;
//   conout N calls, M other; conin N calls
//
// L is the length of the first OutputString call's text, in code units,
// and U each of them (up to 64) in hex.
#include "efi.h"

// The compiler may clear or copy a record with these, which a freestanding
// image must bring itself.
extern "C" void* memset(void* to, int value, size_t size) {
  auto* bytes = static_cast<unsigned char*>(to);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(value);
  }
  return to;
}

extern "C" void* memcpy(void* to, const void* from, size_t size) {
  auto* bytes = static_cast<unsigned char*>(to);
  const auto* source = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = source[i];
  }
  return to;
}

namespace {

// The greeter's image, which the build spells out here.
constexpr unsigned char greeter[] = {
#include "greeter.inc"
};

// What a console saw of the greeter.
struct Output {
  efi::SimpleTextOutput protocol;  // first: the greeter is handed its address
  efi::SimpleTextOutputMode mode;
  efi::Status answer;  // what OutputString says
  unsigned calls;      // OutputString calls
  unsigned other;      // calls of any other member
  unsigned length;     // code units of the first call, before its NUL
  efi::Char16 first[64];
};

struct Input {
  efi::SimpleTextInput protocol;
  bool keys;  // keys are waiting
  unsigned calls;
};

Output err;
Output out;
Input in;

// Each console's members find their record from the protocol's address,
// which is the record's own.
Output& output(efi::SimpleTextOutput* self) {
  return self == &err.protocol ? err : out;
}

efi::Status EFIAPI output_string(efi::SimpleTextOutput* self,
                                 const efi::Char16* text) {
  Output& record = output(self);
  if (record.calls++ == 0 && text != nullptr) {
    unsigned n = 0;
    while (text[n] != 0 && n < 1000) {
      if (n < sizeof record.first / sizeof record.first[0]) {
        record.first[n] = text[n];
      }
      ++n;
    }
    record.length = n;
  }
  return record.answer;
}

efi::Status EFIAPI other_reset(efi::SimpleTextOutput* self,
                               efi::Boolean /*extended*/) {
  ++output(self).other;
  return efi::success;
}
efi::Status EFIAPI other_text(efi::SimpleTextOutput* self,
                              const efi::Char16* /*text*/) {
  ++output(self).other;
  return efi::success;
}
efi::Status EFIAPI other_query(efi::SimpleTextOutput* self, uintptr_t /*mode*/,
                               uintptr_t* columns, uintptr_t* rows) {
  ++output(self).other;
  *columns = 80;
  *rows = 25;
  return efi::success;
}
efi::Status EFIAPI other_number(efi::SimpleTextOutput* self,
                                uintptr_t /*value*/) {
  ++output(self).other;
  return efi::success;
}
efi::Status EFIAPI other_clear(efi::SimpleTextOutput* self) {
  ++output(self).other;
  return efi::success;
}
efi::Status EFIAPI other_cursor(efi::SimpleTextOutput* self,
                                uintptr_t /*column*/, uintptr_t /*row*/) {
  ++output(self).other;
  return efi::success;
}
efi::Status EFIAPI other_enable(efi::SimpleTextOutput* self,
                                efi::Boolean /*visible*/) {
  ++output(self).other;
  return efi::success;
}

efi::Status EFIAPI input_reset(efi::SimpleTextInput* /*self*/,
                               efi::Boolean /*extended*/) {
  ++in.calls;
  return efi::success;
}
efi::Status EFIAPI read_key_stroke(efi::SimpleTextInput* /*self*/,
                                   efi::InputKey* key) {
  ++in.calls;
  if (!in.keys) {
    return efi::not_ready;
  }
  key->scan_code = 0;
  key->unicode_char = u'y';
  return efi::success;
}

void reset(Output& record, efi::Status answer) {
  record = Output{};
  record.protocol = {other_reset,  output_string, other_text,  other_query,
                     other_number, other_number,  other_clear, other_cursor,
                     other_enable, &record.mode};
  record.mode.max_mode = 1;
  record.answer = answer;
}

struct Case {
  const char* name;
  bool has_stderr;             // StdErr in the system table
  bool has_output_string;      // and its OutputString member
  efi::Status answer;          // what that says
  bool keys;                   // keys waiting in ConIn
  const efi::Char16* options;  // the load options, or none
};

constexpr efi::Char16 arguments[] = u"hello.efi --help -v extra";

constexpr Case cases[] = {
    {"plain run", true, true, efi::success, false, nullptr},
    {"load options with arguments", true, true, efi::success, false, arguments},
    {"StdErr missing", false, false, efi::success, false, nullptr},
    {"StdErr without OutputString", true, false, efi::success, false, nullptr},
    {"OutputString failing", true, true, efi::device_error, false, nullptr},
    {"keys waiting in ConIn", true, true, efi::success, true, nullptr},
};

// The line being written, and how to add to it.
struct Line {
  efi::Char16 units[512];
  unsigned used;

  void add(char16_t c) {
    if (used + 1 < sizeof units / sizeof units[0]) {
      units[used++] = c;
    }
  }
  void add(const char* text) {
    while (*text != 0) {
      add(static_cast<char16_t>(*text++));
    }
  }
  void hex(uintptr_t value, unsigned digits) {
    for (unsigned shift = digits * 4; shift != 0;) {
      shift -= 4;
      add(static_cast<char16_t>("0123456789abcdef"[(value >> shift) & 0xf]));
    }
  }
  void number(unsigned value) {
    char digits[12];
    unsigned n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n != 0) {
      add(static_cast<char16_t>(digits[--n]));
    }
  }
  void output(const Output& record, const char* name) {
    add("; ");
    add(name);
    add(" ");
    number(record.calls);
    add(" calls");
    if (&record == &err && record.calls != 0) {
      add(" [");
      number(record.length);
      add(" units:");
      unsigned shown = record.length;
      if (shown > sizeof record.first / sizeof record.first[0]) {
        shown = sizeof record.first / sizeof record.first[0];
      }
      for (unsigned i = 0; i < shown; ++i) {
        add(" ");
        hex(record.first[i], 4);
      }
      add("]");
    }
    add(", ");
    number(record.other);
    add(" other");
  }
};

Line line;

void say(efi::SystemTable* system) {
  line.add(u'\r');
  line.add(u'\n');
  line.units[line.used] = 0;
  system->con_out->output_string(system->con_out, line.units);
  line.used = 0;
}

// The system table changed, and its checksum with it.
void seal(efi::SystemTable* system) {
  system->header.crc32 = 0;
  uint32_t crc = 0;
  system->boot_services->calculate_crc32(system, system->header.header_size,
                                         &crc);
  system->header.crc32 = crc;
}

void run(efi::Handle self, efi::SystemTable* system, const Case& which) {
  line.add("hello-efi case ");
  line.add(which.name);
  line.add(": ");
  efi::Handle child = nullptr;
  efi::Status status = system->boot_services->load_image(
      0, self, nullptr, greeter, sizeof greeter, &child);
  if (status != efi::success) {
    line.add("LoadImage failed: 0x");
    line.hex(status, sizeof status * 2);
    say(system);
    return;
  }
  if (which.options != nullptr) {
    void* interface = nullptr;
    status = system->boot_services->handle_protocol(
        child, &efi::loaded_image_protocol, &interface);
    if (status != efi::success) {
      line.add("no loaded image protocol: 0x");
      line.hex(status, sizeof status * 2);
      say(system);
      system->boot_services->unload_image(child);
      return;
    }
    auto* loaded = static_cast<efi::LoadedImage*>(interface);
    unsigned n = 0;
    while (which.options[n] != 0) {
      ++n;
    }
    loaded->load_options = const_cast<efi::Char16*>(which.options);
    loaded->load_options_size = (n + 1) * sizeof(efi::Char16);
  }

  reset(err, which.answer);
  if (!which.has_output_string) {
    err.protocol.output_string = nullptr;
  }
  reset(out, efi::success);
  in = Input{};
  in.keys = which.keys;
  efi::Event key_event = nullptr;
  // EVT_NOTIFY_WAIT is not needed: a plain event, signalled when keys wait.
  system->boot_services->create_event(0, 8, nullptr, nullptr, &key_event);
  if (which.keys && key_event != nullptr) {
    system->boot_services->signal_event(key_event);
  }
  in.protocol = {input_reset, read_key_stroke, key_event};

  const efi::SystemTable saved = *system;
  system->std_err = which.has_stderr ? &err.protocol : nullptr;
  if (!which.has_stderr) {
    system->standard_error_handle = nullptr;
  }
  system->con_out = &out.protocol;
  system->con_in = &in.protocol;
  seal(system);
  uintptr_t exit_size = 0;
  efi::Char16* exit_data = nullptr;
  status = system->boot_services->start_image(child, &exit_size, &exit_data);
  *system = saved;
  seal(system);
  if (key_event != nullptr) {
    system->boot_services->close_event(key_event);
  }

  line.add("status 0x");
  line.hex(status, sizeof status * 2);
  line.output(err, "stderr");
  line.output(out, "conout");
  line.add("; conin ");
  line.number(in.calls);
  line.add(" calls");
  say(system);
}

}  // namespace

extern "C" efi::Status EFIAPI hello_efi_main(efi::Handle self,
                                             efi::SystemTable* system) {
  // The boot manager's watchdog would reset the machine after 5 minutes.
  system->boot_services->set_watchdog_timer(0, 0, 0, nullptr);
  line.add("hello-efi start");
  say(system);
  for (const Case& which : cases) {
    run(self, system, which);
  }
  line.add("hello-efi done");
  say(system);
  system->runtime_services->reset_system(efi::reset_shutdown, efi::success, 0,
                                         nullptr);
  return efi::success;
}
