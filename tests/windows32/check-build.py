#!/usr/bin/env python3
"""Checks the 32-bit Windows build without running it (this machine's kernel runs no
32-bit program):
- it builds: every program and test compiles and links for 32-bit with warnings as errors
  (after make windows, which built it, there is nothing left to do);
- it holds every program and library the 64-bit build holds, each a PE for i386 that
  needs only the system's libraries (the compiler's runtime linked in); among them the
  deliverables: the control's library, the command-line tool, and Showbench as a program
  of the windows subsystem (no console of its own);
- Vistafold.dll exports exactly the four names a COM host looks up, undecorated, and
  carries a type library compiled for win32.

Usage: check-build.py WINDOWS32_BUILD WINDOWS64_BUILD"""
import os
import re
import struct
import subprocess
import sys

OBJDUMP = "i686-w64-mingw32-objdump"
EXPORTS = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}
# What every Windows installation has; nothing of the compiler (libstdc++, libgcc,
# libwinpthread) may be among what a program needs.
SYSTEM_LIBRARIES = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "winmm.dll",
    "ws2_32.dll", "msvcrt.dll", "shell32.dll", "windowscodecs.dll", "msimg32.dll", "comctl32.dll", "comdlg32.dll",
}
SYS_WIN32, SYS_WIN64 = 1, 3
DELIVERABLES = ["automation/Vistafold.dll", "tools/cli/vistafold.exe", "demo/Showbench.exe"]
WINDOWS_PROGRAMS = ["demo/Showbench.exe"]


def binaries(tree):
    """The programs and libraries of a build, by path inside it."""
    found = set()
    for folder, subfolders, files in os.walk(tree):
        subfolders[:] = [s for s in subfolders if s != "CMakeFiles"]
        for name in files:
            if name.lower().endswith((".exe", ".dll")):
                found.add(os.path.relpath(os.path.join(folder, name), tree))
    return found


def objdump(*arguments):
    """What the 32-bit objdump says of a file; nothing of a file it cannot read."""
    return subprocess.run([OBJDUMP, *arguments], capture_output=True, text=True).stdout


def exported_names(library):
    names, in_table = set(), False
    for line in objdump("-p", library).splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
        elif in_table:
            match = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if not match:
                break
            names.add(match.group(1))
    return names


def imported_libraries(binary):
    return {m.group(1) for m in re.finditer(r"DLL Name: (\S+)", objdump("-p", binary))}


def system_kind(type_library):
    """The system kind in a compiled type library's header (the low nibble of its flags)."""
    with open(type_library, "rb") as data:
        header = data.read(24)
    magic, _, _, _, _, flags = struct.unpack("<4sIiIII", header)
    if magic != b"MSFT":
        raise ValueError(f"{type_library} is not a compiled type library")
    return flags & 0xF


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tree32, tree64 = sys.argv[1], sys.argv[2]
    failures = []
    if not os.path.isfile(os.path.join(tree32, "CMakeCache.txt")):
        sys.exit(f"no 32-bit build in {tree32}: make windows builds it")

    build = subprocess.run(["cmake", "--build", tree32], capture_output=True, text=True)
    if build.returncode != 0:
        sys.exit(f"the 32-bit build fails:\n{build.stdout[-6000:]}{build.stderr[-2000:]}")

    built32, built64 = binaries(tree32), binaries(tree64)
    for deliverable in DELIVERABLES:
        for tree, built in ((tree32, built32), (tree64, built64)):
            if os.path.normpath(deliverable) not in built:
                failures.append(f"{tree} does not hold {deliverable}")
    for program in WINDOWS_PROGRAMS:
        path = os.path.join(tree32, program)
        if os.path.isfile(path) and "(Windows GUI)" not in objdump("-p", path):
            failures.append(f"{program} is not a program of the windows subsystem")
    for missing in sorted(built64 - built32):
        failures.append(f"built for 64-bit only: {missing}")
    for binary in sorted(built32):
        path = os.path.join(tree32, binary)
        if "file format pei-i386" not in objdump("-f", path):
            failures.append(f"not a PE for i386: {binary}")
        foreign = {name for name in imported_libraries(path) if name.lower() not in SYSTEM_LIBRARIES}
        if foreign:
            failures.append(f"{binary} needs libraries the system does not have: {sorted(foreign)}")

    library = os.path.join(tree32, "automation", "Vistafold.dll")
    exports = exported_names(library)
    if exports != EXPORTS:
        failures.append(f"Vistafold.dll exports {sorted(exports)}, not {sorted(EXPORTS)}")
    type_library = os.path.join(tree32, "automation", "Tessel.tlb")
    if system_kind(type_library) != SYS_WIN32:
        failures.append(f"the 32-bit type library is for system kind {system_kind(type_library)}, not win32")
    if system_kind(os.path.join(tree64, "automation", "Tessel.tlb")) != SYS_WIN64:
        failures.append("the 64-bit type library is not for win64")
    with open(library, "rb") as dll, open(type_library, "rb") as tlb:
        if tlb.read() not in dll.read():
            failures.append("Vistafold.dll does not carry the 32-bit type library")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"{len(built32)} programs and libraries of the 32-bit build checked")


if __name__ == "__main__":
    main()
