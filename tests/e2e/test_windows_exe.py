"""spokewire.exe as Windows reads it before it runs a line of it: the DLLs it
imports (only those a stock Windows 10 has), and its resources: the icon
Explorer shows, the version resource of Properties → Details and the manifest
(Windows 10 and 11, UTF-8 code page). Read from the PE file itself."""

import os
import re
import struct
import unittest

from bridge import BIN, WINE

HERE = os.path.dirname(os.path.abspath(__file__))

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
STOCK_WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll",
                      "api-ms-win-core-winrt-l1-1-0.dll", "api-ms-win-core-winrt-string-l1-1-0.dll"}
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class PeFile:
    """The parts of a 64-bit PE file read here: data directories mapped through the section table."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        assert self.data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        sections, optional_size = struct.unpack_from("<H14xH", self.data, pe + 4)
        optional = pe + 24
        assert struct.unpack_from("<H", self.data, optional)[0] == 0x20B, "not a 64-bit PE file"
        self.directories = [struct.unpack_from("<II", self.data, optional + 112 + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<8xIIII", self.data, table + 40 * i) for i in range(sections)]

    def at(self, rva):
        """The file offset of a relative virtual address."""
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise AssertionError(f"address {rva:#x} in no section")

    def text(self, rva):
        start = self.at(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        rva, _ = self.directories[1]
        dlls, entry = [], self.at(rva)
        while True:
            name = struct.unpack_from("<12xI", self.data, entry)[0]
            if name == 0:
                return dlls
            dlls.append(self.text(name))
            entry += 20

    def resources(self):
        """{type: [data of each resource of that type]} from the resource tree (type, name, language)."""
        rva, _ = self.directories[2]
        root = self.at(rva)

        def entries(directory):
            named, ids = struct.unpack_from("<12xHH", self.data, root + directory)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, root + directory + 16 + 8 * i)

        def leaves(offset):
            if offset & 0x80000000:
                for _, child in entries(offset & 0x7FFFFFFF):
                    yield from leaves(child)
            else:
                data, size = struct.unpack_from("<II", self.data, root + offset)
                yield self.data[self.at(data):self.at(data) + size]

        return {kind: list(leaves(offset)) for kind, offset in entries(0)}


def project_version():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(spokewire VERSION (\d+\.\d+\.\d+)", f.read()).group(1)


@unittest.skipUnless(WINE, "needs the Windows build")
class WindowsExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exe = PeFile(BIN)
        cls.resources = cls.exe.resources()

    def test_it_imports_only_dlls_every_windows_10_has(self):
        self.assertEqual({dll.lower() for dll in self.exe.imported_dlls()}, STOCK_WINDOWS_DLLS)

    def test_its_icon_has_a_small_and_a_large_image(self):
        self.assertIn(RT_GROUP_ICON, self.resources, "no icon")
        group = self.resources[RT_GROUP_ICON][0]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind), (0, 1))
        sizes = sorted(struct.unpack_from("<B", group, 6 + 14 * i)[0] for i in range(count))
        self.assertEqual(sizes, [16, 32])
        self.assertEqual(len(self.resources[RT_ICON]), count)

    def test_its_version_resource_names_the_product_and_the_projects_version(self):
        version = self.resources[RT_VERSION][0].decode("utf-16-le", errors="replace")
        for key, value in (("ProductName", "spokewire"), ("FileVersion", project_version()),
                           ("OriginalFilename", "spokewire.exe")):
            self.assertRegex(version, key + r"\0+" + re.escape(value) + r"\0")

    def test_its_manifest_declares_windows_10_and_11_and_a_utf8_code_page(self):
        manifest = self.resources[RT_MANIFEST][0].decode("utf-8")
        self.assertIn(f'<supportedOS Id="{WINDOWS_10_AND_11}"/>', manifest)
        self.assertRegex(manifest, r"<activeCodePage[^>]*>UTF-8</activeCodePage>")
        self.assertIn('level="asInvoker"', manifest)


if __name__ == "__main__":
    unittest.main()
