#ifndef VANTELIS_MATH_AES_AESHTABLE_H
#define VANTELIS_MATH_AES_AESHTABLE_H

#include "hebase/utils/Saveable.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vantelis {

class AesBitwiseHTable;
class HeContext;

/// The powers H^1 .. H^(m+1) of the GCM hash subkey under HE, one per slot
/// in batches of the slot count, so that a tag over up to m blocks is
/// checked with one field product per batch.
class AesHTable : public Saveable
{
public:
  AesHTable(const HeContext& he, Verbosity verbosity = VERBOSITY_NONE);
  ~AesHTable() override;

  AesHTable(const AesHTable&) = delete;
  AesHTable& operator=(const AesHTable&) = delete;

  /// sizeMaxAuthGroup 0 stands for the slot count.
  void heEncrypt(const std::vector<std::uint8_t>& masterKey,
                 unsigned sizeMaxAuthGroup);

  unsigned getSizeMaxAuthGroup() const { return sizeMaxAuthGroup; }
  const HeContext& getHeContext() const { return he; }
  int getRequiredNumBatches() const;
  void validateInit() const;
  void validateLegal() const;
  int getChainIndex() const;
  void setChainIndex(int chainIndex);
  int getNumUsedTiles() const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  int getContextId() const override;
  std::string getClassNameImpl() const override;
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

  /// Read directly by the converter, which copies each batch it uses.
  std::vector<std::shared_ptr<AesBitwiseHTable>> hTableBatches;

private:
  static std::int64_t requiredBatches(std::int64_t sizeMaxAuthGroup,
                                      int slots);

  const HeContext& he;
  std::uint32_t sizeMaxAuthGroup = 0;
  bool initialized = false;
  Verbosity verbosity;
};

} // namespace vantelis

#endif
