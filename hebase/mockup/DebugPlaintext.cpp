/*
 * Pairs one plaintext from each of the debug context's two contexts and forwards every change to
 * both, so that the two halves stay alike; queries answer from the first half. Copying clones both
 * halves. Saving writes the first half's bytes and then the second's, and loading reads them in
 * that same order. Loading then refuses a result where a half holds no values, and finally moves
 * each half to the default device of its own context.
 */
#include "hebase/mockup/DebugPlaintext.h"

#include "hebase/mockup/DebugContext.h"

namespace vantelis {

DebugPlaintext::DebugPlaintext(const DebugContext& he,
                               std::shared_ptr<AbstractPlaintext> p1,
                               std::shared_ptr<AbstractPlaintext> p2)
    : AbstractPlaintext(he), debugHe(he), p1(std::move(p1)), p2(std::move(p2))
{
}

// Each half is cloned through doClone, so the copy shares no inner plaintext with src.
DebugPlaintext::DebugPlaintext(const DebugPlaintext& src)
    : AbstractPlaintext(src), debugHe(src.debugHe), p1(src.p1->doClone()),
      p2(src.p2->doClone())
{
}

DebugPlaintext::~DebugPlaintext()
{
  p2.reset();
  p1.reset();
}

void DebugPlaintext::debugPrint(const std::string& title, Verbosity verbosity,
                                std::ostream& out) const
{
  p1->debugPrint("p1: " + title, verbosity, out);
  p2->debugPrint("p2: " + title, verbosity, out);
}

std::shared_ptr<AbstractPlaintext> DebugPlaintext::doClone() const
{
  return std::make_shared<DebugPlaintext>(*this);
}

// The stream holds the two halves back to back, and load reads them back in this order.
std::streamoff DebugPlaintext::save(std::ostream& out) const
{
  std::streamoff start = out.tellp();
  p1->save(out);
  p2->save(out);
  return out.tellp() - start;
}

std::streamoff DebugPlaintext::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  p1->load(in);
  p2->load(in);
  DebugContext::refuseEmptyHalf(p1->isEmpty(), p2->isEmpty(), "plaintext",
                                "holds no encoded values");
  // As for a debug ciphertext: each inner plaintext goes where a fresh one of
  // its context lives.
  const Device d1 = debugHe.getFirstContext().getDefaultDevice();
  const Device d2 = debugHe.getSecondContext().getDefaultDevice();
  p1->toDevice(d1.first, d1.second);
  p2->toDevice(d2.first, d2.second);
  return in.tellg() - start;
}

void DebugPlaintext::setChainIndex(int chainIndex)
{
  p1->setChainIndex(chainIndex);
  p2->setChainIndex(chainIndex);
}

// Chain index and scale are set on both halves but read only from the first, which relies on every
// setter having updated both halves together.
int DebugPlaintext::getChainIndex() const { return p1->getChainIndex(); }

void DebugPlaintext::setScale(double scale)
{
  p1->setScale(scale);
  p2->setScale(scale);
}

double DebugPlaintext::getScale() const { return p1->getScale(); }

// The slot count comes from the debug context, not from either half.
int DebugPlaintext::slotCount() const { return debugHe.slotCount(); }

} // namespace vantelis
