"""Forms of Clang 19's DWARF 5 that Debian's pyelftools cannot read by itself: the debug
information reader reads them (the line table's MD5 of each file is DW_FORM_data16)."""

import os
import subprocess
import tempfile
import unittest

from elftools.elf.elffile import ELFFile

from memory.read import dwarf

CLANG = "clang++-19"
# A long double and a 128-bit integer kept as constants besides the line table's checksums.
SOURCE = """\
int main() {
  constexpr long double ratio = 1.5L;
  const unsigned __int128 wide = 3;
  volatile long double kept = ratio;
  return static_cast<int>(kept) + static_cast<int>(wide);
}
"""


class SixteenByteData(unittest.TestCase):
    def test_a_line_table_with_md5_checksums_reads(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "checksums.cpp")
            with open(path, "w", encoding="utf-8") as out:
                out.write(SOURCE)
            exe = os.path.join(folder, "checksums")
            subprocess.run([CLANG, "-std=c++20", "-g", "-O1", path, "-o", exe], check=True)
            with open(exe, "rb") as stream:
                debug = ELFFile(stream).get_dwarf_info()
                unit = next(debug.iter_CUs())
                header = debug.line_program_for_CU(unit).header
                forms = [entry.form for entry in header["file_name_entry_format"]]
            self.assertIn("DW_FORM_data16", forms)  # else this test shows nothing

            functions = dwarf.read(exe, folder, ["."])
            self.assertEqual((functions["main"]["file"], functions["main"]["line"]),
                             ("checksums.cpp", 1))
            kept = {v["name"]: v["location"] for v in functions["main"]["variables"]}
            self.assertEqual(kept["kept"], "frame")


if __name__ == "__main__":
    unittest.main()
