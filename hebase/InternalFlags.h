#ifndef VANTELIS_HEBASE_INTERNALFLAGS_H
#define VANTELIS_HEBASE_INTERNALFLAGS_H

#include <string>

#include "hebase/JsonBasedParameters.h"
#include "hebase/JsonScheme.h"

namespace vantelis {

/// The process-wide internal feature switches and tuning values, read from
/// "default_vantelis_config.json" in the resources directory, which must
/// give every flag of the scheme, each once, and no other key.
class InternalFlags : public JsonBasedParameters
{
public:
  /// Reads the flags file; throws when it is missing or is not a whole
  /// document of flags (see JsonBasedParameters).
  InternalFlags();
  InternalFlags(const InternalFlags&) = default;
  InternalFlags& operator=(const InternalFlags&) = default;
  ~InternalFlags() override;

  const JsonScheme& getScheme() const override { return scheme; }

  bool pruneZeroPTiles() const { return getBool("pruneZeroPTiles"); }
  bool lazyGpu() const { return getBool("lazyGpu"); }
  bool newScaleHandleAlgorithm() const { return getBool("newScaleHandleAlgorithm"); }
  bool useTTTileMappingRepository() const
  {
    return getBool("useTTTileMappingRepository");
  }
  bool extendedBootstrapping() const { return getBool("extendedBootstrapping"); }
  bool transformerUseSplitDims() const { return getBool("transformerUseSplitDims"); }
  bool useCircuitMTileNodes() const { return getBool("useCircuitMTileNodes"); }
  bool useGpuOptimizedDiagonalizedMatVecMul() const
  {
    return getBool("useGpuOptimizedDiagonalizedMatVecMul");
  }
  bool timeEachTcNodeSeparately() const { return getBool("timeEachTcNodeSeparately"); }
  bool cachedCircuitSave() const { return getBool("cachedCircuitSave"); }
  bool cachedCircuitLoad() const { return getBool("cachedCircuitLoad"); }
  std::string cachedCircuitPath() const { return getString("cachedCircuitPath"); }
  bool leveledRawValuesSimpleDupCompression() const
  {
    return getBool("leveledRawValuesSimpleDupCompression");
  }
  bool allowPolyNormalization() const { return getBool("allowPolyNormalization"); }
  bool multiTcNodeActivationCompression() const
  {
    return getBool("multiTcNodeActivationCompression");
  }
  int multiMemGpuCount() const { return getInt("multiMemGpuCount"); }
  bool runPlainLayersOnHeInput() const { return getBool("runPlainLayersOnHeInput"); }
  int numUnfoldIterations() const { return getInt("numUnfoldIterations"); }
  bool mockupOverflowWarning() const { return getBool("mockupOverflowWarning"); }

  /// Path of the flags file under the current resources directory.
  static std::string getFlagsFilePath();

  /// Why the flags file could not be read when the library was loaded;
  /// empty when it was read.
  static const std::string& getStartupLoadError();

  static const JsonScheme scheme;
};

/// The one global parameter set. When the flags file could not be read at
/// load time, every call throws std::runtime_error naming the reason.
InternalFlags& vantelisInternalFlags();

} // namespace vantelis

#endif
