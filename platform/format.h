// The "%+v" formatter's front: how a record describes its fields, and a format text that is
// checked against its arguments while the program compiles.
//
// Synopsis
//
//   namespace platform {
//     template <class Record, class Value> struct Field { std::string_view name; member; };
//     template <class Record> struct RecordFields;   // specialise: static constexpr tuple of Field
//     template <class T> concept Record;              // described whole, every field writable
//
//     template <class... Args> class FormatText;      // a UTF-8 literal, checked when compiled
//
//     struct FieldValue;                              // one field, as the formatter reads it
//     using RecordValue = std::span<const FieldValue>;
//     std::array<FieldValue, N> fieldValues(const Record auto& record);
//   }
//
// Verbs: "%+v" writes the next argument as {Name:value Name:value}: fields in declaration order,
// one space between them, text as its bytes, signed integers in decimal. "%%" writes one "%".
// Any other verb, a count of verbs that differs from the count of arguments, or a field that is
// neither text nor a signed integer, fails to compile. Text is a type that carries its length
// (std::string, std::string_view); a character pointer or array fails to compile with a message
// that says so, and so does a RecordFields that leaves out a member of its record.
//
// This header only describes what is to be written; it writes nothing. The bytes are made by
// compiled code of the platform (print.h), so that what a caller instantiates stays small.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace platform {

// Text that does not carry its length: read up to its first zero byte, past the end of an array
// that has none, and from nowhere when null.
template <class T>
concept TextWithoutLength = (std::is_pointer_v<T> ||
                             std::is_array_v<T>)&&std::convertible_to<const T&, std::string_view>;

// One field of a record: the name the formatter prints and the member it reads.
template <class RecordType, class Value>
struct Field {
  static_assert(!TextWithoutLength<Value>,
                "a text field must carry its length: make it std::string or std::string_view, "
                "not a character pointer or array");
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

// The field types the formatter can write.
template <class T>
concept TextValue = std::convertible_to<const T&, std::string_view> && !TextWithoutLength<T>;
template <class T>
concept IntegerValue =
    std::signed_integral<T> && !std::same_as<T, bool> && sizeof(T) <= sizeof(std::int64_t);

// Named as a sentence, because the compiler quotes it when a record has a field of another type.
template <class Fields>
inline constexpr bool every_field_is_text_or_a_signed_integer = false;
template <class... Records, class... Values>
inline constexpr bool
    every_field_is_text_or_a_signed_integer<std::tuple<Field<Records, Values>...>> =
        ((TextValue<Values> || IntegerValue<Values>)&&...);

template <class T>
concept DescribedRecord = requires {
  RecordFields<T>::fields;
};

namespace detail {

// Converts to the type of any member; named only inside braces that are never evaluated, where
// it counts the members of an aggregate.
struct AnyMember {
  template <class T>
  operator T&() const;  // NOLINT(*-explicit-*): converting implicitly is all it is for
};

template <class T, std::size_t... I>
constexpr bool takesInitializers(std::index_sequence<I...> /*initializers*/) {
  return requires { T{(static_cast<void>(I), AnyMember{})...}; };
}

// The members of the aggregate T: the most initializers that its braces take.
template <class T, std::size_t Counted = 0>
constexpr std::size_t memberCount() {
  if constexpr (takesInitializers<T>(std::make_index_sequence<Counted + 1>{})) {
    return memberCount<T, Counted + 1>();
  } else {
    return Counted;
  }
}

// Checked where a described record is first printed, so that a description that leaves out a
// member stops the build with a message that names the mistake. C++ cannot list the members
// themselves, but it can count them.
template <class R>
struct CompleteDescription {
  static constexpr std::size_t fields =
      std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<R>::fields)>>;
  static_assert(std::is_aggregate_v<R>,
                "a record is a plain struct: RecordFields describes its public members");
  static_assert(fields >= memberCount<R>(),
                "RecordFields lists fewer fields than the record has members: give every member "
                "a Field, or it is silently left out of what is printed");
  static_assert(fields <= memberCount<R>(),
                "RecordFields lists more fields than the record has members: a member is listed "
                "twice");
  static constexpr bool holds = true;
};

}  // namespace detail

template <class T>
concept Record = DescribedRecord<T> && detail::CompleteDescription<T>::holds &&
    every_field_is_text_or_a_signed_integer<std::remove_cvref_t<decltype(RecordFields<T>::fields)>>;

namespace detail {

// Called only from constant evaluation when a format text is wrong: being non-constexpr, the call
// stops the build, and the compiler's message names the function, which names the mistake.
void format_text_has_an_unknown_verb();
void format_text_has_more_verbs_than_arguments();
void format_text_has_fewer_verbs_than_arguments();

}  // namespace detail

// A format text whose verbs are checked against its arguments while the program compiles.
// It holds UTF-8 (a u8 literal), so its bytes never depend on the compiler's character set.
// The arguments themselves are checked by the functions that take it (`Record... Args`), where
// the compiler can say which argument is no record and why.
template <class... Args>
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

// One field as the formatter reads it: its name and its value, text or a signed integer.
struct FieldValue {
  std::string_view name;
  std::string_view text;     // the value, unless it is an integer
  std::int64_t integer = 0;  // the value, if it is one
  bool isInteger = false;
};

// A record as the formatter reads it: its fields in declaration order.
using RecordValue = std::span<const FieldValue>;

template <Record R>
inline constexpr std::size_t fieldCount = std::tuple_size_v<decltype(RecordFields<R>::fields)>;

namespace detail {

// The record's field number I. Its description is read while compiling, so what runs is only
// the read of the member itself.
template <Record R, std::size_t I>
FieldValue fieldValueAt(const R& record) {
  constexpr auto field = std::get<I>(RecordFields<R>::fields);
  const auto& value = record.*field.member;
  if constexpr (IntegerValue<std::remove_cvref_t<decltype(value)>>) {
    return {field.name, {}, value, true};
  } else {
    return {field.name, std::string_view(value)};
  }
}

template <Record R, std::size_t... I>
std::array<FieldValue, sizeof...(I)> fieldValuesAt(const R& record,
                                                   std::index_sequence<I...> /*fields*/) {
  return {fieldValueAt<R, I>(record)...};
}

}  // namespace detail

// The record's fields, read once; the result refers to the record's text, so it lives no longer.
template <Record R>
std::array<FieldValue, fieldCount<R>> fieldValues(const R& record) {
  return detail::fieldValuesAt(record, std::make_index_sequence<fieldCount<R>>{});
}

}  // namespace platform
