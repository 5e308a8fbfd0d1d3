#ifndef VANTELIS_HEBASE_MOCKUP_EMPTYPLAINTEXT_H
#define VANTELIS_HEBASE_MOCKUP_EMPTYPLAINTEXT_H

#include <memory>

#include "hebase/mockup/TrackingPlaintext.h"

namespace vantelis {

class EmptyContext;

/// Plaintext of the empty backend: a chain index and a device, no values.
class EmptyPlaintext : public TrackingPlaintext
{
  const EmptyContext& emptyHe;

public:
  explicit EmptyPlaintext(const EmptyContext& he);
  EmptyPlaintext(const EmptyPlaintext& src) = default;
  ~EmptyPlaintext() override;

  std::shared_ptr<AbstractPlaintext> doClone() const override;
  void add(const AbstractPlaintext& other) override;

  using TrackingPlaintext::setChainIndex;
  /// Raises the context's abort flag at its abort level.
  void setChainIndex(int chainIndex) override;
  void setScale(double scale) override;
  double getScale() const override;
  void rotate(int k) override;
};

} // namespace vantelis

#endif
