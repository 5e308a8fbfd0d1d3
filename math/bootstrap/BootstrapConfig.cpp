/*
 * Holds bootstrapping settings and moves them in and out of a fixed binary layout, a JSON form
 * carrying only the two chain indices, a text signature and equality. save and read must list the
 * same fields in the same order. load and fromJson fill a copy and validate it before assigning,
 * so a throw leaves the object unchanged. validate checks only the chain-index fields, and
 * validateOnChain adds bounds that depend on the HE context's top chain index.
 */
#include "math/bootstrap/BootstrapConfig.h"

#include <sstream>
#include <stdexcept>

#include "hebase/BootstrapEvaluator.h"
#include "hebase/JsonWrapper.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"

namespace vantelis {

BootstrapConfig::~BootstrapConfig() = default;

std::streamoff BootstrapConfig::save(std::ostream& stream) const
{
  const std::streampos start = stream.tellp();
  // Fields go out as int32 and bool values in this order, which read repeats exactly;
  // scale_factors_in_matrices is not written. The returned size is how far tellp moved.
  BinIoUtils::writeInt32(stream, chebyshev_degree);
  BinIoUtils::writeBool(stream, support_complex_data);
  BinIoUtils::writeBool(stream, duplicate_real_input);
  BinIoUtils::writeInt32(stream, target_chain_index);
  BinIoUtils::writeInt32(stream, min_chain_index_for_bootstrapping);
  BinIoUtils::writeInt32(stream, static_cast<int>(verbose));
  BinIoUtils::writeBool(stream, load_enc_matrices);
  BinIoUtils::writeBool(stream, store_enc_matrices);
  BinIoUtils::writeBool(stream, slot2coef_fft);
  BinIoUtils::writeBool(stream, coef2slot_fft);
  BinIoUtils::writeBool(stream, mod_explicit_scaling);
  BinIoUtils::writeBool(stream, mock_sin_mod);
  BinIoUtils::writeBool(stream, mock_exact_mod);
  BinIoUtils::writeInt32(stream, static_cast<int>(range));
  return stream.tellp() - start;
}

std::streamoff BootstrapConfig::load(std::istream& stream)
{
  // Read aside: a refused input leaves this object as it was.
  BootstrapConfig loaded = *this;
  // read fills the copy, which keeps this object's scale_factors_in_matrices because the stream
  // does not carry that field.
  const std::streamoff bytes = loaded.read(stream);
  // Only the chain indices are checked. Enum fields such as verbose and range take whatever
  // integer was read.
  loaded.validate();
  *this = loaded;
  return bytes;
}

std::streamoff BootstrapConfig::read(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  // The order must match save field for field; any mismatch shifts every later value.
  chebyshev_degree = BinIoUtils::readInt32(stream);
  support_complex_data = BinIoUtils::readBool(stream);
  duplicate_real_input = BinIoUtils::readBool(stream);
  target_chain_index = BinIoUtils::readInt32(stream);
  min_chain_index_for_bootstrapping = BinIoUtils::readInt32(stream);
  verbose = static_cast<Verbosity>(BinIoUtils::readInt32(stream));
  load_enc_matrices = BinIoUtils::readBool(stream);
  store_enc_matrices = BinIoUtils::readBool(stream);
  slot2coef_fft = BinIoUtils::readBool(stream);
  coef2slot_fft = BinIoUtils::readBool(stream);
  mod_explicit_scaling = BinIoUtils::readBool(stream);
  mock_sin_mod = BinIoUtils::readBool(stream);
  mock_exact_mod = BinIoUtils::readBool(stream);
  range = static_cast<BootstrapRange>(BinIoUtils::readInt32(stream));
  return stream.tellg() - start;
}

void BootstrapConfig::toJson(JsonWrapper& jw, const std::string& prefix) const
{
  always_assert(jw.isInitialized());
  // Only the two chain indices are written, and fromJson reads back the same two keys.
  jw.setInt(prefix + "target_chain_index", target_chain_index);
  jw.setInt(prefix + "min_chain_index_for_bootstrapping",
            min_chain_index_for_bootstrapping);
}

void BootstrapConfig::fromJson(const JsonWrapper& jw, const std::string& prefix)
{
  always_assert(jw.isInitialized());
  // Read aside: a refused document leaves this configuration as it was.
  BootstrapConfig loaded = *this;
  JsonFormReader reader(jw);
  // Fields not in the JSON form keep the values copied from *this.
  loaded.readJson(reader, prefix);
  reader.refuseUnread({prefix});
  loaded.validate();
  *this = loaded;
}

void BootstrapConfig::readJson(JsonFormReader& reader, const std::string& prefix)
{
  target_chain_index = reader.getInt(prefix + "target_chain_index");
  min_chain_index_for_bootstrapping =
      reader.getInt(prefix + "min_chain_index_for_bootstrapping");
}

namespace {

[[noreturn]] void refuseSetting(const std::string& key, const std::string& expected,
                                int received)
{
  throw std::invalid_argument("Invalid BootstrapConfig: \"" + key + "\" must be " +
                              expected + ". Received: " + std::to_string(received));
}

} // namespace

void BootstrapConfig::validate() const
{
  const std::string chainIndex =
      "-1 (the bootstrap evaluator's choice) or a chain index, at least 0";
  // -1 is the only negative value allowed: -2 throws and 0 passes.
  if (target_chain_index < -1)
    refuseSetting("target_chain_index", chainIndex, target_chain_index);
  if (min_chain_index_for_bootstrapping < -1)
    refuseSetting("min_chain_index_for_bootstrapping", chainIndex,
                  min_chain_index_for_bootstrapping);
}

void BootstrapConfig::validateOnChain(int top) const
{
  // The target index is checked by BootstrapEvaluator::validateTarget; only the minimum is checked
  // here.
  BootstrapEvaluator::validateTarget(top, *this);
  const int minimum = min_chain_index_for_bootstrapping;
  // With top = 10, a minimum of 11 or -2 throws, while -1 or 0 to 10 pass.
  if (minimum != -1 && (minimum < 0 || minimum > top))
    throw std::invalid_argument(
        "The given BootstrapConfig specifies a minimal chain index for "
        "bootstrapping of " +
        std::to_string(minimum) + ", while the chain indices of the HE context "
        "run from 0 to " + std::to_string(top) +
        " (or -1 for the bootstrap evaluator's own minimum).");
}

namespace {

const char* verbosityName(Verbosity verbosity)
{
  switch (verbosity) {
  case VERBOSITY_NONE:
    return "VERBOSITY_NONE";
  case VERBOSITY_LOW:
    return "VERBOSITY_LOW";
  case VERBOSITY_REGULAR:
    return "VERBOSITY_REGULAR";
  case VERBOSITY_DETAILED:
    return "VERBOSITY_DETAILED";
  case VERBOSITY_EXTRA_DETAILED:
    return "VERBOSITY_EXTRA_DETAILED";
  }
  // Reached only for a verbose value outside the five named levels, such as one cast from a stream
  // integer by read.
  throw std::runtime_error("");
}

} // namespace

std::string BootstrapConfig::getSignature() const
{
  TextStream out;
  // Fields are streamed back to back with no separator and end with a newline. Unlike save, this
  // includes scale_factors_in_matrices.
  out << chebyshev_degree << support_complex_data << duplicate_real_input
      << target_chain_index << min_chain_index_for_bootstrapping
      << verbosityName(verbose) << load_enc_matrices << store_enc_matrices
      << slot2coef_fft << coef2slot_fft << mod_explicit_scaling
      << scale_factors_in_matrices << mock_sin_mod << mock_exact_mod
      << static_cast<int>(range) << std::endl;
  return out.str();
}

bool operator==(const BootstrapConfig& a, const BootstrapConfig& b)
{
  // Compares every field that getSignature writes, scale_factors_in_matrices included.
  return a.chebyshev_degree == b.chebyshev_degree &&
         a.support_complex_data == b.support_complex_data &&
         a.duplicate_real_input == b.duplicate_real_input &&
         a.target_chain_index == b.target_chain_index &&
         a.min_chain_index_for_bootstrapping == b.min_chain_index_for_bootstrapping &&
         a.verbose == b.verbose && a.store_enc_matrices == b.store_enc_matrices &&
         a.load_enc_matrices == b.load_enc_matrices && a.range == b.range &&
         a.slot2coef_fft == b.slot2coef_fft && a.coef2slot_fft == b.coef2slot_fft &&
         a.mod_explicit_scaling == b.mod_explicit_scaling &&
         a.scale_factors_in_matrices == b.scale_factors_in_matrices &&
         a.mock_sin_mod == b.mock_sin_mod && a.mock_exact_mod == b.mock_exact_mod;
}

bool operator!=(const BootstrapConfig& a, const BootstrapConfig& b)
{
  return !(a == b);
}

} // namespace vantelis
