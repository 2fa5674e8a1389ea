#!/usr/bin/python3
"""Checks that every project include points down the layers.

Usage: check_layers.py <source root>
Prints each include that breaks the rule and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Folder -> the top folders its code may include. The longest matching
# folder decides; a folder always may include itself.
BASE = ["platform"]
LOWER = BASE + ["shared", "codec", "capture"]
RECORDER_CORE = LOWER + ["recorder/core"]
RULES = {
    "platform": BASE,
    "shared": BASE + ["shared"],
    # The playback code shared by the viewer and the remote client decodes
    # through the codec library.
    "shared/playback": BASE + ["shared", "codec"],
    "codec": BASE + ["codec"],
    # The capture library reaches each device's switch filter through the
    # filter's published control interface, and sends the register command
    # whose fields the filter's table header names.
    "capture": BASE + ["capture", "filter/switch_port_control.h", "filter/switch_table.h"],
    # Its tests run it on the simulated card under the driver (its test rig).
    "capture/tests": BASE + ["capture", "filter", "driver", "sim"],
    "sim": BASE + ["sim"],
    "driver": BASE + ["driver", "sim"],
    "filter": LOWER + ["filter"],
    # The capture graph's and the filter's tests run them on the simulated
    # card under the driver (its test rig).
    "platform/dshow/tests": BASE + ["driver", "sim"],
    "filter/tests": LOWER + ["filter", "driver", "sim"],
    "recorder/core": RECORDER_CORE,
    "recorder/restart": BASE,
    "recorder/devices": RECORDER_CORE + ["recorder/devices"],
    "recorder/net": RECORDER_CORE + ["recorder/devices", "recorder/net"],
    "recorder/alarms": RECORDER_CORE + ["recorder/devices", "recorder/net", "recorder/ui", "recorder/alarms"],
    "recorder/ui": RECORDER_CORE + ["recorder/devices", "recorder/net", "recorder/ui"],
    "recorder/views": RECORDER_CORE + ["recorder/net", "recorder/ui", "recorder/views"],
    "recorder/setup": RECORDER_CORE + ["recorder/devices", "recorder/net", "recorder/alarms", "recorder/ui",
                                       "recorder/views", "recorder/setup"],
    "recorder/restart": BASE + ["recorder/restart"],
    "recorder/warden": RECORDER_CORE + ["recorder/restart", "recorder/warden"],
    # The program brings up the machine of the simulated cards.
    "recorder/app": ["recorder", "shared", "codec", "capture", "platform", "sim"],
    # The card device's tests run it on the simulated cards.
    "recorder/core/tests": RECORDER_CORE + ["sim"],
    # ---- Farlook, the remote client ----
    "client/core": LOWER + ["client/core"],
    "client/ui": LOWER + ["client/core", "client/ui"],
    "client/app": ["client", "shared", "codec", "platform"],
    "client/warden": LOWER + ["client/core", "client/warden"],
    "client/ui": LOWER + ["client/core", "client/ui"],
    # ---- end of Farlook ----
}
# Folders without a rule (tools, bench, the other programs) sit above every
# library and may use any of them, but never a program itself.
# Tests may also read the build-time generators' tables.
TEST_EXTRA = ["tools"]
NEVER = ["recorder/app", "client/app"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}


def rule_for(rel):
    best = None
    for folder in RULES:
        if rel == folder or rel.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def within(path, folders):
    return any(path == f or path.startswith(f + "/") for f in folders)


def check(root):
    faults = []
    for file in sorted(root.rglob("*")):
        if file.suffix not in SOURCES or not file.is_file():
            continue
        rel = file.relative_to(root).as_posix()
        if rel.startswith("build/") or "/build/" in rel or rel.startswith("."):
            continue
        folder = rule_for(rel)
        is_test = "/tests/" in rel
        text = file.read_text(errors="replace")
        for inc in INCLUDE.findall(text):
            if "/" not in inc:
                continue  # beside the file
            inc_top = inc.split("/")[0]
            if not (root / inc_top).is_dir():
                continue  # a system or generated header
            program = next((p for p in NEVER if within(inc, [p])), None)
            if program and not within(rel, [program]):
                faults.append(f"{rel}: includes {inc} (nothing includes the program)")
                continue
            if folder is None:
                continue  # top-level programs and generators
            allowed = RULES[folder] + [folder] + (TEST_EXTRA if is_test else [])
            if not within(inc, allowed):
                faults.append(f"{rel}: includes {inc} (not below {folder})")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = check(root)
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) point up the layers; see docs/architecture.md")
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
