// The bytes of a file read whole. The buffer is not zeroed before read(2)
// fills it: for a file of tens of megabytes that pass costs as much as the
// parsing.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace rk {

// An allocator whose elements are default-initialized: bytes are left as
// they are until written.
template <typename T>
struct uninitialized_allocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = uninitialized_allocator<U>;
  };
  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using file_bytes = std::vector<char, uninitialized_allocator<char>>;

inline std::string_view view_of(const file_bytes& bytes) {
  return std::string_view(bytes.data(), bytes.size());
}

inline file_bytes bytes_of(std::string_view text) { return file_bytes(text.begin(), text.end()); }

}  // namespace rk
