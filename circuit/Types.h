#ifndef VANTELIS_CIRCUIT_TYPES_H
#define VANTELIS_CIRCUIT_TYPES_H

#include <complex>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hebase/utils/Saveable.h"

namespace vantelis {
namespace circuit {

/// Raw slot values kept by a circuit for a later encoding, with the chain
/// index of that encoding: the values of a recorded plaintext operand or of
/// an input ciphertext.
///
/// Three storage forms keep recorded circuits small: complex values as
/// recorded (type 0), real values when every imaginary part is zero
/// (type 1), and a packed real form (type 2) for 32,768 slots in which every
/// block of 512 slots repeats one sequence of 8 values; only the 512
/// distinct values are kept. The form only moves forward (0 -> 1 -> 2);
/// expansion for use works on a copy.
class LeveledRawValues : public Saveable
{
public:
  static constexpr int SEQ_SIZE = 8;
  static constexpr int NUM_SEQUENCES = 64;
  static constexpr int EXPANDED_SIZE = 32768;
  static constexpr int MAX_SAVED_VALUES = 100000;

  /// Only to be loaded into.
  LeveledRawValues() = default;

  LeveledRawValues(const std::vector<std::complex<double>>& values,
                   int chainIndex);

  LeveledRawValues(const LeveledRawValues& src);
  LeveledRawValues& operator=(const LeveledRawValues& src);
  ~LeveledRawValues() override;

  /// Real form when every imaginary part is exactly zero, then the packed
  /// form when the internal flag "leveledRawValuesSimpleDupCompression" asks
  /// for it and the values have the packed pattern.
  void compress();

  /// Real form of 32,768 values to the packed form when every block of 512
  /// is its first 8 values repeated; otherwise no change.
  void pack8dup64();

  /// The 32,768 real values of a packed object.
  std::vector<double> unpack8dup64() const;

  /// A 64-bit signature over the values and the chain index, so that equal
  /// parameters are recognised without comparing every element. Different
  /// storage forms of the same values sign differently.
  std::uint64_t getSignature() const;
  static std::uint64_t getSignature(const std::vector<double>& values);
  static std::uint64_t
  getSignature(const std::vector<std::complex<double>>& values);
  static void updateHash(std::uint64_t& hash, double value);

  /// Same chain index and element-wise equal values of this object's form;
  /// the other object's form is not compared.
  bool equals(const LeveledRawValues& other) const;

  /// " CI=<ci> (<v0>, <v1>, ...)", each value as a complex number, printed
  /// with precision 19 (which stays set on the stream).
  void print(std::ostream& out) const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  int getContextId() const override { return -1; }
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;
  std::string getClassNameImpl() const override { return "LeveledRawValues"; }

  int getType() const { return type; }
  int getChainIndex() const { return chainIndex; }
  const std::vector<std::complex<double>>& getComplexVals() const
  {
    return complexVals;
  }
  const std::vector<double>& getDoubleVals() const { return doubleVals; }

private:
  int type = 0;
  std::vector<std::complex<double>> complexVals;
  std::vector<double> doubleVals;
  int chainIndex = -1;
};

} // namespace circuit
} // namespace vantelis

#endif
