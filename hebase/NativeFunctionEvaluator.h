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

  /// Every slot of c raised to the power p, in place. A negative power, a
  /// tile of another context, and what the scheme refuses leave c as it
  /// was; a failure inside the scheme's work leaves it partly computed.
  void powerInPlace(CTile& c, int p) const;

  /// res receives the slot-wise product of the tiles of v. Refused (a tile of another context, what the scheme refuses),
  /// res is left as it was; a failure inside the work leaves it partly
  /// computed.
  void totalProduct(CTile& res, const std::vector<CTile>& v) const;

private:
  const HeContext& he;
  std::shared_ptr<AbstractFunctionEvaluator> impl;
};

} // namespace vantelis

#endif
