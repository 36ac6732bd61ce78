// Built with the program's hardening and never linked: a copy of a length known only at run time
// into a buffer of known size, which _FORTIFY_SOURCE turns into a checked call (__memcpy_chk).
// The hardening test looks for that call here, as proof that the flags work on this toolchain;
// the program's own copies have no size the compiler knows, so they show nothing either way.
#include <cstddef>
#include <cstring>

// NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): its size is the point
char fortifyProbeBuffer[16];

void copyIntoFortifyProbe(const char* source, std::size_t length) {
  std::memcpy(static_cast<char*>(fortifyProbeBuffer), source, length);
}
