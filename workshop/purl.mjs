// Reads a JSON array of purls on standard input and parses each with
// packageurl-js (package.json here), which shares no code with
// packaging/spdx.py; writes a JSON array of what each names: its type,
// namespace, name, version, qualifiers and subpath, decoded, or the
// parser's error.
//
//   node workshop/purl.mjs < purls.json
//
// Exit status 3 and why when packageurl-js is not installed.
import fs from "node:fs";
import { createRequire } from "node:module";
import process from "node:process";

const name = "packageurl-js";
const require = createRequire(import.meta.url);
let PackageURL;
try {
  ({ PackageURL } = require(name));
} catch (error) {
  // Only a parser that is not installed is a skip.
  if (error.code !== "MODULE_NOT_FOUND" || !String(error.message).includes(`'${name}'`)) {
    process.stderr.write(`purl.mjs: cannot load ${name}: ${error.message}\n`);
    process.exit(2);
  }
  const where = require.resolve.paths("") || [];
  process.stderr.write(`purl.mjs: ${name} not found in ${where[0]} (npm ci in workshop/)\n`);
  process.exit(3);
}

const parsed = JSON.parse(fs.readFileSync(0, "utf8")).map((purl) => {
  try {
    const p = PackageURL.fromString(purl);
    return {
      type: p.type,
      namespace: p.namespace ?? null,
      name: p.name,
      version: p.version ?? null,
      qualifiers: p.qualifiers ?? {},
      subpath: p.subpath ?? null,
    };
  } catch (error) {
    return { error: String(error.message) };
  }
});
process.stdout.write(JSON.stringify(parsed) + "\n");
