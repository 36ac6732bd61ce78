"""The cache of what each object gave: a read through it gives exactly what a read without it
gives, after an edit that moves the code of the objects that did not change too."""

import os
import shutil
import subprocess
import tempfile
import unittest

from memory import program
from memory.read import dwarf

CLANG = "clang++-19"
# The report build's options for each of its objects (cmake/ProgramOptions.cmake).
OPTIONS = ["-std=c++20", "-g", "-O3", "-fno-inline", "-Xclang",
           "-fexperimental-assignment-tracking=disabled", "-fsave-optimization-record",
           "-Rpass-analysis=stack-frame-layout", "-fstack-protector-strong", "-fPIE", "-ffunction-sections"]
MAIN = """\
#include <memory>
#include <string>
struct Person { std::string name; int age; };
std::shared_ptr<Person> make(int age);
int main() {
  auto person = make(7);
  std::string copy = person->name;
  return static_cast<int>(copy.size()) + person->age;
}
"""
MAKER = """\
#include <memory>
#include <string>
struct Person { std::string name; int age; };
std::shared_ptr<Person> make(int age) {
  auto made = std::make_shared<Person>(Person{"a person of some age", age});
  return made;
}
"""
# The edit: more code before make(), which moves main's code, linked after it.
EDITED = MAKER.replace("std::shared_ptr<Person> make", """\
[[gnu::noinline]] int twice(int value) { return value * 2; }
std::shared_ptr<Person> make""").replace("age});", "twice(age)});")


class CachedReads(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dwarf_cache.")
        self.cache = os.path.join(self.folder, "cache")
        self.exe = os.path.join(self.folder, "program")
        self.objects = [self.compiled("maker", MAKER), self.compiled("main", MAIN)]
        self.link()

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def compiled(self, stem, text):
        source = os.path.join(self.folder, f"{stem}.cpp")
        with open(source, "w", encoding="utf-8") as out:
            out.write(text)
        obj = os.path.join(self.folder, f"{stem}.o")
        subprocess.run([CLANG, *OPTIONS, "-c", source, "-o", obj], check=True,
                       capture_output=True)
        return obj

    def link(self):
        subprocess.run([CLANG, *self.objects, "-o", self.exe], check=True)

    def reads(self, cache_dir):
        return (dwarf.read(self.exe, self.folder, ["."], self.objects, cache_dir),
                program.functions(self.exe, self.objects, [], self.folder, ["."],
                                  cache_dir=cache_dir))

    def entries(self):
        return {path: os.stat(path).st_mtime_ns for path in (
            os.path.join(top, name) for top, _, names in os.walk(self.cache) for name in names)}

    def test_a_cached_read_is_the_read_without_the_cache(self):
        uncached = self.reads(None)
        self.assertEqual(self.reads(self.cache), uncached)  # the cache filled
        kept = self.entries()
        self.assertEqual(len(kept), 4)  # each object's debug information and record
        self.assertEqual(self.reads(self.cache), uncached)  # read from it
        self.assertEqual(self.entries(), kept)

        main_code = uncached[0]["main"]["low_pc"]
        self.objects[0] = self.compiled("maker", EDITED)
        self.link()
        uncached = self.reads(None)
        self.assertNotEqual(uncached[0]["main"]["low_pc"], main_code)
        self.assertIn("_Z5twicei", uncached[0])
        self.assertEqual(self.reads(self.cache), uncached)
        # Only the edited object's entries were made again.
        changed = [path for path, when in self.entries().items() if kept[path] != when]
        self.assertEqual(len(changed), 2)


if __name__ == "__main__":
    unittest.main()
