#include "hebase/mockup/MockupCiphertext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "hebase/HeConfigRequirement.h"
#include "hebase/InternalFlags.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/mockup/MockupPlaintext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ScaleCheck.h"

namespace vantelis {

namespace {
// Largest value count a saved mockup ciphertext may announce.
const size_t MAX_SAVED_VALUES = 100000;

using Value = std::complex<long double>;

void addTo(Value& v, const Value& operand) { v += operand; }
void subtractFrom(Value& v, const Value& operand) { v -= operand; }
void multiplyBy(Value& v, const Value& operand) { v *= operand; }

std::mutex& standardOutputLock()
{
  static std::mutex lock;
  return lock;
}

// Standard output is shared by every thread; a line written piece by piece
// could be cut by another thread's line.
void writeWholeLine(const std::string& line)
{
  const std::lock_guard<std::mutex> guard(standardOutputLock());
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}
} // namespace

MockupCiphertext::MockupCiphertext(const MockupContext& he)
    : TrackingCiphertext(he), mockupContext(he)
{
}

MockupCiphertext::MockupCiphertext(MockupCiphertext&& src)
    : TrackingCiphertext(src), rawVals(std::move(src.rawVals)),
      scale(src.scale), mockupContext(src.mockupContext)
{
}

MockupCiphertext::~MockupCiphertext() = default;

void MockupCiphertext::update() const
{
  mockupContext.updateSeenValues(rawVals, getChainIndex());
}

void MockupCiphertext::requireValues(size_t otherCount,
                                     const char* operation) const
{
  // Slot-wise operations read one value of the operand per value held here.
  if (otherCount < rawVals.size())
    throw std::invalid_argument(
        std::string("MockupCiphertext::") + operation +
        ": the operand holds fewer values (" + std::to_string(otherCount) +
        ") than this ciphertext (" + std::to_string(rawVals.size()) + ")");
}

const MockupPlaintext&
MockupCiphertext::compatiblePlain(const AbstractPlaintext& p,
                                  std::shared_ptr<AbstractPlaintext>& holder)
{
  holder = validateAndMakeCompatible(p);
  const AbstractPlaintext& used = holder ? *holder : p;
  return dynamic_cast<const MockupPlaintext&>(used);
}

const MockupCiphertext::Values&
MockupCiphertext::compatibleValues(const AbstractCiphertext& other,
                                   const char* operation)
{
  // Every refusal comes before the chain index is matched, the first change.
  const Values& values = dynamic_cast<const MockupCiphertext&>(other).rawVals;
  requireValues(values.size(), operation);
  validateAndMakeCompatible(other);
  return values;
}

void MockupCiphertext::combineSlotwise(const Values& operand,
                                       const char* operation,
                                       RunStats::OperationType op,
                                       Combine combine)
{
  requireValues(operand.size(), operation);
  increaseOpCounter(op);
  for (size_t i = 0; i < rawVals.size(); ++i)
    combine(rawVals[i], operand[i]);
  update();
  checkOverflow(-1);
}

std::shared_ptr<AbstractCiphertext> MockupCiphertext::doClone() const
{
  ScopedTimerSection section("MockupCiphertext::doClone");
  if (getChainIndex() != -1)
    increaseOpCounter(RunStats::OP_C_COPY);
  return std::make_shared<MockupCiphertext>(*this);
}

std::streamoff MockupCiphertext::save(std::ostream& out) const
{
  ScopedTimerSection section("MockupCiphertext::save");
  std::streamoff start = out.tellp();
  TrackingCiphertext::save(out);
  BinIoUtils::writeDouble(out, scale);
  BinIoUtils::writeSizeT(out, rawVals.size());
  for (const auto& v : rawVals) {
    BinIoUtils::writeLongDouble(out, v.real());
    BinIoUtils::writeLongDouble(out, v.imag());
  }
  return out.tellp() - start;
}

std::streamoff MockupCiphertext::load(std::istream& in)
{
  ScopedTimerSection section("MockupCiphertext::load");
  std::streamoff start = in.tellg();
  int32_t previousChainIndex = chainIndex;
  try {
    TrackingCiphertext::load(in);
    double loadedScale = BinIoUtils::readDouble(in);
    checkLoadedScale(loadedScale, "MockupCiphertext::load");
    size_t n = BinIoUtils::readSizeTChecked(in, MAX_SAVED_VALUES);
    int slots = slotCount();
    // Every slot-wise operation reads one value per slot of the context.
    if (n != static_cast<size_t>(slots))
      throw std::runtime_error("MockupCiphertext::load: the stream holds " +
                               std::to_string(n) +
                               " values while the context has " +
                               std::to_string(slots) + " slots");
    std::vector<std::complex<long double>> loaded(n);
    BinIoUtils::readOrReport(
        "MockupCiphertext::load: the stream ended inside the ciphertext", [&] {
          for (auto& v : loaded) {
            long double re = BinIoUtils::readLongDouble(in);
            long double im = BinIoUtils::readLongDouble(in);
            v = std::complex<long double>(re, im);
          }
        });
    rawVals = std::move(loaded);
    scale = loadedScale;
  } catch (...) {
    chainIndex = previousChainIndex;
    throw;
  }
  update();
  return in.tellg() - start;
}

void MockupCiphertext::addRaw(const AbstractCiphertext& other)
{
  ScopedTimerSection section("MockupCiphertext::addRaw");
  combineSlotwise(compatibleValues(other, "addRaw"), "addRaw",
                  RunStats::OP_ADD_RAW, addTo);
}

void MockupCiphertext::subRaw(const AbstractCiphertext& other)
{
  ScopedTimerSection section("MockupCiphertext::subRaw");
  combineSlotwise(compatibleValues(other, "subRaw"), "subRaw",
                  RunStats::OP_SUB_RAW, subtractFrom);
}

void MockupCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  ScopedTimerSection section("MockupCiphertext::multiplyRaw");
  const double productScale = scale * other.getScale();
  checkScale(productScale);
  combineSlotwise(compatibleValues(other, "multiplyRaw"), "multiplyRaw",
                  RunStats::OP_MULTIPLY_RAW, multiplyBy);
  scale = productScale;
}

void MockupCiphertext::addPlainRaw(const AbstractPlaintext& other)
{
  ScopedTimerSection section("MockupCiphertext::addPlainRaw");
  std::shared_ptr<AbstractPlaintext> holder;
  combineSlotwise(compatiblePlain(other, holder).getRawValues(),
                  "addPlainRaw", RunStats::OP_ADD_PLAIN_RAW, addTo);
}

void MockupCiphertext::subPlainRaw(const AbstractPlaintext& other)
{
  ScopedTimerSection section("MockupCiphertext::subPlainRaw");
  std::shared_ptr<AbstractPlaintext> holder;
  combineSlotwise(compatiblePlain(other, holder).getRawValues(),
                  "subPlainRaw", RunStats::OP_SUB_PLAIN_RAW, subtractFrom);
}

void MockupCiphertext::multiplyPlainRaw(const AbstractPlaintext& other)
{
  ScopedTimerSection section("MockupCiphertext::multiplyPlainRaw");
  std::shared_ptr<AbstractPlaintext> holder;
  const MockupPlaintext& plain = compatiblePlain(other, holder);
  const double productScale = scale * plain.getScale();
  checkScale(productScale);
  combineSlotwise(plain.getRawValues(), "multiplyPlainRaw",
                  RunStats::OP_MULTIPLY_PLAIN_RAW, multiplyBy);
  scale = productScale;
}

void MockupCiphertext::squareRaw()
{
  ScopedTimerSection section("MockupCiphertext::squareRaw");
  const double productScale = scale * scale;
  checkScale(productScale);
  increaseOpCounter(RunStats::OP_SQUARE_RAW);
  for (auto& v : rawVals)
    v *= v;
  scale = productScale;
  update();
  checkOverflow(-1);
}

void MockupCiphertext::add(const AbstractCiphertext& other)
{
  ScopedTimerSection section("MockupCiphertext::add");
  addRaw(other);
  checkOverflow(-1);
}

void MockupCiphertext::sub(const AbstractCiphertext& other)
{
  ScopedTimerSection section("MockupCiphertext::sub");
  subRaw(other);
  checkOverflow(-1);
}

void MockupCiphertext::addPlain(const AbstractPlaintext& other)
{
  ScopedTimerSection section("MockupCiphertext::addPlain");
  addPlainRaw(other);
  checkOverflow(-1);
}

void MockupCiphertext::subPlain(const AbstractPlaintext& other)
{
  ScopedTimerSection section("MockupCiphertext::subPlain");
  subPlainRaw(other);
  checkOverflow(-1);
}

void MockupCiphertext::multiply(const AbstractCiphertext& other)
{
  ScopedTimerSection section("MockupCiphertext::multiply");
  refuseProductRescale(scale * other.getScale(), compatibleChainIndex(other));
  multiplyRaw(other);
  relinearize();
  rescale();
  checkOverflow(-1);
}

void MockupCiphertext::multiplyPlain(const AbstractPlaintext& other)
{
  ScopedTimerSection section("MockupCiphertext::multiplyPlain");
  refuseProductRescale(scale * other.getScale(), getChainIndex());
  multiplyPlainRaw(other);
  rescale();
  checkOverflow(-1);
}

void MockupCiphertext::square()
{
  ScopedTimerSection section("MockupCiphertext::square");
  refuseProductRescale(scale * scale, getChainIndex());
  squareRaw();
  relinearize();
  rescale();
  checkOverflow(-1);
}

// The rescale after a product would refuse only once the product had
// changed the values; a failed call leaves the ciphertext as it was. A
// product that needs no rescale is made at chain index 0 too.
void MockupCiphertext::refuseProductRescale(double productScale,
                                            int chainIndex) const
{
  if (!needsRescale(productScale, chainIndex))
    return;
  if (chainIndex == 0)
    throwNoLevelLeft();
  // A product's own scale out of range is refused by its raw step, in its
  // own words.
  if (isUsableScale(productScale))
    checkScale(productScale / mockupContext.getDefaultScale());
}

void MockupCiphertext::checkAfter(Checked op,
                                  const Steps& steps,
                                  const AbstractCiphertext* other,
                                  const AbstractPlaintext* plain) const
{
  // Operands on two devices are refused in the words of the operation; the
  // chain index a product is made at is the lower of the two.
  int chainIndex = steps.chainIndex;
  if (other != nullptr) {
    if (other->getCurrentDevice() != getCurrentDevice())
      compatibleChainIndex(*other);
    chainIndex = std::min(chainIndex, other->getChainIndex());
  }
  // A product with no operand given is one by a ciphertext like this one;
  // a scalar is encoded at the scale its chain index expects.
  double operandScale = scale;
  if (other != nullptr)
    operandScale = other->getScale();
  else if (plain != nullptr)
    operandScale = plain->getScale();
  else if (op == Checked::SCALAR_PRODUCT || op == Checked::SCALAR_PRODUCT_RAW)
    operandScale = mockupContext.getEncoder()->getDefaultScale(chainIndex);
  const double productScale = scale * operandScale;
  switch (op) {
  case Checked::SUM:
    // Its values are counted by the sum itself, before it changes any.
    return;
  case Checked::PRODUCT:
  case Checked::PLAIN_PRODUCT:
  case Checked::SQUARE:
  case Checked::SCALAR_PRODUCT:
    refuseProductRescale(productScale, chainIndex);
    checkScale(productScale);
    return;
  case Checked::PRODUCT_RAW:
  case Checked::PLAIN_PRODUCT_RAW:
  case Checked::SQUARE_RAW:
  case Checked::SCALAR_PRODUCT_RAW:
    checkScale(productScale);
    return;
  }
}

void MockupCiphertext::relinearize()
{
  increaseOpCounter(RunStats::OP_RELINEARIZE);
}

void MockupCiphertext::rescaleRaw()
{
  // The mockup has no primes: each level's counts as the working scale, as
  // a scheme that does not follow its primes' exact values counts them. A
  // scale no backend takes is refused before anything changes, as it is on
  // the products, so that the tile still saves and loads.
  checkUnary(Unary::RESCALE_RAW);
  const double rescaled = scale / mockupContext.getDefaultScale();
  increaseOpCounter(RunStats::OP_RESCALE_RAW);
  reduceChainIndex();
  scale = rescaled;
}

void MockupCiphertext::rescale()
{
  // Levels are spent as a scheme spends them: only on a product.
  if (rescaleIsDue())
    rescaleRaw();
}

void MockupCiphertext::checkUnary(Unary op, double value) const
{
  switch (op) {
  case Unary::RESCALE:
    if (!rescaleIsDue())
      return;
    checkUnary(Unary::RESCALE_RAW);
    return;
  case Unary::RESCALE_RAW:
    checkScale(scale / mockupContext.getDefaultScale());
    if (getChainIndex() == 0)
      throwNoLevelLeft();
    return;
  default:
    TrackingCiphertext::checkUnary(op, value);
    return;
  }
}

void MockupCiphertext::multiplyScalar(long value)
{
  ScopedTimerSection section("MockupCiphertext::multiplyScalar(int)");
  increaseOpCounter(RunStats::OP_MULTIPLY_PLAIN_RAW);
  long double k = static_cast<long double>(value);
  for (auto& v : rawVals)
    v *= k;
  update();
  checkOverflow(-1);
}

void MockupCiphertext::multiplyByChangingScale(double factor)
{
  ScopedTimerSection section("MockupCiphertext::multiplyByChangingScale");
  long double x = factor;
  for (auto& v : rawVals)
    v *= x;
  update();
  checkOverflow(-1);
}

void MockupCiphertext::multiplyImaginaryUnit()
{
  ScopedTimerSection section("MockupCiphertext::multiplyImaginaryUnit()");
  increaseOpCounter(RunStats::OP_MULTIPLY_IMAGINARY_UNIT);
  for (auto& v : rawVals)
    v = std::complex<long double>(-v.imag(), v.real());
  update();
}

void MockupCiphertext::negate()
{
  ScopedTimerSection section("MockupCiphertext::negate");
  increaseOpCounter(RunStats::OP_NEGATE);
  for (auto& v : rawVals)
    v = -v;
  update();
}

void MockupCiphertext::conjugateRaw()
{
  ScopedTimerSection section("MockupCiphertext::conjugate");
  for (auto& v : rawVals)
    v = std::conj(v);
  update();
}

void MockupCiphertext::conjugate() { conjugateRaw(); }

void MockupCiphertext::rotate(int n)
{
  ScopedTimerSection section("MockupCiphertext::rotate");
  increaseRotationCounter(n);
  int s = static_cast<int>(rawVals.size());
  if (s == 0)
    return;
  // Steps beyond the value count wrap around, as a full turn is identity.
  int shift = ((n % s) + s) % s;
  if (shift == 0)
    return;
  std::vector<std::complex<long double>> rotated(s);
  for (int i = 0; i < s; ++i)
    rotated[i] = rawVals[(i + shift) % s];
  rawVals = std::move(rotated);
}

void MockupCiphertext::innerSum(int rot1, int rot2, bool reverse)
{
  ScopedTimerSection section("MockupCiphertext::innerSum");
  if (rot1 < 1 || rot2 < 1)
    throw std::invalid_argument("Rotation offsets should be positive.");
  // Doubling in 64 bits cannot overflow before passing any int rot2.
  for (int64_t a = rot1; a < rot2; a *= 2) {
    std::shared_ptr<AbstractCiphertext> copy = doClone();
    int step = static_cast<int>(a);
    copy->rotate(reverse ? -step : step);
    add(*copy);
  }
}

void MockupCiphertext::setChainIndex(int ci)
{
  TrackingCiphertext::setChainIndex(ci);
  update();
}

void MockupCiphertext::setScale(double s) { scale = s; }

double MockupCiphertext::getScale() const { return scale; }

bool MockupCiphertext::isEmpty() const { return rawVals.empty(); }

void MockupCiphertext::checkOverflow(int precision) const
{
  // A warning is no part of the operation it follows: memory running out
  // while its flag is read or its line written leaves the operation made.
  try {
    warnOfOverflow(precision);
  } catch (const std::bad_alloc&) {
  }
}

void MockupCiphertext::warnOfOverflow(int precision) const
{
  if (!vantelisInternalFlags().mockupOverflowWarning())
    return;
  if (precision == -1)
    precision = mockupContext.getHeConfigRequirement().integerPartPrecision;
  long double bound = 1.0L;
  if (precision != 0) {
    double power = std::pow(2.0, precision);
    // Beyond 2^62 the bound no longer fits the integer it is truncated to.
    bound = power < 4.6e18 ? static_cast<long double>(
                                 static_cast<int64_t>(power))
                           : static_cast<long double>(power);
  }
  for (const auto& v : rawVals) {
    if (v.real() < -bound || v.real() > bound || v.imag() < -bound ||
        v.imag() > bound) {
      // A stream of its own, so that formats left on standard output by
      // other prints do not change the warning; and the line goes out in
      // one write, so that the threads of a tensor operation, each warning
      // about its own tiles, never cut into each other's lines.
      TextStream line;
      line << "Warning: MockupCiphertext overflow detected. Value: " << v
           << ", supported range: <2^ " << precision << ">.\n";
      writeWholeLine(line.str());
    }
  }
}

} // namespace vantelis
