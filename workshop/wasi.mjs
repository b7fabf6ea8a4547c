// Runs a WASI command module, as a shell runs a program: its arguments
// and environment passed on, standard streams its own, its exit status
// the process's.
//
//   node --no-warnings wasi.mjs [--runtime=node|shim] [--trace=FILE]
//        [--probe] MODULE [ARG]...
//
// --runtime  node:wasi, Node's own (the default), or the pure-JavaScript
//            WASI of @bjorn3/browser_wasi_shim (package.json here), which
//            shares no code with it.
// --trace    each call the module makes to the runtime, one JSON object a
//            line: its name, arguments and result; fd_write's with the
//            length of each buffer it hands over.
// --probe    only says whether the runtime is here: exit 0, or 3 and why.
import fs from "node:fs";
import { createRequire } from "node:module";
import process from "node:process";

const NAMESPACE = "wasi_snapshot_preview1";
const options = { runtime: "node", trace: null, probe: false };
const argv = process.argv.slice(2);
while (argv.length && argv[0].startsWith("--")) {
  const [name, value] = argv.shift().slice(2).split(/=(.*)/s);
  if (name === "runtime") options.runtime = value;
  else if (name === "trace") options.trace = value;
  else if (name === "probe") options.probe = true;
  else fail(`unknown option --${name}`);
}

function fail(why) {
  process.stderr.write(`wasi.mjs: ${why}\n`);
  process.exit(2);
}

async function shim() {
  const name = "@bjorn3/browser_wasi_shim";
  try {
    return await import(name);
  } catch (error) {
    // Only a runtime that is not installed is a skip; anything else that
    // stops it loading (too few descriptors, a broken file) is a failure.
    if (
      error.code !== "ERR_MODULE_NOT_FOUND" ||
      !String(error.message).includes(`'${name}'`)
    ) {
      fail(`cannot load ${name}: ${error.message}`);
    }
    const where = createRequire(import.meta.url).resolve.paths("") || [];
    process.stderr.write(
      `wasi.mjs: ${name} not found in ${where[0]} (npm ci in workshop/)\n`,
    );
    process.exit(3);
  }
}

// The pure-JavaScript runtime knows no host descriptors: each of the
// three standard ones is this, writing and reading the process's own, with
// the host's error as WASI's errno.
function hostStreams(lib) {
  const errnos = {
    EPIPE: lib.wasi.ERRNO_PIPE,
    EBADF: lib.wasi.ERRNO_BADF,
    ENOSPC: lib.wasi.ERRNO_NOSPC,
    EFBIG: lib.wasi.ERRNO_FBIG,
    EAGAIN: lib.wasi.ERRNO_AGAIN,
    EINVAL: lib.wasi.ERRNO_INVAL,
  };
  const errno = (e) => errnos[e.code] ?? lib.wasi.ERRNO_IO;
  class HostStream extends lib.Fd {
    constructor(fd) {
      super();
      this.fd = fd;
    }
    fd_write(data) {
      try {
        return { ret: 0, nwritten: fs.writeSync(this.fd, data) };
      } catch (e) {
        return { ret: errno(e), nwritten: 0 };
      }
    }
    fd_read(size) {
      const data = new Uint8Array(size);
      try {
        const n = fs.readSync(this.fd, data, 0, size, null);
        return { ret: 0, data: data.subarray(0, n) };
      } catch (e) {
        return { ret: errno(e), data: new Uint8Array() };
      }
    }
  }
  return [0, 1, 2].map((fd) => new HostStream(fd));
}

// Every import wrapped, so that the trace shows what the module asked.
function traced(imports, memory, log) {
  const wrapped = {};
  for (const [name, f] of Object.entries(imports)) {
    wrapped[name] = (...args) => {
      const call = { call: name, args: args.map((a) => Number(a)) };
      if (name === "fd_write") {
        const view = new DataView(memory().buffer);
        const [, iovs, count] = call.args;
        call.lengths = Array.from({ length: count }, (_, i) =>
          view.getUint32(iovs + 8 * i + 4, true),
        );
      }
      fs.writeSync(log, JSON.stringify(call) + "\n");
      const result = f.apply(imports, args);
      fs.writeSync(log, JSON.stringify({ call: name, result }) + "\n");
      return result;
    };
  }
  return wrapped;
}

async function main() {
  let runtime;
  if (options.runtime === "node") {
    runtime = (await import("node:wasi")).WASI;
  } else if (options.runtime === "shim") {
    runtime = await shim();
  } else {
    fail(`unknown runtime ${options.runtime}: node or shim`);
  }
  if (options.probe) process.exit(0);
  const [path, ...args] = argv;
  if (!path) fail("no module given");
  const module = await WebAssembly.compile(fs.readFileSync(path));
  const env = Object.entries(process.env).map(([k, v]) => `${k}=${v}`);

  let wasi, imports;
  if (options.runtime === "node") {
    wasi = new runtime({
      version: "preview1",
      args: [path, ...args],
      env: process.env,
      returnOnExit: true,
    });
    imports = wasi.wasiImport;
  } else {
    wasi = new runtime.WASI([path, ...args], env, hostStreams(runtime));
    imports = wasi.wasiImport;
  }
  let instance = null;
  if (options.trace) {
    const log = fs.openSync(options.trace, "w");
    imports = traced(imports, () => instance.exports.memory, log);
  }
  instance = await WebAssembly.instantiate(module, { [NAMESPACE]: imports });
  const status = wasi.start(instance);
  process.exitCode = status ?? 0;
}

await main();
