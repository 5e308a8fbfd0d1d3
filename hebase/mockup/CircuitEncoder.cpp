/*
 * Makes the recording backend's encoder, which keeps plain slot values rather than computing with
 * them. encode fills a CircuitPlaintext's values padded with zeros to the slot count and gives it
 * a fresh id, recording nothing. encrypt copies a plaintext's values, chain index and device into
 * a CircuitCiphertext and logs it as a circuit input. decrypt copies the ciphertext's values back.
 * encodeWithMTile records an extract node feeding an encode node against the context's tensor
 * repository, so that encoding becomes part of the circuit.
 */
#include "hebase/mockup/CircuitEncoder.h"

#include <memory>

#include "circuit/NodeClasses.h"
#include "hebase/mockup/CircuitCiphertext.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/mockup/CircuitPlaintext.h"
#include "hebase/utils/Assert.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTShape.h"

namespace vantelis {

CircuitEncoder::CircuitEncoder(const CircuitContext& he) : he(he) {}

CircuitEncoder::~CircuitEncoder() = default;

void CircuitEncoder::setDefaultScale(double scale) { defaultScale = scale; }

// The chain index is ignored: one scale serves every level.
double CircuitEncoder::getDefaultScale(int) const { return defaultScale; }

// 1.0 is also the value a new encoder starts with.
void CircuitEncoder::restoreDefaultScale() { defaultScale = 1.0; }

const HeContext& CircuitEncoder::getHeContext() const { return he; }

template <typename T>
void CircuitEncoder::encodeValues(AbstractPlaintext& plain,
                                  const std::vector<T>& vals, int chainIndex,
                                  int line) const
{
  // Throws std::bad_cast if the plaintext belongs to another backend.
  auto& p = dynamic_cast<CircuitPlaintext&>(plain);
  p.rawVals.clear();
  for (const T& v : vals)
    p.rawVals.emplace_back(v);
  // Pads with zeros, so encoding 3 values into 8 slots stores them followed by 5 zeros.
  while (static_cast<int>(p.rawVals.size()) < p.slotCount())
    p.rawVals.emplace_back(0.0, 0.0);
  // Reached only when more values than slots were given. The failure reports the caller's line,
  // passed in by encode.
  if (static_cast<int>(p.rawVals.size()) != p.slotCount())
    always_assert_fail("p.rawVals.size() == p.slotCount()", __FILE__, line,
                       "encode");
  p.chainIndex = chainIndex;
  // The plaintext goes to the encoder's default device, not the device of any ciphertext it will
  // meet.
  p.currentDevice = getDefaultDevice();
  // Each encoding is a new value, so it needs its own id even when the plaintext is reused.
  p.setNewId();
}

void CircuitEncoder::encode(AbstractPlaintext& p,
                            const std::vector<double>& vals,
                            int chainIndex) const
{
  encodeValues(p, vals, chainIndex, __LINE__);
}

void CircuitEncoder::encode(AbstractPlaintext& p,
                            const std::vector<std::complex<double>>& vals,
                            int chainIndex) const
{
  encodeValues(p, vals, chainIndex, __LINE__);
}

std::vector<double>
CircuitEncoder::decodeDouble(const AbstractPlaintext& plain) const
{
  const auto& p = dynamic_cast<const CircuitPlaintext&>(plain);
  std::vector<double> res;
  res.reserve(p.rawVals.size());
  for (const std::complex<double>& v : p.rawVals)
    res.push_back(v.real());
  return res;
}

std::vector<std::complex<double>>
CircuitEncoder::decodeComplex(const AbstractPlaintext& plain) const
{
  return dynamic_cast<const CircuitPlaintext&>(plain).rawVals;
}

void CircuitEncoder::encrypt(AbstractCiphertext& cipher,
                             const AbstractPlaintext& plain) const
{
  auto& c = dynamic_cast<CircuitCiphertext&>(cipher);
  const auto& p = dynamic_cast<const CircuitPlaintext&>(plain);
  c.setRawVals(p.rawVals);
  c.forceChainIndex(p.chainIndex);
  // The qualified call runs the base TrackingCiphertext::toDevice directly, skipping any
  // CircuitCiphertext override of it.
  c.TrackingCiphertext::toDevice(p.currentDevice.first, p.currentDevice.second);
  // The fresh id must be taken before logInputNode, which records the input under the ciphertext's
  // current id.
  c.setNewId();
  he.logInputNode(c);
}

void CircuitEncoder::decrypt(AbstractPlaintext& plain,
                             const AbstractCiphertext& cipher) const
{
  auto& p = dynamic_cast<CircuitPlaintext&>(plain);
  const auto& c = dynamic_cast<const CircuitCiphertext&>(cipher);
  p.rawVals = c.getRawVals();
  p.chainIndex = c.getChainIndex();
  p.currentDevice = c.getCurrentDevice();
}

void CircuitEncoder::encodeEncrypt(AbstractCiphertext& c,
                                   const std::vector<double>& vals,
                                   int chainIndex) const
{
  // A temporary plaintext from the same context carries the values between the two steps.
  std::shared_ptr<AbstractPlaintext> p = he.createAbstractPlain();
  encode(*p, vals, chainIndex);
  encrypt(c, *p);
}

void CircuitEncoder::encodeEncrypt(
    AbstractCiphertext& c, const std::vector<std::complex<double>>& vals,
    int chainIndex) const
{
  std::shared_ptr<AbstractPlaintext> p = he.createAbstractPlain();
  encode(*p, vals, chainIndex);
  encrypt(c, *p);
}

std::vector<double>
CircuitEncoder::decryptDecodeDouble(const AbstractCiphertext& c) const
{
  std::shared_ptr<AbstractPlaintext> p = he.createAbstractPlain();
  decrypt(*p, c);
  return decodeDouble(*p);
}

std::vector<std::complex<double>>
CircuitEncoder::decryptDecodeComplex(const AbstractCiphertext& c) const
{
  std::shared_ptr<AbstractPlaintext> p = he.createAbstractPlain();
  decrypt(*p, c);
  return decodeComplex(*p);
}

template <typename Tensor>
void CircuitEncoder::encodeWithMTileImpl(AbstractPlaintext& plain,
                                         int tensorId, const Tensor& tensor,
                                         const TTShape& shape, int tileIndex,
                                         int chainIndex) const
{
  // The tensor is registered under tensorId before any node that refers to it is logged.
  he.addToTensorRepository(tensorId, tensor, shape);
  auto& p = dynamic_cast<CircuitPlaintext&>(plain);
  p.chainIndex = chainIndex;
  p.currentDevice = getDefaultDevice();
  // The slots hold zeros because the real values live only in the repository tensor.
  p.rawVals.assign(p.slotCount(), std::complex<double>(0.0, 0.0));
  p.encodedWithMTile = true;
  // setNewId returns a reference to the plaintext's id, so each result is copied at once. After
  // both calls the plaintext holds encodeId: it stands for the encode node's output.
  const std::uint64_t extractId = p.setNewId();
  const std::uint64_t encodeId = p.setNewId();
  auto extract =
      std::make_shared<circuit::ExtractMTileNode>(extractId, tensorId, tileIndex);
  // An extracted message has no chain index.
  extract->setChainIndex(circuit::Node::UNSET_CHAIN_INDEX);
  he.logOperator(extract);
  // The encode node reads the extract node's output through extractId.
  auto encodeNode =
      std::make_shared<circuit::EncodeNode>(encodeId, extractId, chainIndex);
  encodeNode->setChainIndex(chainIndex);
  encodeNode->setDevice(getDefaultDevice());
  he.logOperator(encodeNode);
}

void CircuitEncoder::encodeWithMTile(AbstractPlaintext& p, int tensorId,
                                     const ComplexTensor& tensor,
                                     const TTShape& shape, int tileIndex,
                                     int chainIndex) const
{
  encodeWithMTileImpl(p, tensorId, tensor, shape, tileIndex, chainIndex);
}

void CircuitEncoder::encodeWithMTile(AbstractPlaintext& p, int tensorId,
                                     const DoubleTensor& tensor,
                                     const TTShape& shape, int tileIndex,
                                     int chainIndex) const
{
  encodeWithMTileImpl(p, tensorId, tensor, shape, tileIndex, chainIndex);
}

} // namespace vantelis
