// The formatter's byte-level work, compiled once with the platform: the scan of the format
// text, records field by field, integers in decimal, and the buffer that hands the bytes on.
#include "platform/print.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/utf8.h"

namespace platform {

OutputBuffer::OutputBuffer(std::span<char> storage, Writer writer, void* context)
    : storage_(storage), writer_(writer), context_(context) {}

void OutputBuffer::append(std::string_view bytes) {
  // An empty text may have no bytes at all to point to (a null data()), and gives the writer
  // nothing to do.
  if (bytes.empty()) return;
  // Nearly always: the bytes fit, and leave room, as the storage is never left full.
  if (bytes.size() < storage_.size() - size_) {
    std::memcpy(storage_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return;
  }
  appendInPieces(bytes);
}

void OutputBuffer::append(char byte) {
  if (storage_.empty()) {
    appendInPieces({&byte, 1});
    return;
  }
  storage_[size_++] = byte;
  if (size_ == storage_.size()) handOverWholeCharacters();
}

void OutputBuffer::appendInPieces(std::string_view bytes) {
  if (storage_.empty()) {  // nowhere to collect: every append is a write of its own
    if (result_.ok()) record(writer_(context_, bytes));
    return;
  }
  while (!bytes.empty()) {
    const std::size_t count = std::min(storage_.size() - size_, bytes.size());
    std::memcpy(storage_.data() + size_, bytes.data(), count);
    size_ += count;
    bytes.remove_prefix(count);
    if (size_ == storage_.size()) handOverWholeCharacters();
  }
}

void OutputBuffer::handOverWholeCharacters() {
  handOver(wholeCharactersPrefix({storage_.data(), size_}));
}

WriteResult OutputBuffer::flush() {
  if (size_ > 0) handOver(size_);
  return result_;
}

void OutputBuffer::record(WriteResult last) {
  result_.written += last.written;
  result_.error = last.error;
}

void OutputBuffer::handOver(std::size_t count) {
  if (result_.ok()) record(writer_(context_, {storage_.data(), count}));
  // What was held back, the start of a character cut short, begins the next hand-over.
  std::memmove(storage_.data(), storage_.data() + count, size_ - count);
  size_ -= count;
}

namespace {

// u8 literals are char8_t; the bytes the buffer takes are char. The two may alias.
std::string_view asBytes(std::u8string_view text) {
  return {reinterpret_cast<const char*>(text.data()),  // NOLINT(*-reinterpret-cast): char aliases
          text.size()};
}

void appendInteger(OutputBuffer& out, std::int64_t number) {
  // Room for every digit of the widest value and its sign.
  std::array<char, std::numeric_limits<std::int64_t>::digits10 + 2> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(std::string_view(digits.data(), end));
}

void appendRecord(OutputBuffer& out, RecordValue record) {
  out.append('{');
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i > 0) out.append(' ');
    out.append(record[i].name);
    out.append(':');
    if (record[i].isInteger) {
      appendInteger(out, record[i].integer);
    } else {
      out.append(record[i].text);
    }
  }
  out.append('}');
}

}  // namespace

void vformatTo(OutputBuffer& out, std::u8string_view text, std::span<const RecordValue> records) {
  constexpr std::u8string_view verb = u8"%+v";
  constexpr std::u8string_view percent = u8"%%";
  std::size_t next = 0;
  while (!text.empty()) {
    const std::size_t at = text.find(u8'%');
    out.append(asBytes(text.substr(0, at)));
    if (at == std::u8string_view::npos) return;
    text.remove_prefix(at);
    if (text.starts_with(verb) && next < records.size()) {
      appendRecord(out, records[next++]);
      text.remove_prefix(verb.size());
    } else if (text.starts_with(percent)) {
      out.append('%');
      text.remove_prefix(percent.size());
    } else {
      out.append('%');
      text.remove_prefix(1);
    }
  }
}

WriteResult vprint(std::u8string_view text, std::span<const RecordValue> records) {
  // Room for any line this program prints, with plenty to spare.
  std::array<char, 256> storage;  // NOLINT(*-member-init): written before it is read
  OutputBuffer out(storage,
                   [](void* /*context*/, std::string_view bytes) { return writeToStdout(bytes); });
  vformatTo(out, text, records);
  return out.flush();
}

}  // namespace platform
