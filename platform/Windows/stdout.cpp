// Standard output on Windows. A file, pipe or NUL gets the bytes as they are, through WriteFile,
// so no C runtime text mode can add a carriage return. An interactive console gets characters:
// the UTF-8 is decoded and written as UTF-16 with WriteConsoleW, so what shows does not depend on
// the console's narrow code page.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/stdout.h"

namespace platform {

namespace {

// The system's reason for the last failure; a failure it gives no reason for is still one.
int lastError() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_WRITE_FAULT;
}

WriteResult writeBytes(HANDLE out, std::string_view bytes) {
  WriteResult result;
  while (result.written < bytes.size()) {
    const auto chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - result.written, MAXDWORD));
    DWORD count = 0;
    if (!WriteFile(out, bytes.data() + result.written, chunk, &count, nullptr) || count == 0) {
      result.error = lastError();
      break;
    }
    result.written += count;
  }
  return result;
}

// True for a byte that continues a UTF-8 sequence rather than starting one.
bool continuesASequence(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

WriteResult writeToConsole(HANDLE console, std::string_view bytes) {
  // Each UTF-8 byte becomes at most one UTF-16 unit, so a piece of this many bytes always fits.
  std::array<wchar_t, 256> characters{};
  WriteResult result;
  while (result.written < bytes.size()) {
    std::string_view piece = bytes.substr(result.written, characters.size());
    // Cut only between characters, so that no character is split across two pieces.
    if (piece.size() < bytes.size() - result.written) {
      std::size_t end = piece.size();
      while (end > 1 && continuesASequence(bytes[result.written + end])) --end;
      piece = piece.substr(0, end);
    }
    const int units = MultiByteToWideChar(CP_UTF8, 0, piece.data(), static_cast<int>(piece.size()),
                                          characters.data(), static_cast<int>(characters.size()));
    DWORD shown = 0;
    if (units <= 0 ||
        !WriteConsoleW(console, characters.data(), static_cast<DWORD>(units), &shown, nullptr) ||
        shown != static_cast<DWORD>(units)) {
      result.error = lastError();
      break;
    }
    result.written += piece.size();
  }
  return result;
}

}  // namespace

WriteResult writeToStdout(std::string_view bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return {0, ERROR_INVALID_HANDLE};
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) return writeToConsole(out, bytes);
  return writeBytes(out, bytes);
}

}  // namespace platform
