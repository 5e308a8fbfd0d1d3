/*
 * Evaluates a Chebyshev-basis polynomial on an encrypted tile by the Paterson-Stockmeyer method.
 * sp0 builds three tables from the input: baby steps Bs = T_0..T_k, giant steps Gs = T_k, T_2k,
 * T_4k, … and corrections = T_0, T_k, T_3k, T_7k, …. sp1 then splits the coefficients in the clear
 * with t_div and add_coef, recursing once per giant step. Those tables must be built, by
 * precompute or by eval(c, x), before sp1 runs. levelsUsed runs the same splitting on level counts
 * instead of ciphertexts, so the budget can be known without encrypting anything.
 */
#include "math/bootstrap/seal/PatersonStockmeyerChHe.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/ParallelFor.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

namespace {
// Coefficients no larger than this are skipped by sp1_eval and by LevelModel alike, costing
// neither a multiplication nor a level; the two must share the threshold or levelsUsed would
// disagree with eval.
const long double NEGLIGIBLE = 1e-15L;
}

PatersonStockmeyerChHe::PatersonStockmeyerChHe(const HeContext& he,
                                               const SealBootstrapUtils& utils)
    : he(he), utils(utils)
{
}

PatersonStockmeyerChHe::~PatersonStockmeyerChHe() = default;

// Must run before eval(c) const, with n equal to that call's coefficient count; until then
// numCoefficients is 0 and any nonempty c is refused.
void PatersonStockmeyerChHe::precompute(int n, const CTile& x)
{
  m = sp0(n - 1, x);
  numCoefficients = n;
}

CTile PatersonStockmeyerChHe::eval(const Coefficients& c) const
{
  if (static_cast<int>(c.size()) != numCoefficients)
    throw std::runtime_error("number of coefficients is different from the "
                             "value declared in precompute method.");
  return sp1(c, m);
}

// Rebuilds k, Bs, Gs and corrections for this x on each call; m and numCoefficients keep the
// values precompute gave them.
CTile PatersonStockmeyerChHe::eval(const Coefficients& c, const CTile& x)
{
  const int levels = sp0(static_cast<int>(c.size()) - 1, x);
  return sp1(c, levels);
}

int PatersonStockmeyerChHe::sp0(int d, const CTile& x)
{
  inputChainIndex = x.getChainIndex();
  inputScale = x.getScale();
  // Integer division comes first: d = 30 gives 30/2 = 15, sqrt 3.87, so k = 4.
  k = d <= 1 ? 1 : static_cast<int>(std::round(std::sqrt(static_cast<double>(d / 2))));
  // Chosen so that k·(2^levels − 1) ≥ d, the degree sp1's monic padding needs: for d = 30, k = 4
  // this is ceil(log2 8.5) = 4, since 4·(2^3 − 1) = 28 < 30 ≤ 4·15.
  const int levels = static_cast<int>(
      std::ceil(std::log2(static_cast<long double>(d) / k + 1.0L)));
  Encoder encoder(he);
  CTile one(he);
  // T_0 is encrypted at x's own chain index and scale so it can be combined with x in the
  // recurrences.
  encoder.encrypt(one, utils.encode(1, inputChainIndex, inputScale));
  calculateBs(x, k, one);
  CTile tk(Bs[k]);
  calculateGs(levels, x, one, tk);
  return levels;
}

void PatersonStockmeyerChHe::calculateBs(const CTile& x, int kk, const CTile& one)
{
  Bs.clear();
  Bs.push_back(one);
  std::vector<CTile> T{one, x};
  // Builds T_i from T_{i+j} = 2·T_i·T_j − T_{|i−j|}, splitting i into c, the largest power of two
  // below i, and i − c: i = 3 gives c = 2, i = 4 gives c = 2, i = 5 gives c = 4.
  for (int i = 2; i <= kk; ++i) {
    int c = 1;
    while (c * 2 < i)
      c *= 2;
    // T[i−1] here and T[kk] after the loop leave Bs as T_0..T_k, k+1 entries indexed by degree as
    // sp1_eval reads them; for kk = 1 the loop is skipped and Bs is just one and x.
    Bs.push_back(T[i - 1]);
    CTile a(T[c]);
    // LevelModel counts no level for this doubling by a scale-1 plaintext, only for the multiply
    // after it.
    a.multiplyPlainRaw(utils.encode(2, a.getChainIndex(), 1.0));
    a.multiply(T[i - c]);
    // When i = 2c the subtracted term is T_0 = 1, so a plaintext is enough; otherwise T_{2c−i} is
    // already in T, since 2c − i < i.
    if (i == 2 * c) {
      a.subPlain(utils.encode(1, a.getChainIndex(), a.getScale()));
    } else {
      a.sub(T[2 * c - i]);
    }
    T.push_back(a);
  }
  Bs.push_back(T[kk]);
}

// Leaves Gs[j] = T_{2^j·k} and corrections[j] = T_{(2^j−1)·k}, each with levels + 1 entries; for k
// = 4, Gs = T_4, T_8, T_16, … and corrections = T_0, T_4, T_12, T_28, ….
void PatersonStockmeyerChHe::calculateGs(int levels, const CTile&, const CTile& one,
                                         const CTile&)
{
  Gs.clear();
  Gs.push_back(Bs[k]);
  CTile d(Bs[k]);
  corrections.clear();
  corrections.push_back(one);
  CTile prev(one);
  for (int j = 0; j < levels; ++j) {
    if (j == 0) {
      prev = Gs[0];
      // The copy of T_k sits one chain index below Gs[0], as LevelModel counts it with gs[0] + 1.
      prev.setChainIndex(prev.getChainIndex() - 1);
    } else {
      // T_{(2^{j+1}−1)k} = 2·T_{(2^j−1)k}·T_{2^j·k} − T_k, the difference of the two degrees being
      // k.
      prev.multiplyPlainRaw(utils.encode(2, prev.getChainIndex(), 1.0));
      prev.multiply(d);
      prev.sub(Gs[0]);
    }
    corrections.push_back(prev);
    CTile twice(d);
    // T_{2a} = 2·T_a² − 1 doubles the giant step.
    twice.multiplyPlainRaw(utils.encode(2, twice.getChainIndex(), 1.0));
    twice.multiply(d);
    twice.subPlainRaw(utils.encode(1, twice.getChainIndex(), twice.getScale()));
    d = twice;
    Gs.push_back(d);
  }
}

CTile PatersonStockmeyerChHe::sp1(const Coefficients& p, int l) const
{
  if (p.size() == 1)
    throw std::runtime_error("unexpected call to sp1 with a constant polynomial. "
                             "Need to call sp1_deg0 instead in this case.");
  // For k = 4, l = 2: full = 12, half = 8.
  const int full = k * (static_cast<int>(MathUtils::integerPow2(l)) - 1);
  const int half = k * static_cast<int>(MathUtils::integerPow2(l - 1));
  // Adding T_full makes p1 monic of degree full; corrections[l] = T_full takes it back off at the
  // end.
  const Coefficients p1 = add_coef(p, full, 1);
  Coefficients divisor(half + 1, 0.0L);
  divisor[half] = 1;
  const auto qr = t_div(p1, divisor);
  // With p1 = q·T_half + r and r − T_{half−k} = c·q + s, p1 = (T_half + c)·q + s′, where s′ = s +
  // T_{half−k}; q and s′ then have the same shape one level down.
  const Coefficients rPrime = add_coef(qr.second, half - k, -1);
  const auto cs = t_div(rPrime, qr.first);
  const Coefficients sPrime = add_coef(cs.second, half - k, 1);

  CTile tile(he);
  PTile constant(he);
  bool constantDone = true;
  sp1_eval(cs.first, l, tile, constant, constantDone);
  // Gs[l−1] is T_half, so acc becomes T_half + c once c's baby-step sum or lone constant is added.
  CTile acc(Gs[l - 1]);
  if (!tile.isEmpty())
    acc.add(tile);
  else if (!constantDone)
    acc.addPlain(constant);

  // At l = 1, half = k, so q and s′ each have one coefficient and go in as plaintexts; sp1_deg0
  // throws on any other size.
  if (l == 1) {
    acc.multiplyPlain(sp1_deg0(qr.first, acc.getChainIndex(), acc.getScale()));
    acc.addPlain(sp1_deg0(sPrime, acc.getChainIndex(), acc.getScale()));
  } else {
    CTile A(he);
    CTile B(he);
    // Level 3 runs its two halves side by side; errors come back through
    // the loop helper instead of escaping the parallel region.
    parallelFor(
        0, 2,
        [&](std::int64_t s) {
          if (s == 0)
            A = sp1(qr.first, l - 1);
          else
            B = sp1(sPrime, l - 1);
        },
        l == 3);
    // A and B are both ready once parallelFor returns; this completes (T_half + c)·q + s′.
    acc.multiply(A);
    acc.add(B);
  }
  acc.sub(corrections[l]);
  return acc;
}

void PatersonStockmeyerChHe::sp1_eval(Coefficients c, int l, CTile& tile,
                                      PTile& constant, bool& constantDone) const
{
  // Only coefficients above NEGLIGIBLE contribute; if all are below it, tile stays empty with
  // constantDone true and sp1 adds nothing.
  constantDone = true;
  for (size_t i = 0; i < c.size(); ++i) {
    if (std::fabs(c[i]) <= NEGLIGIBLE)
      continue;
    const double value = static_cast<double>(c[i]);
    if (i >= 1) {
      CTile t(Bs[i]);
      // Each kept term costs one plaintext multiply on its baby step, encoded at that step's own
      // chain index and scale.
      t.multiplyPlain(utils.encode(value, t.getChainIndex(), t.getScale()));
      if (tile.isEmpty()) {
        tile = t;
        // A constant held back earlier is folded into the first non-constant term.
        if (!constantDone) {
          tile.addPlain(constant);
          constantDone = true;
        }
      } else {
        tile.add(t);
      }
    } else if (tile.isEmpty()) {
      // The constant is held back, encoded at Gs[l−1]'s chain index and scale, because sp1 adds it
      // straight to a copy of Gs[l−1] when no other term follows.
      constant = utils.encode(value, Gs[l - 1].getChainIndex(), Gs[l - 1].getScale());
      constantDone = false;
    } else {
      tile.addPlain(utils.encode(value, tile.getChainIndex(), tile.getScale()));
    }
  }
}

PTile PatersonStockmeyerChHe::sp1_deg0(const Coefficients& p, int chainIndex,
                                       double scale) const
{
  if (p.size() != 1)
    throw std::runtime_error("sp1_deg0 can only be called with a polynomial of "
                             "degree 0, and got degree = " +
                             std::to_string(static_cast<long>(p.size()) - 1));
  PTile res(he);
  Encoder encoder(he);
  encoder.setDefaultScale(scale);
  // Every slot gets the single coefficient.
  encoder.encode(res, std::vector<double>(he.slotCount(), static_cast<double>(p[0])),
                 chainIndex);
  return res;
}

std::pair<PatersonStockmeyerChHe::Coefficients, PatersonStockmeyerChHe::Coefficients>
PatersonStockmeyerChHe::t_div(const Coefficients& a, Coefficients b)
{
  int L = static_cast<int>(a.size());
  const int nb = static_cast<int>(b.size());
  Coefficients quotient(std::max(0, L - nb + 1), 0.0L);
  Coefficients r(a);
  while (L >= nb) {
    long double f = r[L - 1] / b[nb - 1];
    // For j > 0 the product T_j·T_{nb−1} gives only half its coefficient to T_{L−1}, so f is
    // doubled; when j = 0 or b is the constant T_0, both updates fall on the same entry and f
    // stands as is.
    if (nb != L && nb != 1)
      f *= 2;
    const int j = L - nb;
    quotient[j] = f;
    for (int t = 0; t < nb; ++t) {
      r[j + t] -= f * b[t] / 2;
      r[std::abs(j - t)] -= f * b[t] / 2;
    }
    --L;
  }
  // The remainder keeps nb − 1 coefficients.
  r.resize(std::max(0, L));
  return {quotient, r};
}

PatersonStockmeyerChHe::Coefficients
PatersonStockmeyerChHe::add_coef(const Coefficients& p, int index, long double value)
{
  // Pads with zeros when index is past the end: add_coef([a, b], 4, 1) gives [a, b, 0, 0, 1].
  Coefficients res(p);
  if (index < static_cast<int>(res.size())) {
    res[index] += value;
  } else {
    res.resize(index, 0.0L);
    res.push_back(value);
  }
  return res;
}

namespace {

// Levels below the input of every tile sp0 builds, and the recursion of sp1
// on them; a product ends one level below its deeper operand, a sum at the
// deeper one.
struct LevelModel
{
  int k = 1;
  std::vector<int> bs;
  std::vector<int> gs;
  std::vector<int> corrections;

  // Mirrors sp1 step by step, returning levels consumed instead of a tile.
  int sp1(const PatersonStockmeyerChHe::Coefficients& p, int l) const
  {
    using PS = PatersonStockmeyerChHe;
    if (p.size() == 1)
      throw std::runtime_error("unexpected call to sp1 with a constant polynomial. "
                               "Need to call sp1_deg0 instead in this case.");
    const int full = k * (static_cast<int>(MathUtils::integerPow2(l)) - 1);
    const int half = k * static_cast<int>(MathUtils::integerPow2(l - 1));
    PS::Coefficients divisor(half + 1, 0.0L);
    divisor[half] = 1;
    const auto qr = PS::t_div(PS::add_coef(p, full, 1), divisor);
    const auto cs = PS::t_div(PS::add_coef(qr.second, half - k, -1), qr.first);
    const PS::Coefficients sPrime = PS::add_coef(cs.second, half - k, 1);
    int acc = gs[l - 1];
    // Only non-constant terms cost a level, one plaintext multiply each; the constant coefficient
    // is a plaintext add.
    for (size_t i = 1; i < cs.first.size(); ++i)
      if (std::fabs(cs.first[i]) > NEGLIGIBLE)
        acc = std::max(acc, bs[i] + 1);
    // The plaintext multiply by the constant q costs one level.
    if (l == 1) {
      acc += 1;
    } else {
      acc = std::max(acc, sp1(qr.first, l - 1)) + 1;
      acc = std::max(acc, sp1(sPrime, l - 1));
    }
    return std::max(acc, corrections[l]);
  }
};

} // namespace

int PatersonStockmeyerChHe::levelsUsed(const Coefficients& p)
{
  // An input of one coefficient gives d = 0 and levels = 0, and model.sp1 then throws.
  const int d = static_cast<int>(p.size()) - 1;
  LevelModel model;
  model.k = d <= 1 ? 1
                   : static_cast<int>(std::round(std::sqrt(static_cast<double>(d / 2))));
  const int k = model.k;
  const int levels = static_cast<int>(
      std::ceil(std::log2(static_cast<long double>(d) / k + 1.0L)));
  // t[i] counts levels below the input for T_i, built in the same order as calculateBs.
  std::vector<int> t{0, 0};
  for (int i = 2; i <= k; ++i) {
    int c = 1;
    while (c * 2 < i)
      c *= 2;
    // The doubling counts nothing; the product ends one below its deeper factor.
    int a = std::max(t[c], t[i - c]) + 1;
    if (i != 2 * c)
      a = std::max(a, t[2 * c - i]);
    t.push_back(a);
  }
  model.bs.assign(t.begin(), t.begin() + k + 1);
  model.bs[0] = 0;
  // Example k = 1, levels = 2: gs = 0, 1, 2 and corrections = 0, 1, 2.
  model.gs.push_back(t[k]);
  model.corrections.push_back(0);
  int prev = 0;
  for (int j = 0; j < levels; ++j) {
    // Matches the one-index drop calculateGs gives the first correction.
    if (j == 0)
      prev = model.gs[0] + 1;
    else
      prev = std::max(std::max(prev, model.gs[j]) + 1, model.gs[0]);
    model.corrections.push_back(prev);
    // Only the squaring costs a level, not the doubling or the plaintext subtraction.
    model.gs.push_back(model.gs[j] + 1);
  }
  return model.sp1(p, levels);
}

void IMPORTANT_NOTE_ABOUT_PRECISION1() {}

} // namespace vantelis
