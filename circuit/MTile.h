#ifndef VANTELIS_CIRCUIT_MTILE_H
#define VANTELIS_CIRCUIT_MTILE_H

#include <complex>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "hebase/Tile.h"
#include "hebase/impl/AbstractMessage.h"

namespace vantelis {

class HeContext;

/// A tile that holds plain slot values in their message form: no chain
/// index, no scale, no encoding. Apart from the device and slot queries,
/// every tile operation fails.
class MTile : public Tile
{
public:
  explicit MTile(const HeContext& he);

  /// As above, holding count complex zeros.
  MTile(const HeContext& he, size_t count);

  ~MTile() override;

  void set(const std::vector<std::complex<double>>& vals);

  /// Throws std::invalid_argument for an index at or beyond slotCount().
  void set(size_t index, std::complex<double> value);

  const AbstractMessage& getMessage() const { return *message; }

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  int getContextId() const override;

  MTile* clone() const override;
  std::shared_ptr<Tile> cloneSharedPtr() const override;
  int64_t getEstimatedMemoryUsageBytes() const override;
  void reduceChainIndex() override;
  void setChainIndex(int chainIndex) override;
  int getChainIndex() const override;
  void setScale(double scale) override;
  double getScale() const override;
  void toDevice(DeviceType type, int deviceId) override;
  Device getCurrentDevice() const override;
  int slotCount() const override;
  bool isEncrypted() const override { return false; }
  void addTo(CTile& target) const override;
  void addToRaw(CTile& target) const override;
  void subFrom(CTile& target) const override;
  void subFromRaw(CTile& target) const override;
  void multiplyToRaw(CTile& target) const override;
  void multiplyTo(CTile& target) const override;
  void rotate(int k) override;

  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;
  std::string getClassNameImpl() const override;

private:
  std::shared_ptr<AbstractMessage> message;
};

} // namespace vantelis

#endif
