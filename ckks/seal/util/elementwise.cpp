#include "seal/util/elementwise.h"

#include "seal/util/elementwise_impl.h"
#include "seal/util/polyarithsmallmod.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace seal {
namespace util {

namespace {

KernelPath detect_best_path() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  if (avx512 && __builtin_cpu_supports("avx512ifma") && kernels::avx512ifma_table()) {
    return KernelPath::avx512ifma;
  }
  if (avx512 && kernels::avx512_table()) {
    return KernelPath::avx512;
  }
  if (__builtin_cpu_supports("avx2") && kernels::avx2_table()) {
    return KernelPath::avx2;
  }
#endif
  return KernelPath::portable;
}

KernelPath lower_of(KernelPath a, KernelPath b) noexcept
{
  return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

// Read once, when the first kernel asks for its path, so the warning below
// is printed at most once per process and never on a kernel's way.
KernelPath initial_path() noexcept
{
  const KernelPath best = best_kernel_path();
  const char *wanted = std::getenv("VANTELIS_CKKS_KERNELS");
  if (!wanted || !*wanted) {
    return best;
  }
  KernelPath named = best;
  if (kernel_path_from_name(wanted, named)) {
    return lower_of(best, named);
  }
  // A misspelt value ("AVX2", "avx-512") would otherwise run the default
  // path while the user believes another one is measured or tested.
  std::fprintf(
    stderr,
    "warning: VANTELIS_CKKS_KERNELS=\"%.64s\" names no kernel path; it takes portable, avx2, avx512 or "
    "avx512ifma. Running on %s, this processor's best.\n",
    wanted, kernel_path_name(best));
  return best;
}

std::atomic<int> &current_path() noexcept
{
  static std::atomic<int> path(static_cast<int>(initial_path()));
  return path;
}

// The vector kernels for this modulus on the current path, or null for the
// portable code. The 52-bit kernels take the multiplications modulo primes
// of at most 50 bits.
struct Choice
{
  const kernels::Table *base = nullptr;
  const kernels::Table *multiplying = nullptr;
  kernels::ModulusConstants constants{ 0, 0, 0, 0, 0 };
};

// The Barrett constants cost a wide division, so only the multiplying
// kernels ask for them.
Choice choose(const Modulus &modulus, bool multiplying = true) noexcept
{
  Choice choice;
  const KernelPath path = kernel_path();
  if (path == KernelPath::portable) {
    return choice;
  }
  choice.base = path == KernelPath::avx2 ? kernels::avx2_table() : kernels::avx512_table();
  choice.multiplying = choice.base;
  const int bits = modulus.bit_count();
  if (path == KernelPath::avx512ifma && bits <= 50) {
    choice.multiplying = kernels::avx512ifma_table();
  }
  const std::uint64_t q = modulus.value();
  choice.constants.q = q;
  choice.constants.bits = bits;
  if (multiplying) {
    // floor(floor(2^128 / q) / 2^k) = floor(2^(128-k) / q): the modulus keeps
    // floor(2^128 / q), so the constants are shifts of it, not divisions.
    const unsigned __int128 ratio =
      (static_cast<unsigned __int128>(modulus.const_ratio()[1]) << 64) | modulus.const_ratio()[0];
    if (choice.multiplying == choice.base) {
      choice.constants.barrett = static_cast<std::uint64_t>(ratio >> (65 - bits));
    } else {
      choice.constants.barrett52 = static_cast<std::uint64_t>(ratio >> (77 - bits));
      choice.constants.two52 = (std::uint64_t(1) << 52) - static_cast<std::uint64_t>(ratio >> 76) * q;
    }
  }
  return choice;
}

// The 52-bit multiply-add kernels for primes of 53 to 61 bits, where the path
// offers them; null elsewhere.
const kernels::Table *wide_table(const Choice &c) noexcept
{
  if (c.multiplying != c.base || c.constants.bits < 53 || kernel_path() != KernelPath::avx512ifma) {
    return nullptr;
  }
  return kernels::avx512ifma_table();
}

// The words the vector kernels leave to the portable code.
inline std::size_t vector_part(std::size_t count, const kernels::Table *table) noexcept
{
  return table ? count - count % table->lanes : 0;
}

} // namespace

KernelPath best_kernel_path() noexcept
{
  static const KernelPath best = detect_best_path();
  return best;
}

KernelPath kernel_path() noexcept
{
  return static_cast<KernelPath>(current_path().load(std::memory_order_relaxed));
}

KernelPath set_kernel_path(KernelPath wanted) noexcept
{
  const KernelPath path = lower_of(wanted, best_kernel_path());
  current_path().store(static_cast<int>(path));
  return path;
}

bool kernel_path_from_name(const char *name, KernelPath &path) noexcept
{
  if (!name) {
    return false;
  }
  for (KernelPath p : { KernelPath::portable, KernelPath::avx2, KernelPath::avx512, KernelPath::avx512ifma }) {
    if (std::strcmp(name, kernel_path_name(p)) == 0) {
      path = p;
      return true;
    }
  }
  return false;
}

const char *kernel_path_name(KernelPath path) noexcept
{
  switch (path) {
  case KernelPath::avx2:
    return "avx2";
  case KernelPath::avx512:
    return "avx512";
  case KernelPath::avx512ifma:
    return "avx512ifma";
  default:
    return "portable";
  }
}

void add_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *b, std::size_t count, const Modulus &modulus, std::uint64_t *out)
{
  const Choice c = choose(modulus, false);
  const std::size_t done = vector_part(count, c.base);
  if (done) {
    c.base->add(a, b, done, c.constants, out);
  }
  const std::uint64_t q = modulus.value();
  for (std::size_t i = done; i < count; i++) {
    std::uint64_t sum = a[i] + b[i];
    out[i] = sum >= q ? sum - q : sum;
  }
}

void sub_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *b, std::size_t count, const Modulus &modulus, std::uint64_t *out)
{
  const Choice c = choose(modulus, false);
  const std::size_t done = vector_part(count, c.base);
  if (done) {
    c.base->sub(a, b, done, c.constants, out);
  }
  const std::uint64_t q = modulus.value();
  for (std::size_t i = done; i < count; i++) {
    std::uint64_t x = a[i];
    std::uint64_t y = b[i];
    out[i] = x >= y ? x - y : x + q - y;
  }
}

void negate_mod_kernel(const std::uint64_t *a, std::size_t count, const Modulus &modulus, std::uint64_t *out)
{
  const Choice c = choose(modulus, false);
  const std::size_t done = vector_part(count, c.base);
  if (done) {
    c.base->negate(a, done, c.constants, out);
  }
  const std::uint64_t q = modulus.value();
  for (std::size_t i = done; i < count; i++) {
    out[i] = a[i] ? q - a[i] : 0;
  }
}

void multiply_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *b, std::size_t count, const Modulus &modulus, std::uint64_t *out)
{
  const Choice c = choose(modulus);
  const std::size_t done = vector_part(count, c.multiplying);
  if (done) {
    const kernels::Table *wide = wide_table(c);
    if (wide && wide->multiply_wide) {
      wide->multiply_wide(a, b, done, c.constants, out);
    } else {
      c.multiplying->multiply(a, b, done, c.constants, out);
    }
  }
  const std::uint64_t q = modulus.value();
  const std::uint64_t r0 = modulus.const_ratio()[0];
  const std::uint64_t r1 = modulus.const_ratio()[1];
  for (std::size_t i = done; i < count; i++) {
    out[i] = barrett_multiply(a[i], b[i], q, r0, r1);
  }
}

void multiply_add_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *b, const std::uint64_t *c_words, std::size_t count,
  const Modulus &modulus, std::uint64_t *out)
{
  const Choice c = choose(modulus);
  const std::size_t done = vector_part(count, c.multiplying);
  if (done) {
    c.multiplying->multiply_add(a, b, c_words, done, c.constants, out);
  }
  const std::uint64_t q = modulus.value();
  const std::uint64_t r0 = modulus.const_ratio()[0];
  const std::uint64_t r1 = modulus.const_ratio()[1];
  for (std::size_t i = done; i < count; i++) {
    unsigned __int128 value = static_cast<unsigned __int128>(a[i]) * b[i] + c_words[i];
    out[i] = barrett_reduce_u128(value, q, r0, r1);
  }
}

void multiply_scalar_mod_kernel(
  const std::uint64_t *a, std::size_t count, const MultiplyUIntModOperand &scalar, const Modulus &modulus,
  std::uint64_t *out)
{
  const Choice c = choose(modulus, false);
  const std::size_t done = vector_part(count, c.base);
  if (done) {
    c.base->multiply_scalar(a, done, scalar.operand, scalar.quotient, c.constants, out);
  }
  for (std::size_t i = done; i < count; i++) {
    out[i] = multiply_uint_mod(a[i], scalar, modulus);
  }
}

void ciphertext_product_kernel(
  const std::uint64_t *a0, const std::uint64_t *a1, const std::uint64_t *b0, const std::uint64_t *b1,
  std::size_t count, const Modulus &modulus, std::uint64_t *c0, std::uint64_t *c1, std::uint64_t *c2)
{
  const Choice c = choose(modulus);
  const std::size_t done = vector_part(count, c.multiplying);
  if (done) {
    const kernels::Table *wide = wide_table(c);
    if (wide && wide->ciphertext_product_wide) {
      wide->ciphertext_product_wide(a0, a1, b0, b1, done, c.constants, c0, c1, c2);
    } else {
      c.multiplying->ciphertext_product(a0, a1, b0, b1, done, c.constants, c0, c1, c2);
    }
  }
  const std::uint64_t q = modulus.value();
  const std::uint64_t r0 = modulus.const_ratio()[0];
  const std::uint64_t r1 = modulus.const_ratio()[1];
  for (std::size_t k = done; k < count; k++) {
    const std::uint64_t x0 = a0[k];
    const std::uint64_t x1 = a1[k];
    const std::uint64_t y0 = b0[k];
    const std::uint64_t y1 = b1[k];
    c0[k] = barrett_multiply(x0, y0, q, r0, r1);
    c1[k] = barrett_reduce_u128(
      static_cast<unsigned __int128>(x0) * y1 + static_cast<unsigned __int128>(x1) * y0, q, r0, r1);
    c2[k] = barrett_multiply(x1, y1, q, r0, r1);
  }
}

void sub_multiply_scalar_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *t, std::size_t count, const MultiplyUIntModOperand &scalar,
  const Modulus &modulus, bool accumulate, std::uint64_t *out)
{
  const Choice c = choose(modulus, false);
  const std::size_t done = vector_part(count, c.base);
  if (done) {
    c.base->sub_multiply_scalar(a, t, done, scalar.operand, scalar.quotient, c.constants, accumulate, out);
  }
  const std::uint64_t q = modulus.value();
  const std::uint64_t bias = q << 2;
  const std::uint64_t w = scalar.operand;
  const std::uint64_t wq = scalar.quotient;
  for (std::size_t k = done; k < count; k++) {
    std::uint64_t value = a[k] + bias - t[k];
    std::uint64_t hi = static_cast<std::uint64_t>((static_cast<unsigned __int128>(value) * wq) >> 64);
    std::uint64_t r = w * value - hi * q;
    r -= (r >= q) ? q : 0;
    if (accumulate) {
      std::uint64_t sum = out[k] + r;
      r = sum >= q ? sum - q : sum;
    }
    out[k] = r;
  }
}

void reduce_centred_kernel(
  const std::uint64_t *x, std::size_t count, const Modulus &from, const Modulus &modulus, std::uint64_t *out)
{
  const std::uint64_t p = from.value();
  const std::uint64_t q = modulus.value();
  const std::uint64_t half = (p - 1) >> 1;
  // A digit above half stands for x - p: adding -p mod q instead keeps every
  // word non-negative and below p + q.
  const std::uint64_t shift = (q - p % q) % q;
  // From a prime no larger than q the shifted digit is already below q;
  // otherwise it is reduced with the quotient estimate floor(2^64 / q), which
  // is never zero.
  const std::uint64_t ratio = p > q ? modulus.const_ratio()[1] : 0;
  const Choice c = choose(modulus, false);
  const std::size_t done = vector_part(count, c.base);
  if (done) {
    c.base->reduce_centred(x, done, half, shift, ratio, c.constants, out);
  }
  // x > half exactly when half - x wraps past 2^63 (both are below 2^63): a
  // shift and a subtraction, which the baseline vector instructions have
  // where they lack a 64-bit comparison. Two loops, so that the one without
  // the reduction compiles to vector code.
  if (!ratio) {
    for (std::size_t i = done; i < count; i++) {
      out[i] = x[i] + (shift & (std::uint64_t(0) - ((half - x[i]) >> 63)));
    }
    return;
  }
  for (std::size_t i = done; i < count; i++) {
    std::uint64_t y = x[i] + (shift & (std::uint64_t(0) - ((half - x[i]) >> 63)));
    y -= static_cast<std::uint64_t>((static_cast<unsigned __int128>(y) * ratio) >> 64) * q;
    out[i] = y >= q ? y - q : y;
  }
}

} // namespace util
} // namespace seal

namespace seal {
namespace util {

void multiply_accumulate_pair_kernel(
  const std::uint64_t *const *x, const std::uint64_t *const *k0, const std::uint64_t *const *k1, std::size_t terms,
  std::size_t count, const Modulus &modulus, std::uint64_t *out0, std::uint64_t *out1)
{
  const std::uint64_t q = modulus.value();
  const std::uint64_t r0 = modulus.const_ratio()[0];
  const std::uint64_t r1 = modulus.const_ratio()[1];
  // The sums are kept for a short run of words at a time, small enough to
  // stay in the first-level cache while each term streams through.
  constexpr std::size_t run = 256;
  const Choice c = choose(modulus);
  if (c.multiplying && c.multiplying->multiply_accumulate_pair && count % c.multiplying->lanes == 0 &&
      c.constants.bits >= 12 && terms <= 63) {
    c.multiplying->multiply_accumulate_pair(x, k0, k1, terms, count, c.constants, out0, out1);
    return;
  }
  // Canonical words below 2^61: each product is below 2^122 and at most 63
  // are summed, so the sums stay in 128 bits and are reduced once.
  unsigned __int128 acc0[run];
  unsigned __int128 acc1[run];
  for (std::size_t start = 0; start < count; start += run) {
    const std::size_t length = std::min(run, count - start);
    for (std::size_t t = 0; t < terms; t++) {
      const std::uint64_t *v = x[t] + start;
      const std::uint64_t *a = k0[t] + start;
      const std::uint64_t *b = k1[t] + start;
      if (t == 0) {
        for (std::size_t k = 0; k < length; k++) {
          acc0[k] = static_cast<unsigned __int128>(v[k]) * a[k];
          acc1[k] = static_cast<unsigned __int128>(v[k]) * b[k];
        }
      } else {
        for (std::size_t k = 0; k < length; k++) {
          acc0[k] += static_cast<unsigned __int128>(v[k]) * a[k];
          acc1[k] += static_cast<unsigned __int128>(v[k]) * b[k];
        }
      }
      // The keys stream from main memory, one short run per term: ask for
      // this term's next run early so that it arrives while the others are
      // being summed.
      if (start + run < count) {
        for (std::size_t k = run; k < run + length; k += 8) {
          __builtin_prefetch(a + k);
          __builtin_prefetch(b + k);
        }
      }
    }
    for (std::size_t k = 0; k < length; k++) {
      out0[start + k] = barrett_reduce_u128(acc0[k], q, r0, r1);
      out1[start + k] = barrett_reduce_u128(acc1[k], q, r0, r1);
    }
  }
}

} // namespace util
} // namespace seal
