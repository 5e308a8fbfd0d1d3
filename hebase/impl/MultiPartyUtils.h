#ifndef VANTELIS_HEBASE_IMPL_MULTIPARTYUTILS_H
#define VANTELIS_HEBASE_IMPL_MULTIPARTYUTILS_H

#include <memory>

namespace vantelis {

class AbstractDecryptProtocol;
class AbstractInitProtocol;
class AbstractProtocolMessage;

/// The factory of a backend's multi-party objects, handed out by a context
/// that supports multi-party protocols. One obtained from a writable context
/// makes initialisation protocols (which change the context's id); one
/// obtained from a read-only context makes the rest.
class MultiPartyUtils
{
public:
  virtual ~MultiPartyUtils();

  virtual std::shared_ptr<AbstractInitProtocol> createAbstractInitProtocol() = 0;

  virtual std::shared_ptr<AbstractDecryptProtocol>
  createAbstractDecryptProtocol() const = 0;

  /// An empty message.
  virtual std::shared_ptr<AbstractProtocolMessage>
  createAbstractProtocolMessage() const = 0;
};

} // namespace vantelis

#endif
