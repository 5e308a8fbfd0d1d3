/*
 * Builds the initialisation protocol from the implementation that the context's multi-party
 * utilities create, and hands it to the Protocol base.
 */
#include "hebase/InitProtocol.h"

#include "hebase/HeContext.h"
#include "hebase/impl/AbstractInitProtocol.h"
#include "hebase/impl/MultiPartyUtils.h"

namespace vantelis {

InitProtocol::InitProtocol(HeContext& he)
    : Protocol(he.getMultiPartyUtils()->createAbstractInitProtocol())
{
}

InitProtocol::~InitProtocol() = default;

} // namespace vantelis
