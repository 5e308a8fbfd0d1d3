/*
 * Implements a ciphertext made of two halves, each a ciphertext of one of the debug context's two
 * contexts. Every operation is checked on both halves, run on the first and then on the second,
 * appended to an operation log, and verified. Verification decrypts both halves and compares them
 * slot by slot against the context's difference threshold. On the first slot that differs by more,
 * it prints both halves, the log and the numbers, then throws. Binary operations take the
 * operand's matching half, so operands must be debug objects of the same kind.
 */
#include "hebase/mockup/DebugCiphertext.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "hebase/HeTraits.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/DebugPlaintext.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/PrintUtils.h"

namespace vantelis {

namespace {

// Only this short message travels with the exception; the details of a disagreement go to standard
// output before it is thrown.
const char* const VERIFICATION_ERROR = "DebugCiphertext verification error";

} // namespace

template <typename Op>
void DebugCiphertext::runOnBothHalves(const std::string& name, Op op)
{
  // What either half would refuse for want of a key, a level or a scale, or
  // for a value its encoder refuses, is checked on both before the first
  // changes (checkBothHalves, checkUnary); what fails after that (memory)
  // leaves them partly computed, and a disagreement the comparison finds
  // keeps the results, for inspection.
  op(*c1, true);
  // The second half always runs after the first, which rescale relies on to read the first half's
  // new chain index.
  op(*c2, false);
  // The name is logged before comparing, so a failure report's log ends with the operation that
  // failed.
  verifyAndLog(name);
}

namespace {

// Throws std::bad_cast when the operand is not a debug object.
const DebugCiphertext& asDebug(const AbstractCiphertext& c)
{
  return dynamic_cast<const DebugCiphertext&>(c);
}

const DebugPlaintext& asDebug(const AbstractPlaintext& p)
{
  return dynamic_cast<const DebugPlaintext&>(p);
}

// Whole bits of log2(x); 0 for a value with no magnitude.
int wholeLog2(double x)
{
  // !(x > 0) catches zero, negatives and NaN. For example wholeLog2(10) is 3 (log2 is about 3.32)
  // and wholeLog2(0.3) is -1.
  if (!(x > 0) || std::isinf(x))
    return 0;
  return static_cast<int>(std::trunc(std::log2(x)));
}

const char* const SIZE_MISMATCH = "Sizes of c1 and c2 are not equal";

// Every operation of the debug ciphertext runs on both halves, each with the
// matching half of its operand, and is then logged and verified.

void onBothHalves(DebugCiphertext& c, const std::string& name,
                  void (AbstractCiphertext::*op)(const AbstractCiphertext&),
                  const DebugCiphertext& operand)
{
  c.runOnBothHalves(name, [&](AbstractCiphertext& half, bool first) {
    (half.*op)(first ? *operand.getFirst() : *operand.getSecond());
  });
}

void onBothHalves(DebugCiphertext& c, const std::string& name,
                  void (AbstractCiphertext::*op)(const AbstractPlaintext&),
                  const DebugPlaintext& operand)
{
  c.runOnBothHalves(name, [&](AbstractCiphertext& half, bool first) {
    (half.*op)(first ? *operand.getFirst() : *operand.getSecond());
  });
}

void onBothHalves(DebugCiphertext& c, const std::string& name,
                  void (AbstractCiphertext::*op)())
{
  c.runOnBothHalves(name, [&](AbstractCiphertext& half, bool) { (half.*op)(); });
}

// Callers give Arg explicitly, for example onBothHalves<int>, which fixes the member pointer's
// type and so picks one overload of addScalar or multiplyScalar.
template <typename Arg>
void onBothHalves(DebugCiphertext& c, const std::string& name,
                  void (AbstractCiphertext::*op)(Arg), Arg arg)
{
  c.runOnBothHalves(name, [&](AbstractCiphertext& half, bool) { (half.*op)(arg); });
}

} // namespace

DebugCiphertext::DebugCiphertext(const DebugContext& he,
                                 std::shared_ptr<AbstractCiphertext> c1,
                                 std::shared_ptr<AbstractCiphertext> c2)
    : AbstractCiphertext(he), debugHe(he), c1(std::move(c1)), c2(std::move(c2))
{
}

// Each half is cloned, so the copy shares no inner ciphertext with src. Members not named here,
// such as the operation log, start default-constructed.
DebugCiphertext::DebugCiphertext(const DebugCiphertext& src)
    : AbstractCiphertext(src), debugHe(src.debugHe), c1(src.c1->doClone()),
      c2(src.c2->doClone())
{
}

// The second half is released before the first.
DebugCiphertext::~DebugCiphertext()
{
  operationLog.clear();
  c2.reset();
  c1.reset();
}

std::shared_ptr<AbstractCiphertext> DebugCiphertext::doClone() const
{
  return std::make_shared<DebugCiphertext>(*this);
}

// The halves are written back to back with no header; load reads them in the same order.
std::streamoff DebugCiphertext::save(std::ostream& out) const
{
  std::streamoff start = out.tellp();
  c1->save(out);
  c2->save(out);
  return out.tellp() - start;
}

std::streamoff DebugCiphertext::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  c1->load(in);
  c2->load(in);
  // The empty check runs only after both halves have been read.
  DebugContext::refuseEmptyHalf(c1->isEmpty(), c2->isEmpty(), "ciphertext",
                                "was never encrypted");
  // The tile that loads this places only the wrapper on a device; each inner
  // ciphertext goes where a fresh one of its own context lives, or it could
  // not be combined with those.
  const Device d1 = debugHe.getFirstContext().getDefaultDevice();
  const Device d2 = debugHe.getSecondContext().getDefaultDevice();
  c1->toDevice(d1.first, d1.second);
  c2->toDevice(d2.first, d2.second);
  // The byte count is taken before verification, which may throw after the stream has already been
  // consumed.
  std::streamoff read = in.tellg() - start;
  verifyAndLog("load");
  return read;
}

void DebugCiphertext::add(const AbstractCiphertext& other)
{
  // The check runs before either half changes, so a refused operation leaves both untouched.
  checkBothHalves(Checked::SUM, &other, nullptr);
  onBothHalves(*this, "add", &AbstractCiphertext::add, asDebug(other));
}

void DebugCiphertext::addRaw(const AbstractCiphertext& other)
{
  checkBothHalves(Checked::SUM, &other, nullptr);
  onBothHalves(*this, "addRaw", &AbstractCiphertext::addRaw, asDebug(other));
}

void DebugCiphertext::sub(const AbstractCiphertext& other)
{
  checkBothHalves(Checked::SUM, &other, nullptr);
  onBothHalves(*this, "sub", &AbstractCiphertext::sub, asDebug(other));
}

void DebugCiphertext::subRaw(const AbstractCiphertext& other)
{
  checkBothHalves(Checked::SUM, &other, nullptr);
  onBothHalves(*this, "subRaw", &AbstractCiphertext::subRaw, asDebug(other));
}

void DebugCiphertext::multiply(const AbstractCiphertext& other)
{
  checkBothHalves(Checked::PRODUCT, &other, nullptr);
  onBothHalves(*this, "multiply",
               &AbstractCiphertext::multiply, asDebug(other));
}

void DebugCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  // Raw products are checked under their own kind, PRODUCT_RAW.
  checkBothHalves(Checked::PRODUCT_RAW, &other, nullptr);
  onBothHalves(*this, "multiplyRaw",
               &AbstractCiphertext::multiplyRaw, asDebug(other));
}

void DebugCiphertext::addPlain(const AbstractPlaintext& other)
{
  checkBothHalves(Checked::SUM, nullptr, &other);
  onBothHalves(*this, "addPlain",
               &AbstractCiphertext::addPlain, asDebug(other));
}

void DebugCiphertext::addPlainRaw(const AbstractPlaintext& other)
{
  checkBothHalves(Checked::SUM, nullptr, &other);
  onBothHalves(*this, "addPlainRaw",
               &AbstractCiphertext::addPlainRaw, asDebug(other));
}

void DebugCiphertext::subPlain(const AbstractPlaintext& other)
{
  checkBothHalves(Checked::SUM, nullptr, &other);
  onBothHalves(*this, "subPlain",
               &AbstractCiphertext::subPlain, asDebug(other));
}

void DebugCiphertext::subPlainRaw(const AbstractPlaintext& other)
{
  checkBothHalves(Checked::SUM, nullptr, &other);
  onBothHalves(*this, "subPlainRaw",
               &AbstractCiphertext::subPlainRaw, asDebug(other));
}

void DebugCiphertext::multiplyPlain(const AbstractPlaintext& other)
{
  checkBothHalves(Checked::PLAIN_PRODUCT, nullptr, &other);
  onBothHalves(*this, "multiplyPlain",
               &AbstractCiphertext::multiplyPlain, asDebug(other));
}

void DebugCiphertext::multiplyPlainRaw(const AbstractPlaintext& other)
{
  checkBothHalves(Checked::PLAIN_PRODUCT_RAW, nullptr, &other);
  onBothHalves(*this, "multiplyPlainRaw",
               &AbstractCiphertext::multiplyPlainRaw, asDebug(other));
}

void DebugCiphertext::square()
{
  checkBothHalves(Checked::SQUARE, nullptr, nullptr);
  onBothHalves(*this, "square", &AbstractCiphertext::square);
}

void DebugCiphertext::squareRaw()
{
  checkBothHalves(Checked::SQUARE_RAW, nullptr, nullptr);
  onBothHalves(*this, "squareRaw", &AbstractCiphertext::squareRaw);
}

void DebugCiphertext::addScalar(int scalar)
{
  checkUnary(Unary::ADD_SCALAR, scalar);
  onBothHalves<int>(*this, "addScalar", &AbstractCiphertext::addScalar, scalar);
}

void DebugCiphertext::addScalar(double scalar)
{
  checkUnary(Unary::ADD_SCALAR, scalar);
  onBothHalves<double>(*this, "addScalar",
                       &AbstractCiphertext::addScalar, scalar);
}

void DebugCiphertext::multiplyScalar(long scalar)
{
  checkUnary(Unary::MULTIPLY_INTEGER, static_cast<double>(scalar));
  // The log names differ by scalar type, here multiplyScalar-int against multiplyScalar-double.
  onBothHalves<long>(*this, "multiplyScalar-int",
                     &AbstractCiphertext::multiplyScalar, scalar);
}

void DebugCiphertext::multiplyScalar(double scalar)
{
  checkUnary(Unary::MULTIPLY_SCALAR, scalar);
  onBothHalves<double>(*this, "multiplyScalar-double",
                       &AbstractCiphertext::multiplyScalar, scalar);
}

void DebugCiphertext::relinearize()
{
  checkUnary(Unary::RELINEARIZE);
  onBothHalves(*this, "relinearize", &AbstractCiphertext::relinearize);
}

void DebugCiphertext::rescale()
{
  // The first half decides whether the rescale is needed (a backend skips
  // one that would leave no fractional precision); the second half, which
  // may not track scales, follows that decision so both keep one level.
  checkUnary(Unary::RESCALE);
  // Taken before the first half runs. If it rescales from 5 to 4, the second half rescales too; if
  // it stays at 5, the second is left alone.
  const int before = c1->getChainIndex();
  runOnBothHalves("rescale", [&](AbstractCiphertext& half, bool first) {
    if (first || c1->getChainIndex() != before)
      half.rescale();
  });
}

void DebugCiphertext::rescaleRaw()
{
  checkUnary(Unary::RESCALE_RAW);
  onBothHalves(*this, "rescaleRaw", &AbstractCiphertext::rescaleRaw);
}

void DebugCiphertext::setScale(double scale)
{
  checkUnary(Unary::SET_SCALE, scale);
  // The scale is logged to six decimals.
  onBothHalves<double>(*this, "set scale " + sixDecimals(scale),
                       &AbstractCiphertext::setScale, scale);
}

// Scale, chain index, emptiness, transparency and size are all read from the first half only.
double DebugCiphertext::getScale() const { return c1->getScale(); }

// Both names end up in the inner conjugate, not conjugateRaw.
void DebugCiphertext::conjugate() { conjugateRaw(); }

void DebugCiphertext::conjugateRaw()
{
  checkConjugation();
  onBothHalves(*this, "conjugate", &AbstractCiphertext::conjugate);
}

void DebugCiphertext::negate()
{
  // Runs with no check beforehand; setChainIndex likewise.
  onBothHalves(*this, "negate", &AbstractCiphertext::negate);
}

void DebugCiphertext::rotate(int steps)
{
  checkRotation(steps);
  onBothHalves<int>(*this, "rotate " + std::to_string(steps),
                    &AbstractCiphertext::rotate, steps);
}

void DebugCiphertext::setChainIndex(int chainIndex)
{
  onBothHalves<int>(*this, "setChainIndex",
                    &AbstractCiphertext::setChainIndex, chainIndex);
}

int DebugCiphertext::getChainIndex() const { return c1->getChainIndex(); }

// Only the first half changes, and the change is neither logged nor verified.
void DebugCiphertext::remod(int chainIndex) { c1->remod(chainIndex); }

int DebugCiphertext::slotCount() const { return debugHe.slotCount(); }

void DebugCiphertext::multiplyByChangingScale(double factor)
{
  checkUnary(Unary::MULTIPLY_BY_CHANGING_SCALE, factor);
  onBothHalves<double>(*this, "multiplyByChangingScale",
                       &AbstractCiphertext::multiplyByChangingScale, factor);
}

bool DebugCiphertext::isEmpty() const { return c1->isEmpty(); }

bool DebugCiphertext::isTransparent() const { return c1->isTransparent(); }

int DebugCiphertext::getSize() const { return c1->getSize(); }

bool DebugCiphertext::sumIsTransparent(const AbstractCiphertext& other,
                                       bool subtract) const
{
  // The first half is asked, using the other operand's first half.
  return c1->sumIsTransparent(*asDebug(other).getFirst(), subtract);
}

void DebugCiphertext::checkAfter(Checked op,
                                 const Steps& steps,
                                 const AbstractCiphertext* other,
                                 const AbstractPlaintext* plain) const
{
  // Null operands pass through as null to both halves.
  const DebugCiphertext* o = other != nullptr ? &asDebug(*other) : nullptr;
  const DebugPlaintext* p = plain != nullptr ? &asDebug(*plain) : nullptr;
  c1->checkAfter(op, steps, o != nullptr ? o->getFirst().get() : nullptr,
                 p != nullptr ? p->getFirst().get() : nullptr);
  c2->checkAfter(op, steps, o != nullptr ? o->getSecond().get() : nullptr,
                 p != nullptr ? p->getSecond().get() : nullptr);
}

void DebugCiphertext::checkRotation(int k) const
{
  c1->checkRotation(k);
  c2->checkRotation(k);
}

void DebugCiphertext::checkConjugation() const
{
  c1->checkConjugation();
  c2->checkConjugation();
}

void DebugCiphertext::checkUnary(Unary op, double value) const
{
  c1->checkUnary(op, value);
  // The second half rescales only when the first does (see rescale).
  if (op != Unary::RESCALE || c1->rescaleIsDue())
    c2->checkUnary(op, value);
}

void DebugCiphertext::checkBothHalves(Checked op,
                                      const AbstractCiphertext* other,
                                      const AbstractPlaintext* plain) const
{
  // Checks both halves as they would stand after the operation, at the current chain index.
  checkAfter(op, Steps{false, getChainIndex()}, other, plain);
}

void DebugCiphertext::addToLog(const std::string& text)
{
  operationLog += text;
  operationLog += '\n';
}

void DebugCiphertext::verifyAndLog(const std::string& name)
{
  addToLog(name);
  assertSimilar("After operation " + name);
}

void DebugCiphertext::assertSimilar(const std::string& title) const
{
  if (reportsDisagreement(title))
    throw std::runtime_error(VERIFICATION_ERROR);
}

bool DebugCiphertext::reportsDisagreement(const std::string& title) const
{
  double threshold = debugHe.getDiffThreshold();
  // A negative threshold turns verification off.
  if (threshold < 0)
    return false;
  HeContext& h1 = debugHe.getFirstContext();
  HeContext& h2 = debugHe.getSecondContext();
  if (!h1.hasSecretKey() || !h2.hasSecretKey()) {
    // Without both secret keys nothing can be compared, so verification only warns and passes.
    std::cout << "Warn: contexts don't have a secret key" << std::endl;
    return false;
  }
  std::shared_ptr<AbstractEncoder> e1 = h1.getEncoder();
  std::shared_ptr<AbstractEncoder> e2 = h2.getEncoder();
  // Added decryption noise is switched off on the first encoder only, and it stays off after this
  // call.
  e1->setDecryptAddedNoiseEnabled(false);
  std::vector<double> a = e1->decryptDecodeDouble(*c1);
  std::vector<double> b = e2->decryptDecodeDouble(*c2);
  if (a.size() != b.size())
    throw std::runtime_error(SIZE_MISMATCH);

  if (debugHe.isVerbose()) {
    std::vector<double> diff(a.size());
    for (size_t i = 0; i < a.size(); ++i)
      diff[i] = a[i] - b[i];
    std::cout << title << std::endl;
    PrintUtils::printDoubleArrayProfile(std::cout, "c1", a);
    PrintUtils::printDoubleArrayProfile(std::cout, "c2", b);
    PrintUtils::printDoubleArrayProfile(std::cout, "diff", diff);
  }

  for (size_t i = 0; i < a.size(); ++i) {
    double difference = std::abs(a[i] - b[i]);
    // A NaN difference fails the comparison and is skipped, so it is never reported.
    if (!(difference > threshold))
      continue;
    std::cout << "DebugCiphertext verification error:" << std::endl;
    c1->debugPrint("c1", VERBOSITY_REGULAR, std::cout);
    c2->debugPrint("c2", VERBOSITY_REGULAR, std::cout);
    std::cout << std::endl;
    std::cout << "Operation log (beta):" << std::endl;
    std::cout << operationLog << std::endl;
    // The prints above leave standard output in fixed notation; the numbers
    // of the report keep the default one.
    TextStream numbers;
    numbers << "Slot: " << i << std::endl;
    numbers << "c1 value: " << a[i] << std::endl;
    numbers << "c2 value: " << b[i] << std::endl;
    numbers << "Difference: " << difference << std::endl;
    numbers << "Difference threshold: " << threshold << std::endl;
    std::cout << numbers.str() << std::flush;
    // Only the first differing slot is reported.
    return true;
  }
  return false;
}

// Unlike verification, this checks neither threshold nor keys. With no slots the division is 0/0
// and gives NaN.
double DebugCiphertext::getMeanAbsoluteError() const
{
  std::shared_ptr<AbstractEncoder> e1 = debugHe.getFirstContext().getEncoder();
  std::shared_ptr<AbstractEncoder> e2 = debugHe.getSecondContext().getEncoder();
  std::vector<double> a = e1->decryptDecodeDouble(*c1);
  std::vector<double> b = e2->decryptDecodeDouble(*c2);
  if (a.size() != b.size())
    throw std::runtime_error(SIZE_MISMATCH);
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(a[i] - b[i]);
  return sum / a.size();
}

void DebugCiphertext::copyFirstToSecond()
{
  std::shared_ptr<AbstractEncoder> e1 = debugHe.getFirstContext().getEncoder();
  std::shared_ptr<AbstractEncoder> e2 = debugHe.getSecondContext().getEncoder();
  int chainIndex = c1->getChainIndex();
  // Complex values carry the imaginary parts over; the second half is re-encrypted at the first
  // half's chain index.
  std::vector<std::complex<double>> values = e1->decryptDecodeComplex(*c1);
  e2->encodeEncrypt(*c2, values, chainIndex);
}

void DebugCiphertext::copySecondToFirst()
{
  std::shared_ptr<AbstractEncoder> e1 = debugHe.getFirstContext().getEncoder();
  std::shared_ptr<AbstractEncoder> e2 = debugHe.getSecondContext().getEncoder();
  // The first encoder's default scale is set to the first half's scale so the re-encrypted half
  // keeps it. The encoder keeps that scale afterwards.
  if (debugHe.getTraits().supportsScaledEncoding())
    e1->setDefaultScale(c1->getScale());
  int chainIndex = c1->getChainIndex();
  std::vector<std::complex<double>> values = e2->decryptDecodeComplex(*c2);
  e1->encodeEncrypt(*c1, values, chainIndex);
}

void DebugCiphertext::debugPrint(const std::string& title, Verbosity verbosity,
                                 std::ostream& out) const
{
  PrintUtils::printTitle(out, "DebugCiphertext", title);
  c1->debugPrint("c1: " + title, verbosity, out);
  c2->debugPrint("c2: " + title, verbosity, out);

  std::shared_ptr<AbstractEncoder> e1 = debugHe.getFirstContext().getEncoder();
  std::shared_ptr<AbstractEncoder> e2 = debugHe.getSecondContext().getEncoder();
  std::vector<std::complex<double>> a = e1->decryptDecodeComplex(*c1);
  std::vector<std::complex<double>> b = e2->decryptDecodeComplex(*c2);
  if (a.size() != b.size())
    throw std::runtime_error(SIZE_MISMATCH);
  // Slots beyond the context's slot count are left out of the statistics.
  size_t n = std::min(a.size(), static_cast<size_t>(slotCount()));

  bool scaled = debugHe.getFirstContext().getTraits().supportsScaledEncoding();
  // Bits are measured on values multiplied by the first half's scale. With |a| = 4 and s = 1024,
  // used is 12; an error of 0.01 scales to 10.24, 3 bits, so good is 9.
  double s = scaled ? c1->getScale() : 1.0;

  double errComplex = 0, errReal = 0, errImag = 0;
  double usedComplex = 0, usedReal = 0, usedImag = 0;
  double goodComplex = 0, goodReal = 0, goodImag = 0;
  for (size_t i = 0; i < n; ++i) {
    double eC = std::abs(a[i] - b[i]);
    double eR = std::abs(a[i].real() - b[i].real());
    double eI = std::abs(a[i].imag() - b[i].imag());
    errComplex += eC;
    errReal += eR;
    errImag += eI;
    if (!scaled)
      continue;
    int uC = wholeLog2(std::abs(a[i]) * s);
    int uR = wholeLog2(std::abs(a[i].real()) * s);
    // Only the imaginary count is floored at 0; complex and real counts go negative for scaled
    // magnitudes below 1.
    int uI = std::max(0, wholeLog2(std::abs(a[i].imag()) * s));
    usedComplex += uC;
    usedReal += uR;
    usedImag += uI;
    goodComplex += uC - std::max(0, wholeLog2(eC * s));
    goodReal += uR - std::max(0, wholeLog2(eR * s));
    goodImag += uI - std::max(0, wholeLog2(eI * s));
  }
  // When n is 0 every mean is 0/0 and prints as NaN.
  double count = static_cast<double>(n);
  out << "Mean abs error complex/real/imag        (" << title
      << "): " << errComplex / count << "/" << errReal / count << "/"
      << errImag / count << std::endl;
  if (scaled) {
    out << "Mean (used/good) bits complex/real/imag (" << title << "): ("
        << usedComplex / count << "/" << goodComplex / count << ")/("
        << usedReal / count << "/" << goodReal / count << ")/("
        << usedImag / count << "/" << goodImag / count << ")" << std::endl;
  }
}

} // namespace vantelis
