#include "seal/util/ntt.h"

#include "seal/util/common.h"
#include "seal/util/numth.h"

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
  for (std::size_t i = 1; i < coeff_count_; i++)
  {
    power = multiply_uint_mod(power, root_operand, modulus_);
    tables->root_powers[reverse_bits(i, coeff_count_power_)].set(power, modulus_);
    tables->inv_root_powers[reverse_bits(i - 1, coeff_count_power_) + 1].set(inverse_power, modulus_);
    inverse_power = multiply_uint_mod(inverse_power, inverse_root_operand, modulus_);
  }

  std::uint64_t inverse_degree;
  if (!try_invert_uint_mod(static_cast<std::uint64_t>(coeff_count_) % modulus_.value(), modulus_, inverse_degree))
  {
    throw std::invalid_argument("invalid modulus");
  }
  inv_degree_modulo_.set(inverse_degree, modulus_);
  inv_root_times_inv_degree_.set(
      multiply_uint_mod(tables->inv_root_powers[coeff_count_ - 1].operand, inverse_degree, modulus_), modulus_);
  data_ = std::move(tables);
}

void ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables)
{
  const std::uint64_t modulus = tables.modulus().value();
  const std::uint64_t two_times_modulus = modulus << 1;
  const MultiplyUIntModOperand *roots = tables.get_from_root_powers();
  const std::size_t n = tables.coeff_count();

  std::size_t root_index = 1;
  for (std::size_t blocks = 1, half = n >> 1; blocks < n; blocks <<= 1, half >>= 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half)
    {
      const MultiplyUIntModOperand r = roots[root_index++];
      std::uint64_t *x = block;
      std::uint64_t *y = block + half;
      for (std::size_t j = 0; j < half; j++)
      {
        std::uint64_t u = x[j];
        u -= (u >= two_times_modulus) ? two_times_modulus : 0;
        std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(y[j]) * r.quotient) >> 64);
        std::uint64_t v = r.operand * y[j] - q * modulus;
        x[j] = u + v;
        y[j] = u - v + two_times_modulus;
      }
    }
  }
}

void ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables)
{
  ntt_negacyclic_harvey_lazy(operand, tables);
  const std::uint64_t modulus = tables.modulus().value();
  const std::uint64_t two_times_modulus = modulus << 1;
  const std::size_t n = tables.coeff_count();
  for (std::size_t i = 0; i < n; i++)
  {
    std::uint64_t value = operand[i];
    value -= (value >= two_times_modulus) ? two_times_modulus : 0;
    value -= (value >= modulus) ? modulus : 0;
    operand[i] = value;
  }
}

void inverse_ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables)
{
  const std::uint64_t modulus = tables.modulus().value();
  const std::uint64_t two_times_modulus = modulus << 1;
  const MultiplyUIntModOperand *roots = tables.get_from_inv_root_powers();
  const std::size_t n = tables.coeff_count();

  std::size_t root_index = 1;
  for (std::size_t blocks = n >> 1, half = 1; blocks > 1; blocks >>= 1, half <<= 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half)
    {
      const MultiplyUIntModOperand r = roots[root_index++];
      std::uint64_t *x = block;
      std::uint64_t *y = block + half;
      for (std::size_t j = 0; j < half; j++)
      {
        std::uint64_t u = x[j];
        std::uint64_t v = y[j];
        std::uint64_t sum = u + v;
        sum -= (sum >= two_times_modulus) ? two_times_modulus : 0;
        std::uint64_t diff = u - v + two_times_modulus;
        x[j] = sum;
        std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(diff) * r.quotient) >> 64);
        y[j] = r.operand * diff - q * modulus;
      }
    }
  }

  // The last stage also scales by N^-1.
  const MultiplyUIntModOperand scale = tables.inv_degree_modulo();
  const MultiplyUIntModOperand root_scale = tables.inv_root_times_inv_degree_;
  const std::size_t half = n >> 1;
  std::uint64_t *x = operand;
  std::uint64_t *y = operand + half;
  for (std::size_t j = 0; j < half; j++)
  {
    std::uint64_t u = x[j];
    std::uint64_t v = y[j];
    std::uint64_t sum = u + v;
    sum -= (sum >= two_times_modulus) ? two_times_modulus : 0;
    std::uint64_t diff = u - v + two_times_modulus;
    std::uint64_t qs = static_cast<std::uint64_t>((static_cast<unsigned __int128>(sum) * scale.quotient) >> 64);
    x[j] = scale.operand * sum - qs * modulus;
    std::uint64_t qd = static_cast<std::uint64_t>((static_cast<unsigned __int128>(diff) * root_scale.quotient) >> 64);
    y[j] = root_scale.operand * diff - qd * modulus;
  }
}

void inverse_ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables)
{
  inverse_ntt_negacyclic_harvey_lazy(operand, tables);
  const std::uint64_t modulus = tables.modulus().value();
  const std::size_t n = tables.coeff_count();
  for (std::size_t i = 0; i < n; i++)
  {
    operand[i] -= (operand[i] >= modulus) ? modulus : 0;
  }
}

void ntt_negacyclic_harvey(std::uint64_t *operand, std::size_t coeff_modulus_size, const NTTTables *tables)
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++)
  {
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
