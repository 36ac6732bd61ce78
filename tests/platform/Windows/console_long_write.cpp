// Hands the standard-output writer, in one call, lines far longer than the pieces it gives the
// console, with three-byte characters across every piece's edge. The console test compares what
// the terminal shows with these lines: a character decoded in two halves would show as U+FFFD.
#include <string>

#include "platform/stdout.h"

int main() {
  std::string text;
  for (int line = 0; line < 12; ++line) {
    text += std::to_string(line);
    // 14 ideographs of three bytes each: 43 bytes a line, so the pieces' edges fall inside them.
    for (int i = 0; i < 2; ++i) text += "方法接收者逃逸";
    text += "\n";
  }
  return platform::writeToStdout(text).ok() ? 0 : 1;
}
