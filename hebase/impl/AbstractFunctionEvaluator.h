#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTFUNCTIONEVALUATOR_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTFUNCTIONEVALUATOR_H

#include <memory>
#include <vector>

namespace vantelis {

class HeContext;
class AbstractCiphertext;

/// Scheme-supplied functions on ciphertexts. This base is what a context
/// without native functions hands out: both operations throw.
class AbstractFunctionEvaluator
{
public:
  explicit AbstractFunctionEvaluator(const HeContext& he);
  virtual ~AbstractFunctionEvaluator();

  /// Every slot of c raised to the power p, in place.
  virtual void powerInPlace(AbstractCiphertext& c, int p) const;

  /// The slot-wise product of all ciphertexts of v, depth-efficiently.
  virtual void
  totalProduct(AbstractCiphertext& res,
               const std::vector<std::shared_ptr<AbstractCiphertext>>& v) const;
};

} // namespace vantelis

#endif
