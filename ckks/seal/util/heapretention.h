#pragma once

namespace seal {
namespace util {

/// Asks the C library's allocator, once per process, to keep the memory of
/// freed ciphertexts for the next ones instead of handing it back to the
/// system. Leaves the allocator alone when the user tuned it through the
/// environment, and does nothing outside glibc.
void retain_freed_ciphertext_memory() noexcept;

} // namespace util
} // namespace seal
