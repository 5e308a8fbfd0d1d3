#include "hebase/NativeFunctionEvaluator.h"

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/impl/AbstractFunctionEvaluator.h"

namespace vantelis {

NativeFunctionEvaluator::NativeFunctionEvaluator(HeContext& he)
    : impl(he.getFunctionEvaluator())
{}

NativeFunctionEvaluator::~NativeFunctionEvaluator() = default;

// Both work on a copy that the tile takes once the scheme has finished: a
// refusal or a failure on the way leaves the tile as it was.

void NativeFunctionEvaluator::powerInPlace(CTile& c, int p) const
{
  CTile work(c);
  impl->powerInPlace(work.getImpl(), p);
  c = std::move(work);
}

void NativeFunctionEvaluator::totalProduct(CTile& res,
                                           const std::vector<CTile>& v) const
{
  std::vector<std::shared_ptr<AbstractCiphertext>> ciphertexts;
  ciphertexts.reserve(v.size());
  for (const CTile& tile : v)
    ciphertexts.push_back(tile.getImplPtr());
  CTile work(res);
  impl->totalProduct(work.getImpl(), ciphertexts);
  res = std::move(work);
}

} // namespace vantelis
