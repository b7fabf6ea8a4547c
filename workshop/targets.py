"""The Linux targets, each as its toolchain file states it
(cmake/toolchains/linux-<arch>.cmake), and what is made from them: their
presets (cmake/presets/linux.json, which CMakePresets.json includes) and
the Debian packages they need.

python3 workshop/targets.py writes the presets anew from the toolchain
files; --check says what in the tree disagrees with them, naming the
target, and fails if anything does. For .ci/install and .ci/musl:
--packages prints the Debian packages the toolchain files need (each
cross compiler, and each musl that apt installs), --musl the toolchain
files whose musl .ci/musl builds, and --fact FILE NAME one fact of a
toolchain file; each fails on a musl_install of another form."""

import json
import os
import re
import sys

PRESETS = os.path.join("cmake", "presets", "linux.json")
TOOLCHAINS = os.path.join("cmake", "toolchains")
SHARED = "linux-cross.cmake"  # what the toolchain files include

# set(name value) or set(name "value") on a line of its own.
FACT = re.compile(r'^set\((\w+)\s+(?:"([^"]*)"|([^\s")]*))\)\s*$', re.M)


class Target:
    """One Linux target: its name, which is its preset's, and its facts."""

    def __init__(self, name, facts, path=None):
        self.name = name
        self.facts = facts
        self.path = path or f"{TOOLCHAINS}/{name}.cmake"

    def fact(self, key):
        if key not in self.facts:
            raise SystemExit(f"{self.path}: no set({key} ...)")
        return self.facts[key]

    @property
    def runner(self):
        """How its programs run here: qemu's command, "" for the host
        itself, None where nothing here runs them."""
        if self.facts.get("hello_no_runner"):
            return None
        qemu, cpu = self.fact("qemu"), self.facts.get("qemu_cpu")
        return f"{qemu} -cpu {cpu}" if qemu and cpu else qemu

    @property
    def shipped(self):
        """Nothing ships that was not run here."""
        return self.runner is not None

    @property
    def compiler_package(self):
        """Debian's cross compiler for its triple: a package name has no _."""
        return "g++-" + self.fact("triple").replace("_", "-")

    def musl(self):
        """How its musl is got: ("apt", package) or (".ci/musl", toolchain
        file); a form of musl_install that is neither fails, naming it."""
        how = self.fact("musl_install")
        found = re.fullmatch(r"apt-get install (\S+)", how)
        if found:
            return "apt", found.group(1)
        found = re.fullmatch(r"bash \.ci/musl (\S+)", how)
        if found and found.group(1) == self.path:
            return ".ci/musl", self.path
        raise SystemExit(
            f"{self.path}: musl_install {how!r} is neither 'apt-get install PACKAGE' "
            f"nor 'bash .ci/musl {self.path}'"
        )

    def display_name(self):
        linked = "static" if self.facts.get("hello_no_static_pie") else "static-pie"
        runner = self.runner
        how = (
            "not run here"
            if runner is None
            else ("tested under qemu-user" if runner else "tested on the host")
        )
        return f"{self.fact('hello_title')}, {linked}, musl ({how})"

    def presets(self):
        """Its configure, build, test and workflow presets."""
        configure = {
            "name": self.name,
            "displayName": self.display_name(),
            "inherits": ["linux-cross", "shipped"] if self.shipped else "linux-cross",
            "toolchainFile": "${sourceDir}/" + f"{TOOLCHAINS}/{self.name}.cmake",
        }
        steps = [{"type": t, "name": self.name} for t in ("configure", "build", "test")]
        return {
            "configurePresets": configure,
            "buildPresets": {"name": self.name, "configurePreset": self.name},
            "testPresets": {
                "name": self.name,
                "configurePreset": self.name,
                "inherits": "base",
            },
            "workflowPresets": {"name": self.name, "steps": steps},
        }


def read(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return {
        m.group(1): m.group(2) if m.group(2) is not None else m.group(3)
        for m in FACT.finditer(text)
    }


def linux(root):
    """Every Linux cross target, by name."""
    folder = os.path.join(root, TOOLCHAINS)
    return [
        Target(name[: -len(".cmake")], read(os.path.join(folder, name)))
        for name in sorted(os.listdir(folder))
        if name.startswith("linux-") and name.endswith(".cmake") and name != SHARED
    ]


def presets_text(root, order=()):
    """cmake/presets/linux.json as the toolchain files make it: the
    targets in the order given, then any others by name. Its presets
    inherit the hidden ones of base.json, which it includes."""
    targets = linux(root)
    rank = {name: i for i, name in enumerate(order)}
    targets.sort(key=lambda t: (rank.get(t.name, len(rank)), t.name))
    document = {"version": 6, "include": ["base.json"]}
    for kind in ("configurePresets", "buildPresets", "testPresets", "workflowPresets"):
        document[kind] = [t.presets()[kind] for t in targets]
    return json.dumps(document, indent=2) + "\n"


def written_order(root):
    """The targets in the order the presets file lists them now."""
    try:
        with open(os.path.join(root, PRESETS), encoding="utf-8") as f:
            return [p["name"] for p in json.load(f).get("configurePresets", [])]
    except (OSError, ValueError):
        return []


WORDS = (
    "zero one two three four five six seven eight nine ten eleven twelve thirteen "
    "fourteen fifteen sixteen seventeen eighteen nineteen twenty twenty-one "
    "twenty-two twenty-three twenty-four twenty-five"
).split()


def release_target(root):
    """The native x86-64 musl build's facts, as the release preset's
    toolchain file states them."""
    path = f"{TOOLCHAINS}/musl-x86_64.cmake"
    facts = read(os.path.join(root, path))
    facts.setdefault("CMAKE_SYSTEM_PROCESSOR", "x86_64")
    facts.setdefault("qemu", "")
    return Target("release", facts, path)


def table_rows(text):
    """The cells of every table row in a Markdown text."""
    return [
        [cell.strip() for cell in line.strip().strip("|").split("|")]
        for line in text.splitlines()
        if line.startswith("|") and not line.startswith("|---")
    ]


def code(value):
    return f"`{value}`" if value else ""


def document_problems(root, shipped):
    """What README.md and BUILDING.md say of the Linux targets that their
    toolchain files do not: a row per target in each table, the names in
    it, and the counts in the prose."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    with open(os.path.join(root, "BUILDING.md"), encoding="utf-8") as f:
        building = f.read()
    found = []
    by_archive = {row[4]: row for row in table_rows(readme) if len(row) == 7}
    by_preset = {}
    for row in table_rows(building):
        by_preset.setdefault(row[0], []).append(row)
    for target in shipped:
        archive = "Linux-" + target.fact("CMAKE_SYSTEM_PROCESSOR")
        deb, rpm = target.fact("hello_deb_arch"), target.fact("hello_rpm_arch")
        pacman = target.fact("hello_pacman_arch")
        want = [
            code(deb),
            code(rpm),
            code(pacman),
            code(archive),
            code(target.facts.get("hello_oci_platform", "")),
        ]
        row = by_archive.get(code(archive))
        if row is None:
            found.append(f"{target.name}: README.md's table has no row for {archive}")
        elif row[1:6] != want:
            found.append(f"{target.name}: README.md's row {row[1:6]}, want {want}")
        rows = by_preset.get(code(target.name), [])
        built = [r for r in rows if len(r) == 4]
        files = [r for r in rows if len(r) == 2]
        if not built:
            found.append(f"{target.name}: BUILDING.md's table of presets has no row")
        else:
            runner, packages = built[0][2], built[0][3]
            if target.runner and code(target.runner) not in runner:
                found.append(f"{target.name}: BUILDING.md runs it under {runner}")
            kinds = [k for k, name in ((".deb", deb), (".rpm", rpm)) if name]
            stated = [k for k in (".deb", ".rpm") if f"`{k}`" in packages]
            if stated != kinds:
                found.append(f"{target.name}: BUILDING.md packages it as {packages}")
        if not files:
            found.append(f"{target.name}: BUILDING.md's table of packages has no row")
        else:
            names = [f"{archive}.tar.gz"]
            names += [f"_{deb}.deb"] if deb else []
            names += [f".{rpm}.rpm"] if rpm else []
            names += [f"-{pacman}.pkg.tar.zst"] if pacman else []
            found += [
                f"{target.name}: BUILDING.md's files lack {n}"
                for n in names
                if n not in files[0][1]
            ]
    archives = {code("Linux-" + t.fact("CMAKE_SYSTEM_PROCESSOR")) for t in shipped}
    found += [
        f"README.md's table has a row for {archive[1:-1]}, which no shipped target makes"
        for archive in by_archive
        if archive.startswith("`Linux-") and archive not in archives
    ]
    names = {code(t.name) for t in shipped}
    found += [
        f"{name[1:-1]}: BUILDING.md has a row, and no shipped target is named so"
        for name in by_preset
        if name.startswith("`linux-") and name not in names
    ]
    count = WORDS[len(shipped)]
    if f"Linux on {count} architectures" not in " ".join(building.split()):
        found.append(f"BUILDING.md does not say Linux on {count} architectures")
    platforms = {t.facts.get("hello_oci_platform") for t in shipped} - {"", None}
    many = WORDS[len(platforms)]
    for name, text in (("README.md", readme), ("BUILDING.md", building)):
        text = " ".join(text.split())
        if f"the {many} platforms" not in text and f"the {many} of the" not in text:
            found.append(f"{name} does not count the image's {many} platforms")
    return found


def packages(root):
    """The Debian packages the toolchain files need, in their order."""
    needed = [t.compiler_package for t in linux(root)]
    for target in [release_target(root)] + linux(root):
        how, what = target.musl()
        if how == "apt":
            needed.append(what)
    return list(dict.fromkeys(needed))


def problems(root):
    """What disagrees with the toolchain files, each naming its target."""
    targets = linux(root)
    shipped = [release_target(root)] + [t for t in targets if t.shipped]
    found = document_problems(root, shipped)
    for target in [release_target(root)] + targets:
        try:
            target.musl()
        except SystemExit as error:
            found.append(str(error))
    order = written_order(root)
    want = json.loads(presets_text(root, order))
    try:
        with open(os.path.join(root, PRESETS), encoding="utf-8") as f:
            have = json.load(f)
    except (OSError, ValueError) as error:
        return [f"{PRESETS}: {error}"]
    for kind, wanted in want.items():
        if kind in ("version", "include"):
            continue
        stated = {p["name"]: p for p in have.get(kind, [])}
        for preset in wanted:
            if stated.get(preset["name"]) != preset:
                state = "stale" if preset["name"] in stated else "missing"
                found.append(
                    f"{preset['name']}: its {kind[:-7]} preset is {state} in {PRESETS}"
                )
        names = {p["name"] for p in wanted}
        found += [
            f"{name}: {PRESETS} has a {kind[:-7]} preset, and no toolchain file"
            for name in stated
            if name not in names
        ]
    return found


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if argv == ["--packages"]:
        print("\n".join(packages(root)))
        return 0
    if argv == ["--musl"]:
        built = [t.musl() for t in [release_target(root)] + linux(root)]
        print("\n".join(what for how, what in built if how == ".ci/musl"))
        return 0
    if len(argv) == 3 and argv[0] == "--fact":
        print(Target(None, read(os.path.join(root, argv[1])), argv[1]).fact(argv[2]))
        return 0
    if argv == ["--check"]:
        wrong = problems(root)
        for line in wrong:
            print(line)
        if wrong:
            print(f"(python3 workshop/targets.py writes {PRESETS} anew)")
        return 1 if wrong else 0
    if argv:
        sys.exit(__doc__)
    text = presets_text(root, written_order(root))
    with open(os.path.join(root, PRESETS), "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
