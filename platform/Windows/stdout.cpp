// Standard output on Windows. A file, pipe or NUL gets the bytes as they are, through WriteFile,
// so no C runtime text mode can add a carriage return. An interactive console gets characters:
// the UTF-8 is decoded and written as UTF-16 with WriteConsoleW, so what shows does not depend on
// the console's narrow code page.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/stdout.h"
#include "platform/utf8.h"

namespace platform {

namespace {

// The reason for the failure that the call just made reported. Read nowhere else: after a call
// that succeeded, GetLastError still holds whatever an earlier call left there.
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
    if (!WriteFile(out, bytes.data() + result.written, chunk, &count, nullptr)) {
      result.error = lastError();
      break;
    }
    if (count == 0) {  // it succeeded and took nothing: a failure with no reason of its own
      result.error = ERROR_WRITE_FAULT;
      break;
    }
    result.written += count;
  }
  return result;
}

// Shows UTF-16 units on the console; a write that shows only some of them carries on with the
// rest. Returns 0, or the reason it could not.
int showOnConsole(HANDLE console, const wchar_t* units, DWORD count) {
  while (count > 0) {
    DWORD shown = 0;
    if (!WriteConsoleW(console, units, count, &shown, nullptr)) return lastError();
    if (shown == 0) return ERROR_WRITE_FAULT;
    units += shown;
    count -= shown;
  }
  return 0;
}

WriteResult writeToConsole(HANDLE console, std::string_view bytes) {
  // Each UTF-8 byte becomes at most one UTF-16 unit, so a piece of this many bytes always fits.
  std::array<wchar_t, 256> units{};
  WriteResult result;
  while (result.written < bytes.size()) {
    std::string_view piece = bytes.substr(result.written, units.size());
    // A piece that is not the last ends between characters, so none is decoded in two halves.
    if (piece.size() < bytes.size() - result.written) {
      piece = piece.substr(0, wholeCharactersPrefix(piece));
    }
    const int count = MultiByteToWideChar(CP_UTF8, 0, piece.data(), static_cast<int>(piece.size()),
                                          units.data(), static_cast<int>(units.size()));
    if (count <= 0) {
      result.error = lastError();
      break;
    }
    if (const int error = showOnConsole(console, units.data(), static_cast<DWORD>(count));
        error != 0) {
      result.error = error;
      break;
    }
    result.written += piece.size();
  }
  return result;
}

}  // namespace

WriteResult writeToStdout(std::string_view bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE) return {0, lastError()};
  if (out == nullptr) return {0, ERROR_INVALID_HANDLE};  // the process has no standard output
  DWORD mode = 0;
  // Failing, GetConsoleMode only says that this is no console; its reason is of no use.
  if (GetConsoleMode(out, &mode)) return writeToConsole(out, bytes);
  return writeBytes(out, bytes);
}

}  // namespace platform
