// Runs hello.wasm in the page with @bjorn3/browser_wasi_shim, whose
// standard streams here are sinks the page shows: the text and bytes of
// standard error, those of standard output, the exit status, and every
// call the module made to the runtime. Nothing is fetched but what lies
// beside this file.
import { WASI, Fd } from "./browser_wasi_shim/index.js";

// A descriptor that keeps what the module writes to it.
class Sink extends Fd {
  constructor() {
    super();
    this.bytes = [];
  }
  fd_write(data) {
    this.bytes.push(...data);
    return { ret: 0, nwritten: data.byteLength };
  }
}

// Standard input: there is none, and any read gets end of file.
class Empty extends Fd {
  fd_read() {
    return { ret: 0, data: new Uint8Array() };
  }
}

function hex(bytes) {
  return bytes.map((b) => b.toString(16).padStart(2, "0")).join(" ");
}

function show(id, text) {
  document.getElementById(id).textContent = text;
}

// Every import wrapped, so that the page lists what the module asked.
function traced(imports, memory, trace) {
  const wrapped = {};
  for (const [name, f] of Object.entries(imports)) {
    wrapped[name] = (...args) => {
      let said = `${name}(${args.map(Number).join(", ")})`;
      if (name === "fd_write") {
        const view = new DataView(memory().buffer);
        const [fd, iovs, count] = args.map(Number);
        const lengths = Array.from({ length: count }, (_, i) =>
          view.getUint32(iovs + 8 * i + 4, true),
        );
        said = `fd_write: descriptor ${fd}, ${lengths.join(" + ")} bytes`;
      }
      const result = f.apply(imports, args);
      trace.push(`${said}: ${result}`);
      return result;
    };
  }
  return wrapped;
}

async function main() {
  const stdout = new Sink();
  const stderr = new Sink();
  const wasi = new WASI(["hello.wasm"], [], [new Empty(), stdout, stderr]);
  const trace = [];
  let instance = null;
  const imports = traced(wasi.wasiImport, () => instance.exports.memory, trace);
  const response = await fetch("hello.wasm");
  if (!response.ok) throw new Error(`hello.wasm: HTTP ${response.status}`);
  const module = await WebAssembly.compile(await response.arrayBuffer());
  instance = await WebAssembly.instantiate(module, {
    wasi_snapshot_preview1: imports,
  });
  const status = wasi.start(instance) ?? 0;
  show("stderr-text", new TextDecoder().decode(new Uint8Array(stderr.bytes)));
  show("stderr-bytes", `${stderr.bytes.length} bytes: ${hex(stderr.bytes)}`);
  show("stdout-bytes", `${stdout.bytes.length} bytes: ${hex(stdout.bytes)}`);
  show("status", String(status));
  const list = document.getElementById("trace");
  for (const call of trace) {
    const item = document.createElement("li");
    item.textContent = call;
    list.append(item);
  }
}

main().then(
  () => {
    document.body.dataset.done = "yes";
  },
  (error) => {
    const where = document.getElementById("error");
    where.hidden = false;
    where.textContent = `The module could not run: ${error}`;
    document.body.dataset.done = "failed";
  },
);
