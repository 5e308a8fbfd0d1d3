#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_SEALBOOTSTRAPEVALUATOR_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_SEALBOOTSTRAPEVALUATOR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "hebase/Encoder.h"
#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"

namespace vantelis {

class SealBootstrapUtils;

/// CKKS bootstrapping on the SEAL backend: drops a tile to chain index 0,
/// raises its modulus, moves the coefficients to the slots, reduces them
/// modulo the first prime by a scaled sine and moves them back, ending at the
/// target chain index. All precomputation happens in the constructor; the
/// evaluator is immutable afterwards.
class SealBootstrapEvaluator : public AbstractBootstrapEvaluator
{
public:
  SealBootstrapEvaluator(const HeContext& he, const BootstrapConfig& config);
  ~SealBootstrapEvaluator() override;

  void bootstrap(CTile& c, std::optional<BootstrapConfig> config) const override;
  /// Steps 3 to 5 only, for a tile already at the encoding chain index.
  void bootstrapMockup(CTile& c) const override;

  const HeContext& getHeContext() const { return he; }
  const SealBootstrapUtils& getUtils() const { return *utils; }
  const BootstrapConfig& getConfig() const { return config; }

  void dropChainIndexTo0(CTile& c) const;
  void remod(CTile& c) const;
  std::pair<CTile, CTile> coef2slot(CTile& c) const;
  void mod(CTile& c) const;
  void modComplex(CTile& first, CTile& second) const;
  void modByMockSin(CTile& c) const;
  void modByMockMod(CTile& c) const;
  void slot2coef(CTile& c) const;
  void slot2coefComplex(CTile& first, CTile& second) const;
  void internalBootstrapReal(CTile& c) const;
  void internalBootstrapComplex(CTile& c) const;
  void bootstrapDuplicateReals(CTile& c) const;

private:
  std::unique_ptr<SealBootstrapUtils> utils;
  Encoder encoder;
  int numSlots;
  std::uint64_t firstMod;
};

} // namespace vantelis

#endif
