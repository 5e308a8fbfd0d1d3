#pragma once

#include <cstddef>

namespace seal {
namespace util {

/// SHAKE-256 (FIPS 202) of in[0..in_len), writing out_len bytes.
void shake256(const void *in, std::size_t in_len, void *out, std::size_t out_len) noexcept;

} // namespace util
} // namespace seal
