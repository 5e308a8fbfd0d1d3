#ifndef VANTELIS_HEBASE_MOCKUP_MOCKUPDECRYPTPROTOCOL_H
#define VANTELIS_HEBASE_MOCKUP_MOCKUPDECRYPTPROTOCOL_H

#include <vector>

#include "hebase/impl/AbstractDecryptProtocol.h"

namespace vantelis {

class HeContext;

/// The mockup backend's decryption protocol, a simulation of a joint
/// decryption: in round 2 every key owner sends the plaintext aggregator a
/// "share" that is a full copy of the input's tiles; in round 3 the
/// aggregator checks that every other key owner answered and decrypts its
/// own copy alone.
class MockupDecryptProtocol : public AbstractDecryptProtocol
{
public:
  explicit MockupDecryptProtocol(const HeContext& he);
  ~MockupDecryptProtocol() override;

protected:
  bool executeRound(int round,
                    std::vector<ProtocolMessage>& outputMessages,
                    const std::vector<ProtocolMessage>& inputMessages) override;

private:
  bool executeRoundTwo(std::vector<ProtocolMessage>& outputMessages,
                       const std::vector<ProtocolMessage>& inputMessages);
  bool executeRoundThree(std::vector<ProtocolMessage>& outputMessages,
                         const std::vector<ProtocolMessage>& inputMessages);
};

} // namespace vantelis

#endif
