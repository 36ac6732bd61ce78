// The "%+v" formatter: writes records field by field, with each field's name, into any sink.
//
// Synopsis
//
//   namespace platform {
//     template <class Record, class Value> struct Field { std::string_view name; member; };
//     template <class Record> struct RecordFields;   // specialise: static constexpr tuple of Field
//     template <class T> concept Record;              // T has a RecordFields specialisation
//     template <class S> concept Sink;                // s.append(std::string_view)
//
//     template <Record... Args> class FormatText;     // a UTF-8 literal, checked when compiled
//     void formatTo(Sink auto& out, FormatText<Args...> text, const Args&... args);
//   }
//
// Verbs: "%+v" writes the next argument as {Name:value Name:value}: fields in declaration order,
// one space between them, text as its bytes, integers in decimal. "%%" writes one "%".
// Any other verb, or a count of verbs that differs from the count of arguments, fails to compile.
//
// The formatter knows nothing of files, handles or consoles: it only appends bytes to a sink.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>
#include <tuple>

namespace platform {

// One field of a record: the name the formatter prints and the member it reads.
template <class RecordType, class Value>
struct Field {
  std::string_view name;
  Value RecordType::*member;
};
// Spelled out for compilers that do not yet deduce an aggregate's arguments themselves.
template <class RecordType, class Value>
Field(std::string_view, Value RecordType::*) -> Field<RecordType, Value>;

// C++ cannot list a struct's members by itself, so each printable record describes its fields
// next to its declaration:
//   template <> struct platform::RecordFields<Point> {
//     static constexpr std::tuple fields{platform::Field{"X", &Point::X}, ...};
//   };
template <class RecordType>
struct RecordFields;

template <class T>
concept Record = requires {
  std::tuple_size<decltype(RecordFields<T>::fields)>::value;
};

template <class S>
concept Sink = requires(S& sink, std::string_view bytes) {
  sink.append(bytes);
};

// The field types the formatter can write.
template <class T>
concept TextValue = std::convertible_to<const T&, std::string_view>;
template <class T>
concept IntegerValue = std::signed_integral<T> && !std::same_as<T, bool>;

namespace detail {

// Called only from constant evaluation when a format text is wrong: being non-constexpr, the call
// stops the build, and the compiler's message names the function, which names the mistake.
void format_text_has_an_unknown_verb();
void format_text_has_more_verbs_than_arguments();
void format_text_has_fewer_verbs_than_arguments();

// u8 literals are char8_t; the bytes the sink takes are char. The two may alias.
inline std::string_view asBytes(std::u8string_view text) {
  return {reinterpret_cast<const char*>(text.data()),  // NOLINT(*-reinterpret-cast): char aliases
          text.size()};
}

template <Sink S, TextValue T>
void appendValue(S& out, const T& text) {
  out.append(std::string_view{text});
}

template <Sink S, IntegerValue T>
void appendValue(S& out, T number) {
  // Room for every digit of the widest value of T and its sign.
  std::array<char, std::numeric_limits<T>::digits10 + 2> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(std::string_view(digits.data(), end));
}

template <Sink S, Record R, class FieldType>
void appendField(S& out, const R& record, const FieldType& field) {
  out.append(field.name);
  out.append(":");
  appendValue(out, record.*field.member);
}

template <Sink S, Record R>
void appendRecord(S& out, const R& record) {
  constexpr std::size_t fieldCount = std::tuple_size_v<decltype(RecordFields<R>::fields)>;
  out.append("{");
  if constexpr (fieldCount > 0) {
    std::apply(
        [&](const auto& first, const auto&... rest) {
          appendField(out, record, first);
          ((out.append(" "), appendField(out, record, rest)), ...);
        },
        RecordFields<R>::fields);
  }
  out.append("}");
}

// Appends the literal text up to the next "%+v", with each "%%" as one "%", and returns what
// follows that verb. The verbs were checked when the program was built, so a "%" that does not
// begin "%+v" begins "%%".
template <Sink S>
std::u8string_view appendUntilVerb(S& out, std::u8string_view text) {
  while (!text.empty()) {
    const auto percent = text.find(u8'%');
    out.append(asBytes(text.substr(0, percent)));
    if (percent == std::u8string_view::npos) return {};
    if (text.substr(percent, 3) == u8"%+v") return text.substr(percent + 3);
    out.append("%");
    text.remove_prefix(percent + 2);
  }
  return text;
}

}  // namespace detail

// A format text whose verbs are checked against its arguments while the program compiles.
// It holds UTF-8 (a u8 literal), so its bytes never depend on the compiler's character set.
template <Record... Args>
class FormatText {
 public:
  // Implicit on purpose: callers pass the literal itself, as with printf.
  template <std::size_t Size>
  consteval FormatText(const char8_t (&literal)[Size])  // NOLINT(*-explicit-*, *-c-arrays)
      : FormatText(std::u8string_view(std::data(literal), Size - 1)) {}

  consteval FormatText(std::u8string_view text)  // NOLINT(*-explicit-*)
      : text_(text) {
    std::size_t verbs = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != u8'%') continue;
      if (text.substr(i, 2) == u8"%%") {
        i += 1;
      } else if (text.substr(i, 3) == u8"%+v") {
        i += 2;
        ++verbs;
      } else {
        detail::format_text_has_an_unknown_verb();
      }
    }
    if (verbs > sizeof...(Args)) detail::format_text_has_more_verbs_than_arguments();
    if (verbs < sizeof...(Args)) detail::format_text_has_fewer_verbs_than_arguments();
  }

  [[nodiscard]] constexpr std::u8string_view text() const { return text_; }

 private:
  std::u8string_view text_;
};

// Writes the text to the sink, with each "%+v" replaced by the next argument.
template <Sink S, Record... Args>
void formatTo(S& out, std::type_identity_t<FormatText<Args...>> format, const Args&... args) {
  std::u8string_view rest = format.text();
  ((rest = detail::appendUntilVerb(out, rest), detail::appendRecord(out, args)), ...);
  detail::appendUntilVerb(out, rest);
}

}  // namespace platform
