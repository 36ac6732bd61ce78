// print: format a line and hand it to standard output in one write.
//
// Synopsis
//
//   namespace platform {
//     class OutputBuffer;    // bytes collected in the caller's storage, handed on to a writer
//     void formatTo(OutputBuffer& out, FormatText<Args...> text, const Args&... args);
//     WriteResult print(FormatText<Args...> text, const Args&... args);
//
//     void vformatTo(OutputBuffer& out, std::u8string_view text, std::span<const RecordValue>);
//     WriteResult vprint(std::u8string_view text, std::span<const RecordValue> records);
//   }
//
// The templates only read the arguments' fields (format.h); the bytes are made by the compiled
// vformatTo and vprint. print assembles the line in a buffer on its stack, so printing takes
// nothing from the heap. A line longer than the buffer goes out in as many writes as it needs,
// in order, each ending between two characters; after a failed write nothing more is written.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/format.h"
#include "platform/stdout.h"

namespace platform {

// Collects bytes in storage that the caller owns and hands them on to a writer when the storage
// is full and when flushed. A hand-over that is not the last ends between two UTF-8 characters:
// the start of a character cut short waits for the next one. The writer is never handed an empty
// piece, and once it has reported a failure it is handed nothing more.
class OutputBuffer {
 public:
  using Writer = WriteResult (*)(void* context, std::string_view bytes);

  // Storage of 4 bytes or more holds any character whole. With less, a character may be cut;
  // with none, every append is a write of its own.
  OutputBuffer(std::span<char> storage, Writer writer, void* context = nullptr);

  void append(std::string_view bytes);
  void append(char byte);

  // Hands over whatever is held; returns what every write so far reported together.
  WriteResult flush();

 private:
  void appendInPieces(std::string_view bytes);
  void handOverWholeCharacters();
  void handOver(std::size_t count);
  void record(WriteResult last);

  std::span<char> storage_;
  Writer writer_;
  void* context_;
  std::size_t size_ = 0;
  WriteResult result_;
};

// Appends the text to `out`, with each "%+v" replaced by the next record and each "%%" by "%".
// The text is not checked here (FormatText does that): a verb with no record left, or any other
// "%", is written as it stands.
void vformatTo(OutputBuffer& out, std::u8string_view text, std::span<const RecordValue> records);

// Formats into a buffer on its own stack and writes the result to standard output.
WriteResult vprint(std::u8string_view text, std::span<const RecordValue> records);

namespace detail {

// The records' views, each over its fields; all of them refer to temporaries of the caller's
// full expression, so they live exactly as long as the call that takes them.
template <std::size_t... Counts>
std::array<RecordValue, sizeof...(Counts)> asRecords(
    const std::array<FieldValue, Counts>&... fields) {
  return {RecordValue(fields)...};
}

}  // namespace detail

template <Record... Args>
void formatTo(OutputBuffer& out, std::type_identity_t<FormatText<Args...>> format,
              const Args&... args) {
  vformatTo(out, format.text(), detail::asRecords(fieldValues(args)...));
}

template <Record... Args>
WriteResult print(std::type_identity_t<FormatText<Args...>> format, const Args&... args) {
  return vprint(format.text(), detail::asRecords(fieldValues(args)...));
}

}  // namespace platform
