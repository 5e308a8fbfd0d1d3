/*
 * Implements the three storage forms of recorded slot values: the constructor records complex
 * values in form 0, compress moves them to the real form and may call pack8dup64, and unpack8dup64
 * rebuilds the full real vector from the packed one. Signatures and equals let callers spot
 * repeated values; a signature hashes the values of the current form and then the chain index.
 * saveImpl writes the form tag first so that loadImpl knows whether a complex or a real vector
 * follows, and a static registration lets the Saveable loader build the class by name.
 */
#include "circuit/Types.h"

#include <cstring>
#include <functional>
#include <iostream>

#include "hebase/InternalFlags.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

namespace vantelis {
namespace circuit {

namespace {

// Registered during static initialization, so the name can be loaded before any object exists; the
// factory reads the body after the loader has read the header.
const bool registeredTypes = Saveable::internalRegisterSaveableNoContext(
    "LeveledRawValues",
    [](const SaveableHeader& header, std::istream& in) {
      auto values = std::make_shared<LeveledRawValues>();
      values->loadAfterLoadingHeader(in, header);
      return std::shared_ptr<Saveable>(values);
    });

constexpr std::uint64_t SIGNATURE_PRIME = 947242025410275799ULL;

} // namespace

LeveledRawValues::LeveledRawValues(
    const std::vector<std::complex<double>>& values, int chainIndex)
    : chainIndex(chainIndex)
{
  ScopedTimerSection timer("LeveledRawValues::LeveledRawValues");
  complexVals = values;
}

// A copy is a new object: nothing attached, not populated.
LeveledRawValues::LeveledRawValues(const LeveledRawValues& src)
    : Saveable(), type(src.type), complexVals(src.complexVals),
      doubleVals(src.doubleVals), chainIndex(src.chainIndex)
{
}

// Only the value fields are copied; the Saveable base part of this object keeps its own state.
LeveledRawValues& LeveledRawValues::operator=(const LeveledRawValues& src)
{
  type = src.type;
  complexVals = src.complexVals;
  doubleVals = src.doubleVals;
  chainIndex = src.chainIndex;
  return *this;
}

LeveledRawValues::~LeveledRawValues() = default;

void LeveledRawValues::compress()
{
  // Any non-zero or NaN imaginary part keeps form 0; -0.0 counts as zero.
  for (const std::complex<double>& v : complexVals)
    if (!(v.imag() == 0.0))
      return;
  doubleVals.reserve(complexVals.size());
  for (const std::complex<double>& v : complexVals)
    doubleVals.push_back(v.real());
  // Swapping with an empty vector frees the complex storage, which clear would keep.
  std::vector<std::complex<double>>().swap(complexVals);
  type = 1;
  if (vantelisInternalFlags().leveledRawValuesSimpleDupCompression())
    pack8dup64();
}

void LeveledRawValues::pack8dup64()
{
  ScopedTimerSection timer("LeveledRawValues::pack8dup64");
  if (doubleVals.size() != static_cast<size_t>(EXPANDED_SIZE))
    return;
  const size_t blockSize = EXPANDED_SIZE / NUM_SEQUENCES;
  std::vector<double> packed;
  packed.reserve(NUM_SEQUENCES * SEQ_SIZE);
  for (size_t b = 0; b < static_cast<size_t>(NUM_SEQUENCES); ++b) {
    const double* block = doubleVals.data() + b * blockSize;
    // blockSize is 32768 / 64 = 512, and each value must equal the one 8 slots earlier, which
    // chains back to the first 8: slot 515 of a block must equal slot 3. A NaN never compares
    // equal and so blocks packing; on an early return doubleVals is untouched and the result holds
    // 64 * 8 = 512 values.
    for (size_t k = SEQ_SIZE; k < blockSize; ++k)
      if (!(block[k] == block[k - SEQ_SIZE]))
        return;
    packed.insert(packed.end(), block, block + SEQ_SIZE);
  }
  doubleVals = std::move(packed);
  doubleVals.shrink_to_fit();
  type = 2;
}

std::vector<double> LeveledRawValues::unpack8dup64() const
{
  ScopedTimerSection timer("LeveledRawValues::unpack8dup64");
  always_assert(doubleVals.size() == NUM_SEQUENCES * SEQ_SIZE);
  std::vector<double> res;
  res.reserve(EXPANDED_SIZE);
  // repeats is 32768 / (64 * 8) = 64: the 8 values of block b are written 64 times in a row,
  // filling its 512 slots.
  const int repeats = EXPANDED_SIZE / (NUM_SEQUENCES * SEQ_SIZE);
  for (int b = 0; b < NUM_SEQUENCES; ++b)
    for (int r = 0; r < repeats; ++r)
      for (int j = 0; j < SEQ_SIZE; ++j)
        res.push_back(doubleVals[b * SEQ_SIZE + j]);
  always_assert(res.size() == 32768);
  return res;
}

void LeveledRawValues::updateHash(std::uint64_t& hash, double value)
{
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // Each step multiplies the running hash by 13, adds the value's bit pattern modulo
  // SIGNATURE_PRIME, then hashes that result converted to double.
  std::uint64_t t = (13 * hash) % SIGNATURE_PRIME;
  t = (t + bits) % SIGNATURE_PRIME;
  // libstdc++'s hash of a double: 0 for zero, else the byte hash of the value.
  hash = std::hash<double>()(static_cast<double>(t));
}

std::uint64_t LeveledRawValues::getSignature(const std::vector<double>& values)
{
  std::uint64_t hash = 17;
  // The length is hashed first, so vectors of different lengths sign differently even when one is
  // a prefix of the other.
  updateHash(hash, static_cast<double>(values.size()));
  for (double v : values)
    updateHash(hash, v);
  return hash;
}

std::uint64_t LeveledRawValues::getSignature(
    const std::vector<std::complex<double>>& values)
{
  std::uint64_t hash = 17;
  updateHash(hash, static_cast<double>(values.size()));
  for (const std::complex<double>& v : values) {
    updateHash(hash, v.real());
    updateHash(hash, v.imag());
  }
  return hash;
}

std::uint64_t LeveledRawValues::getSignature() const
{
  // Forms 1 and 2 both sign doubleVals, so a packed object signs its 512 stored values, not the
  // expanded 32,768.
  std::uint64_t hash =
      type != 0 ? getSignature(doubleVals) : getSignature(complexVals);
  updateHash(hash, static_cast<double>(chainIndex));
  return hash;
}

bool LeveledRawValues::equals(const LeveledRawValues& other) const
{
  if (chainIndex != other.chainIndex)
    return false;
  // Values are compared with ==, so a NaN makes objects unequal while -0.0 equals 0.0, although
  // their bit patterns, and hence their signatures, differ.
  if (type != 0) {
    if (doubleVals.size() != other.doubleVals.size())
      return false;
    for (size_t i = 0; i < doubleVals.size(); ++i)
      if (!(doubleVals[i] == other.doubleVals[i]))
        return false;
    return true;
  }
  if (complexVals.size() != other.complexVals.size())
    return false;
  for (size_t i = 0; i < complexVals.size(); ++i)
    if (!(complexVals[i].real() == other.complexVals[i].real()) ||
        !(complexVals[i].imag() == other.complexVals[i].imag()))
      return false;
  return true;
}

void LeveledRawValues::print(std::ostream& out) const
{
  std::ios_base::fmtflags flags = out.flags();
  out.precision(19);
  out << std::dec << " CI=" << chainIndex << " (";
  auto writeAll = [&out](const auto& values) {
    for (size_t i = 0; i < values.size(); ++i)
      out << (i == 0 ? "" : ", ") << std::complex<double>(values[i]);
  };
  if (type == 0)
    writeAll(complexVals);
  else if (type == 2)
    writeAll(unpack8dup64());
  else
    writeAll(doubleVals);
  out << ")";
  out.flags(flags);
}

void LeveledRawValues::debugPrint(const std::string& title,
                                  Verbosity verbosity,
                                  std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << " ";
  out << "LeveledRawValues: ci=" << chainIndex << " type=" << type
      << " numVals=" << complexVals.size() << " complex, " << doubleVals.size()
      << " doubles." << std::endl;
  std::cout << "complexArray=" << PrintUtils::toString(complexVals, false, false)
            << std::endl;
  std::cout << "doubleArray=" << PrintUtils::toString(doubleVals, false, false)
            << std::endl;
}

void LeveledRawValues::saveImpl(std::ostream& out) const
{
  // The form tag leads; forms 1 and 2 both write a double vector, so only the tag tells them apart
  // when loading.
  BinIoUtils::writeInt32(out, type);
  if (type == 0)
    BinIoUtils::writeComplexVector(out, complexVals);
  else
    BinIoUtils::writeDoubleVector(out, doubleVals);
  BinIoUtils::writeInt32(out, chainIndex);
}

void LeveledRawValues::loadImpl(std::istream& in)
{
  type = BinIoUtils::readInt32(in);
  complexVals.clear();
  doubleVals.clear();
  // Any non-zero tag reads a real vector; both vectors are cleared first so the unused one ends
  // empty, and the read length is capped by MAX_SAVED_VALUES.
  if (type == 0)
    complexVals = BinIoUtils::readComplexVector(in, MAX_SAVED_VALUES);
  else
    doubleVals = BinIoUtils::readDoubleVector(in, MAX_SAVED_VALUES);
  chainIndex = BinIoUtils::readInt32(in);
}

} // namespace circuit
} // namespace vantelis
