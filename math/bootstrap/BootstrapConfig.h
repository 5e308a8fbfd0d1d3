#ifndef VANTELIS_MATH_BOOTSTRAP_BOOTSTRAPCONFIG_H
#define VANTELIS_MATH_BOOTSTRAP_BOOTSTRAPCONFIG_H

#include <string>

#include "hebase/utils/SaveableBasic.h"

namespace vantelis {

class JsonFormReader;
class JsonWrapper;

/// The value range bootstrapping must support.
enum BootstrapRange : int
{
  DEFAULT_RANGE = 0,
  UNIT_RANGE = 1,
  EXTENDED_RANGE = 2
};

/// The settings of CKKS bootstrapping, plain data. Its binary form leaves
/// out scale_factors_in_matrices; its JSON form holds only the two chain
/// indices.
class BootstrapConfig : public SaveableBasic
{
public:
  ~BootstrapConfig() override;

  std::streamoff save(std::ostream& stream) const override;
  /// scale_factors_in_matrices keeps its value. A configuration validate
  /// refuses is refused, and a refused load changes nothing.
  std::streamoff load(std::istream& stream) override;

  /// Throws std::invalid_argument, naming the setting, for a value that no
  /// bootstrapping takes: a chain index below -1 (-1 leaves the choice to
  /// the evaluator). Every load runs it, and so does every context created
  /// or loaded with it; the other settings are judged by the bootstrappers
  /// that take them.
  void validate() const;
  /// Throws std::invalid_argument when a chain index other than -1 lies
  /// outside 0 to top, the chain of a context whose top chain index is top.
  void validateOnChain(int top) const;

  void toJson(JsonWrapper& jw, const std::string& prefix) const;
  /// Reads the form toJson writes; a key under the prefix that the form does
  /// not have is refused, as is a configuration validate refuses, and a
  /// refused document changes nothing.
  void fromJson(const JsonWrapper& jw, const std::string& prefix);
  /// fromJson without the refusal of unread keys, for a form that embeds
  /// this one and refuses them over the whole of its own.
  void readJson(JsonFormReader& reader, const std::string& prefix);

  /// Every setting in one line, ended by a newline.
  std::string getSignature() const;

  int chebyshev_degree = 14;
  bool support_complex_data = false;
  bool duplicate_real_input = false;
  int target_chain_index = -1;
  int min_chain_index_for_bootstrapping = -1;
  Verbosity verbose = VERBOSITY_NONE;
  bool store_enc_matrices = true;
  bool load_enc_matrices = true;
  BootstrapRange range = DEFAULT_RANGE;
  bool slot2coef_fft = true;
  bool coef2slot_fft = true;
  bool mod_explicit_scaling = false;
  bool scale_factors_in_matrices = true;
  bool mock_sin_mod = false;
  bool mock_exact_mod = false;

private:
  // A requirement reads its configuration without validate, so that a
  // context judges a chain index against its chain before anything else.
  friend class HeConfigRequirement;

  /// Reads the binary form into this object, without validate and with no
  /// rollback: callers read into an object aside.
  std::streamoff read(std::istream& stream);
};

bool operator==(const BootstrapConfig& a, const BootstrapConfig& b);
bool operator!=(const BootstrapConfig& a, const BootstrapConfig& b);

} // namespace vantelis

#endif
