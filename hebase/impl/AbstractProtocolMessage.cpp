/*
 * Holds a protocol message: its routing fields (type, source, destination role, round), up to
 * three optional encrypted payloads, and a context id. Setters refuse a type or role outside its
 * enumeration. Copying duplicates each payload instead of sharing it. save writes the fields and
 * then each payload behind a presence flag. load reads them back in the same order and replaces
 * the message only once everything has been read.
 */
#include "hebase/impl/AbstractProtocolMessage.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "hebase/CTile.h"
#include "hebase/impl/AbstractProtocol.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/PrintUtils.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"

namespace vantelis {

namespace {

template <typename T>
std::shared_ptr<const T> copyOf(const std::shared_ptr<const T>& src)
{
  // Builds a new object with T's copy constructor, so the copy does not point at its source's
  // payload; null stays null.
  return src ? std::make_shared<const T>(*src) : nullptr;
}

template <typename T>
void savePayload(std::ostream& stream, const std::shared_ptr<const T>& payload)
{
  // A presence flag comes before each payload, so an absent payload costs one flag and is loaded
  // back as null.
  BinIoUtils::writeBool(stream, payload != nullptr);
  if (payload)
    payload->save(stream);
}

/// The payload when the stream says one is present, otherwise null: a
/// loaded message holds what its saved form holds, and nothing else.
template <typename T>
std::shared_ptr<const T> loadPayload(std::istream& stream, const HeContext& he)
{
  if (!BinIoUtils::readBool(stream))
    return nullptr;
  // A payload is built on this message's context before loading, so it belongs to the loading
  // side's context and not the saver's.
  auto loaded = std::make_shared<T>(he);
  loaded->load(stream);
  return loaded;
}

std::string outOfRangeText(const char* field, std::int32_t value)
{
  return std::string("the ") + field + " " + std::to_string(value) +
         " is none of the known ones";
}

} // namespace

AbstractProtocolMessage::AbstractProtocolMessage(const HeContext& he) : he(he)
{
}

AbstractProtocolMessage::AbstractProtocolMessage(
    const AbstractProtocolMessage& src)
    : Printable(src),
      he(src.he),
      protocolType(src.protocolType),
      sourceParticipantId(src.sourceParticipantId),
      destinationRole(src.destinationRole),
      toBeReceivedOnRound(src.toBeReceivedOnRound),
      encryptedData(copyOf(src.encryptedData)),
      tileTensor(copyOf(src.tileTensor)),
      tile(copyOf(src.tile)),
      contextId(src.contextId)
{
}

AbstractProtocolMessage::~AbstractProtocolMessage()
{
  tile.reset();
  tileTensor.reset();
  encryptedData.reset();
}

void AbstractProtocolMessage::setProtocolType(ProtocolType type)
{
  // An out-of-range value is refused and the previous type is kept.
  if (!isProtocolType(type))
    throw std::invalid_argument("ProtocolMessage: " +
                                outOfRangeText("protocol type", type));
  protocolType = type;
}

void AbstractProtocolMessage::setDestinationRole(MultiPartyRole role)
{
  if (!isMultiPartyRole(role))
    throw std::invalid_argument("ProtocolMessage: " +
                                outOfRangeText("destination role", role));
  destinationRole = role;
}

void AbstractProtocolMessage::setEncryptedData(
    std::shared_ptr<const EncryptedData> data)
{
  encryptedData = std::move(data);
}

std::shared_ptr<const EncryptedData>
AbstractProtocolMessage::getEncryptedData() const
{
  return encryptedData;
}

void AbstractProtocolMessage::setCTileTensor(
    std::shared_ptr<const CTileTensor> tensor)
{
  tileTensor = std::move(tensor);
}

std::shared_ptr<const CTileTensor> AbstractProtocolMessage::getCTileTensor() const
{
  return tileTensor;
}

void AbstractProtocolMessage::setCTile(std::shared_ptr<const CTile> newTile)
{
  tile = std::move(newTile);
}

std::shared_ptr<const CTile> AbstractProtocolMessage::getCTile() const
{
  return tile;
}

std::string AbstractProtocolMessage::getMetadataAsString(bool singleLine) const
{
  const std::string role = AbstractProtocol::protocolRoleToString(destinationRole);
  const std::string type = AbstractProtocol::protocolTypeToString(protocolType);
  TextStream out;
  // Single-line form: every field is joined by underscores and the text ends with an underscore.
  // Otherwise the text is one field per line with a leading line break.
  if (singleLine)
    out << "source_id_" << sourceParticipantId << "_dest_role_" << role
        << "_protocol_type_" << type << "_for_round_" << toBeReceivedOnRound
        << "_";
  else
    out << "\nMessage metadata:\nSource ID: " << sourceParticipantId
        << "\nDestination role: " << role << "\nProtocol type: " << type
        << "\nTo be received on round #: " << toBeReceivedOnRound;
  return out.str();
}

void AbstractProtocolMessage::debugPrint(const std::string& title,
                                         Verbosity verbosity,
                                         std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "ProtocolMessage", title);
  out << getMetadataAsString(false) << std::endl;
}

std::streamoff AbstractProtocolMessage::save(std::ostream& stream) const
{
  // Returns the bytes written, as the difference of stream positions.
  const std::streampos start = stream.tellp();
  // The order is type, source, role, round, the three flagged payloads, then the context id; load
  // reads them in exactly this order.
  BinIoUtils::writeInt32(stream, protocolType);
  BinIoUtils::writeInt32(stream, sourceParticipantId);
  BinIoUtils::writeInt32(stream, destinationRole);
  BinIoUtils::writeInt32(stream, toBeReceivedOnRound);
  savePayload(stream, encryptedData);
  savePayload(stream, tileTensor);
  savePayload(stream, tile);
  BinIoUtils::writeInt32(stream, contextId);
  return stream.tellp() - start;
}

std::streamoff AbstractProtocolMessage::load(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  // Everything is read aside and kept only once the whole body was read: a
  // refused stream leaves the message as it was. A type or role outside its
  // enumeration would load and only fail where the message is used, or
  // print as no value at all: it is refused here, before the payloads. The
  // one exception is the empty message's own form, whose routing no
  // constructor set: -1 for both, which loads back as it was saved.
  const std::int32_t loadedType = BinIoUtils::readInt32(stream);
  const std::int32_t loadedSource = BinIoUtils::readInt32(stream);
  const std::int32_t loadedRole = BinIoUtils::readInt32(stream);
  // For example, type -1 with role 2 is not unrouted, so the type check throws.
  const bool unrouted = loadedType == UNSET && loadedRole == UNSET;
  if (!unrouted && !isProtocolType(loadedType))
    throw std::runtime_error("Cannot load a ProtocolMessage: " +
                             outOfRangeText("protocol type", loadedType));
  if (!unrouted && !isMultiPartyRole(loadedRole))
    throw std::runtime_error("Cannot load a ProtocolMessage: " +
                             outOfRangeText("destination role", loadedRole));
  const std::int32_t loadedRound = BinIoUtils::readInt32(stream);
  std::shared_ptr<const EncryptedData> loadedData =
      loadPayload<EncryptedData>(stream, he);
  std::shared_ptr<const CTileTensor> loadedTensor =
      loadPayload<CTileTensor>(stream, he);
  std::shared_ptr<const CTile> loadedTile = loadPayload<CTile>(stream, he);
  const std::int32_t loadedContextId = BinIoUtils::readInt32(stream);
  // The commit happens only after every read has succeeded; nothing before this point changes the
  // message.
  protocolType = static_cast<ProtocolType>(loadedType);
  sourceParticipantId = loadedSource;
  destinationRole = static_cast<MultiPartyRole>(loadedRole);
  toBeReceivedOnRound = loadedRound;
  encryptedData = std::move(loadedData);
  tileTensor = std::move(loadedTensor);
  tile = std::move(loadedTile);
  contextId = loadedContextId;
  return stream.tellg() - start;
}

} // namespace vantelis
