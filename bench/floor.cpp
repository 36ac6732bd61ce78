// The C++ floor: the program's line in one write from C++, built and linked as the program is,
// and nothing else. A write that fails is thrown and caught, as C++ reports a failure: a program
// that can throw carries libstdc++'s exception support, whose start-up runs before main (the
// emergency pool for exceptions, taken from the heap, and the relocation of its type tables and of
// the handler that names an uncaught exception's type). The program carries the same, so what it
// counts beyond this is its own work.
#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace {

constexpr std::string_view line = "方法接收者逃逸：{Name:Manager Person Age:40}\n";
static_assert(line.size() == 53, "the program's line is 53 bytes of UTF-8");

struct WriteFailed {};

void writeLine() {
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw WriteFailed{};
  }
}

}  // namespace

int main() {
  try {
    writeLine();
  } catch (const WriteFailed&) {
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
