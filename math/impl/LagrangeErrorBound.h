#ifndef VANTELIS_MATH_IMPL_LAGRANGEERRORBOUND_H
#define VANTELIS_MATH_IMPL_LAGRANGEERRORBOUND_H

#include <functional>
#include <string>
#include <vector>

namespace vantelis {

class HeContext;

/// The one rule behind the Lagrange bases of oneHot and computeLagrangeBasis:
/// every basis they return lies within 0.1 of its 1 at its own point and of
/// its 0 at the other points, where the input holds one of the points as a
/// fresh encryption holds it, or the call is refused before any work.
///
/// An evaluation is followed in the clear, point by point, through the same
/// products the ciphertexts go through. A Term carries what a partial
/// product holds at the point and a bound of how far the ciphertext may be
/// from it: the input's error and every operation's noise, each grown by
/// the magnitudes it is multiplied with, and the rounding of the normalising
/// factor. On a context that computes exactly only the chain indices are
/// followed.
class LagrangeErrorBound
{
public:
  static constexpr double promise = 0.1;

  /// One partial product at one point.
  struct Term
  {
    double value = 0;
    /// Bound of the distance from value of what the ciphertext decrypts to.
    double error = 0;
    int chainIndex = 0;
    /// The largest magnitude on the way over what a ciphertext holds at its
    /// chain index; above 1 the ciphertext wraps around its modulus. The
    /// magnitude and chain index where it was reached.
    double fill = 0;
    double fullestMagnitude = 0;
    int fullestChainIndex = 0;
    /// Set once automatic bootstrapping would refresh an operand.
    bool bootstraps = false;
  };

  /// How the refusals speak of the call: the operation ("oneHot"), what a
  /// result is ("indicator"), the points ("values") and the input ("the
  /// input").
  struct Wording
  {
    std::string operation;
    std::string result;
    std::string points;
    std::string input;
  };

  /// points are the values a slot of the input may hold, each a point where
  /// the bases are 0 or 1; the input is at inputChainIndex.
  LagrangeErrorBound(const HeContext& he, Wording wording,
                     const std::vector<double>& points, int inputChainIndex);

  /// Whether the context computes on the values themselves (the mockup, or
  /// a context whose scale carries no fractional bits): then only the chain
  /// indices are followed.
  static bool computesExactly(const HeContext& he);

  /// input - points[j] where the input holds x: a plaintext subtraction.
  Term difference(double x, int j) const;
  /// A ciphertext product, relinearised and rescaled.
  Term product(const Term& a, const Term& b) const;
  /// A tile times a scalar: an integer takes no level and no rounding, any
  /// other factor is encoded as a constant at the operand's scale.
  Term scaledByConstant(const Term& a, double factor) const;
  /// A tile tensor times a scalar: the factor is encoded as a mask of the
  /// tensor's shape, whatever its value.
  Term scaledByMask(const Term& a, double factor) const;

  /// Fills results with the Term of each basis at points[point], in the
  /// order of bases.
  using Evaluation = std::function<void(int point, std::vector<Term>& results)>;

  /// The bound of how far a result, results[r] standing for the basis of
  /// points[bases[r]], may lie from its 1 or 0 at any of the points;
  /// infinite when a partial product outgrows the chain, 0 on a context
  /// that computes exactly. Refuses (std::invalid_argument) a call that
  /// would bootstrap on the way on a context that computes approximately,
  /// and one that runs out of chain indices on a context without automatic
  /// bootstrapping.
  double largestDeviation(const std::vector<int>& bases,
                          const Evaluation& evaluate) const;

  /// Refuses (std::invalid_argument) what largestDeviation refuses, and a
  /// call whose partial products outgrow the chain or whose bound exceeds
  /// the promise, naming the worst case.
  void require(const std::vector<int>& bases,
               const Evaluation& evaluate) const;

private:
  const HeContext& he;
  const Wording wording;
  const std::vector<double>& points;
  const int inputChainIndex;
  const bool exact;
  const bool automaticBootstrapping;
  const int bootstrapChainIndex;
  /// N, the ring degree: the noise of an operation grows with it.
  double ringDegree = 0;
  /// Per chain index: the scale values are encoded at, and the largest
  /// magnitude a ciphertext holds.
  std::vector<double> scales;
  std::vector<double> capacities;
  /// How far a constant encoded at any of those scales may be from its
  /// value: half a unit.
  double constantRounding = 0;

  /// The worst of a call: the fullest chain index on the way, and the
  /// result farthest from its 1 or 0, with the points where they occur.
  struct Assessment
  {
    Term fullest;
    int fullestPoint = 0;
    double deviation = 0;
    Term farthest;
    int farthestBasis = 0;
    int farthestPoint = 0;
  };
  Assessment assess(const std::vector<int>& bases,
                    const Evaluation& evaluate) const;

  double noiseAt(int chainIndex) const;
  /// Whether automatic bootstrapping would refresh an operand there.
  bool refreshes(int chainIndex) const;
  /// Records in t how full its chain index is with its value.
  void fillAt(Term& t) const;
  Term scaled(const Term& a, double factor, bool mask) const;

  void refuseStructure(const std::vector<Term>& results) const;
  [[noreturn]] void refuseOverflow(const Term& t, int point) const;
  [[noreturn]] void refuseError(const Term& t, int basis, int point) const;
};

} // namespace vantelis

#endif
