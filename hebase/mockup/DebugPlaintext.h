#ifndef VANTELIS_HEBASE_MOCKUP_DEBUGPLAINTEXT_H
#define VANTELIS_HEBASE_MOCKUP_DEBUGPLAINTEXT_H

#include <memory>

#include "hebase/impl/AbstractPlaintext.h"

namespace vantelis {

class DebugContext;

/// Plaintext of the debug backend: one plaintext of each of the two
/// contexts, encoded with the same values; queries answer from the first.
class DebugPlaintext : public AbstractPlaintext
{
  friend class DebugEncoder;
  friend class DebugCiphertext;

  const DebugContext& debugHe;
  std::shared_ptr<AbstractPlaintext> p1;
  std::shared_ptr<AbstractPlaintext> p2;

public:
  DebugPlaintext(const DebugContext& he, std::shared_ptr<AbstractPlaintext> p1,
                 std::shared_ptr<AbstractPlaintext> p2);
  /// Deep-copies both inner plaintexts.
  DebugPlaintext(const DebugPlaintext& src);
  ~DebugPlaintext() override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  std::shared_ptr<AbstractPlaintext> doClone() const override;
  std::streamoff save(std::ostream& out) const override;
  std::streamoff load(std::istream& in) override;

  using AbstractPlaintext::setChainIndex;
  void setChainIndex(int chainIndex) override;
  int getChainIndex() const override;
  void setScale(double scale) override;
  double getScale() const override;
  int slotCount() const override;
  bool isEmpty() const override { return p1->isEmpty(); }
  /// The first backend's, whose traits the debug context takes.
  bool isAllZeroes() const override { return p1->isAllZeroes(); }

  const std::shared_ptr<AbstractPlaintext>& getFirst() const { return p1; }
  const std::shared_ptr<AbstractPlaintext>& getSecond() const { return p2; }
};

} // namespace vantelis

#endif
