#ifndef VANTELIS_HEBASE_IMPL_MULTIPARTYUTILS_H
#define VANTELIS_HEBASE_IMPL_MULTIPARTYUTILS_H

namespace vantelis {

/// The factory of a backend's multi-party protocol objects. The protocols
/// themselves are not part of this library yet; a backend derives from this
/// to hand out its own factory.
class MultiPartyUtils
{
public:
  virtual ~MultiPartyUtils();
};

} // namespace vantelis

#endif
