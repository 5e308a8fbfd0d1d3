/*
 * Turns a level of the SEAL modulus chain into a ScaleLevel of chain index, total modulus bits and
 * degree bits, looking the level up by parms id, and checks scales against it.
 */
#include "hebase/seal/SealScaleLevel.h"

#include <stdexcept>

#include "hebase/seal/SealCkksContext.h"

namespace vantelis {

ScaleLevel sealScaleLevel(const seal::SEALContext::ContextData& level)
{
  // Finds the smallest degreeBits with 2^degreeBits >= the degree; for example, a degree of 8192
  // stops the loop at 13.
  int degreeBits = 0;
  while ((std::size_t(1) << degreeBits) < level.parms().poly_modulus_degree())
    ++degreeBits;
  return {static_cast<int>(level.chain_index()),
          level.total_coeff_modulus_bit_count(), degreeBits};
}

ScaleLevel sealScaleLevel(const SealCkksContext& he,
                          const seal::parms_id_type& parmsId)
{
  const auto data = he.getSealContext()->get_context_data(parmsId);
  if (!data)
    throw std::runtime_error(
        "The scale has no level: its parms id is none of the context's");
  return sealScaleLevel(*data);
}

void checkSealScale(const SealCkksContext& he, double scale,
                    const seal::parms_id_type& level)
{
  const auto data = he.getSealContext()->get_context_data(level);
  // An unknown parms id falls back to the level-free check.
  if (!data) {
    checkScale(scale);
    return;
  }
  checkScaleWithinLevel(scale, sealScaleLevel(*data));
}

} // namespace vantelis
