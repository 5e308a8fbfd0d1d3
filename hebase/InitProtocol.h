#ifndef VANTELIS_HEBASE_INITPROTOCOL_H
#define VANTELIS_HEBASE_INITPROTOCOL_H

#include "hebase/Protocol.h"

namespace vantelis {

class HeContext;

/// The protocol the participants run together before they compute. It
/// changes the id of the participant's context to the id all of them agree
/// on, so the context must be writable and must outlive the protocol.
class InitProtocol : public Protocol
{
public:
  explicit InitProtocol(HeContext& he);
  ~InitProtocol() override;
};

} // namespace vantelis

#endif
