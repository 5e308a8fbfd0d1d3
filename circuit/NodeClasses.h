#ifndef VANTELIS_CIRCUIT_NODECLASSES_H
#define VANTELIS_CIRCUIT_NODECLASSES_H

// The node classes of a recorded circuit. Each class fixes its class name
// (under which its nodes are saved and loaded), its gate name (the word that
// opens its gate-list line), its input type and its operation when the
// circuit runs. Parameters are saved after the node record.

#include <complex>
#include <cstdint>
#include <memory>

#include "circuit/Node.h"
#include "circuit/Types.h"

namespace vantelis {

class BootstrapConfig;
class CTile;
class HeContext;
class PTile;
class TensorRepository;

namespace circuit {

class Circuit;

/// Every node that consumes circuit values.
class NonInputNode : public Node
{
protected:
  using Node::Node;
};

/// One ciphertext input, changed in place.
class UnaryNode : public NonInputNode
{
public:
  void executeOp() override;
  NodeInputType getNodeInputType() const override { return NODE_INPUT_UNARY; }
  virtual void executeUnaryOp(CTile& tile) = 0;

protected:
  using NonInputNode::NonInputNode;
};

/// A one-input operation with one parameter of type T, saved after the
/// record. Instantiated for int, long, double, complex and Device.
template <typename T>
class GenericUnaryNode : public UnaryNode
{
public:
  const T& getParam() const { return param; }
  void setParam(const T& p) { param = p; }

  void printGateListParameters(std::ostream& out) const override;
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

protected:
  GenericUnaryNode() = default;
  /// The parameter holds T's zero value (CPU 0 for a device) until set.
  explicit GenericUnaryNode(std::uint64_t id) : UnaryNode(id) {}
  GenericUnaryNode(std::uint64_t id, const T& param)
      : UnaryNode(id), param(param)
  {
  }

  T param{};
};

/// Two ciphertext inputs; the first is changed in place.
class BinaryCtxtNode : public NonInputNode
{
public:
  void executeOp() override;
  NodeInputType getNodeInputType() const override
  {
    return NODE_INPUT_BINARY_CTXT;
  }
  virtual void executeBinaryOp(CTile& target, const CTile& other) = 0;

protected:
  using NonInputNode::NonInputNode;
};

class BinaryCommutativeCtxtNode : public BinaryCtxtNode
{
public:
  bool isCommutative() const override { return true; }

protected:
  using BinaryCtxtNode::BinaryCtxtNode;
};

/// A ciphertext input changed in place and a plaintext operand.
class BinaryPtxtNode : public NonInputNode
{
public:
  void executeOp() override;
  NodeInputType getNodeInputType() const override
  {
    return NODE_INPUT_BINARY_PTXT;
  }
  virtual void executeBinaryOp(CTile& target, const PTile& other) = 0;

protected:
  using NonInputNode::NonInputNode;
};

/// The run's context and an optional configuration of the two bootstrap
/// nodes. The configuration is kept only when the recording used one that
/// differs from the context's own; it is not saved.
class BaseBootstrapNode
{
public:
  bool hasConfig() const { return config != nullptr; }
  const BootstrapConfig& getConfig() const { return *config; }
  void setConfig(const BootstrapConfig& cfg);
  void clearConfig() { config.reset(); }

protected:
  const HeContext* context = nullptr;
  std::shared_ptr<const BootstrapConfig> config;
};

// ---- the simple classes: class name, gate name, and the CTile operation ----

#define VANTELIS_CIRCUIT_SIMPLE_NODE(ClassName, Base, Operand)                 \
  class ClassName : public Base                                                \
  {                                                                            \
  public:                                                                      \
    ClassName() = default;                                                     \
    explicit ClassName(std::uint64_t id) : Base(id) {}                         \
    std::string getClassNameImpl() const override { return #ClassName; }       \
    const char* getGateListName() const override;                              \
    std::shared_ptr<Node> clone() const override                               \
    {                                                                          \
      return std::make_shared<ClassName>(*this);                               \
    }                                                                          \
    Operand;                                                                   \
  };

#define VANTELIS_CIRCUIT_UNARY(ClassName)                                      \
  VANTELIS_CIRCUIT_SIMPLE_NODE(ClassName, UnaryNode,                           \
                               void executeUnaryOp(CTile& tile) override)
#define VANTELIS_CIRCUIT_BINARY(ClassName, Base)                               \
  VANTELIS_CIRCUIT_SIMPLE_NODE(                                                \
      ClassName, Base,                                                         \
      void executeBinaryOp(CTile& target, const CTile& other) override)
#define VANTELIS_CIRCUIT_PLAIN(ClassName)                                      \
  VANTELIS_CIRCUIT_SIMPLE_NODE(                                                \
      ClassName, BinaryPtxtNode,                                               \
      void executeBinaryOp(CTile& target, const PTile& other) override)

VANTELIS_CIRCUIT_BINARY(SubNode, BinaryCtxtNode)                      // "SUB"
VANTELIS_CIRCUIT_BINARY(SubRawNode, BinaryCtxtNode)                   // "SUB_RAW"
VANTELIS_CIRCUIT_BINARY(AddNode, BinaryCommutativeCtxtNode)           // "ADD"
VANTELIS_CIRCUIT_BINARY(AddRawNode, BinaryCommutativeCtxtNode)        // "ADD_RAW"
VANTELIS_CIRCUIT_BINARY(MulNode, BinaryCommutativeCtxtNode)           // "MUL"
VANTELIS_CIRCUIT_BINARY(MulRawNode, BinaryCommutativeCtxtNode)        // "MUL_RAW"
VANTELIS_CIRCUIT_PLAIN(SubPlainNode)                                  // "PSUB"
VANTELIS_CIRCUIT_PLAIN(SubPlainRawNode)                               // "PSUB_RAW"
VANTELIS_CIRCUIT_PLAIN(AddPlainNode)                                  // "PADD"
VANTELIS_CIRCUIT_PLAIN(AddPlainRawNode)                               // "PADD_RAW"
VANTELIS_CIRCUIT_PLAIN(MulPlainNode)                                  // "PMUL"
VANTELIS_CIRCUIT_PLAIN(MulPlainRawNode)                               // "PMUL_RAW"
VANTELIS_CIRCUIT_UNARY(OutputNode)          // "OUTPUT": the input becomes the output
VANTELIS_CIRCUIT_UNARY(SquareNode)                                    // "SQ"
VANTELIS_CIRCUIT_UNARY(SquareRawNode)                                 // "SQ_RAW"
VANTELIS_CIRCUIT_UNARY(RelinNode)                                     // "RELIN"
VANTELIS_CIRCUIT_UNARY(RescNode)                                      // "RESC"
VANTELIS_CIRCUIT_UNARY(RescRawNode)                                   // "RESC_RAW"
VANTELIS_CIRCUIT_UNARY(NegNode)                                       // "NEG"
VANTELIS_CIRCUIT_UNARY(ConjNode)                                      // "CONJ"
VANTELIS_CIRCUIT_UNARY(ConjRawNode)                                   // "CONJ_RAW"
VANTELIS_CIRCUIT_UNARY(MultiplyImaginaryUnitNode)          // "MUL_IMAGINARY_UNIT"
VANTELIS_CIRCUIT_UNARY(NullifyImaginaryPartNode)       // "NULLIFY_IMAGINARY_PART"

#undef VANTELIS_CIRCUIT_PLAIN
#undef VANTELIS_CIRCUIT_BINARY
#undef VANTELIS_CIRCUIT_UNARY
#undef VANTELIS_CIRCUIT_SIMPLE_NODE

// ---- classes with one parameter ----

#define VANTELIS_CIRCUIT_PARAM_NODE(ClassName, T)                              \
  class ClassName : public GenericUnaryNode<T>                                 \
  {                                                                            \
  public:                                                                      \
    ClassName() = default;                                                     \
    explicit ClassName(std::uint64_t id) : GenericUnaryNode<T>(id) {}          \
    ClassName(std::uint64_t id, const T& param)                                \
        : GenericUnaryNode<T>(id, param)                                       \
    {                                                                          \
    }                                                                          \
    std::string getClassNameImpl() const override { return #ClassName; }       \
    const char* getGateListName() const override;                              \
    std::shared_ptr<Node> clone() const override                               \
    {                                                                          \
      return std::make_shared<ClassName>(*this);                               \
    }                                                                          \
    void executeUnaryOp(CTile& tile) override;                                 \
  };

VANTELIS_CIRCUIT_PARAM_NODE(SetCINode, int)                           // "SET_CI"
VANTELIS_CIRCUIT_PARAM_NODE(RotateNode, int)                          // "ROTATE"
VANTELIS_CIRCUIT_PARAM_NODE(AddScalarIntNode, int)            // "ADD_SCALAR_INT"
VANTELIS_CIRCUIT_PARAM_NODE(AddScalarDoubleNode, double)   // "ADD_SCALAR_DOUBLE"
VANTELIS_CIRCUIT_PARAM_NODE(AddScalarComplexNode,
                            std::complex<double>)         // "ADD_SCALAR_COMPLEX"
/// "MUL_SCALAR_INT": the parameter is saved in 4 bytes; saving one that does
/// not fit 32 bits is refused (std::invalid_argument).
VANTELIS_CIRCUIT_PARAM_NODE(MultiplyScalarIntNode, long)
VANTELIS_CIRCUIT_PARAM_NODE(MultiplyScalarDoubleNode,
                            double)                        // "MUL_SCALAR_DOUBLE"
VANTELIS_CIRCUIT_PARAM_NODE(MultiplyScalarComplexNode,
                            std::complex<double>)         // "MUL_SCALAR_COMPLEX"

#undef VANTELIS_CIRCUIT_PARAM_NODE

/// "TO_DEVICE": moves its input to the device of its parameter.
class ToDeviceNode : public GenericUnaryNode<Device>
{
public:
  ToDeviceNode() = default;
  explicit ToDeviceNode(std::uint64_t id) : GenericUnaryNode<Device>(id) {}
  ToDeviceNode(std::uint64_t id, const Device& target)
      : GenericUnaryNode<Device>(id, target)
  {
  }
  std::string getClassNameImpl() const override { return "ToDeviceNode"; }
  const char* getGateListName() const override { return "TO_DEVICE"; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<ToDeviceNode>(*this);
  }
  void printGateListParameters(std::ostream& out) const override;
  void executeOp() override;
  void executeUnaryOp(CTile& tile) override;
};

/// "TO_WORKER": sends its input to the worker of the parameter's device.
class ToWorkerNode : public GenericUnaryNode<Device>
{
public:
  ToWorkerNode() = default;
  explicit ToWorkerNode(std::uint64_t id) : GenericUnaryNode<Device>(id) {}
  ToWorkerNode(std::uint64_t id, const Device& target)
      : GenericUnaryNode<Device>(id, target)
  {
  }
  std::string getClassNameImpl() const override { return "ToWorkerNode"; }
  const char* getGateListName() const override { return "TO_WORKER"; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<ToWorkerNode>(*this);
  }
  void printGateListParameters(std::ostream& out) const override;
  void prepareForCircuitRun(const Runner& r) override;
  void executeOp() override;
  void executeUnaryOp(CTile& tile) override;

private:
  const Runner* runner = nullptr;
};

/// "FROM_WORKER": receives a tile sent by another worker under its tag.
class FromWorkerNode : public Node
{
public:
  FromWorkerNode() = default;
  explicit FromWorkerNode(std::uint64_t id) : Node(id) {}
  FromWorkerNode(std::uint64_t id, std::uint64_t tag) : Node(id), tag(tag) {}
  /// The copy has no run-time pointers.
  FromWorkerNode(const FromWorkerNode& src) : Node(src), tag(src.tag) {}
  std::string getClassNameImpl() const override { return "FromWorkerNode"; }
  const char* getGateListName() const override { return "FROM_WORKER"; }
  NodeInputType getNodeInputType() const override { return NODE_INPUT_NONE; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<FromWorkerNode>(*this);
  }
  std::uint64_t getTag() const { return tag; }
  void setTag(std::uint64_t t) { tag = t; }
  void prepareForCircuitRun(const Runner& r) override;
  void execute() override;
  void executeOp() override;
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

private:
  const HeContext* context = nullptr;
  const Runner* runner = nullptr;
  std::uint64_t tag = 0;
};

/// "READ": a ciphertext input, given from outside after preparation.
class InputCtxtNode : public Node
{
public:
  InputCtxtNode() = default;
  explicit InputCtxtNode(std::uint64_t id) : Node(id) {}
  std::string getClassNameImpl() const override { return "InputCtxtNode"; }
  const char* getGateListName() const override { return "READ"; }
  NodeInputType getNodeInputType() const override { return NODE_INPUT_NONE; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<InputCtxtNode>(*this);
  }
  void initOutput(std::shared_ptr<CTile> tile);
  void execute() override;
  void executeOp() override {}
};

/// "SET": a plaintext input encoded from recorded raw values.
class InputPtxtNode : public Node
{
public:
  InputPtxtNode() = default;
  /// No raw values until they are set.
  explicit InputPtxtNode(std::uint64_t id) : Node(id) {}
  /// Keeps a compressed copy of the values.
  InputPtxtNode(std::uint64_t id, const LeveledRawValues& values);
  std::string getClassNameImpl() const override { return "InputPtxtNode"; }
  const char* getGateListName() const override { return "SET"; }
  NodeInputType getNodeInputType() const override { return NODE_INPUT_NONE; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<InputPtxtNode>(*this);
  }
  const LeveledRawValues& getRawValues() const { return rawValues; }
  void setRawValues(const LeveledRawValues& values) { rawValues = values; }
  void prepareForCircuitRun(const Runner& r) override;
  void execute() override;
  void executeOp() override;
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

private:
  LeveledRawValues rawValues;
  const HeContext* context = nullptr;
};

/// "EXTRACT_MTILE": one tile of a tensor of the tensor repository, as an
/// MTile.
class ExtractMTileNode : public Node
{
public:
  ExtractMTileNode() = default;
  /// Tensor and tile -1 until they are set.
  explicit ExtractMTileNode(std::uint64_t id) : Node(id) {}
  ExtractMTileNode(std::uint64_t id, int tensorId, int tileFlatIndex)
      : Node(id), tensorId(tensorId), tileFlatIndex(tileFlatIndex)
  {
  }
  std::string getClassNameImpl() const override { return "ExtractMTileNode"; }
  const char* getGateListName() const override { return "EXTRACT_MTILE"; }
  NodeInputType getNodeInputType() const override { return NODE_INPUT_NONE; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<ExtractMTileNode>(*this);
  }
  int getTensorId() const { return tensorId; }
  void setTensorId(int t) { tensorId = t; }
  int getTileFlatIndex() const { return tileFlatIndex; }
  void setTileFlatIndex(int t) { tileFlatIndex = t; }

  std::vector<double> getRawValues(Circuit& c) const;
  std::vector<std::complex<double>> getRawValuesComplex(Circuit& c) const;
  /// The signature of the tile's values, extended by value.
  std::uint64_t getSignature(Circuit& c, int value) const;

  void printGateListParameters(std::ostream& out) const override;
  void prepareForCircuitRun(const Runner& r) override;
  void execute() override;
  void executeOp() override;
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

private:
  const HeContext* context = nullptr;
  const TensorRepository* tensorRepository = nullptr;
  int tensorId = -1;
  int tileFlatIndex = -1;
};

/// "ENCODE": encodes its MTile input into a plaintext.
class EncodeNode : public NonInputNode
{
public:
  EncodeNode() = default;
  /// No input and chain index -1 until they are set.
  explicit EncodeNode(std::uint64_t id) : NonInputNode(id) {}
  EncodeNode(std::uint64_t id, const std::uint64_t& inputId, int chainIndex);
  std::string getClassNameImpl() const override { return "EncodeNode"; }
  const char* getGateListName() const override { return "ENCODE"; }
  NodeInputType getNodeInputType() const override { return NODE_INPUT_UNARY; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<EncodeNode>(*this);
  }
  int getEncodeChainIndex() const { return encodeChainIndex; }
  void setEncodeChainIndex(int ci) { encodeChainIndex = ci; }
  void prepareForCircuitRun(const Runner& r) override;
  void execute() override;
  void executeOp() override;
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

private:
  const HeContext* context = nullptr;
  int encodeChainIndex = -1;
};

/// "BARRIER": waits for all its producers; carries no value.
class BarrierNode : public NonInputNode
{
public:
  BarrierNode() = default;
  explicit BarrierNode(std::uint64_t id) : NonInputNode(id) {}
  std::string getClassNameImpl() const override { return "BarrierNode"; }
  const char* getGateListName() const override { return "BARRIER"; }
  NodeInputType getNodeInputType() const override { return NODE_INPUT_BARRIER; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<BarrierNode>(*this);
  }
  void execute() override;
  void executeOp() override {}
};

/// "BOOTSTRAP": with a configuration, an evaluator of its own; without, the
/// context's.
class BootstrapNode : public UnaryNode, public BaseBootstrapNode
{
public:
  BootstrapNode() = default;
  explicit BootstrapNode(std::uint64_t id) : UnaryNode(id) {}
  std::string getClassNameImpl() const override { return "BootstrapNode"; }
  const char* getGateListName() const override { return "BOOTSTRAP"; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<BootstrapNode>(*this);
  }
  void prepareForCircuitRun(const Runner& r) override;
  void executeUnaryOp(CTile& tile) override;
};

/// "BOOTSTRAPREAL": two real-valued inputs bootstrapped together into two
/// outputs, read by SELECTOR nodes.
class BootstrapRealNode : public Node, public BaseBootstrapNode
{
public:
  BootstrapRealNode() = default;
  explicit BootstrapRealNode(std::uint64_t id) : Node(id) {}
  std::string getClassNameImpl() const override { return "BootstrapRealNode"; }
  const char* getGateListName() const override { return "BOOTSTRAPREAL"; }
  NodeInputType getNodeInputType() const override
  {
    return NODE_INPUT_BOOTSTRAP_REAL;
  }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<BootstrapRealNode>(*this);
  }
  void prepareForCircuitRun(const Runner& r) override;
  void execute() override;
  void executeOp() override;
};

/// "SELECTOR": output outputIndex of its multi-output producer.
class SelectorNode : public Node
{
public:
  SelectorNode() = default;
  explicit SelectorNode(std::uint64_t id) : Node(id) {}
  SelectorNode(std::uint64_t id, int outputIndex)
      : Node(id), outputIndex(outputIndex)
  {
  }
  std::string getClassNameImpl() const override { return "SelectorNode"; }
  const char* getGateListName() const override { return "SELECTOR"; }
  NodeInputType getNodeInputType() const override { return NODE_INPUT_UNARY; }
  std::shared_ptr<Node> clone() const override
  {
    return std::make_shared<SelectorNode>(*this);
  }
  int getOutputIndex() const { return outputIndex; }
  void setOutputIndex(int i) { outputIndex = i; }
  void execute() override;
  void executeOp() override {}
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

private:
  int outputIndex = 0;
};

/// The class names of all node classes, in the order their loaders are
/// registered.
const std::vector<std::string>& getNodeClassNames();

} // namespace circuit
} // namespace vantelis

#endif
