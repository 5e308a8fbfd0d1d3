#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTPROTOCOL_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTPROTOCOL_H

#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hebase/MultiPartyTypes.h"
#include "hebase/utils/Printable.h"

namespace vantelis {

class HeContext;
class MultiPartyConfig;
class ProtocolMessage;

/// One participant's side of a round-driven multi-party protocol.
///
/// The participants advance in lockstep: each call of executeNextRound
/// consumes the messages addressed to this participant for the current round
/// and leaves the messages it sends; the caller delivers every output message
/// to the participants holding its destination role, never back to its
/// sender. A concrete protocol supplies the work of each round in
/// executeRound and sets the number of rounds.
class AbstractProtocol : public Printable
{
public:
  ~AbstractProtocol() override;

  AbstractProtocol(const AbstractProtocol&) = delete;
  AbstractProtocol& operator=(const AbstractProtocol&) = delete;

  static std::string protocolRoleToString(MultiPartyRole role);
  static std::string protocolTypeToString(ProtocolType type);

  void setVerbosity(Verbosity v) { verbosity = v; }
  bool needsAnotherRound() const { return currentRound <= totalNumberOfRounds; }
  int getCurrentRound() const { return currentRound; }
  int getTotalNumberOfRounds() const { return totalNumberOfRounds; }
  /// Ascending by value.
  std::set<MultiPartyRole> getRoles() const { return roles; }
  bool isRole(MultiPartyRole role) const { return roles.count(role) != 0; }
  ProtocolType getProtocolType() const { return protocolType; }
  const HeContext& getHeContext() const { return he; }

  /// Throws std::runtime_error when the context is not multi-party.
  const MultiPartyConfig& getMultiPartyConfig() const;

  /// Runs the current round and moves to the next one, also when the round
  /// returned false for lack of input messages. A round that throws is not
  /// counted. Returns false when too few messages arrived.
  virtual bool executeNextRound(std::vector<ProtocolMessage>& outputMessages,
                                const std::vector<ProtocolMessage>& inputMessages);

  virtual bool isInputMessageValidForCurrentRound(
      const ProtocolMessage& message) const;

  /// Back to round 1 with no messages to self; the roles remain.
  virtual void resetProtocol();

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  /// debugPrint at the protocol's own verbosity.
  void reportCurrentState(std::ostream& out) const;

protected:
  /// Takes the permanent roles from the context's multi-party configuration.
  explicit AbstractProtocol(const HeContext& he);

  /// The participant's work for one round, from 1 to the number of rounds:
  /// leaves in outputMessages exactly the messages it sends, and returns
  /// false when fewer input messages arrived than it needs.
  virtual bool executeRound(int round,
                            std::vector<ProtocolMessage>& outputMessages,
                            const std::vector<ProtocolMessage>& inputMessages) = 0;

  void setProtocolType(ProtocolType type) { protocolType = type; }
  void setTotalNumberOfRounds(int rounds) { totalNumberOfRounds = rounds; }
  void setCurrentRound(int round) { currentRound = round; }

  void addRole(MultiPartyRole role);
  void removeRole(MultiPartyRole role);
  void removeAllTempRoles();

  void validateRoundNumber() const;
  void validateInputMessage(const ProtocolMessage& message) const;
  void validateInputMessages(const std::vector<ProtocolMessage>& messages) const;
  /// False for fewer messages than expected, true for as many; more throw.
  bool validateNumMessages(int expected,
                           const std::vector<ProtocolMessage>& messages) const;
  /// Throws unless every key owner other than this participant sent one of
  /// the messages.
  void validateMessagesFromAllKeyOwners(
      const std::vector<ProtocolMessage>& messages) const;
  /// The aggregating step: one message from every key owner other than this
  /// participant. False while some are still missing; throws when as many
  /// arrived but not from all of them.
  bool receiveFromOtherKeyOwners(
      const std::vector<ProtocolMessage>& messages) const;
  [[noreturn]] void invalidMessage(const ProtocolMessage& message,
                                   const std::string& text) const;

  /// Keeps a copy of a message this participant addresses to itself; round
  /// -1 is the message's own round.
  void sendMessageToMyself(const ProtocolMessage& message, int round = -1);
  bool existsMessageFromMyself(int round) const;
  /// Round -1 is the current round. The reference lives as long as the
  /// protocol.
  const ProtocolMessage& receiveMessageFromMyself(int round = -1) const;
  /// Drops every kept message to itself, for a protocol whose next run
  /// sends them anew.
  void clearMessagesToMyself() { messagesToMyself.clear(); }

private:
  const HeContext& he;
  Verbosity verbosity = VERBOSITY_NONE;
  ProtocolType protocolType = PROTOCOL_INIT;
  int totalNumberOfRounds = 0;
  int currentRound = 1;
  std::set<MultiPartyRole> roles;
  std::map<int, std::shared_ptr<ProtocolMessage>> messagesToMyself;
};

} // namespace vantelis

#endif
