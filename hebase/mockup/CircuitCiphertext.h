#ifndef VANTELIS_HEBASE_MOCKUP_CIRCUITCIPHERTEXT_H
#define VANTELIS_HEBASE_MOCKUP_CIRCUITCIPHERTEXT_H

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "hebase/mockup/TrackingCiphertext.h"

namespace vantelis {

namespace circuit {
class Node;
} // namespace circuit

class CircuitContext;

/// The ciphertext of the recording backend. It holds no encrypted data: it
/// stands for one value of its context's circuit, named by its id, and each
/// operation records the node that computes the next value and moves the
/// ciphertext to that node's id.
///
/// It carries the clear values it was encrypted from (the circuit keeps them
/// as input data); operations never change them.
///
/// A ciphertext that was never encrypted, loaded or operated on has id 0,
/// which names no node: operating on it is refused.
class CircuitCiphertext : public TrackingCiphertext
{
  std::vector<std::complex<double>> rawVals;
  std::uint64_t id = NO_ID;
  const CircuitContext& circuitContext;

  template <typename NodeClass>
  void binaryOp(const AbstractCiphertext& other, bool reduce);
  template <typename NodeClass>
  void binaryPlainOp(const AbstractPlaintext& plain, bool reduce);
  template <typename NodeClass>
  void unaryOp(bool reduce);
  template <typename NodeClass, typename T>
  void unaryOpWithParam(const T& param, bool reduce, int chainIndexBefore,
                        const Device& device);
  /// A node of a new id for the operation, this ciphertext's result at
  /// chainIndexBefore (one less when the operation reduces) on device. Only
  /// adopt, once the circuit has taken the node, changes this ciphertext:
  /// a node the circuit refuses leaves it as it was.
  template <typename NodeClass, typename Make>
  std::shared_ptr<NodeClass> record(std::vector<std::uint64_t> inputIds,
                                    bool reduce, int chainIndexBefore,
                                    const Device& device, Make make) const;
  void adopt(const circuit::Node& node);
  void validateHasId(const char* operation) const;

public:
  /// The id of a ciphertext that stands for no value yet.
  static constexpr std::uint64_t NO_ID = 0;

  explicit CircuitCiphertext(const CircuitContext& he);
  CircuitCiphertext(const CircuitCiphertext& src) = default;
  ~CircuitCiphertext() override;

  std::uint64_t getId() const { return id; }
  /// Takes the next id of the context's counter.
  std::uint64_t& setNewId();

  const std::vector<std::complex<double>>& getRawVals() const { return rawVals; }
  void setRawVals(const std::vector<std::complex<double>>& vals)
  {
    rawVals = vals;
  }
  const CircuitContext& getCircuitContext() const { return circuitContext; }

  std::shared_ptr<AbstractCiphertext> doClone() const override;
  std::streamoff save(std::ostream& out) const override;
  std::streamoff load(std::istream& in) override;

  void add(const AbstractCiphertext& other) override;
  void addRaw(const AbstractCiphertext& other) override;
  void sub(const AbstractCiphertext& other) override;
  void subRaw(const AbstractCiphertext& other) override;
  void multiply(const AbstractCiphertext& other) override;
  void multiplyRaw(const AbstractCiphertext& other) override;
  void addPlain(const AbstractPlaintext& other) override;
  void addPlainRaw(const AbstractPlaintext& other) override;
  void subPlain(const AbstractPlaintext& other) override;
  void subPlainRaw(const AbstractPlaintext& other) override;
  void multiplyPlain(const AbstractPlaintext& other) override;
  void multiplyPlainRaw(const AbstractPlaintext& other) override;
  void square() override;
  void squareRaw() override;

  using AbstractCiphertext::addScalar;
  using AbstractCiphertext::multiplyScalar;
  void addScalar(int value) override;
  void addScalar(double value) override;
  void multiplyScalar(long value) override;
  void multiplyScalar(double value) override;
  void multiplyImaginaryUnit() override;
  void nullifyImaginaryPart() override;

  void relinearize() override;
  void rescale() override;
  void rescaleRaw() override;
  void setScale(double scale) override;
  double getScale() const override;
  void conjugate() override;
  void conjugateRaw() override;
  void negate() override;
  void rotate(int k) override;
  void toDevice(DeviceType type, int deviceId) override;
  using TrackingCiphertext::setChainIndex;
  void setChainIndex(int chainIndex) override;
  bool isEmpty() const override;
};

} // namespace vantelis

#endif
