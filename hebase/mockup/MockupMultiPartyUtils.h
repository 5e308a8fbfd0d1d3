#ifndef VANTELIS_HEBASE_MOCKUP_MOCKUPMULTIPARTYUTILS_H
#define VANTELIS_HEBASE_MOCKUP_MOCKUPMULTIPARTYUTILS_H

#include <memory>

#include "hebase/impl/MultiPartyUtils.h"

namespace vantelis {

class HeContext;

/// The mockup backend's multi-party factory. Only one made from a writable
/// context creates initialisation protocols, which change the context's id;
/// either kind creates decryption protocols and messages.
class MockupMultiPartyUtils : public MultiPartyUtils
{
public:
  explicit MockupMultiPartyUtils(HeContext& he);
  explicit MockupMultiPartyUtils(const HeContext& he);
  ~MockupMultiPartyUtils() override;

  std::shared_ptr<AbstractInitProtocol> createAbstractInitProtocol() override;
  std::shared_ptr<AbstractDecryptProtocol>
  createAbstractDecryptProtocol() const override;
  std::shared_ptr<AbstractProtocolMessage>
  createAbstractProtocolMessage() const override;

private:
  const HeContext& readOnlyContext() const;

  const HeContext* constHe = nullptr;
  HeContext* he = nullptr;
};

} // namespace vantelis

#endif
