/*
 * Short helpers for the mockup backend tests. They build an insecure requirement, encrypt or
 * encode a vector at a given chain index through the context's own encoder into a fresh object
 * from that context, decrypt back to real or complex values, pad a vector to the slot count, and
 * count substrings in a text.
 */
#ifndef VANTELIS_TESTS_MOCKUP_MOCKUPTESTUTILS_H
#define VANTELIS_TESTS_MOCKUP_MOCKUPTESTUTILS_H

#include <complex>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/impl/AbstractPlaintext.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace testing_mockup {

/// A requirement the simulation backends accept: no security.
inline HeConfigRequirement insecureRequirement(int slots, int depth,
                                               int integerPrecision = 10)
{
  return HeConfigRequirement::insecure(slots, depth, 40, integerPrecision);
}

inline std::shared_ptr<AbstractCiphertext>
encryptValues(const HeContext& he, const std::vector<double>& values,
              int chainIndex)
{
  std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  std::shared_ptr<AbstractCiphertext> c = he.createAbstractCipher();
  // The context makes the empty ciphertext and its encoder fills it, so the result belongs to that
  // context.
  encoder->encodeEncrypt(*c, values, chainIndex);
  return c;
}

inline std::shared_ptr<AbstractPlaintext>
encodeValues(const HeContext& he, const std::vector<double>& values,
             int chainIndex)
{
  std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  std::shared_ptr<AbstractPlaintext> p = he.createAbstractPlain();
  encoder->encode(*p, values, chainIndex);
  return p;
}

inline std::vector<double> decryptValues(const HeContext& he,
                                         const AbstractCiphertext& c)
{
  return he.getEncoder()->decryptDecodeDouble(c);
}

inline std::vector<std::complex<double>>
decryptComplex(const HeContext& he, const AbstractCiphertext& c)
{
  return he.getEncoder()->decryptDecodeComplex(c);
}

/// values followed by zeros up to the slot count.
inline std::vector<double> padded(std::vector<double> values, int slots)
{
  // resize also cuts a vector longer than slots, keeping only its first slots entries.
  values.resize(slots, 0.0);
  return values;
}

/// Number of non-overlapping occurrences of needle in haystack.
inline int countOccurrences(const std::string& haystack,
                            const std::string& needle)
{
  int n = 0;
  // Each search resumes after the whole match, so "aa" occurs twice in "aaaaa", not four times.
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size()))
    ++n;
  return n;
}

using testutil::expectAssertion;
using testutil::messageOf;

} // namespace testing_mockup
} // namespace vantelis

#endif
