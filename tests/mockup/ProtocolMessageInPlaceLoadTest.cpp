// Loading into a message that already holds one: the message changes only
// when the whole load succeeds, and then it is the saved message.
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractProtocolMessage.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "tests/mockup/MultiPartyTestUtils.h"

#include <sstream>
#include <string>
#include <vector>

namespace vantelis {
namespace {

std::string inPlaceSavedBytes(const ProtocolMessage& m)
{
  std::ostringstream out;
  m.save(out);
  return out.str();
}

std::shared_ptr<const CTile> inPlaceTile(const HeContext& he, double value)
{
  auto tile = std::make_shared<CTile>(he);
  Encoder(he).encodeEncrypt(*tile, std::vector<double>(16, value));
  return tile;
}

/// What a load may change: the routing fields, the carried context id and
/// which payload objects the message holds.
struct InPlaceState
{
  std::string metadata;
  int contextId;
  const void* data;
  const void* tensor;
  const void* tile;

  explicit InPlaceState(const ProtocolMessage& m)
      : metadata(m.getMetadataAsString(true)),
        contextId(m.getImpl()->getContextId()),
        data(m.getImpl()->getEncryptedData().get()),
        tensor(m.getImpl()->getCTileTensor().get()),
        tile(m.getImpl()->getCTile().get())
  {
  }

  bool operator==(const InPlaceState& o) const
  {
    return metadata == o.metadata && contextId == o.contextId &&
           data == o.data && tensor == o.tensor && tile == o.tile;
  }
};

TEST(ProtocolMessageInPlaceLoad, RefusedLoadLeavesEveryFieldAndPayload)
{
  auto he = mptest::makeParticipant(2, {1, 2, 3}, 1, 3);
  ProtocolMessage saved(*he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  saved.getImpl()->setCTile(inPlaceTile(*he, 0.5));
  auto tensor = std::make_shared<CTileTensor>(*he);
  DoubleTensor values({3, 5});
  for (int i = 0; i < values.size(); ++i)
    values.at(i) = 1.5;
  TTEncoder(*he).encodeEncrypt(*tensor, TTShape({4, 4}), values);
  saved.getImpl()->setCTileTensor(tensor);
  saved.getImpl()->setContextId(77);
  const std::string bytes = inPlaceSavedBytes(saved);

  ProtocolMessage target(*he, PROTOCOL_INIT, MP_AGGREGATOR, 4);
  target.getImpl()->setCTile(inPlaceTile(*he, 9));
  const InPlaceState before(target);
  // Every cut of the stream, inside the routing fields and inside each
  // payload alike, is refused without touching the message.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    std::istringstream in(bytes.substr(0, length));
    EXPECT_ANY_THROW(target.load(in)) << length;
    EXPECT_TRUE(before == InPlaceState(target)) << length;
  }
}

TEST(ProtocolMessageInPlaceLoad, PayloadSavedAbsentIsAbsentAfterTheLoad)
{
  auto he = mptest::makeParticipant(2, {1, 2, 3}, 1, 3);
  const ProtocolMessage bare(*he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 3);
  ProtocolMessage target(*he, PROTOCOL_INIT, MP_AGGREGATOR, 4);
  target.getImpl()->setCTile(inPlaceTile(*he, 9));
  std::istringstream in(inPlaceSavedBytes(bare));
  target.load(in);
  EXPECT_EQ(bare.getMetadataAsString(true), target.getMetadataAsString(true));
  EXPECT_EQ(nullptr, target.getImpl()->getCTile());
  EXPECT_EQ(nullptr, target.getImpl()->getCTileTensor());
  EXPECT_EQ(nullptr, target.getImpl()->getEncryptedData());
}

} // namespace
} // namespace vantelis
