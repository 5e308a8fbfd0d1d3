/*
 * Evaluates a real polynomial on an encrypted tile with the Paterson-Stockmeyer scheme. sp scales
 * the coefficients and calls sp0, which picks k and m and fills the baby-step, giant-step and
 * giant-step-product lists stored in the object. sp1 then divides the padded polynomial
 * recursively and combines the pieces from those stored powers, so sp0 must run first for the same
 * x. evalLinearPoly ends the recursion, and horner is a plain alternative.
 */
#include "math/impl/PatersonStockmeyerHe.h"

#include <cmath>
#include <stdexcept>

#include "hebase/HeContext.h"
#include "math/MathUtils.h"

namespace vantelis {

namespace {
const double ZERO_EPS = 1e-10;
const double ASSERT_EPS = 1e-6;
} // namespace

void PATESRSON_STOCKMEYER_HE_IMPORTANT_NOTE_ABOUT_PRECISION() {}

PatersonStockmeyerHe::PatersonStockmeyerHe(const HeContext& he)
    : he(he), encoder(he)
{
}

PatersonStockmeyerHe::~PatersonStockmeyerHe() = default;

bool PatersonStockmeyerHe::isZeroPolynomial(const std::vector<double>& coefs)
{
  // The negated test counts a NaN coefficient as nonzero, and an empty list counts as zero.
  for (double c : coefs)
    if (!(std::abs(c) <= ZERO_EPS))
      return false;
  return true;
}

CTile PatersonStockmeyerHe::evalLinearPoly(const CTile& x,
                                           const std::vector<double>& coefs) const
{
  if (isZeroPolynomial(coefs))
    throw std::runtime_error(
        "Can't evaluate a zero polynomial (all coefficients are smaller than " +
        MathUtils::toString(ZERO_EPS, 10) +
        ") to a CTile: the result will be a clear-text zero");
  // A constant, or a slope within ZERO_EPS of zero, goes to the encrypted constant below.
  if (coefs.size() == 2 && std::abs(coefs[1]) > ZERO_EPS) {
    CTile res = x;
    res.multiplyScalar(coefs[1]);
    res.addScalar(coefs[0]);
    return res;
  }
  CTile res(he);
  // Every slot holds coefs[0], encrypted at x's chain index so it can meet x in later steps.
  encoder.encodeEncrypt(
      res, std::vector<double>(static_cast<size_t>(he.slotCount()), coefs[0]),
      x.getChainIndex());
  return res;
}

CTile PatersonStockmeyerHe::sp(const CTile& x, const std::vector<double>& coefs)
{
  if (coefs.size() <= 2 || isZeroPolynomial(coefs))
    return evalLinearPoly(x, coefs);

  // Coefficients far above 1 make the divisions of the recursion lose all
  // precision against the added x^N term, so the polynomial is brought into
  // [-1, 1] by a whole factor that costs no level to restore.
  double largest = 0;
  for (double c : coefs)
    largest = std::max(largest, std::abs(c));
  // Example: largest magnitude 3.2 gives factor 4, so the coefficients are divided by 4 and the
  // result is multiplied back by 4.
  const long factor = largest > 1 ? static_cast<long>(std::ceil(largest)) : 1;
  std::vector<double> scaled(coefs);
  if (factor != 1)
    for (double& c : scaled)
      c /= static_cast<double>(factor);

  const int n = static_cast<int>(scaled.size()) - 1;
  const int m = sp0(x, n);
  const int top = k * ((1 << m) - 1);
  // The divisors of the recursion are t + a, t + a + 1, ... with t the top
  // coefficient at degree N and a the multiple of x^N added: a = 2 keeps
  // them at least 1 whenever a = 1 could bring one near 0.
  const double t = n == top ? scaled[n] : 0.0;
  const int addend = t < -0.5 ? 2 : 1;
  CTile res = sp1(x, scaled, m, addend);
  if (factor != 1)
    res.multiplyScalar(factor);
  return res;
}

int PatersonStockmeyerHe::sp0(const CTile& x, int n)
{
  const int h = n / 2;
  const double s = std::sqrt(static_cast<double>(h));
  k = static_cast<int>(std::round(s));
  // Example: n = 8 gives h = 4, k = 2 and m = ceil(log2 5) = 3, so top = 2*(2^3 - 1) = 14 >= 8.
  const int m = static_cast<int>(std::ceil(
      std::log2(static_cast<long double>(n) / k + 1.0L)));
  if (!(std::floor(s) <= k && k <= std::ceil(s)))
    throw std::runtime_error(std::string("was expecting that k") + '\a' +
                             "pprox sqrt(n/2)");
  if (!(static_cast<long>(k) * ((1L << m) - 1) >= n))
    throw std::runtime_error("was expecting that k(2^m - 1) >= n");

  babySteps.clear();
  // Index 0 is an empty placeholder, so babySteps[i] is x^i.
  babySteps.push_back(CTile(he));
  babySteps.push_back(x);
  int p = 1;
  for (int i = 2; i <= k; ++i) {
    CTile power = babySteps[p];
    power.multiply(babySteps[i - p]);
    babySteps.push_back(std::move(power));
    // p is the largest power of two below i, so x^i = x^p * x^(i-p) keeps the depth logarithmic:
    // x^3 = x^2*x, x^5 = x^4*x.
    if (MathUtils::isPowerOf2(i))
      p = i;
  }

  giantSteps.clear();
  giantStepProducts.clear();
  giantSteps.push_back(babySteps[k]);
  giantStepProducts.push_back(CTile(he));
  // t squares into giantSteps[j] = x^(k*2^j), and u multiplies these up so that
  // giantStepProducts[j] = x^(k*(2^j - 1)), the x^top of level j; the last multiply is skipped
  // because nothing reads it.
  CTile t = babySteps[k];
  CTile u = babySteps[k];
  for (int j = 1; j <= m; ++j) {
    giantStepProducts.push_back(u);
    t.square();
    giantSteps.push_back(t);
    if (j < m)
      u.multiply(t);
  }
  return m;
}

CTile PatersonStockmeyerHe::sp1(const CTile& x, const std::vector<double>& coefs,
                                int m) const
{
  return sp1(x, coefs, m, 1);
}

CTile PatersonStockmeyerHe::sp1(const CTile& x, const std::vector<double>& coefs,
                                int m, int addend) const
{
  const int n = static_cast<int>(coefs.size()) - 1;
  if (n <= 1)
    return evalLinearPoly(x, coefs);

  const int top = k * ((1 << m) - 1);
  std::vector<double> p(coefs);
  // p is the input plus addend*x^top, padded with zeros up to top; subtracting
  // addend*giantStepProducts[m] at the end removes that term again, so every call returns its own
  // polynomial.
  if (top > n) {
    p.resize(static_cast<size_t>(top) + 1, 0.0);
    p[top] = addend;
  } else {
    p[top] += addend;
  }

  // p = low + x^half*high with half = k*2^(m-1); low minus x^(k*(2^(m-1) - 1)), divided by high,
  // leaves a quotient of degree below k. With top 14, k = 2, m = 3: half = 8, high has degree 6,
  // quotient degree 1.
  const int half = k * (1 << (m - 1));
  const std::vector<double> low(p.begin(), p.begin() + half);
  const std::vector<double> high(p.begin() + half, p.end());
  std::vector<double> rem(low);
  rem[k * ((1 << (m - 1)) - 1)] -= 1;

  std::vector<double> quotient(rem.size() - high.size() + 1, 0.0);
  while (rem.size() >= high.size()) {
    const size_t shift = rem.size() - high.size();
    const double q = rem.back() / high.back();
    quotient[shift] = q;
    for (size_t j = 0; j < high.size(); ++j)
      rem[shift + j] -= q * high[j];
    rem.pop_back();
  }
  // The remainder is below high's degree; the 1 restores the term subtracted from low, so p =
  // (x^half + quotient)*high + rem.
  rem.push_back(1);

  const CTile t1 = sp1(x, high, m - 1, 1);
  const CTile t2 = sp1(x, rem, m - 1, 1);

  // giantSteps[m-1] is x^half; the quotient is evaluated from baby steps, skipping terms within
  // ZERO_EPS.
  CTile u = giantSteps[m - 1];
  u.addScalar(quotient[0]);
  for (size_t i = 1; i < quotient.size(); ++i) {
    if (std::abs(quotient[i]) < ZERO_EPS)
      continue;
    CTile term = babySteps[i];
    term.multiplyScalar(quotient[i]);
    u.add(term);
  }
  u.multiply(t1);
  u.add(t2);
  if (addend == 1) {
    u.sub(giantStepProducts[m]);
  } else {
    CTile added = giantStepProducts[m];
    added.multiplyScalar(static_cast<long>(addend));
    u.sub(added);
  }
  return u;
}

// Starts from an encrypted zero and applies res = res*x + c from the top coefficient down, one
// multiplication per coefficient.
CTile PatersonStockmeyerHe::horner(const CTile& x,
                                   const std::vector<double>& coefs)
{
  CTile res(he);
  encoder.encodeEncrypt(
      res, std::vector<double>(static_cast<size_t>(he.slotCount()), 0.0),
      x.getChainIndex());
  for (int i = static_cast<int>(coefs.size()) - 1; i >= 0; --i) {
    res.multiply(x);
    res.addScalar(coefs[i]);
  }
  return res;
}

double PatersonStockmeyerHe::psAssertEquals(const CTile& a, const CTile& b,
                                            const std::string& title) const
{
  // Decrypts a and checks it against b within ASSERT_EPS, returning whatever the encoder's
  // assertEquals returns.
  return encoder.assertEquals(b, title, encoder.decryptDecodeDouble(a),
                              ASSERT_EPS, false);
}

} // namespace vantelis
