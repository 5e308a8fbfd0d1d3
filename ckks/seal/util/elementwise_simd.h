#pragma once

// Element-wise kernels written once over a vector type V, instantiated by the
// AVX2 and AVX-512 translation units (each compiled for its instruction set).
// Everything here has internal linkage so that no copy compiled for one
// instruction set can stand in for another.
//
// The multiplications reduce with Barrett's method in the form: for a modulus
// of n bits and z < 2^(2n), q1 = floor(z / 2^(n-1)) < 2^(n+1),
// mu = floor(2^(n+63) / q) < 2^64, qhat = the high word of q1 mu; then
// qhat is at most two below floor(z / q) and z - qhat q lies in [0, 3q).
// Two conditional subtractions make it canonical, so the words agree with
// any other exact reduction.

#include "seal/util/elementwise_impl.h"
#include "seal/util/kernel_groups.h"

#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {
namespace kernels {
namespace {

template <class V>
struct Simd
{
  using R = typename V::Reg;

  // x - m when x >= m, else x; both below 2^63.
  static inline R reduce(R x, R m) noexcept
  {
    return V::reduce(x, m);
  }

  // z = hi 2^64 + lo below 2^(2n) reduced to [0, q). Only the high word of
  // q1 mu is needed: q1 2^(n-1) is within 2^(n-1) <= q of z, and dropping
  // the low word costs less than one more.
  static inline R barrett(R hi, R lo, R q, R mu, int n) noexcept
  {
    const R q1 = V::bor(V::sll(hi, 65 - n), V::srl(lo, n - 1));
    const R qhat = V::mulhi(q1, mu);
    const R r = V::sub(lo, V::mul_lo(qhat, q));
    return reduce(reduce(r, q), q);
  }

  static inline R multiply(R a, R b, R q, R mu, int n) noexcept
  {
    R hi, lo;
    V::mul_full(a, b, hi, lo);
    return barrett(hi, lo, q, mu, n);
  }

  // a * w mod q in [0, 2q) for any a (Shoup); wq = floor(w 2^64 / q).
  static inline R shoup_lazy(R a, R w, R wq, R q) noexcept
  {
    return V::sub(V::mul_lo(a, w), V::mul_lo(V::mulhi(a, wq), q));
  }

  // Vectors per group (see in_groups): AVX2 has half the registers.
  static constexpr int group = V::lanes >= 8 ? 4 : 2;

  template <class Compute, class Store>
  static inline void each_group(std::size_t n, Compute compute, Store store) noexcept
  {
    in_groups<V::lanes, group>(n, compute, store);
  }

  static void add(const std::uint64_t *a, const std::uint64_t *b, std::size_t n, const ModulusConstants &m,
                  std::uint64_t *out) noexcept
  {
    const R q = V::set1(m.q);
    each_group(
      n, [&](std::size_t i) { return reduce(V::add(V::load(a + i), V::load(b + i)), q); },
      [&](std::size_t i, R r) { V::store(out + i, r); });
  }

  static void sub(const std::uint64_t *a, const std::uint64_t *b, std::size_t n, const ModulusConstants &m,
                  std::uint64_t *out) noexcept
  {
    const R q = V::set1(m.q);
    each_group(
      n, [&](std::size_t i) { return reduce(V::sub(V::add(V::load(a + i), q), V::load(b + i)), q); },
      [&](std::size_t i, R r) { V::store(out + i, r); });
  }

  static void negate(const std::uint64_t *a, std::size_t n, const ModulusConstants &m, std::uint64_t *out) noexcept
  {
    const R q = V::set1(m.q);
    // q - 0 = q reduces to 0.
    each_group(
      n, [&](std::size_t i) { return reduce(V::sub(q, V::load(a + i)), q); },
      [&](std::size_t i, R r) { V::store(out + i, r); });
  }

  static void multiply(const std::uint64_t *a, const std::uint64_t *b, std::size_t n, const ModulusConstants &m,
                       std::uint64_t *out) noexcept
  {
    const R q = V::set1(m.q);
    const R mu = V::set1(m.barrett);
    const int bits = m.bits;
    each_group(
      n, [&](std::size_t i) { return multiply(V::load(a + i), V::load(b + i), q, mu, bits); },
      [&](std::size_t i, R r) { V::store(out + i, r); });
  }

  static void multiply_add(const std::uint64_t *a, const std::uint64_t *b, const std::uint64_t *c, std::size_t n,
                           const ModulusConstants &m, std::uint64_t *out) noexcept
  {
    const R q = V::set1(m.q);
    const R mu = V::set1(m.barrett);
    const int bits = m.bits;
    each_group(
      n,
      [&](std::size_t i) {
        R hi, lo;
        V::mul_full(V::load(a + i), V::load(b + i), hi, lo);
        V::add_carry(hi, lo, V::load(c + i));
        return barrett(hi, lo, q, mu, bits);
      },
      [&](std::size_t i, R r) { V::store(out + i, r); });
  }

  static void multiply_scalar(const std::uint64_t *a, std::size_t n, std::uint64_t w, std::uint64_t wq,
                              const ModulusConstants &m, std::uint64_t *out) noexcept
  {
    const R q = V::set1(m.q);
    const R wv = V::set1(w);
    const R wqv = V::set1(wq);
    each_group(
      n, [&](std::size_t i) { return reduce(shoup_lazy(V::load(a + i), wv, wqv, q), q); },
      [&](std::size_t i, R r) { V::store(out + i, r); });
  }

  struct Product
  {
    R c0, c1, c2;
  };

  static void ciphertext_product(const std::uint64_t *a0, const std::uint64_t *a1, const std::uint64_t *b0,
                                 const std::uint64_t *b1, std::size_t n, const ModulusConstants &m,
                                 std::uint64_t *c0, std::uint64_t *c1, std::uint64_t *c2) noexcept
  {
    const R q = V::set1(m.q);
    const R mu = V::set1(m.barrett);
    const int bits = m.bits;
    each_group(
      n,
      [&](std::size_t i) {
        const R x0 = V::load(a0 + i);
        const R x1 = V::load(a1 + i);
        const R y0 = V::load(b0 + i);
        const R y1 = V::load(b1 + i);
        const R p01 = multiply(x0, y1, q, mu, bits);
        const R p10 = multiply(x1, y0, q, mu, bits);
        return Product{ multiply(x0, y0, q, mu, bits), reduce(V::add(p01, p10), q), multiply(x1, y1, q, mu, bits) };
      },
      [&](std::size_t i, const Product &p) {
        V::store(c0 + i, p.c0);
        V::store(c1 + i, p.c1);
        V::store(c2 + i, p.c2);
      });
  }

  static void sub_multiply_scalar(const std::uint64_t *a, const std::uint64_t *t, std::size_t n, std::uint64_t w,
                                  std::uint64_t wq, const ModulusConstants &m, bool accumulate,
                                  std::uint64_t *out) noexcept
  {
    const R q = V::set1(m.q);
    const R q4 = V::set1(m.q << 2);
    const R wv = V::set1(w);
    const R wqv = V::set1(wq);
    each_group(
      n,
      [&](std::size_t i) {
        const R value = V::sub(V::add(V::load(a + i), q4), V::load(t + i));
        R r = reduce(shoup_lazy(value, wv, wqv, q), q);
        if (accumulate) {
          r = reduce(V::add(r, V::load(out + i)), q);
        }
        return r;
      },
      [&](std::size_t i, R r) { V::store(out + i, r); });
  }

  static void reduce_centred(const std::uint64_t *x, std::size_t n, std::uint64_t half, std::uint64_t shift,
                             std::uint64_t ratio, const ModulusConstants &m, std::uint64_t *out) noexcept
  {
    const R halfv = V::set1(half);
    const R shiftv = V::set1(shift);
    if (ratio == 0) {
      each_group(
        n, [&](std::size_t i) { return V::add_if_above(V::load(x + i), halfv, shiftv); },
        [&](std::size_t i, R r) { V::store(out + i, r); });
      return;
    }
    const R q = V::set1(m.q);
    const R ratiov = V::set1(ratio);
    each_group(
      n,
      [&](std::size_t i) {
        const R y = V::add_if_above(V::load(x + i), halfv, shiftv);
        return reduce(V::sub(y, V::mul_lo(V::mulhi(y, ratiov), q)), q);
      },
      [&](std::size_t i, R r) { V::store(out + i, r); });
  }

  static const Table *table() noexcept
  {
    static const Table kernels{ V::lanes,        &add,     &sub,
                                &negate,         &multiply, &multiply_add,
                                &multiply_scalar, &ciphertext_product, &sub_multiply_scalar, nullptr, nullptr, nullptr,
                                &reduce_centred };
    return &kernels;
  }
};

} // namespace
} // namespace kernels
} // namespace util
} // namespace seal
