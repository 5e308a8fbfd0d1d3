#pragma once

// How the vector kernels walk their words. Everything has internal linkage,
// like the kernels that include it (see elementwise_impl.h for why).

#include <cstddef>

namespace seal {
namespace util {
namespace kernels {
namespace {

/// Runs a kernel over n words (a multiple of `lanes`), `group` vectors at a
/// time: compute(i) returns the registers for the words at i, store(i, r)
/// writes them. A vector's reduction is one long chain of dependent
/// instructions, and the processor overlaps the chains of a group far better
/// than those of successive loop iterations; so every compute of a group comes
/// before its stores (the compiler may not hoist a load above a store to
/// memory it cannot tell apart). Each word is computed from the same inputs as
/// one at a time, so the words are the same, provided an output is either an
/// input itself or apart from it.
template <std::size_t lanes, int group, class Compute, class Store>
inline void in_groups(std::size_t n, Compute compute, Store store) noexcept
{
  std::size_t i = 0;
  for (; i + group * lanes <= n; i += group * lanes) {
    decltype(compute(i)) r[group];
    for (int u = 0; u < group; u++) {
      r[u] = compute(i + u * lanes);
    }
    for (int u = 0; u < group; u++) {
      store(i + u * lanes, r[u]);
    }
  }
  for (; i < n; i += lanes) {
    store(i, compute(i));
  }
}

} // namespace
} // namespace kernels
} // namespace util
} // namespace seal
