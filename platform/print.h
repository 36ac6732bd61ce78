// print: format a line and hand it to standard output in one write.
//
// Synopsis
//
//   namespace platform {
//     template <std::size_t Capacity, class Write> class LineBuffer;  // Sink; write(string_view)
//     WriteResult print(FormatText<Args...> text, const Args&... args);
//   }
//
// The line is assembled in a buffer on the stack, so printing takes nothing from the heap. A line
// longer than the buffer goes out in as many writes as it needs, in order; after a failed write
// nothing more is written.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "platform/format.h"
#include "platform/stdout.h"

namespace platform {

// A sink that collects bytes and passes them on to `write` when it is full or flushed.
template <std::size_t Capacity, class Write>
class LineBuffer {
 public:
  explicit LineBuffer(Write write) : write_(write) {}

  void append(std::string_view bytes) {
    while (bytes.size() > Capacity - size_) {
      const std::size_t fits = Capacity - size_;
      bytes.copy(bytes_.data() + size_, fits);
      size_ = Capacity;
      bytes.remove_prefix(fits);
      flush();
    }
    bytes.copy(bytes_.data() + size_, bytes.size());
    size_ += bytes.size();
  }

  // Writes what is held; returns what every write so far reported together.
  WriteResult flush() {
    if (size_ > 0 && result_.ok()) {
      const WriteResult last = write_(std::string_view(bytes_.data(), size_));
      result_.written += last.written;
      result_.error = last.error;
    }
    size_ = 0;
    return result_;
  }

 private:
  Write write_;
  WriteResult result_;
  std::size_t size_ = 0;
  std::array<char, Capacity> bytes_{};
};

// Room for any line this program prints, with plenty to spare.
inline constexpr std::size_t lineCapacity = 256;

template <Record... Args>
WriteResult print(std::type_identity_t<FormatText<Args...>> format, const Args&... args) {
  LineBuffer<lineCapacity, decltype(&writeToStdout)> line(&writeToStdout);
  formatTo(line, format, args...);
  return line.flush();
}

}  // namespace platform
