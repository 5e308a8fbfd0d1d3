#ifndef VANTELIS_HEBASE_MOCKUP_CIRCUITPLAINTEXT_H
#define VANTELIS_HEBASE_MOCKUP_CIRCUITPLAINTEXT_H

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "hebase/mockup/TrackingPlaintext.h"

namespace vantelis {

class CircuitContext;

/// The plaintext of the recording backend: the plain slot values and the
/// circuit id of the value it stands for. It enters the circuit only when a
/// ciphertext operation uses it; one encoded as a message tile already is
/// the output of a recorded encode node.
class CircuitPlaintext : public TrackingPlaintext
{
  std::vector<std::complex<double>> rawVals;
  std::uint64_t id = 0;
  bool encodedWithMTile = false;
  const CircuitContext& circuitContext;

  friend class CircuitEncoder;

public:
  /// Takes an id.
  explicit CircuitPlaintext(const CircuitContext& he);
  CircuitPlaintext(const CircuitPlaintext& src) = default;
  ~CircuitPlaintext() override;

  std::uint64_t getId() const { return id; }
  std::uint64_t& setNewId();
  const std::vector<std::complex<double>>& getRawVals() const { return rawVals; }
  bool isEncodedWithMTile() const { return encodedWithMTile; }

  std::shared_ptr<AbstractPlaintext> doClone() const override;
  std::streamoff save(std::ostream& out) const override;
  std::streamoff load(std::istream& in) override;
  void setScale(double scale) override;
  double getScale() const override;
  int slotCount() const override;
  bool isEmpty() const override { return rawVals.empty(); }
};

} // namespace vantelis

#endif
