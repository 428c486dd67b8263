// Limits every part of the tool keeps to.
#pragma once

#include <cstddef>

namespace rk {

// Longest path the tool builds or accepts.
inline constexpr std::size_t max_path_length = 1023;

}  // namespace rk
