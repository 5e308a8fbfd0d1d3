#include "hebase/mockup/DebugCiphertext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "hebase/HeTraits.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/DebugPlaintext.h"
#include "hebase/utils/PrintUtils.h"

namespace vantelis {

namespace {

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
  if (!(x > 0) || std::isinf(x))
    return 0;
  return static_cast<int>(std::trunc(std::log2(x)));
}

const char* const SIZE_MISMATCH = "Sizes of c1 and c2 are not equal";

} // namespace

DebugCiphertext::DebugCiphertext(const DebugContext& he,
                                 std::shared_ptr<AbstractCiphertext> c1,
                                 std::shared_ptr<AbstractCiphertext> c2)
    : AbstractCiphertext(he), debugHe(he), c1(std::move(c1)), c2(std::move(c2))
{
}

DebugCiphertext::DebugCiphertext(const DebugCiphertext& src)
    : AbstractCiphertext(src), debugHe(src.debugHe), c1(src.c1->doClone()),
      c2(src.c2->doClone())
{
}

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
  // The tile that loads this places only the wrapper on a device; each inner
  // ciphertext goes where a fresh one of its own context lives, or it could
  // not be combined with those.
  const Device d1 = debugHe.getFirstContext().getDefaultDevice();
  const Device d2 = debugHe.getSecondContext().getDefaultDevice();
  c1->toDevice(d1.first, d1.second);
  c2->toDevice(d2.first, d2.second);
  std::streamoff read = in.tellg() - start;
  verifyAndLog("load");
  return read;
}

void DebugCiphertext::add(const AbstractCiphertext& other)
{
  const DebugCiphertext& o = asDebug(other);
  c1->add(*o.c1);
  c2->add(*o.c2);
  verifyAndLog("add");
}

void DebugCiphertext::addRaw(const AbstractCiphertext& other)
{
  const DebugCiphertext& o = asDebug(other);
  c1->addRaw(*o.c1);
  c2->addRaw(*o.c2);
  verifyAndLog("addRaw");
}

void DebugCiphertext::sub(const AbstractCiphertext& other)
{
  const DebugCiphertext& o = asDebug(other);
  c1->sub(*o.c1);
  c2->sub(*o.c2);
  verifyAndLog("sub");
}

void DebugCiphertext::subRaw(const AbstractCiphertext& other)
{
  const DebugCiphertext& o = asDebug(other);
  c1->subRaw(*o.c1);
  c2->subRaw(*o.c2);
  verifyAndLog("subRaw");
}

void DebugCiphertext::multiply(const AbstractCiphertext& other)
{
  const DebugCiphertext& o = asDebug(other);
  c1->multiply(*o.c1);
  c2->multiply(*o.c2);
  verifyAndLog("multiply");
}

void DebugCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  const DebugCiphertext& o = asDebug(other);
  c1->multiplyRaw(*o.c1);
  c2->multiplyRaw(*o.c2);
  verifyAndLog("multiplyRaw");
}

void DebugCiphertext::addPlain(const AbstractPlaintext& other)
{
  const DebugPlaintext& p = asDebug(other);
  c1->addPlain(*p.getFirst());
  c2->addPlain(*p.getSecond());
  verifyAndLog("addPlain");
}

void DebugCiphertext::addPlainRaw(const AbstractPlaintext& other)
{
  const DebugPlaintext& p = asDebug(other);
  c1->addPlainRaw(*p.getFirst());
  c2->addPlainRaw(*p.getSecond());
  verifyAndLog("addPlainRaw");
}

void DebugCiphertext::subPlain(const AbstractPlaintext& other)
{
  const DebugPlaintext& p = asDebug(other);
  c1->subPlain(*p.getFirst());
  c2->subPlain(*p.getSecond());
  verifyAndLog("subPlain");
}

void DebugCiphertext::subPlainRaw(const AbstractPlaintext& other)
{
  const DebugPlaintext& p = asDebug(other);
  c1->subPlainRaw(*p.getFirst());
  c2->subPlainRaw(*p.getSecond());
  verifyAndLog("subPlainRaw");
}

void DebugCiphertext::multiplyPlain(const AbstractPlaintext& other)
{
  const DebugPlaintext& p = asDebug(other);
  c1->multiplyPlain(*p.getFirst());
  c2->multiplyPlain(*p.getSecond());
  verifyAndLog("multiplyPlain");
}

void DebugCiphertext::multiplyPlainRaw(const AbstractPlaintext& other)
{
  const DebugPlaintext& p = asDebug(other);
  c1->multiplyPlainRaw(*p.getFirst());
  c2->multiplyPlainRaw(*p.getSecond());
  verifyAndLog("multiplyPlainRaw");
}

void DebugCiphertext::square()
{
  c1->square();
  c2->square();
  verifyAndLog("square");
}

void DebugCiphertext::squareRaw()
{
  c1->squareRaw();
  c2->squareRaw();
  verifyAndLog("squareRaw");
}

void DebugCiphertext::addScalar(int scalar)
{
  c1->addScalar(scalar);
  c2->addScalar(scalar);
  verifyAndLog("addScalar");
}

void DebugCiphertext::addScalar(double scalar)
{
  c1->addScalar(scalar);
  c2->addScalar(scalar);
  verifyAndLog("addScalar");
}

void DebugCiphertext::multiplyScalar(long scalar)
{
  c1->multiplyScalar(scalar);
  c2->multiplyScalar(scalar);
  verifyAndLog("multiplyScalar-int");
}

void DebugCiphertext::multiplyScalar(double scalar)
{
  c1->multiplyScalar(scalar);
  c2->multiplyScalar(scalar);
  verifyAndLog("multiplyScalar-double");
}

void DebugCiphertext::relinearize()
{
  c1->relinearize();
  c2->relinearize();
  verifyAndLog("relinearize");
}

void DebugCiphertext::rescale()
{
  c1->rescale();
  c2->rescale();
  verifyAndLog("rescale");
}

void DebugCiphertext::rescaleRaw()
{
  c1->rescaleRaw();
  c2->rescaleRaw();
  verifyAndLog("rescaleRaw");
}

void DebugCiphertext::setScale(double scale)
{
  c1->setScale(scale);
  c2->setScale(scale);
  char text[64];
  std::snprintf(text, sizeof(text), "%f", scale);
  verifyAndLog(std::string("set scale ") + text);
}

double DebugCiphertext::getScale() const { return c1->getScale(); }

void DebugCiphertext::conjugate() { conjugateRaw(); }

void DebugCiphertext::conjugateRaw()
{
  c1->conjugate();
  c2->conjugate();
  verifyAndLog("conjugate");
}

void DebugCiphertext::negate()
{
  c1->negate();
  c2->negate();
  verifyAndLog("negate");
}

void DebugCiphertext::rotate(int steps)
{
  c1->rotate(steps);
  c2->rotate(steps);
  verifyAndLog("rotate " + std::to_string(steps));
}

void DebugCiphertext::setChainIndex(int chainIndex)
{
  c1->setChainIndex(chainIndex);
  c2->setChainIndex(chainIndex);
  verifyAndLog("setChainIndex");
}

int DebugCiphertext::getChainIndex() const { return c1->getChainIndex(); }

void DebugCiphertext::remod(int chainIndex) { c1->remod(chainIndex); }

int DebugCiphertext::slotCount() const { return debugHe.slotCount(); }

void DebugCiphertext::multiplyByChangingScale(double factor)
{
  c1->multiplyByChangingScale(factor);
  c2->multiplyByChangingScale(factor);
  verifyAndLog("multiplyByChangingScale");
}

bool DebugCiphertext::isEmpty() const { return c1->isEmpty(); }

bool DebugCiphertext::isTransparent() const { return c1->isTransparent(); }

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
  double threshold = debugHe.getDiffThreshold();
  if (threshold < 0)
    return;
  HeContext& h1 = debugHe.getFirstContext();
  HeContext& h2 = debugHe.getSecondContext();
  if (!h1.hasSecretKey() || !h2.hasSecretKey()) {
    std::cout << "Warn: contexts don't have a secret key" << std::endl;
    return;
  }
  std::shared_ptr<AbstractEncoder> e1 = h1.getEncoder();
  std::shared_ptr<AbstractEncoder> e2 = h2.getEncoder();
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
    std::ostringstream numbers;
    numbers << "Slot: " << i << std::endl;
    numbers << "c1 value: " << a[i] << std::endl;
    numbers << "c2 value: " << b[i] << std::endl;
    numbers << "Difference: " << difference << std::endl;
    numbers << "Difference threshold: " << threshold << std::endl;
    std::cout << numbers.str() << std::flush;
    throw std::runtime_error("DebugCiphertext verification error");
  }
}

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
  std::vector<std::complex<double>> values = e1->decryptDecodeComplex(*c1);
  e2->encodeEncrypt(*c2, values, chainIndex);
}

void DebugCiphertext::copySecondToFirst()
{
  std::shared_ptr<AbstractEncoder> e1 = debugHe.getFirstContext().getEncoder();
  std::shared_ptr<AbstractEncoder> e2 = debugHe.getSecondContext().getEncoder();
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
  size_t n = std::min(a.size(), static_cast<size_t>(slotCount()));

  bool scaled = debugHe.getFirstContext().getTraits().supportsScaledEncoding();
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
    int uI = std::max(0, wholeLog2(std::abs(a[i].imag()) * s));
    usedComplex += uC;
    usedReal += uR;
    usedImag += uI;
    goodComplex += uC - std::max(0, wholeLog2(eC * s));
    goodReal += uR - std::max(0, wholeLog2(eR * s));
    goodImag += uI - std::max(0, wholeLog2(eI * s));
  }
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
