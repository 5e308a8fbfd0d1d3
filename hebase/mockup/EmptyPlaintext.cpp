/*
 * Keeps only a chain index and a device. Adding and rotating do nothing and the scale is fixed at
 * 1.0, while each chain index change is checked against the context's abort level.
 */
#include "hebase/mockup/EmptyPlaintext.h"

#include "hebase/mockup/EmptyContext.h"

namespace vantelis {

EmptyPlaintext::EmptyPlaintext(const EmptyContext& he)
    : TrackingPlaintext(he), emptyHe(he)
{
}

EmptyPlaintext::~EmptyPlaintext() = default;

std::shared_ptr<AbstractPlaintext> EmptyPlaintext::doClone() const
{
  return std::make_shared<EmptyPlaintext>(*this);
}

void EmptyPlaintext::add(const AbstractPlaintext&) {}

void EmptyPlaintext::setChainIndex(int ci)
{
  TrackingPlaintext::setChainIndex(ci);
  emptyHe.checkAbort(ci);
}

void EmptyPlaintext::setScale(double) {}

double EmptyPlaintext::getScale() const { return 1.0; }

void EmptyPlaintext::rotate(int) {}

} // namespace vantelis
