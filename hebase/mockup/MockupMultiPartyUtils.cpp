/*
 * Creates the mockup's protocols and messages from a context held through one of two pointers;
 * which one is set depends on the constructor used. An initialisation protocol needs the writable
 * pointer, while decryption protocols and messages only read the context.
 */
#include "hebase/mockup/MockupMultiPartyUtils.h"

#include <stdexcept>

#include "hebase/mockup/MockupDecryptProtocol.h"
#include "hebase/mockup/MockupInitProtocol.h"
#include "hebase/mockup/MockupProtocolMessage.h"

namespace vantelis {

MockupMultiPartyUtils::MockupMultiPartyUtils(HeContext& he) : he(&he) {}

MockupMultiPartyUtils::MockupMultiPartyUtils(const HeContext& he)
    : constHe(&he)
{
}

MockupMultiPartyUtils::~MockupMultiPartyUtils() = default;

const HeContext& MockupMultiPartyUtils::readOnlyContext() const
{
  // Exactly one of the two pointers is non-null, because each constructor sets one of them.
  if (constHe)
    return *constHe;
  return *he;
}

std::shared_ptr<AbstractInitProtocol>
MockupMultiPartyUtils::createAbstractInitProtocol()
{
  // A factory built from a const context has he null and refuses here.
  if (!he)
    throw std::runtime_error(
        "MockupMultiPartyUtils: an initialisation protocol needs the factory "
        "of a writable context");
  return std::make_shared<MockupInitProtocol>(*he);
}

std::shared_ptr<AbstractDecryptProtocol>
MockupMultiPartyUtils::createAbstractDecryptProtocol() const
{
  return std::make_shared<MockupDecryptProtocol>(readOnlyContext());
}

std::shared_ptr<AbstractProtocolMessage>
MockupMultiPartyUtils::createAbstractProtocolMessage() const
{
  return std::make_shared<MockupProtocolMessage>(readOnlyContext());
}

} // namespace vantelis
