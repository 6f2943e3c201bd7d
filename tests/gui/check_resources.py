#!/usr/bin/env python3
"""Checks the resources built into Zorvane.exe: the dialog template, the icon group, the manifest
and the version resource, read back from the executable itself.

Usage: check_resources.py ZORVANE_EXE WINDRES SYSTEM_PROCESSOR VERSION

WINDRES extracts the resources into a .res file, which is parsed here byte by byte. Prints one
PASS or FAIL line per check; exits 1 when any failed.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 14, 16, 24
LANG_EN_US = 0x0409

BUTTON, STATIC, COMBOBOX = ("ord", 0x80), ("ord", 0x82), ("ord", 0x85)

# The main dialog, as the program's users and tests rely on it.
DIALOG = {
    "style": 0x90CA00C8,
    "exstyle": 0x00040000,
    "rect": (0, 0, 149, 74),
    "caption": "Zorvane",
    "font": (8, 0, 0, 1, "MS Shell Dlg"),
    "controls": [
        (1000, BUTTON, "Select File", (11, 29, 50, 14), 0x50010000),
        (1001, BUTTON, "Write", (86, 29, 50, 14), 0x50010000),
        (1002, STATIC, "Select a file to load", (1, 55, 146, 8), 0x50020001),
        (1006, COMBOBOX, "", (42, 6, 66, 30), 0x50210002),
    ],
}

failures = 0


def check(name, actual, expected):
    global failures
    if actual == expected:
        print(f"PASS {name}")
    else:
        print(f"FAIL {name}: got {actual!r}, expected {expected!r}")
        failures += 1


def read_res(path):
    """{(type, name): data} of a .res file; names and types as ints or strings."""
    data = open(path, "rb").read()
    resources = {}
    offset = 0
    while offset + 8 <= len(data):
        size, header_size = struct.unpack_from("<II", data, offset)
        kind, p = sz_or_ord(data, offset + 8)
        name, _ = sz_or_ord(data, p)
        if size > 0:
            key = tuple(v[1] if isinstance(v, tuple) else v for v in (kind, name))
            resources[key] = data[offset + header_size:offset + header_size + size]
        offset = (offset + header_size + size + 3) & ~3
    return resources


def sz_or_ord(data, p):
    """A 0xFFFF-prefixed ordinal or a null-terminated UTF-16 string, and the offset after it."""
    if struct.unpack_from("<H", data, p)[0] == 0xFFFF:
        return ("ord", struct.unpack_from("<H", data, p + 2)[0]), p + 4
    end = p
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[p:end].decode("utf-16-le"), end + 2


def check_dialog(body):
    ver, sig, help_id, exstyle, style, count, x, y, cx, cy = struct.unpack_from(
        "<HHIIIHhhhh", body, 0)
    check("dialog: extended template", (ver, sig, help_id), (1, 0xFFFF, 0))
    check("dialog: style", hex(style), hex(DIALOG["style"]))
    check("dialog: extended style", hex(exstyle), hex(DIALOG["exstyle"]))
    check("dialog: place and size", (x, y, cx, cy), DIALOG["rect"])
    p = 26
    menu, p = sz_or_ord(body, p)
    window_class, p = sz_or_ord(body, p)
    caption, p = sz_or_ord(body, p)
    check("dialog: no menu, standard class", (menu, window_class), ("", ""))
    check("dialog: caption", caption, DIALOG["caption"])
    point, weight, italic, charset = struct.unpack_from("<HHBB", body, p)
    face, p = sz_or_ord(body, p + 6)
    check("dialog: font", (point, weight, italic, charset, face), DIALOG["font"])
    controls = []
    for _ in range(count):
        p = (p + 3) & ~3
        help_id, exstyle, style, x, y, cx, cy, control_id = struct.unpack_from(
            "<IIIhhhhI", body, p)
        control_class, p = sz_or_ord(body, p + 24)
        title, p = sz_or_ord(body, p)
        extra = struct.unpack_from("<H", body, p)[0]
        p += 2 + extra
        controls.append((control_id, control_class, title, (x, y, cx, cy), style))
        check(f"control {control_id}: no extended style, help id or creation data",
              (exstyle, help_id, extra), (0, 0, 0))
    check("dialog: controls in order", len(controls), len(DIALOG["controls"]))
    for actual, expected in zip(controls, DIALOG["controls"]):
        check(f"control {expected[0]}: id, class, text, place, style",
              (actual[0], actual[1], actual[2], actual[3], hex(actual[4])),
              (expected[0], expected[1], expected[2], expected[3], hex(expected[4])))


def check_icons(resources):
    group = resources[(RT_GROUP_ICON, 128)]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check("icon group 128: an icon group of nine images", (reserved, kind, count), (0, 1, 9))
    sizes = set()
    for i in range(count):
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        image = resources.get((RT_ICON, icon_id), b"")
        header_size, dib_width, dib_height, _, dib_bits = struct.unpack_from(
            "<IiiHH", image, 0) if len(image) >= 16 else (0, 0, 0, 0, 0)
        check(f"icon {icon_id}: the image matches its group entry",
              (len(image), header_size, dib_width, dib_height, dib_bits),
              (size, 40, width, 2 * height, bits))
        sizes.add((width, bits))
    check("icon group 128: 48, 32 and 16 pixels at 4, 8 and 24 bits",
          sorted(sizes), sorted((s, b) for s in (48, 32, 16) for b in (4, 8, 24)))


def check_manifest(body, processor):
    root = ET.fromstring(body.decode("utf-8"))
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
    identity = root.find("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
    arch = "amd64" if processor in ("x86_64", "AMD64", "amd64") else "x86"
    check("manifest: common controls 6",
          {k: identity.get(k) for k in ("type", "name", "version", "processorArchitecture",
                                        "publicKeyToken", "language")},
          {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
           "processorArchitecture": arch, "publicKeyToken": "6595b64144ccf1df", "language": "*"})
    level = root.find(
        "v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    check("manifest: execution level", (level.get("level"), level.get("uiAccess")),
          ("asInvoker", "false"))
    dpi = root.find("v3:application/v3:windowsSettings/ws:dpiAware", ns)
    check("manifest: dpiAware", dpi.text.strip() if dpi is not None else None, "true")


def version_children(body, p, end):
    """The (key, value bytes, value type, children offset range) of each block in [p, end)."""
    blocks = []
    while p < end:
        length, value_length, value_type = struct.unpack_from("<HHH", body, p)
        key, q = sz_or_ord(body, p + 6)
        q = (q + 3) & ~3
        value_size = value_length * 2 if value_type == 1 else value_length
        value = body[q:q + value_size]
        children = ((q + value_size + 3) & ~3, p + length)
        blocks.append((key, value, value_type, children))
        p = (p + length + 3) & ~3
    return blocks


def check_version(body, version):
    (root_key, fixed, _, (start, end)), = version_children(body, 0, len(body))
    check("version: VS_VERSION_INFO", root_key, "VS_VERSION_INFO")
    (signature, _, file_ms, file_ls, product_ms, product_ls, mask, flags, os_, kind,
     subtype) = struct.unpack_from("<IIIIIIIIIII", fixed, 0)
    parts = [int(n) for n in version.split(".")]
    packed = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
    check("version: fixed part", (hex(signature), (file_ms, file_ls), (product_ms, product_ls)),
          (hex(0xFEEF04BD), packed, packed))
    check("version: mask, flags, VOS__WINDOWS32, VFT_APP, subtype",
          (hex(mask), flags, os_, kind, subtype), (hex(0x3F), 0, 0x4, 0x1, 0))
    blocks = {key: (value, children) for key, value, _, children in
              version_children(body, start, end)}
    tables = version_children(body, *blocks["StringFileInfo"][1])
    check("version: one string table, 040904E4", [t[0] for t in tables], ["040904E4"])
    strings = {key: value.decode("utf-16-le").rstrip("\0")
               for key, value, _, _ in version_children(body, *tables[0][3])}
    check("version: string keys", sorted(strings),
          sorted(["CompanyName", "FileDescription", "FileVersion", "InternalName",
                  "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"]))
    check("version: version and file name strings",
          [strings.get(k) for k in ("FileVersion", "ProductVersion", "InternalName",
                                    "OriginalFilename")],
          [version, version, "Zorvane.exe", "Zorvane.exe"])
    check("version: maker and product strings are filled",
          all(strings.get(k) for k in ("CompanyName", "FileDescription", "LegalCopyright",
                                       "ProductName")), True)
    (var_key, translation, _, _), = version_children(body, *blocks["VarFileInfo"][1])
    check("version: translation", (var_key, struct.unpack("<HH", translation)),
          ("Translation", (0x0409, 0x04E4)))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    exe, windres, processor, version = sys.argv[1:]
    with tempfile.TemporaryDirectory() as temp:
        res = os.path.join(temp, "Zorvane.res")
        subprocess.run([windres, "-i", exe, "-O", "res", "-o", res], check=True)
        resources = read_res(res)
        # The .res that windres writes from an executable drops the languages; its script keeps them.
        script = subprocess.run([windres, "-i", exe, "-O", "rc"], check=True,
                                capture_output=True, text=True).stdout
    languages = sorted({(int(primary) | int(sub) << 10) for primary, sub in
                        re.findall(r"^LANGUAGE (\d+), (\d+)", script, re.MULTILINE)})

    check("resources: exactly the dialog, icons, manifest and version",
          sorted(resources), sorted([(RT_ICON, n) for n in range(1, 10)] +
                                    [(RT_DIALOG, 102), (RT_GROUP_ICON, 128), (RT_VERSION, 1),
                                     (RT_MANIFEST, 1)]))
    check("resources: English (United States)", languages, [LANG_EN_US])
    check_dialog(resources[(RT_DIALOG, 102)])
    check_icons(resources)
    check_manifest(resources[(RT_MANIFEST, 1)], processor)
    check_version(resources[(RT_VERSION, 1)], version)
    print(f"{failures} check(s) failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
