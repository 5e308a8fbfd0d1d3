/*
 * A protocol message that carries ciphertext share tiles alongside the base message's content;
 * doClone copies the tiles along with the rest.
 */
#include "hebase/mockup/MockupProtocolMessage.h"

namespace vantelis {

MockupProtocolMessage::MockupProtocolMessage(const HeContext& he)
    : AbstractProtocolMessage(he)
{
}

MockupProtocolMessage::~MockupProtocolMessage() = default;

void MockupProtocolMessage::setCiphertextsShares(
    const std::vector<CTile>& newShares)
{
  // Passing the message's own shares back in skips the copy.
  if (&newShares != &shares)
    shares = newShares;
}

std::shared_ptr<AbstractProtocolMessage> MockupProtocolMessage::doClone() const
{
  return std::make_shared<MockupProtocolMessage>(*this);
}

} // namespace vantelis
