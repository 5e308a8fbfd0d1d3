/*
 * Stands in for a ciphertext in dry runs. Each arithmetic call validates its operand, which brings
 * the chain indices together, then increments one operation counter; no slot values exist. The
 * composite calls (multiply, multiplyPlain, square) chain their raw step with relinearize and
 * rescale, and each rescale spends one chain index. setChainIndex is where the object turns
 * non-empty and where the context's abort level is checked, so every path that lowers the chain
 * index, rescaling included, can raise the abort flag.
 */
#include "hebase/mockup/EmptyCiphertext.h"

#include <cstdint>
#include <stdexcept>

#include "hebase/mockup/EmptyContext.h"
#include "hebase/utils/BinIoUtils.h"

namespace vantelis {

EmptyCiphertext::EmptyCiphertext(const EmptyContext& he)
    : TrackingCiphertext(he), emptyHe(he)
{
}

EmptyCiphertext::~EmptyCiphertext() = default;

std::shared_ptr<AbstractCiphertext> EmptyCiphertext::doClone() const
{
  // Copying a ciphertext whose chain index is -1 is not counted as an operation.
  if (getChainIndex() != -1)
    increaseOpCounter(RunStats::OP_C_COPY);
  return std::make_shared<EmptyCiphertext>(*this);
}

std::streamoff EmptyCiphertext::save(std::ostream& out) const
{
  std::streamoff start = out.tellp();
  TrackingCiphertext::save(out);
  BinIoUtils::writeBool(out, nonEmpty);
  return out.tellp() - start;
}

std::streamoff EmptyCiphertext::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  // Kept so that a stream ending before the flag also undoes the chain index that the base class
  // load has just read.
  int32_t previousChainIndex = chainIndex;
  TrackingCiphertext::load(in);
  bool loaded = false;
  try {
    loaded = BinIoUtils::readOrReport(
        "EmptyCiphertext::load: the stream ended inside the ciphertext",
        [&] { return BinIoUtils::readBool(in); });
  } catch (...) {
    chainIndex = previousChainIndex;
    throw;
  }
  // The flag is assigned only after the read succeeded, so a failed load leaves it unchanged.
  nonEmpty = loaded;
  return in.tellg() - start;
}

void EmptyCiphertext::add(const AbstractCiphertext& other) { addRaw(other); }

void EmptyCiphertext::addRaw(const AbstractCiphertext& other)
{
  validateAndMakeCompatible(other);
  increaseOpCounter(RunStats::OP_ADD_RAW);
}

void EmptyCiphertext::sub(const AbstractCiphertext& other) { subRaw(other); }

void EmptyCiphertext::subRaw(const AbstractCiphertext& other)
{
  validateAndMakeCompatible(other);
  increaseOpCounter(RunStats::OP_SUB_RAW);
}

void EmptyCiphertext::multiply(const AbstractCiphertext& other)
{
  multiplyRaw(other);
  // Counts a raw product, a relinearization and a rescale as three separate operations, and lowers
  // the chain index by one.
  relinearize();
  rescale();
}

void EmptyCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  validateAndMakeCompatible(other);
  increaseOpCounter(RunStats::OP_MULTIPLY_RAW);
}

void EmptyCiphertext::addPlain(const AbstractPlaintext& other)
{
  addPlainRaw(other);
}

void EmptyCiphertext::addPlainRaw(const AbstractPlaintext& other)
{
  validateAndMakeCompatible(other);
  increaseOpCounter(RunStats::OP_ADD_PLAIN_RAW);
}

void EmptyCiphertext::subPlain(const AbstractPlaintext& other)
{
  subPlainRaw(other);
}

void EmptyCiphertext::subPlainRaw(const AbstractPlaintext& other)
{
  validateAndMakeCompatible(other);
  increaseOpCounter(RunStats::OP_SUB_PLAIN_RAW);
}

void EmptyCiphertext::multiplyPlain(const AbstractPlaintext& other)
{
  multiplyPlainRaw(other);
  rescale();
}

void EmptyCiphertext::multiplyPlainRaw(const AbstractPlaintext& other)
{
  validateAndMakeCompatible(other);
  increaseOpCounter(RunStats::OP_MULTIPLY_PLAIN_RAW);
}

void EmptyCiphertext::square()
{
  squareRaw();
  relinearize();
  rescale();
}

void EmptyCiphertext::squareRaw() { increaseOpCounter(RunStats::OP_SQUARE_RAW); }

void EmptyCiphertext::multiplyScalar(long)
{
  // A scalar product is counted as a raw plaintext product and leaves the chain index where it is.
  increaseOpCounter(RunStats::OP_MULTIPLY_PLAIN_RAW);
}

void EmptyCiphertext::multiplyImaginaryUnit()
{
  increaseOpCounter(RunStats::OP_MULTIPLY_IMAGINARY_UNIT);
}

void EmptyCiphertext::relinearize()
{
  increaseOpCounter(RunStats::OP_RELINEARIZE);
}

void EmptyCiphertext::rescale() { rescaleRaw(); }

void EmptyCiphertext::rescaleRaw()
{
  increaseOpCounter(RunStats::OP_RESCALE_RAW);
  // Each rescale lowers the chain index by exactly one: a ciphertext at 10 is at 7 after three
  // multiply calls. The abort level is checked inside setChainIndex.
  setChainIndex(getChainIndex() - 1);
}

// The scale is not tracked: setting it does nothing and getScale always reports 1.0.
void EmptyCiphertext::setScale(double) {}

double EmptyCiphertext::getScale() const { return 1.0; }

void EmptyCiphertext::conjugate() { increaseOpCounter(RunStats::OP_CONJUGATE); }

void EmptyCiphertext::conjugateRaw()
{
  increaseOpCounter(RunStats::OP_CONJUGATE);
}

void EmptyCiphertext::negate() { increaseOpCounter(RunStats::OP_NEGATE); }

void EmptyCiphertext::rotate(int k) { increaseRotationCounter(k); }

void EmptyCiphertext::innerSum(int rot1, int rot2, bool reverse)
{
  if (rot1 < 1 || rot2 < 1)
    throw std::invalid_argument("Rotation offsets should be positive.");
  // Doubling in 64 bits cannot overflow before passing any int rot2.
  for (int64_t r = rot1; r < rot2; r *= 2) {
    std::shared_ptr<AbstractCiphertext> copy = doClone();
    int step = static_cast<int>(r);
    copy->rotate(reverse ? -step : step);
    add(*copy);
  }
}

void EmptyCiphertext::setChainIndex(int ci)
{
  // A refused chain index leaves the ciphertext as empty as it was.
  TrackingCiphertext::setChainIndex(ci);
  nonEmpty = true;
  // The abort check follows the assignment, so the chain index is already stored when the flag is
  // raised.
  emptyHe.checkAbort(ci);
}

void EmptyCiphertext::multiplyByChangingScale(double)
{
  throw std::runtime_error("Not implemented");
}

bool EmptyCiphertext::isEmpty() const { return !nonEmpty; }

} // namespace vantelis
