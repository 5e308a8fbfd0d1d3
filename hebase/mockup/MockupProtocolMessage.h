#ifndef VANTELIS_HEBASE_MOCKUP_MOCKUPPROTOCOLMESSAGE_H
#define VANTELIS_HEBASE_MOCKUP_MOCKUPPROTOCOLMESSAGE_H

#include <memory>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/impl/AbstractProtocolMessage.h"

namespace vantelis {

class HeContext;

/// The mockup backend's protocol message. It adds the ciphertext shares a
/// key owner contributes to a decryption; they travel only with messages
/// passed in memory, since saving a message leaves them out.
class MockupProtocolMessage : public AbstractProtocolMessage
{
public:
  /// Context id 0, no payloads, no shares.
  explicit MockupProtocolMessage(const HeContext& he);
  /// Copies the payloads and every share.
  MockupProtocolMessage(const MockupProtocolMessage& src) = default;
  ~MockupProtocolMessage() override;

  const std::vector<CTile>& getCiphertextsShares() const { return shares; }
  /// Keeps copies of the tiles.
  void setCiphertextsShares(const std::vector<CTile>& newShares);

  std::shared_ptr<AbstractProtocolMessage> doClone() const override;

private:
  std::vector<CTile> shares;
};

} // namespace vantelis

#endif
