"""oci_schema.py SCHEMAS KIND=FILE...: validates each JSON file against the
OCI image-spec schema of its kind (index, manifest, config, layout) in the
folder SCHEMAS, and prints one line for each problem. The schemas name
each other by https ids; those are read from the folder, never fetched.
Run by a Python that has jsonschema (Debian's python3-jsonschema), which
the one running the tests may not be."""

import json
import os
import sys
import urllib.parse

import jsonschema

SCHEMAS = {
    "index": "image-index-schema.json",
    "manifest": "image-manifest-schema.json",
    "config": "config-schema.json",
    "layout": "image-layout-schema.json",
}


def main():
    folder, items = sys.argv[1], sys.argv[2:]

    def local(uri):
        name = os.path.basename(urllib.parse.urlsplit(uri).path)
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            return json.load(f)

    bad = 0
    for item in items:
        kind, path = item.split("=", 1)
        schema = local(SCHEMAS[kind])
        resolver = jsonschema.RefResolver(
            schema.get("id", ""), schema, handlers={"https": local, "http": local}
        )
        validator = jsonschema.Draft4Validator(schema, resolver=resolver)
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        for error in validator.iter_errors(document):
            bad += 1
            print(f"{os.path.basename(path)} ({kind}): {error.message}")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
