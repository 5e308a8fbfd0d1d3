#include "hebase/NativeFunctionEvaluator.h"

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/impl/AbstractFunctionEvaluator.h"

namespace vantelis {

NativeFunctionEvaluator::NativeFunctionEvaluator(HeContext& he)
    : impl(he.getFunctionEvaluator())
{}

NativeFunctionEvaluator::~NativeFunctionEvaluator() = default;

void NativeFunctionEvaluator::powerInPlace(CTile& c, int p) const
{
  impl->powerInPlace(c.getImpl(), p);
}

void NativeFunctionEvaluator::totalProduct(CTile& res,
                                           const std::vector<CTile>& v) const
{
  std::vector<std::shared_ptr<AbstractCiphertext>> ciphertexts;
  ciphertexts.reserve(v.size());
  for (const CTile& tile : v)
    ciphertexts.push_back(tile.getImplPtr());
  impl->totalProduct(res.getImpl(), ciphertexts);
}

} // namespace vantelis
