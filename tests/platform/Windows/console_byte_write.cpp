// The control for the console test: the report line written to standard output as plain bytes,
// the way a file gets it. On a console whose code page is not UTF-8 this must not show the
// line's characters; if it did, the console test could not tell a right writer from a wrong one.
#include <windows.h>

#include <string_view>

int main() {
  constexpr std::u8string_view line = u8"方法接收者逃逸：{Name:Manager Person Age:40}\n";
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                   &written, nullptr)
             ? 0
             : 1;
}
