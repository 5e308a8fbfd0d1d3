#ifndef VANTELIS_HEBASE_PROTOCOLMESSAGE_H
#define VANTELIS_HEBASE_PROTOCOLMESSAGE_H

#include <iostream>
#include <memory>
#include <string>

#include "hebase/MultiPartyTypes.h"
#include "hebase/utils/Saveable.h"

namespace vantelis {

class AbstractProtocolMessage;
class HeContext;

/// A message between the participants of a multi-party protocol: a handle
/// over the backend message that the context's multi-party factory makes.
/// Saved under the class name "ProtocolMessage"; what a backend adds to the
/// message does not travel through the saved form.
class ProtocolMessage : public Saveable
{
public:
  /// An empty message of the context's backend.
  explicit ProtocolMessage(const HeContext& he);

  /// A message from this participant (the participant id of the context's
  /// multi-party configuration) to the holders of destinationRole. The
  /// context must be multi-party.
  ProtocolMessage(const HeContext& he,
                  ProtocolType type,
                  MultiPartyRole destinationRole,
                  int toBeReceivedOnRound);

  /// Copies the backend message, payloads included; no storage is attached
  /// to the copy.
  ProtocolMessage(const ProtocolMessage& src);
  /// Leaves src without a backend message: it may then only be destroyed or
  /// assigned to.
  ProtocolMessage(ProtocolMessage&& src) noexcept;
  ProtocolMessage& operator=(const ProtocolMessage& src);
  ProtocolMessage& operator=(ProtocolMessage&& src) noexcept;
  ~ProtocolMessage() override;

  ProtocolType getProtocolType() const;
  int getSourceParticipantId() const;
  MultiPartyRole getDestinationRole() const;
  int getToBeReceivedOnRound() const;
  std::string getMetadataAsString(bool singleLine) const;

  const HeContext& getHeContext() const;

  /// The current id of the message's context, which the saved-object header
  /// records, not the context id the message carries.
  int getContextId() const override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  void saveImpl(std::ostream& stream) const override;
  void loadImpl(std::istream& stream) override;
  std::string getClassNameImpl() const override;

  /// The backend message, through which protocols and backends read and set
  /// payloads and the carried context id.
  const std::shared_ptr<AbstractProtocolMessage>& getImpl() const;

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  std::shared_ptr<AbstractProtocolMessage> impl;
};

} // namespace vantelis

#endif
