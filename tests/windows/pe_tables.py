#!/usr/bin/env python3
"""The export and import tables of pelcor.dll, read with the toolchain's
objdump: exactly the six exports by name at ordinals 100 to 105, Mirvex.dll
by ordinal 503 and 510 only, and every other import one that docs/windows.md
lists (with the first Windows version that has it), no more, no fewer.

  pe_tables.py --objdump OBJDUMP --dll pelcor.dll --docs docs/windows.md --arch i686|x86_64 [--print]
  pe_tables.py --objdump OBJDUMP --dll pelcor.exe --docs - --arch i686 --absent NAME...
"""
import argparse
import re
import subprocess
import sys

EXPORTS = {100: "IsOBDRDrivePresent", 101: "CreateIsoImage", 102: "UpdateIsoImage",
           103: "SetAutoUpdateIso", 104: "ChangeNtFlpyBootSector", 105: "GetZUZIVersion"}


def tables(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], check=True, stdout=subprocess.PIPE).stdout.decode()
    imports, dll_name = set(), None
    by_ordinal = set()
    base, names = None, {}
    section = None
    for line in text.splitlines():
        if line.startswith("The Import Tables"):
            section = "imports"
        elif line.startswith("The Export Tables"):
            section = "exports"
        elif section == "imports":
            m = re.match(r"\tDLL Name: (\S+)", line)
            if m:
                dll_name = m.group(1)
                continue
            m = re.match(r"\t([0-9a-f]+)\t +([0-9a-f]+)\s+(\S+)", line)
            if m and dll_name:
                # An import by ordinal: the thunk has its top bit set and the
                # ordinal in its low 16 bits.
                if m.group(3) == "<none>":
                    by_ordinal.add((dll_name, int(m.group(1), 16) & 0xFFFF))
                else:
                    imports.add((dll_name, m.group(3)))
        elif section == "exports":
            m = re.match(r"Export Address Table -- Ordinal Base (\d+)", line)
            if m:
                base = int(m.group(1))
            m = re.match(r"\t\[\s*(\d+)\] (\S+)$", line)
            if m and base is not None:
                names[base + int(m.group(1))] = m.group(2)
    return imports, by_ordinal, base, names, text


def documented(docs, arch):
    """The rows of the import table in the docs for one build:
    | DLL | `function` | first Windows | builds |."""
    listed = {}
    for line in open(docs, encoding="utf-8"):
        m = re.match(r"\|\s*(\w+\.dll)\s*\|\s*`(\w+)`\s*\|\s*([^|]+?)\s*\|\s*(\w+)\s*\|", line,
                     re.IGNORECASE)
        if m and m.group(4) in ("both", arch):
            listed[(m.group(1), m.group(2))] = m.group(3)
    return listed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--docs", required=True)
    parser.add_argument("--arch", choices=("i686", "x86_64"), required=True)
    parser.add_argument("--print", action="store_true", help="print the imports and stop")
    parser.add_argument("--absent", nargs="+", metavar="NAME",
                        help="for a program: fail when it imports any of these, and check nothing else")
    opts = parser.parse_args()
    imports, by_ordinal, base, names, text = tables(opts.objdump, opts.dll)
    if opts.print:
        for dll, name in sorted(imports):
            print(dll, name)
        return 0
    if opts.absent:
        found = sorted(f"{dll} {name}" for dll, name in imports if name in opts.absent)
        for line in found:
            print(f"{opts.dll} imports {line}")
        return 1 if found else 0
    faults = []
    if base != 100:
        faults.append(f"the ordinal base is {base}, not 100")
    if names != EXPORTS:
        faults.append(f"the exports are {names}, not {EXPORTS}")
    if "(no name)" in text or re.search(r"Export Address Table.*\n(?:.*\n)*?\t\[\s*6\]", text):
        faults.append("the export address table holds more than six functions")
    if by_ordinal != {("Mirvex.dll", 503), ("Mirvex.dll", 510)}:
        faults.append(f"the imports by ordinal are {sorted(by_ordinal)}, not Mirvex.dll 503 and 510")
    if any(dll.lower() == "mirvex.dll" for dll, _ in imports):
        faults.append("Mirvex.dll is imported by name")
    listed = documented(opts.docs, opts.arch)
    for missing in sorted(imports - set(listed)):
        faults.append(f"{missing[0]} {missing[1]} is imported but not in {opts.docs}")
    for extra in sorted(set(listed) - imports):
        faults.append(f"{extra[0]} {extra[1]} is in {opts.docs} but not imported")
    # The 32-bit build serves Windows NT 4.0; the 64-bit one the first 64-bit Windows.
    served = r"Windows NT (3\.1|3\.5|3\.51|4\.0)$" if opts.arch == "i686" else r"Windows (NT (3\.1|3\.5|3\.51|4\.0)|XP x64)$"
    for (dll, name), first in sorted(listed.items()):
        if not re.match(served, first):
            faults.append(f"{dll} {name}: first in {first}, which this build does not wait for")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
