#include "hebase/NativeFunctionEvaluator.h"

#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/impl/AbstractFunctionEvaluator.h"

namespace vantelis {

NativeFunctionEvaluator::NativeFunctionEvaluator(HeContext& he)
    : he(he), impl(he.getFunctionEvaluator())
{}

NativeFunctionEvaluator::~NativeFunctionEvaluator() = default;

// What can refuse a call here is checked before the scheme is called; the
// scheme checks its own keys and levels before it changes the tile.

void NativeFunctionEvaluator::powerInPlace(CTile& c, int p) const
{
  if (p < 0)
    throw std::invalid_argument(
        "powerInPlace failed: the power must be non-negative, while the given "
        "power is " + std::to_string(p) + ".");
  Tile::requireContext(he.getContextId(), c);
  impl->powerInPlace(c.getImpl(), p);
}

void NativeFunctionEvaluator::totalProduct(CTile& res,
                                           const std::vector<CTile>& v) const
{
  Tile::requireContext(he.getContextId(), res);
  std::vector<std::shared_ptr<AbstractCiphertext>> ciphertexts;
  ciphertexts.reserve(v.size());
  for (const CTile& tile : v) {
    Tile::requireContext(he.getContextId(), tile);
    ciphertexts.push_back(tile.getImplPtr());
  }
  impl->totalProduct(res.getImpl(), ciphertexts);
}

} // namespace vantelis
