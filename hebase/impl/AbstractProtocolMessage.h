#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTPROTOCOLMESSAGE_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTPROTOCOLMESSAGE_H

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "hebase/MultiPartyTypes.h"
#include "hebase/utils/Printable.h"

namespace vantelis {

class CTile;
class CTileTensor;
class EncryptedData;
class HeContext;

/// The fields of a protocol message, held by a backend: who sent it, which
/// role must receive it in which round of which protocol, and optional
/// encrypted payloads. A backend derives from it to carry data of its own,
/// which is neither printed nor saved.
///
/// Payloads are shared with whoever set them and never modified through the
/// message; a copy of the message holds copies of its own.
class AbstractProtocolMessage : public Printable
{
public:
  ~AbstractProtocolMessage() override;

  AbstractProtocolMessage& operator=(const AbstractProtocolMessage&) = delete;

  /// A value outside the enumeration is a std::invalid_argument, as is a
  /// role outside its own below: a message holds known ones or none.
  void setProtocolType(ProtocolType type);
  ProtocolType getProtocolType() const { return protocolType; }

  void setSourceParticipantId(int id) { sourceParticipantId = id; }
  int getSourceParticipantId() const { return sourceParticipantId; }

  void setDestinationRole(MultiPartyRole role);
  MultiPartyRole getDestinationRole() const { return destinationRole; }

  void setToBeReceivedOnRound(int round) { toBeReceivedOnRound = round; }
  int getToBeReceivedOnRound() const { return toBeReceivedOnRound; }

  /// A context id carried by the message, not the id of its context.
  void setContextId(int id) { contextId = id; }
  int getContextId() const { return contextId; }

  /// Null clears the payload.
  void setEncryptedData(std::shared_ptr<const EncryptedData> data);
  std::shared_ptr<const EncryptedData> getEncryptedData() const;
  void setCTileTensor(std::shared_ptr<const CTileTensor> tensor);
  std::shared_ptr<const CTileTensor> getCTileTensor() const;
  void setCTile(std::shared_ptr<const CTile> tile);
  std::shared_ptr<const CTile> getCTile() const;

  const HeContext& getHeContext() const { return he; }

  /// The routing fields as text: several lines after a leading newline, or
  /// with singleLine one token usable in a file name.
  std::string getMetadataAsString(bool singleLine) const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  /// A new message of the same backend, copied from this one.
  virtual std::shared_ptr<AbstractProtocolMessage> doClone() const = 0;

  /// Writes the body of a saved message; returns the bytes written.
  virtual std::streamoff save(std::ostream& stream) const;

  /// Reads a saved body into this message: its fields and payloads become
  /// those of the saved message, a payload saved absent is absent after it.
  /// A protocol type or destination role outside its enumeration is refused
  /// with a std::runtime_error naming it, unless both are unset, as an empty
  /// message saves them. A refused body leaves the message as it was.
  /// Returns the bytes read.
  virtual std::streamoff load(std::istream& stream);

protected:
  explicit AbstractProtocolMessage(const HeContext& he);

  /// Deep: the copy holds payload objects of its own.
  AbstractProtocolMessage(const AbstractProtocolMessage& src);

private:
  /// The routing fields of a message no constructor or load has set.
  static constexpr std::int32_t UNSET = -1;

  const HeContext& he;
  ProtocolType protocolType = static_cast<ProtocolType>(UNSET);
  std::int32_t sourceParticipantId = UNSET;
  MultiPartyRole destinationRole = static_cast<MultiPartyRole>(UNSET);
  std::int32_t toBeReceivedOnRound = UNSET;
  std::shared_ptr<const EncryptedData> encryptedData;
  std::shared_ptr<const CTileTensor> tileTensor;
  std::shared_ptr<const CTile> tile;
  std::int32_t contextId = 0;
};

} // namespace vantelis

#endif
