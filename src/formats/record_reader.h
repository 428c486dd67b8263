// How many records a passwd-like text may hold, for the memory it will take.
#pragma once

#include <cstddef>
#include <string_view>

namespace rk {

// The lines of text that are not empty: at most as many records.
std::size_t record_lines(std::string_view text);

}  // namespace rk
