#ifndef VANTELIS_HEBASE_MOCKUP_CIRCUITCONTEXT_H
#define VANTELIS_HEBASE_MOCKUP_CIRCUITCONTEXT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "circuit/Circuit.h"
#include "hebase/mockup/TrackingContext.h"

namespace vantelis {

class CircuitCiphertext;
class CircuitPlaintext;
class CTile;
class CTileTensor;
class DoubleTensor;
class ComplexTensor;
class TTShape;

namespace circuit {
class Node;
class BinaryPtxtNode;
} // namespace circuit

/// The recording backend: it computes nothing. Every operation on the
/// ciphertexts, plaintexts, encoder and bootstrap evaluator it makes becomes
/// a node of its circuit, so a computation recorded once can be saved and
/// run elsewhere.
///
/// Use: construct, then imitate a real context (or init from a requirement),
/// run the computation, label inputs and outputs, and flush once.
/// Made only by its constructor or clone: it is not in the context registry.
class CircuitContext : public TrackingContext
{
  std::vector<std::uint64_t> modulusChain;
  mutable circuit::Circuit circuit;

protected:
  void saveImpl(std::ostream& out,
                const PublicFunctions& publicFunctions) const override;
  void loadImpl(std::istream& in) override;
  /// Reads nothing: a circuit context saves no key.
  std::function<void()> readSecretKey(std::istream& in, bool seedOnly) override;

public:
  CircuitContext();
  ~CircuitContext() override;

  void init(const HeConfigRequirement& requirement) override;
  void validateRequirement(const HeConfigRequirement& requirement) const override;
  bool isConfigRequirementFeasible(
      const HeConfigRequirement& requirement) const override;

  std::shared_ptr<AbstractCiphertext> createAbstractCipher() const override;
  std::shared_ptr<AbstractPlaintext> createAbstractPlain() const override;
  std::shared_ptr<AbstractEncoder> getEncoder() const override;
  std::shared_ptr<AbstractBootstrapEvaluator>
  createAbstractBootstrapEvaluator(const BootstrapConfig& config) const override;

  bool hasSecretKey() const override;
  std::shared_ptr<std::vector<uint64_t>> getModulusChain() const override;
  void setModulusChain(
      const std::shared_ptr<std::vector<uint64_t>>& chain) override;
  void saveSecretKey(std::ostream& out, bool seedOnly) override;
  std::string getLibraryName() const override;
  std::string getSchemeName() const override;
  std::string getSignature() const override;
  std::shared_ptr<HeContext> clone() const override;
  double getAccurateScale(int chainIndex) const override;
  int getMinChainIndexForBootstrapping() const override;
  int getChainIndexAfterBootstrapping() const override;
  bool
  publicFunctionsSupported(const PublicFunctions& publicFunctions) const override;

  /// Takes on another context's traits, requirement (at security level 0)
  /// and default device, so that a computation records as it runs there.
  void imitate(const HeContext& other);

  /// Fills dst, of any context, with ones under src's shape: on a recording
  /// context this makes circuit inputs in the image of real tensors.
  static void imitate(CTileTensor& dst, const CTileTensor& src);

  // ---- called by the recording objects ----
  void logOperator(std::shared_ptr<circuit::Node> node) const;
  void logPlaintextOperator(std::shared_ptr<circuit::BinaryPtxtNode> node,
                            const CircuitPlaintext& plain) const;
  void logInputNode(const CircuitCiphertext& c) const;
  void logMultiOutputsOperator(std::shared_ptr<circuit::Node> node,
                               const std::vector<std::uint64_t>& outputIds);
  void addToTensorRepository(int id, const DoubleTensor& tensor,
                             const TTShape& shape) const;
  void addToTensorRepository(int id, const ComplexTensor& tensor,
                             const TTShape& shape) const;

  /// The context's id counter.
  std::uint64_t takeNextId() const { return circuit.takeNextNodeId(); }

  // ---- labels and the end of recording ----
  void labelCtxt(const CTile& tile, const std::string& label);
  void labelCtxt(const CTileTensor& tensor, const std::string& label);
  void flush();

  circuit::Circuit& getCircuit() { return circuit; }
  const circuit::Circuit& getCircuit() const { return circuit; }
};

} // namespace vantelis

#endif
