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
// that says so, and so does a field of a character type (char, char8_t and the rest, whichever
// way `char` is signed), and a RecordFields that does not describe each member of its record
// exactly once. A record is a plain struct; the members of its bases, plain structs too, are its
// own members and are described with it.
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

// A character is a code unit of text, not a number, whichever way the compiler signs `char`.
template <class T>
concept CharacterType = std::same_as < std::remove_cv_t<T>,
char > || std::same_as<std::remove_cv_t<T>, signed char> ||
    std::same_as<std::remove_cv_t<T>, unsigned char> ||
    std::same_as<std::remove_cv_t<T>, char8_t> || std::same_as<std::remove_cv_t<T>, char16_t> ||
    std::same_as<std::remove_cv_t<T>, char32_t> || std::same_as<std::remove_cv_t<T>, wchar_t>;

// One field of a record: the name the formatter prints and the member it reads.
template <class RecordType, class Value>
struct Field {
  static_assert(!TextWithoutLength<Value>,
                "a text field must carry its length: make it std::string or std::string_view, "
                "not a character pointer or array");
  static_assert(!CharacterType<Value>,
                "a field of a character type (char, signed or unsigned char, char8_t, char16_t, "
                "char32_t, wchar_t) is neither text nor a number: make it std::string_view, or an "
                "integer wider than std::int8_t, which is signed char");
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
concept IntegerValue = std::signed_integral<T> && !std::same_as<T, bool> && !CharacterType<T> &&
                       sizeof(T) <= sizeof(std::int64_t);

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

// Stand-ins for initializers, named only inside braces that are never evaluated, where they count
// the members of an aggregate. Each converts to any type, save the classes R derives from that
// it leaves out: the braces then open such a base and go on with its members one by one.
template <class R>
struct MemberOrEmptyBaseOf {  // leaves out the bases that have members
  template <class T>
  requires(!std::is_base_of_v<T, R> || std::is_empty_v<T>) operator T()
      const;  // NOLINT(*-explicit-*): converting implicitly is all it is for
};
template <class R>
struct MemberOf {  // leaves out every base
  template <class T>
  requires(!std::is_base_of_v<T, R>) operator T() const;  // NOLINT(*-explicit-*): as above
};
struct AnyInitializer {
  template <class T>
  operator T() const;  // NOLINT(*-explicit-*): as above
};

// Whether R's braces take `Counted` stand-ins of the first kind, then one of the second.
// By value, the stand-in initializes a member that can only be moved (std::unique_ptr) too.
template <class R, class Each, class Then, std::size_t... I>
constexpr bool bracesTake(std::index_sequence<I...> /*counted*/) {
  return requires { R{(static_cast<void>(I), Each{})..., Then{}}; };
}

// The elements that R's braces take once its bases with members are opened: its members, its
// bases' members, and one for each empty base.
template <class R, std::size_t Counted = 0>
constexpr std::size_t elementCount() {
  if constexpr (bracesTake<R, MemberOrEmptyBaseOf<R>, MemberOrEmptyBaseOf<R>>(
                    std::make_index_sequence<Counted>{})) {
    return elementCount<R, Counted + 1>();
  } else {
    return Counted;
  }
}

// The members of the aggregate R, its bases' included: the elements, less the empty bases among
// them, which take a stand-in only if it may convert to a base.
template <class R>
constexpr std::size_t memberCount() {
  constexpr std::size_t elements = elementCount<R>();
  return []<std::size_t... At>(std::index_sequence<At...> /*elements*/) {
    return (std::size_t{0} + ... +
            (bracesTake<R, MemberOrEmptyBaseOf<R>, MemberOf<R>>(std::make_index_sequence<At>{})
                 ? std::size_t{1}
                 : std::size_t{0}));
  }
  (std::make_index_sequence<elements>{});
}

// True if the braces stop at a base that has members yet cannot be opened (it has constructors
// or private members): its members cannot be counted.
template <class R>
constexpr bool stopsAtAClosedBase() {
  return bracesTake<R, MemberOrEmptyBaseOf<R>, AnyInitializer>(
      std::make_index_sequence<elementCount<R>()>{});
}

template <class R, class Fields>
inline constexpr bool fieldsAreMembersOf = false;
template <class R, class... Records, class... Values>
inline constexpr bool fieldsAreMembersOf<R, std::tuple<Field<Records, Values>...>> =
    (std::is_base_of_v<Records, R> && ...);

// Whether two fields read the same member of R: both point to it. Members of different types
// are different members.
template <class R, class RecordA, class ValueA, class RecordB, class ValueB>
constexpr bool sameMember(const Field<RecordA, ValueA>& a, const Field<RecordB, ValueB>& b) {
  if constexpr (std::is_same_v<ValueA, ValueB>) {
    return static_cast<ValueA R::*>(a.member) == static_cast<ValueA R::*>(b.member);
  } else {
    return false;
  }
}

template <class R, std::size_t First, std::size_t... Later>
constexpr bool describedAgainLater(std::index_sequence<Later...> /*fields*/) {
  constexpr auto& fields = RecordFields<R>::fields;
  return ((Later > First && sameMember<R>(std::get<First>(fields), std::get<Later>(fields))) ||
          ...);
}

// True if two of R's fields read the same member. Compared while compiling, pointer to pointer;
// only fields of R's own members can be compared so.
template <class R, std::size_t... Each>
constexpr bool someMemberDescribedTwice([[maybe_unused]] std::index_sequence<Each...> fields) {
  if constexpr (fieldsAreMembersOf<R, std::remove_cvref_t<decltype(RecordFields<R>::fields)>>) {
    return (describedAgainLater<R, Each>(fields) || ...);
  } else {
    return false;
  }
}

// Checked where a described record is first printed, so that a description that leaves out a
// member, or gives one two fields, stops the build with a message that names the mistake. C++
// cannot list the members themselves, but it can count them, and tell its fields' members apart:
// as many fields as members, none of them the same, is every member once.
template <class R>
struct CompleteDescription {
  using Fields = std::remove_cvref_t<decltype(RecordFields<R>::fields)>;
  static constexpr std::size_t fields = std::tuple_size_v<Fields>;
  static_assert(std::is_aggregate_v<R>,
                "a record is a plain struct: RecordFields describes its public members");
  static_assert(fieldsAreMembersOf<R, Fields>,
                "a Field names a member of another type than its record: give it "
                "&Record::member");
  static constexpr bool countable = std::is_aggregate_v<R> && !stopsAtAClosedBase<R>();
  static_assert(!std::is_aggregate_v<R> || countable,
                "a record's base classes are plain structs too: the members of a base with "
                "constructors or private members cannot be counted");
  static_assert(!countable || fields >= memberCount<R>(),
                "RecordFields lists fewer fields than the record has members: give every member "
                "a Field, or it is silently left out of what is printed");
  static_assert(!countable || fields <= memberCount<R>(),
                "RecordFields lists more fields than the record has members: a member is listed "
                "twice");
  static constexpr bool describedTwice =
      someMemberDescribedTwice<R>(std::make_index_sequence<fields>{});
  static_assert(!describedTwice,
                "RecordFields gives one member two Fields: each Field names a member of its own");
  // False where a message above has stopped the build, so that nothing goes on to read the
  // record and add messages of its own.
  static constexpr bool holds =
      fieldsAreMembersOf<R, Fields> && countable && fields == memberCount<R>() && !describedTwice;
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
