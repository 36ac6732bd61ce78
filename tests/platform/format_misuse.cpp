// Format texts that must not compile. The build defines one MISUSE_* name; each is its own case.
#include <cstdint>

#include "platform/print.h"

namespace {

struct Point {
  std::int64_t X = 0;
};
struct Measured {
  double Length = 0;
};
#if defined(MISUSE_FIELD_IS_A_CHARACTER_POINTER)
struct Labelled {
  const char* Label = nullptr;
};
#endif
// Its description below leaves Age out.
struct Aged {
  std::int64_t Id = 0;
  std::int64_t Age = 0;
};

}  // namespace

template <>
struct platform::RecordFields<Point> {
  static constexpr std::tuple fields{platform::Field{"X", &Point::X}};
};
template <>
struct platform::RecordFields<Measured> {
  [[maybe_unused]] static constexpr std::tuple fields{platform::Field{"Length", &Measured::Length}};
};
#if defined(MISUSE_FIELD_IS_A_CHARACTER_POINTER)
template <>
struct platform::RecordFields<Labelled> {
  static constexpr std::tuple fields{platform::Field{"Label", &Labelled::Label}};
};
#endif
template <>
struct platform::RecordFields<Aged> {
  [[maybe_unused]] static constexpr std::tuple fields{platform::Field{"Id", &Aged::Id}};
};

platform::WriteResult misuse() {
  [[maybe_unused]] const Point point{1};
#if defined(MISUSE_UNKNOWN_VERB)
  return platform::print(u8"%d", point);
#elif defined(MISUSE_PLAIN_V)
  return platform::print(u8"%v", point);
#elif defined(MISUSE_LONE_PERCENT_AT_END)
  return platform::print(u8"%+v 100%", point);
#elif defined(MISUSE_VERB_WITHOUT_ARGUMENT)
  return platform::print(u8"%+v %+v", point);
#elif defined(MISUSE_ARGUMENT_WITHOUT_VERB)
  return platform::print(u8"%+v", point, point);
#elif defined(MISUSE_NOT_A_RECORD)
  return platform::print(u8"%+v", 42);
#elif defined(MISUSE_FIELD_NEITHER_TEXT_NOR_INTEGER)
  return platform::print(u8"%+v", Measured{});
#elif defined(MISUSE_FIELD_IS_A_CHARACTER_POINTER)
  return platform::print(u8"%+v", Labelled{"text"});
#elif defined(MISUSE_RECORD_DESCRIBED_IN_PART)
  return platform::print(u8"%+v", Aged{});
#elif defined(MISUSE_NONE)
  return platform::print(u8"%+v %% %+v", point, point);
#endif
}
