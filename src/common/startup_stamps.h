// Time stamps of the start-up stages, for the start-up benchmark. Off unless the environment
// variable KESTRUNE_STARTUP_STAMPS is set when the program starts; then each stage writes one line
// to standard error: "[stamp] {stage} {microseconds on the monotonic clock}". Nothing else is
// written, and with the variable unset a stamp costs one test of a flag.
#pragma once

#include <string_view>

namespace kestrune {

inline constexpr std::string_view startup_stamps_variable = "KESTRUNE_STARTUP_STAMPS";
inline constexpr std::string_view startup_stamp_prefix = "[stamp] ";

bool startup_stamps_on();
void startup_stamp(std::string_view stage);

}  // namespace kestrune
