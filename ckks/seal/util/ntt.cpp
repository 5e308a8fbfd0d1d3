/*
 * Builds each prime's tables of powers of a primitive 2N-th root psi and runs the negacyclic
 * transform forward and back with lazy reduction, keeping words below 4q or 2q between stages.
 * Every entry point first asks whether an AVX-512 transform applies, reading a process-wide atomic
 * switch and the prime's size, and otherwise runs the scalar template. The canonical variants
 * return words in [0, q) and may use the 52-bit root tables made for primes of at most 50 bits.
 * The inverse folds N^-1 into its last stage.
 */
#include "seal/util/ntt.h"

#include "seal/util/common.h"
#include "seal/util/elementwise.h"
#include "seal/util/ntt_impl.h"
#include "seal/util/numth.h"

#include <atomic>
#include <stdexcept>


namespace seal {
namespace util {

NTTTables::NTTTables(int coeff_count_power, const Modulus &modulus, MemoryPoolHandle pool)
    : coeff_count_power_(coeff_count_power), modulus_(modulus)
{
  if (!pool)
  {
    throw std::invalid_argument("pool is uninitialized");
  }
  if (coeff_count_power < get_power_of_two(SEAL_POLY_MOD_DEGREE_MIN) ||
      coeff_count_power > get_power_of_two(SEAL_POLY_MOD_DEGREE_MAX))
  {
    throw std::invalid_argument("coeff_count_power out of range");
  }
  coeff_count_ = std::size_t(1) << coeff_count_power;
  // A primitive 2N-th root modulo a prime exists only when 2N divides q - 1; otherwise this
  // throws.
  if (!try_minimal_primitive_root(2 * coeff_count_, modulus_, root_))
  {
    throw std::invalid_argument("invalid modulus");
  }
  std::uint64_t inverse_root;
  if (!try_invert_uint_mod(root_, modulus_, inverse_root))
  {
    throw std::invalid_argument("invalid modulus");
  }

  auto tables = std::make_shared<Tables>();
  tables->root_powers.resize(coeff_count_);
  tables->inv_root_powers.resize(coeff_count_);

  // Forward: psi^i at rev(i). Inverse: psi^-i at rev(i - 1) + 1.
  MultiplyUIntModOperand root_operand;
  root_operand.set(root_, modulus_);
  MultiplyUIntModOperand inverse_root_operand;
  inverse_root_operand.set(inverse_root, modulus_);
  std::uint64_t power = 1;
  std::uint64_t inverse_power = inverse_root;
  tables->root_powers[0].set(1, modulus_);
  tables->inv_root_powers[0].set(1, modulus_);
  // The stored order matches how the transforms read roots, from index 1 up. Example N = 4:
  // root_powers holds 1, psi^2, psi, psi^3 and inv_root_powers holds 1, psi^-1, psi^-3, psi^-2.
  // inverse_power is psi^-i at step i because it is multiplied only after use.
  for (std::size_t i = 1; i < coeff_count_; i++)
  {
    power = multiply_uint_mod(power, root_operand, modulus_);
    tables->root_powers[reverse_bits(i, coeff_count_power_)].set(power, modulus_);
    tables->inv_root_powers[reverse_bits(i - 1, coeff_count_power_) + 1].set(inverse_power, modulus_);
    inverse_power = multiply_uint_mod(inverse_power, inverse_root_operand, modulus_);
  }

  std::uint64_t inverse_degree;
  // N is reduced modulo q first; if it reduces to zero there is no inverse and this throws.
  if (!try_invert_uint_mod(static_cast<std::uint64_t>(coeff_count_) % modulus_.value(), modulus_, inverse_degree))
  {
    throw std::invalid_argument("invalid modulus");
  }
  inv_degree_modulo_.set(inverse_degree, modulus_);
  // Entry N - 1 is the one root the inverse loops never read, since they stop at N - 2. Its
  // product with N^-1 scales the odd half in the last stage.
  inv_root_times_inv_degree_.set(
      multiply_uint_mod(tables->inv_root_powers[coeff_count_ - 1].operand, inverse_degree, modulus_), modulus_);
  // For primes of at most 50 bits, the same roots also get quotients floor(w 2^52 / q). These stay
  // below 2^52 since w < q, and the 52-bit multiply-add kernels use them.
  if (modulus_.bit_count() <= 50)
  {
    const std::uint64_t q = modulus_.value();
    auto with_quotient52 = [q](std::uint64_t operand) {
      MultiplyUIntModOperand root;
      root.operand = operand;
      root.quotient = static_cast<std::uint64_t>((static_cast<unsigned __int128>(operand) << 52) / q);
      return root;
    };
    tables->root_powers52.resize(coeff_count_);
    tables->inv_root_powers52.resize(coeff_count_);
    for (std::size_t i = 0; i < coeff_count_; i++)
    {
      tables->root_powers52[i] = with_quotient52(tables->root_powers[i].operand);
      tables->inv_root_powers52[i] = with_quotient52(tables->inv_root_powers[i].operand);
    }
    tables->inv_degree52 = with_quotient52(inv_degree_modulo_.operand);
    tables->inv_root_times_inv_degree52 = with_quotient52(inv_root_times_inv_degree_.operand);
  }
  data_ = std::move(tables);
}

namespace {

// y * w mod q left in [0, 2q) for any 64-bit y (Shoup's method with the
// precomputed quotient of w).
inline std::uint64_t mul_shoup_lazy(
    std::uint64_t y, std::uint64_t operand, std::uint64_t quotient, std::uint64_t modulus) noexcept
{
  // hi is floor(y w / q) or one below it, so the exact difference is below 2q; wrapping 64-bit
  // arithmetic still yields it because 2q fits a word.
  std::uint64_t hi = static_cast<std::uint64_t>((static_cast<unsigned __int128>(y) * quotient) >> 64);
  return operand * y - hi * modulus;
}

// One Cooley-Tukey butterfly on [0, 4q) inputs, leaving [0, 4q) outputs.
inline void forward_butterfly(
    std::uint64_t &x, std::uint64_t &y, std::uint64_t operand, std::uint64_t quotient, std::uint64_t modulus,
    std::uint64_t two_times_modulus) noexcept
{
  std::uint64_t u = x;
  // u drops from [0, 4q) to [0, 2q). Then x = u + v stays below 4q and y = u - v + 2q lies in (0,
  // 4q), which needs 4q below 2^64.
  u -= (u >= two_times_modulus) ? two_times_modulus : 0;
  std::uint64_t v = mul_shoup_lazy(y, operand, quotient, modulus);
  x = u + v;
  y = u - v + two_times_modulus;
}

// One Gentleman-Sande butterfly on [0, 2q) inputs, leaving [0, 2q) outputs.
inline void inverse_butterfly(
    std::uint64_t &x, std::uint64_t &y, std::uint64_t operand, std::uint64_t quotient, std::uint64_t modulus,
    std::uint64_t two_times_modulus) noexcept
{
  std::uint64_t u = x;
  std::uint64_t v = y;
  std::uint64_t sum = u + v;
  // The sum of two [0, 2q) words is brought back below 2q. The difference, shifted into (0, 4q),
  // is brought below 2q by the lazy product.
  sum -= (sum >= two_times_modulus) ? two_times_modulus : 0;
  x = sum;
  y = mul_shoup_lazy(u - v + two_times_modulus, operand, quotient, modulus);
}

// [0, 4q) to [0, q).
inline std::uint64_t reduce_from_four(std::uint64_t value, std::uint64_t modulus, std::uint64_t two_times_modulus) noexcept
{
  // Example q = 7: 25 becomes 11, then 4.
  value -= (value >= two_times_modulus) ? two_times_modulus : 0;
  return value - ((value >= modulus) ? modulus : 0);
}

// The forward transform. Wide stages run four independent butterflies per
// step so that their multiplications overlap; the last two stages, with one
// root per two or four words, are written out so that the root loads do not
// dominate. With Canonical the last stage also makes its outputs canonical.
template <bool Canonical>
void forward_transform(std::uint64_t *operand, const NTTTables &tables)
{
  const std::uint64_t modulus = tables.modulus().value();
  const std::uint64_t two_times_modulus = modulus << 1;
  const MultiplyUIntModOperand *roots = tables.get_from_root_powers();
  const std::size_t n = tables.coeff_count();

  std::size_t root_index = 1;
  std::size_t blocks = 1;
  std::size_t half = n >> 1;
  // Stages run from half = N/2 down to 4, and each block takes the next root in order. half is a
  // power of two of at least 4, so groups of four never run past a block.
  for (; half >= 4; blocks <<= 1, half >>= 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      std::uint64_t *x = block;
      std::uint64_t *y = block + half;
      for (std::size_t j = 0; j < half; j += 4)
      {
        forward_butterfly(x[j], y[j], w, wq, modulus, two_times_modulus);
        forward_butterfly(x[j + 1], y[j + 1], w, wq, modulus, two_times_modulus);
        forward_butterfly(x[j + 2], y[j + 2], w, wq, modulus, two_times_modulus);
        forward_butterfly(x[j + 3], y[j + 3], w, wq, modulus, two_times_modulus);
      }
    }
  }
  // When N = 4 the wide loop never runs and this stage comes first.
  if (half == 2)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 4)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      forward_butterfly(block[0], block[2], w, wq, modulus, two_times_modulus);
      forward_butterfly(block[1], block[3], w, wq, modulus, two_times_modulus);
    }
    blocks <<= 1;
    half = 1;
  }
  if (half == 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      forward_butterfly(block[0], block[1], w, wq, modulus, two_times_modulus);
      // Without Canonical the outputs stay in [0, 4q) for the caller to reduce.
      if (Canonical)
      {
        block[0] = reduce_from_four(block[0], modulus, two_times_modulus);
        block[1] = reduce_from_four(block[1], modulus, two_times_modulus);
      }
    }
  }
}

// The inverse transform; the last stage folds in N^-1 and, with Canonical,
// makes its outputs canonical.
template <bool Canonical>
void inverse_transform(
    std::uint64_t *operand, const NTTTables &tables, const MultiplyUIntModOperand &scale,
    const MultiplyUIntModOperand &root_scale)
{
  const std::uint64_t modulus = tables.modulus().value();
  const std::uint64_t two_times_modulus = modulus << 1;
  const MultiplyUIntModOperand *roots = tables.get_from_inv_root_powers();
  const std::size_t n = tables.coeff_count();

  std::size_t root_index = 1;
  std::size_t blocks = n >> 1;
  std::size_t half = 1;
  // Stages run with half = 1, 2, 4 and so on. For N = 2 the guards leave everything to the final
  // pass; for N = 4 only this stage runs before it.
  if (blocks > 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      inverse_butterfly(block[0], block[1], w, wq, modulus, two_times_modulus);
    }
    blocks >>= 1;
    half = 2;
  }
  if (blocks > 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 4)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      inverse_butterfly(block[0], block[2], w, wq, modulus, two_times_modulus);
      inverse_butterfly(block[1], block[3], w, wq, modulus, two_times_modulus);
    }
    blocks >>= 1;
    half = 4;
  }
  for (; blocks > 1; blocks >>= 1, half <<= 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      std::uint64_t *x = block;
      std::uint64_t *y = block + half;
      for (std::size_t j = 0; j < half; j += 4)
      {
        inverse_butterfly(x[j], y[j], w, wq, modulus, two_times_modulus);
        inverse_butterfly(x[j + 1], y[j + 1], w, wq, modulus, two_times_modulus);
        inverse_butterfly(x[j + 2], y[j + 2], w, wq, modulus, two_times_modulus);
        inverse_butterfly(x[j + 3], y[j + 3], w, wq, modulus, two_times_modulus);
      }
    }
  }

  // The last stage also scales by N^-1.
  const std::size_t last_half = n >> 1;
  std::uint64_t *x = operand;
  std::uint64_t *y = operand + last_half;
  // x gets (u + v) N^-1 and y gets (u - v) times root entry N - 1 times N^-1, saving a separate
  // scaling pass. Lazy outputs lie in [0, 2q), so one subtraction makes them canonical.
  for (std::size_t j = 0; j < last_half; j++)
  {
    std::uint64_t u = x[j];
    std::uint64_t v = y[j];
    std::uint64_t sum = u + v;
    sum -= (sum >= two_times_modulus) ? two_times_modulus : 0;
    std::uint64_t diff = u - v + two_times_modulus;
    std::uint64_t out_x = mul_shoup_lazy(sum, scale.operand, scale.quotient, modulus);
    std::uint64_t out_y = mul_shoup_lazy(diff, root_scale.operand, root_scale.quotient, modulus);
    if (Canonical)
    {
      out_x -= (out_x >= modulus) ? modulus : 0;
      out_y -= (out_y >= modulus) ? modulus : 0;
    }
    x[j] = out_x;
    y[j] = out_y;
  }
}


bool cpu_has_avx512() noexcept
{
  // Paths are compared by their integer values, so any path from avx512 up counts; a null
  // transform table means the build has no such code.
  return static_cast<int>(best_kernel_path()) >= static_cast<int>(KernelPath::avx512) &&
         ntt_kernels::avx512_transforms() != nullptr;
}

std::atomic<bool> &avx512_enabled() noexcept
{
  // Set once, on first call, from what the processor offers; set_ntt_vector_kernels may switch it
  // later.
  static std::atomic<bool> enabled(cpu_has_avx512());
  return enabled;
}

// The vector transforms for these tables on the current path, or null: they
// handle sixteen words at a time, and the 52-bit multiply-add ones take primes
// of at most 50 bits.
const ntt_kernels::Transforms *vector_transforms(const NTTTables &tables) noexcept
{
  // N below 16 or a disabled switch gives null, and callers then run the scalar template.
  if (tables.coeff_count() < 16 || !avx512_enabled().load(std::memory_order_relaxed)) {
    return nullptr;
  }
  const KernelPath path = kernel_path();
  // A prime over 50 bits on the IFMA path still gets the AVX-512F transforms through the next
  // test.
  if (path == KernelPath::avx512ifma && tables.modulus().bit_count() <= 50) {
    return ntt_kernels::avx512ifma_transforms();
  }
  if (static_cast<int>(path) >= static_cast<int>(KernelPath::avx512)) {
    return ntt_kernels::avx512_transforms();
  }
  return nullptr;
}

// The transforms with canonical outputs may take cheaper products: only the
// lazy transforms' outputs show the intermediate words. Where the 52-bit
// multiply-add transforms run they use 52-bit quotients (tables52 is then
// set); the AVX-512F ones an inexact quotient.
const ntt_kernels::Transforms *canonical_transforms(const NTTTables &tables, bool &tables52) noexcept
{
  const ntt_kernels::Transforms *vector = vector_transforms(tables);
  tables52 = false;
  // The canonical table is chosen by the identity of the lazy one, so it follows the same size and
  // path tests.
  if (vector && vector == ntt_kernels::avx512ifma_transforms()) {
    tables52 = true;
    return ntt_kernels::avx512ifma52_transforms();
  }
  if (vector && vector == ntt_kernels::avx512_transforms()) {
    return ntt_kernels::avx512_canonical_transforms();
  }
  return nullptr;
}

// as_roots reinterprets the tables in place, which depends on this layout match.
static_assert(sizeof(MultiplyUIntModOperand) == sizeof(ntt_kernels::Root), "roots are operand, quotient pairs");

inline const ntt_kernels::Root *as_roots(const MultiplyUIntModOperand *roots) noexcept
{
  return reinterpret_cast<const ntt_kernels::Root *>(roots);
}

inline ntt_kernels::Root as_root(const MultiplyUIntModOperand &root) noexcept
{
  return { root.operand, root.quotient };
}

} // namespace

bool set_ntt_vector_kernels(bool enabled) noexcept
{
  // Asking to enable on a processor without the transforms leaves the switch off and returns
  // false.
  const bool active = enabled && cpu_has_avx512();
  avx512_enabled().store(active);
  return active;
}

bool ntt_vector_kernels_active() noexcept
{
  return avx512_enabled().load();
}

void ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables)
{
  // The lazy forward always passes the 64-bit quotient roots, also on the IFMA path.
  if (const auto *vector = vector_transforms(tables)) {
    vector->forward(
      operand, tables.coeff_count(), tables.modulus().value(), as_roots(tables.get_from_root_powers()), false);
  } else {
    forward_transform<false>(operand, tables);
  }
}

void ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables)
{
  bool tables52 = false;
  if (const auto *vector = canonical_transforms(tables, tables52)) {
    // The 52-bit roots exist only for primes of at most 50 bits, and tables52 is set only on that
    // path.
    const auto *roots = tables52 ? tables.data_->root_powers52.data() : tables.get_from_root_powers();
    vector->forward(operand, tables.coeff_count(), tables.modulus().value(), as_roots(roots), true);
  } else {
    forward_transform<true>(operand, tables);
  }
}

void inverse_ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables)
{
  if (const auto *vector = vector_transforms(tables)) {
    vector->inverse(
      operand, tables.coeff_count(), tables.modulus().value(), as_roots(tables.get_from_inv_root_powers()),
      as_root(tables.inv_degree_modulo_), as_root(tables.inv_root_times_inv_degree_), false);
  } else {
    inverse_transform<false>(operand, tables, tables.inv_degree_modulo_, tables.inv_root_times_inv_degree_);
  }
}

void inverse_ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables)
{
  bool tables52 = false;
  if (const auto *vector = canonical_transforms(tables, tables52)) {
    const auto &data = *tables.data_;
    // The scale constants come from the same family as the roots: 52-bit quotients with 52-bit
    // roots.
    if (tables52) {
      vector->inverse(
        operand, tables.coeff_count(), tables.modulus().value(), as_roots(data.inv_root_powers52.data()),
        as_root(data.inv_degree52), as_root(data.inv_root_times_inv_degree52), true);
    } else {
      vector->inverse(
        operand, tables.coeff_count(), tables.modulus().value(), as_roots(data.inv_root_powers.data()),
        as_root(tables.inv_degree_modulo_), as_root(tables.inv_root_times_inv_degree_), true);
    }
  } else {
    inverse_transform<true>(operand, tables, tables.inv_degree_modulo_, tables.inv_root_times_inv_degree_);
  }
}

void ntt_negacyclic_harvey(std::uint64_t *operand, std::size_t coeff_modulus_size, const NTTTables *tables)
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++)
  {
    // Block j holds tables[j].coeff_count() words and is transformed with its own prime's tables.
    ntt_negacyclic_harvey(operand + j * tables[j].coeff_count(), tables[j]);
  }
}

void inverse_ntt_negacyclic_harvey(std::uint64_t *operand, std::size_t coeff_modulus_size, const NTTTables *tables)
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++)
  {
    inverse_ntt_negacyclic_harvey(operand + j * tables[j].coeff_count(), tables[j]);
  }
}

} // namespace util
} // namespace seal
