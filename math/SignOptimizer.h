#ifndef VANTELIS_MATH_SIGNOPTIMIZER_H
#define VANTELIS_MATH_SIGNOPTIMIZER_H

#include <atomic>
#include <cstddef>
#include <unordered_map>

namespace vantelis {

/// A composition of the repeated sign at an input resolution: gRep times g3,
/// then fRep times f3, right for magnitudes down to 2^-bits.
struct SignParams
{
  int gRep;
  int fRep;
  int bits;

  bool operator==(const SignParams& other) const
  {
    return gRep == other.gRep && fRep == other.fRep && bits == other.bits;
  }
};

struct SignParamsHash
{
  std::size_t operator()(const SignParams& p) const
  {
    return static_cast<std::size_t>(
        static_cast<std::ptrdiff_t>(p.gRep ^ p.fRep ^ p.bits));
  }
};

/// Chooses the cheapest repetition counts of the repeated sign for a wanted
/// accuracy, from a table of the worst error of every composition computed
/// in the clear. The table is computed once per process and shared by every
/// optimizer.
class SignOptimizer
{
public:
  using Table = std::unordered_map<SignParams, double, SignParamsHash>;

  SignOptimizer();
  SignOptimizer(const SignOptimizer& other);
  SignOptimizer& operator=(const SignOptimizer& other);
  ~SignOptimizer();

  static double gPoly(double x);
  static double fPoly(double x);
  /// gPoly applied gRep times, then fPoly fRep times.
  static double sign(double x, int gRep, int fRep);
  /// The worst |1 - sign(x)| over numSamples inputs from 2^-bits to 1.
  static double calculateSignMaxErr(const SignParams& params, int numSamples);

  /// Makes the table available to this optimizer; computes it on the first
  /// call in the process.
  void calculateSignAccuracyTable() const;
  /// The cheapest pair (fewest repetitions, then fewest g repetitions)
  /// meeting maxError at resolution bits, or -1 and -1 when none below 20
  /// repetitions does.
  void optimizeGRepFRepForSign(int& gRep, int& fRep, int bits,
                               double maxError) const;

  /// Empty until calculateSignAccuracyTable has run for this optimizer.
  const Table& getSignAccuracyTable() const;

private:
  mutable std::atomic<const Table*> signAccuracyTable;
};

} // namespace vantelis

#endif
