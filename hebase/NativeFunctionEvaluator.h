#ifndef VANTELIS_HEBASE_NATIVEFUNCTIONEVALUATOR_H
#define VANTELIS_HEBASE_NATIVEFUNCTIONEVALUATOR_H

#include <memory>
#include <vector>

namespace vantelis {

class HeContext;
class CTile;
class AbstractFunctionEvaluator;

/// Access to functions a scheme offers natively, cheaper than building them
/// from additions and multiplications.
class NativeFunctionEvaluator
{
public:
  explicit NativeFunctionEvaluator(HeContext& he);
  ~NativeFunctionEvaluator();

  /// Every slot of c raised to the power p, in place; refused or failed,
  /// c is left as it was.
  void powerInPlace(CTile& c, int p) const;

  /// res receives the slot-wise product of the tiles of v; refused or
  /// failed, res is left as it was.
  void totalProduct(CTile& res, const std::vector<CTile>& v) const;

private:
  std::shared_ptr<AbstractFunctionEvaluator> impl;
};

} // namespace vantelis

#endif
