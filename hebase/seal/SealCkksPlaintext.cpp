/*
 * Wraps one engine CKKS plaintext together with the context it belongs to, and finds its chain
 * index through the context's modulus chain. Loading and scale changes check the value before it
 * replaces the held one, so a refusal leaves the plaintext as it was. setChainIndex moves a
 * plaintext either by decoding and re-encoding it through the context's encoder or by an engine
 * modulus switch. The debug printers turn the stored NTT-form residues back into coefficient form
 * and rebuild whole coefficients from them by the Chinese remainder theorem.
 */
#include "hebase/seal/SealCkksPlaintext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealScaleLevel.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"

namespace vantelis {

using boost::multiprecision::cpp_int;

SealCkksPlaintext::SealCkksPlaintext(const SealCkksContext& he)
    : AbstractPlaintext(he), heContext(he),
      plaintext(seal::MemoryManager::GetPool())
{
}

SealCkksPlaintext::SealCkksPlaintext(const SealCkksPlaintext& src)
    : AbstractPlaintext(src.heContext), heContext(src.heContext),
      plaintext(src.plaintext)
{
}

SealCkksPlaintext::~SealCkksPlaintext() = default;

std::shared_ptr<AbstractPlaintext> SealCkksPlaintext::doClone() const
{
  return std::make_shared<SealCkksPlaintext>(*this);
}

// Saved with zstd compression; the returned count is the number of bytes the engine wrote.
std::streamoff SealCkksPlaintext::save(std::ostream& out) const
{
  return plaintext.save(out, seal::compr_mode_type::zstd);
}

std::streamoff SealCkksPlaintext::load(std::istream& in)
{
  // Read aside, and kept only with a scale its level works with (the
  // engine refuses a scale no level takes; an empty plaintext has no level).
  seal::Plaintext loaded(seal::MemoryManager::GetPool());
  const std::streamoff read = loaded.load(*heContext.getSealContext(), in);
  if (const auto level =
          heContext.getSealContext()->get_context_data(loaded.parms_id()))
    checkLoadedScaleWithinLevel(loaded.scale(), sealScaleLevel(*level),
                                "Cannot load a SEAL CKKS plaintext");
  // Reached only after the scale check passed, so a refused file leaves the held plaintext
  // unchanged.
  plaintext = std::move(loaded);
  return read;
}

// Throws rather than guessing when the parms id names no level of this context, for example before
// anything was encoded into the plaintext.
int SealCkksPlaintext::getChainIndex() const
{
  const auto data =
      heContext.getSealContext()->get_context_data(plaintext.parms_id());
  if (!data)
    throw std::runtime_error(
        "The plaintext is not at a level of the context's modulus chain");
  return static_cast<int>(data->chain_index());
}

void SealCkksPlaintext::setChainIndex(int chainIndex)
{
  if (chainIndex < 0)
    throw std::runtime_error(
        "cannot set the chain index below zero, and asked to set to " +
        std::to_string(chainIndex));
  const int top = heContext.getTopChainIndex();
  if (chainIndex > top)
    throw std::runtime_error(
        "cannot set the chain index above the top chain index " +
        std::to_string(top) + ", and asked to set to " +
        std::to_string(chainIndex));
  // The range checks above come first, so a bad target is refused before the current level is
  // looked up.
  const int current = getChainIndex();
  if (chainIndex == current)
    return;
  // A modulus switch can only drop primes, so raising the index needs a fresh encoding. Lowering
  // an exactly scaled plaintext also re-encodes, so it takes the target index's own exact scale
  // instead of keeping the old one. The encoder uses its default scale for the target index.
  if (chainIndex > current ||
      (heContext.getUseAccurateScaling() && followsAccurateScaling())) {
    const std::shared_ptr<AbstractEncoder> encoder = heContext.getEncoder();
    const std::vector<std::complex<double>> values = encoder->decodeComplex(*this);
    encoder->encode(*this, values, chainIndex);
    return;
  }
  // In every other case the scale is kept as it is, and it must be one the target level accepts
  // before the switch drops primes.
  const seal::parms_id_type& target = heContext.getParmsId(chainIndex);
  checkSealScale(heContext, plaintext.scale(), target);
  heContext.getEvaluator().mod_switch_to_inplace(plaintext, target);
}

// Checked against the current level before it is stored, so a refused scale leaves the old one in
// place.
void SealCkksPlaintext::setScale(double scale)
{
  checkSealScale(heContext, scale, plaintext.parms_id());
  plaintext.scale() = scale;
}

double SealCkksPlaintext::getScale() const { return plaintext.scale(); }

int SealCkksPlaintext::slotCount() const { return heContext.slotCount(); }

bool SealCkksPlaintext::isAllZeroes() const { return plaintext.is_zero(); }

// For example, 4096 slots at chain index 2 give 4096 * 3 * 16 = 196608 bytes.
int64_t SealCkksPlaintext::getEstimatedMemoryUsageBytes() const
{
  return static_cast<int64_t>(slotCount()) * (getChainIndex() + 1) * 16;
}

// Only meaningful under accurate scaling, which the assert enforces; it asks whether the scale is
// the table's exact scale at the current chain index.
bool SealCkksPlaintext::followsAccurateScaling() const
{
  always_assert(heContext.getUseAccurateScaling());
  return heContext.matchesAccurateScale(plaintext.scale(), getChainIndex());
}

// ---------------------------------------------------------------------------
// Inspection and debug print
// ---------------------------------------------------------------------------

namespace {

// Elides the middle of long listings the same way everywhere: indexes from
// `shown` to n - 2 are replaced by one ":" line; -1 shows everything.
bool isElided(std::size_t i, std::size_t n, int shown)
{
  // For n = 10 and shown = 3, indexes 3 to 8 are elided and index 9, the last, is still printed.
  // When shown is at least n - 1, nothing is elided.
  return shown >= 0 && i >= static_cast<std::size_t>(shown) && i + 1 < n;
}

// Coefficient form of an NTT-form polynomial, every word below its prime.
std::vector<std::uint64_t> toCoefficientForm(const seal::SEALContext::ContextData& data,
                                             const seal::Plaintext& plain)
{
  const std::size_t n = data.parms().poly_modulus_degree();
  const auto& primes = data.parms().coeff_modulus();
  const std::size_t k = primes.size();
  // The copy below reads n * k words, one row of n for each prime, so a shorter buffer is refused
  // first.
  if (plain.coeff_count() < n * k)
    throw std::runtime_error("The plaintext holds fewer words than its level");
  std::vector<std::uint64_t> words(plain.data(), plain.data() + n * k);
  const seal::util::NTTTables* tables = data.small_ntt_tables();
  for (std::size_t r = 0; r < k; ++r) {
    std::uint64_t* row = words.data() + r * n;
    // The lazy inverse transform can leave words at or above the prime, and the single subtraction
    // that follows brings them below it.
    seal::util::inverse_ntt_negacyclic_harvey_lazy(row, tables[r]);
    const std::uint64_t q = primes[r].value();
    for (std::size_t i = 0; i < n; ++i)
      if (row[i] >= q)
        row[i] -= q;
  }
  return words;
}

std::shared_ptr<const seal::SEALContext::ContextData>
contextDataOf(const SealCkksContext& context, const seal::Plaintext& plain)
{
  const auto data = context.getSealContext()->get_context_data(plain.parms_id());
  if (!data)
    throw std::runtime_error(
        "The plaintext is not at a level of the context's modulus chain");
  return data;
}

// Residue x of prime q as the representative nearest to zero.
std::int64_t centred(std::uint64_t x, std::uint64_t q)
{
  // For q = 17, x = 9 gives -8 and x = 8 gives 8. The ties go to the positive side.
  return x > q / 2 ? static_cast<std::int64_t>(x) - static_cast<std::int64_t>(q)
                   : static_cast<std::int64_t>(x);
}

} // namespace

// At regular verbosity or below, only the base class report is printed. Above it, the report adds
// the decoded values, the residues and the CRT coefficients.
void SealCkksPlaintext::debugPrint(const std::string& title, Verbosity verbosity,
                                   std::ostream& out) const
{
  if (verbosity <= VERBOSITY_REGULAR) {
    AbstractPlaintext::debugPrint(title, verbosity, out);
    return;
  }
  const std::shared_ptr<AbstractEncoder> encoder = heContext.getEncoder();
  const std::vector<std::complex<double>> values = encoder->decodeComplex(*this);
  double maxValue = 0.0;
  for (const auto& v : values)
    maxValue = std::max(maxValue, std::abs(v));

  const double scale = plaintext.scale();
  PrintUtils::printLargeTitle(out, "SEAL-CKKS Plaintext", title);
  out << "chain index        : " << getChainIndex() << std::endl;
  out << "max value          : " << maxValue << std::endl;
  // This is log2 of the largest decoded magnitude times the scale. An all-zero plaintext prints
  // -inf here.
  out << "bit usage          : " << std::log2(maxValue * scale) << std::endl;
  out << "scale              : " << scale << "=2^" << std::log2(scale)
      << std::endl;
  out << "slots              : " << values.size() << std::endl;
  if (verbosity >= VERBOSITY_EXTRA_DETAILED) {
    // A nonzero parms id is what marks the plaintext as being at a level of the chain.
    out << "is_ntt_form : " << (plaintext.parms_id() != seal::parms_id_zero ? 1 : 0)
        << std::endl;
    out << "coeff_count        : " << plaintext.coeff_count() << std::endl;
    out << "data_.size         : " << plaintext.dyn_array().size() << std::endl;
  }
  PrintUtils::printComplexArray(out, values);
  out << std::endl;
  // The plaintext is passed by value, so the inspection works on a copy.
  debugPrintPlaintext(heContext.getCkksEncoder(), heContext, plaintext, title,
                      verbosity, out);
  printLongCoefs(getPrintOptions().numPrintedElements, out);
  PrintUtils::printSeparator(out);
}

void SealCkksPlaintext::debugPrintPlaintext(const seal::CKKSEncoder&,
                                            const SealCkksContext& context,
                                            seal::Plaintext plain,
                                            const std::string&,
                                            Verbosity verbosity,
                                            std::ostream& out) const
{
  // Looked up before the verbosity test, so a plaintext at no level of the chain throws even when
  // nothing would be printed.
  const auto data = contextDataOf(context, plain);
  if (verbosity <= VERBOSITY_REGULAR)
    return;
  context.debugPrint("", verbosity, out);

  const std::size_t n = data->parms().poly_modulus_degree();
  const auto& primes = data->parms().coeff_modulus();
  const std::size_t k = primes.size();
  const std::vector<std::uint64_t> pre = toCoefficientForm(*data, plain);

  // Sums of up to 2^17 values of up to 2^59 need more than 64 bits.
  const std::uint64_t q0 = primes[0].value();
  cpp_int maxCoef = 0;
  cpp_int sumCoef = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const cpp_int magnitude = boost::multiprecision::abs(cpp_int(centred(pre[i], q0)));
    if (magnitude > maxCoef)
      maxCoef = magnitude;
    sumCoef += magnitude;
  }
  out << "max  coef                    : " << maxCoef << std::endl;
  // The mean comes from integer division, and n of zero prints 0 instead of dividing.
  out << "mean coef                    : " << (n > 0 ? cpp_int(sumCoef / n) : cpp_int(0))
      << std::endl;

  if (verbosity >= VERBOSITY_EXTRA_DETAILED) {
    out << "coefs (post-NTT):" << std::endl;
    debugPrintArray(getLongArray(plain.data(), static_cast<int>(n * k)), n, k, out);
  }
  out << "coefs (pre-NTT):" << std::endl;
  debugPrintArray(getLongArray(pre.data(), static_cast<int>(n * k)), n, k, out);

  if (verbosity < VERBOSITY_EXTRA_DETAILED || k <= 1)
    return;

  // Each coefficient is rebuilt from its first two residues as v = x0 + m * q0, where m = (x1 -
  // x0) * q0^-1 mod q1, centred. Then v is reduced modulo every prime and compared with what is
  // stored, and any mismatch is printed as ERROR.
  out << "post remod coefs:" << std::endl;
  const std::uint64_t q1 = primes[1].value();
  std::uint64_t inverse = 0;
  seal::util::try_invert_uint_mod(q0 % q1, primes[1], inverse);
  const int shown = getPrintOptions().numPrintedElements;
  cpp_int maxM = -1;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t x0 = pre[j];
    const std::uint64_t x1 = pre[n + j];
    // Both added terms are at most q1, so the sum stays below 2 * q1 and x0 is never subtracted
    // below zero.
    const std::uint64_t diff = (x1 + (q1 - x0 % q1)) % q1;
    // The product of two words below q1 can exceed 64 bits, so it is formed in 128 bits before the
    // reduction.
    const std::uint64_t product = static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(diff) * inverse) % q1);
    const std::int64_t m = centred(product, q1);
    const cpp_int absM = boost::multiprecision::abs(cpp_int(m));
    if (absM > maxM)
      maxM = absM;
    if (isElided(j, n, shown)) {
      if (j == static_cast<std::size_t>(shown))
        out << ":" << std::endl;
      continue;
    }
    const cpp_int v = cpp_int(x0) + cpp_int(m) * cpp_int(q0);
    out << " <" << v << "=" << centred(x0, q0) << "+" << m << "q>" << std::endl;
    for (std::size_t i = 0; i < k; ++i) {
      const cpp_int qi = primes[i].value();
      // The remainder of a negative cpp_int keeps the sign of v, so adding qi and reducing again
      // lifts it into [0, qi).
      const cpp_int y = ((v % qi) + qi) % qi;
      const std::uint64_t stored = pre[i * n + j];
      if (y != stored) {
        out << std::endl << "ERROR:" << std::endl;
        out << y << " = " << v << " % " << qi << " => " << "[" << i << "]" << y
            << "/" << stored << std::endl;
      }
    }
  }
  out << std::endl << "max abs(m)  :" << maxM << std::endl;
  out << std::string(66, '-') << std::endl;
}

// The words are laid out prime by prime, one row of n for each prime, and coefs[r * n + i] is
// coefficient i modulo prime r.
void SealCkksPlaintext::debugPrintArray(CoefArray coefs, std::size_t n,
                                        std::size_t k, std::ostream& out) const
{
  // When every row is constant, one line with the index range 0 to n - 1 stands for all of them,
  // and the loop stops after it.
  const bool equal = equalCoefs(coefs, n, k);
  // When only coefficient 0 is nonzero in any row, it is printed and the rest are summed up as 0
  // on one line.
  const bool zeroRest = constCoefs(coefs, n, k);
  const int shown = getPrintOptions().numPrintedElements;
  for (std::size_t i = 0; i < n; ++i) {
    if (isElided(i, n, shown)) {
      if (i == static_cast<std::size_t>(shown))
        out << ":" << std::endl;
      continue;
    }
    if (equal)
      out << "  coef[0-" << n - 1 << "]=";
    else
      out << "  coef[" << i << "]=";
    if (k == 1) {
      out << coefs[i];
    } else {
      std::size_t r = 0;
      bool first = true;
      // Consecutive primes holding the same residue are printed once with a count, so the residues
      // 5, 5, 7 print as "5*2, 7".
      while (r < k) {
        const std::uint64_t value = coefs[r * n + i];
        std::size_t run = 1;
        while (r + run < k && coefs[(r + run) * n + i] == value)
          ++run;
        out << (first ? "" : ", ") << value;
        if (run > 1)
          out << "*" << run;
        first = false;
        r += run;
      }
    }
    out << std::endl;
    if (equal)
      return;
    if (zeroRest) {
      out << "  coef[1-" << n - 1 << "]=0" << std::endl;
      return;
    }
  }
}

// True for n of 0 or 1, since there is then nothing to compare.
bool SealCkksPlaintext::equalCoefs(CoefArray coefs, std::size_t n,
                                   std::size_t k) const
{
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t i = 1; i < n; ++i)
      if (coefs[r * n + i] != coefs[r * n])
        return false;
  return true;
}

bool SealCkksPlaintext::constCoefs(CoefArray coefs, std::size_t n,
                                   std::size_t k) const
{
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t i = 1; i < n; ++i)
      if (coefs[r * n + i] != 0)
        return false;
  return true;
}

SealCkksPlaintext::CoefArray
SealCkksPlaintext::getLongArray(const seal::DynArray<std::uint64_t>& data,
                                int count) const
{
  return getLongArray(data.cbegin(), count);
}

// A negative count is refused before the allocation. The result owns a fresh copy of count words.
SealCkksPlaintext::CoefArray SealCkksPlaintext::getLongArray(const std::uint64_t* data,
                                                             int count) const
{
  if (count < 0)
    throw std::bad_array_new_length();
  CoefArray res(new std::uint64_t[count]);
  std::copy(data, data + count, res.get());
  if (count > 0 && res[0] != data[0])
    throw std::logic_error("problem casting array to long array");
  return res;
}

// Transposes the coefficient-form rows into n entries of k residues, one entry for each
// coefficient, in the form crt takes.
std::vector<std::vector<std::uint64_t>>
SealCkksPlaintext::getCoefsCRT(std::shared_ptr<seal::SEALContext> context,
                               seal::Plaintext plain) const
{
  const auto data = context->get_context_data(plain.parms_id());
  if (!data)
    throw std::runtime_error(
        "The plaintext is not at a level of the context's modulus chain");
  const std::size_t n = data->parms().poly_modulus_degree();
  const std::size_t k = data->parms().coeff_modulus().size();
  const std::vector<std::uint64_t> pre = toCoefficientForm(*data, plain);
  std::vector<std::vector<std::uint64_t>> res(n, std::vector<std::uint64_t>(k));
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t i = 0; i < n; ++i)
      res[i][r] = pre[r * n + i];
  return res;
}

// Uses only the first k moduli. Each term's inverse comes from gcd_extended and can be negative:
// for moduli 3 and 5 with residues 2 and 3 the inverses are -1 and 2, so the sum is 2*5*(-1) +
// 3*3*2 = 8.
cpp_int SealCkksPlaintext::crt(std::vector<std::uint64_t>& residues,
                               std::vector<std::uint64_t>& moduli) const
{
  const std::size_t k = residues.size();
  always_assert(moduli.size() >= k);
  cpp_int product = 1;
  for (std::size_t j = 0; j < k; ++j)
    product *= moduli[j];
  if (product == 0)
    throw std::invalid_argument("crt: a modulus is zero");
  cpp_int sum = 0;
  for (std::size_t j = 0; j < k; ++j) {
    const cpp_int others = product / moduli[j];
    cpp_int inverse, unused;
    gcd_extended(others, moduli[j], &inverse, &unused);
    sum += cpp_int(residues[j]) * others * inverse;
  }
  // The remainder can be negative because the inverses can be, so it is lifted into [0, product)
  // and then centred. The example's 8 is above 15 / 2 and becomes -7, which is 2 mod 3 and 3 mod
  // 5.
  cpp_int r = sum % product;
  if (r < 0)
    r += product;
  if (r > product / 2)
    r -= product;
  return r;
}

// Recursive extended Euclid. It returns g = gcd(a, b) and sets x and y so that a * x + b * y = g;
// for a = 5 and b = 3 it gives x = -1, y = 2.
cpp_int SealCkksPlaintext::gcd_extended(cpp_int a, cpp_int b, cpp_int* x,
                                        cpp_int* y) const
{
  if (a == 0) {
    *x = 0;
    *y = 1;
    return b;
  }
  cpp_int x1, y1;
  const cpp_int g = gcd_extended(b % a, a, &x1, &y1);
  *x = y1 - (b / a) * x1;
  *y = x1;
  return g;
}

void SealCkksPlaintext::printLongCoefs(int n, std::ostream& out) const
{
  std::vector<std::uint64_t> moduli = *heContext.getModulusChain();
  std::vector<std::vector<std::uint64_t>> residues =
      getCoefsCRT(heContext.getSealContext(), plaintext);
  const std::size_t degree = residues.size();
  out << "coefsCRT:" << std::endl;
  // A negative n prints every coefficient, otherwise at most n of them.
  const std::size_t count =
      n >= 0 ? std::min(static_cast<std::size_t>(n), degree) : degree;
  for (std::size_t i = 0; i < count; ++i)
    out << "  coefCRT[" << i << "]=" << crt(residues[i], moduli) << std::endl;
  // When more than one coefficient remains unprinted, an ellipsis and the last coefficient close
  // the listing.
  if (count + 1 < degree) {
    out << " ... " << std::endl;
    out << "  coefCRT[" << degree - 1 << "]=" << crt(residues[degree - 1], moduli)
        << std::endl;
  }
}

} // namespace vantelis
