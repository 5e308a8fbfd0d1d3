/*
 * Checks MultiPartyConfig, which holds a participant id, the key owners' ids and the initiator's
 * and aggregator's ids. Each role is derived by comparing the participant id with these ids. The
 * binary form is a sequence of 32-bit words and is checked against bytesOf; loads of a key-owner
 * count outside [0, 100000] are refused without changing the object. It also checks the JSON form
 * under a prefix, both alone and inside a HeConfigRequirement, as well as equality and the debug
 * print.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hebase/HeConfigRequirement.h"
#include "hebase/JsonWrapper.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/utils/BinIoUtils.h"

using namespace vantelis;

namespace {

// Builds an expected binary form from 32-bit words through BinIoUtils::writeInt32, so the expected
// bytes follow that writer's byte order.
std::string bytesOf(std::initializer_list<int> words)
{
  std::ostringstream out;
  for (int w : words)
    BinIoUtils::writeInt32(out, w);
  return out.str();
}

} // namespace

TEST(MultiPartyConfigTest, DefaultConfigurationHasNoRolesAndSixteenBytes)
{
  MultiPartyConfig config;
  EXPECT_FALSE(config.isKeyOwner());
  EXPECT_FALSE(config.isInitiator());
  EXPECT_FALSE(config.isAggregator());
  EXPECT_EQ(config.numKeyOwners(), 0);
  std::ostringstream out;
  // Four words make 16 bytes: participant id -1, a key-owner count of 0, then the aggregator id
  // and the initiator id, both 0.
  EXPECT_EQ(config.save(out), 16);
  EXPECT_EQ(out.str(), bytesOf({-1, 0, 0, 0}));
}

TEST(MultiPartyConfigTest, RolesFollowTheIds)
{
  MultiPartyConfig config;
  // Participant 0 is both initiator and aggregator because both of those ids are 0 by default.
  config.participantId = 0;
  EXPECT_TRUE(config.isInitiator());
  EXPECT_TRUE(config.isAggregator());
  // Repeated ids count as given: {3, 3, 5} makes three key owners, and participant 0 is not among
  // them.
  config.keyOwnersIds = {3, 3, 5};
  EXPECT_EQ(config.numKeyOwners(), 3);
  EXPECT_TRUE(config.isIdKeyOwner(5));
  EXPECT_FALSE(config.isIdKeyOwner(4));
  EXPECT_FALSE(config.isKeyOwner());
  config.participantId = 3;
  EXPECT_TRUE(config.isKeyOwner());
  EXPECT_FALSE(config.isInitiator());
}

TEST(MultiPartyConfigTest, BinaryFormPutsAggregatorBeforeInitiator)
{
  MultiPartyConfig config;
  config.participantId = 2;
  config.keyOwnersIds = {1, 2};
  config.initiatorId = 7;
  config.aggregatorId = 9;
  std::stringstream stream;
  // Six words make 24 bytes: participant 2, count 2, owners 1 and 2, then the aggregator 9 before
  // the initiator 7.
  EXPECT_EQ(config.save(stream), 24);
  EXPECT_EQ(stream.str(), bytesOf({2, 2, 1, 2, 9, 7}));
  MultiPartyConfig loaded;
  // The load reads back the same 24 bytes and gives each id its own field, not the other's.
  EXPECT_EQ(loaded.load(stream), 24);
  EXPECT_EQ(loaded.initiatorId, 7);
  EXPECT_EQ(loaded.aggregatorId, 9);
  EXPECT_TRUE(loaded == config);
}

TEST(MultiPartyConfigTest, LoadRefusesKeyOwnerCountOutsideLimit)
{
  // The values -1 and 100001 lie just outside the accepted range of counts, and the message names
  // that range.
  for (int count : {-1, 100001}) {
    std::istringstream in(bytesOf({1, count, 0, 0}));
    MultiPartyConfig config;
    try {
      config.load(in);
      FAIL() << "count " << count << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("[0, 100000]"), std::string::npos) << e.what();
    }
    // A refused load leaves the configuration as it was.
    EXPECT_TRUE(config == MultiPartyConfig());
  }
}

TEST(MultiPartyConfigTest, JsonFormRoundTrips)
{
  MultiPartyConfig config;
  config.participantId = 4;
  config.keyOwnersIds = {4, 6};
  config.initiatorId = 6;
  config.aggregatorId = 1;
  JsonWrapper jw;
  jw.init();
  // The prefix "m." nests every key under "m"; numbers are written as strings, and the owners
  // become an object indexed "0", "1".
  config.toJson(jw, "m.");
  EXPECT_EQ(jw.toString(),
            "{\"m\":{\"key_owners_ids\":{\"0\":\"4\",\"1\":\"6\"},\"participant_id\":\"4\","
            "\"aggregator_id\":\"1\",\"initiator_id\":\"6\"}}");
  MultiPartyConfig loaded;
  loaded.fromJson(jw, "m.");
  EXPECT_TRUE(loaded == config);

  JsonWrapper uninitialised;
  try {
    // An uninitialised wrapper is refused by an assertion that names toJson and its condition.
    config.toJson(uninitialised, "");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::regex_search(
        e.what(), std::regex("^hebase/MultiPartyConfig:[0-9]+: toJson: Assertion "
                             "failed: jw\\.isInitialized\\(\\)$")))
        << e.what();
  }
}

TEST(MultiPartyConfigTest, EqualityRespectsKeyOwnerOrder)
{
  MultiPartyConfig a, b;
  a.keyOwnersIds = {1, 2};
  b.keyOwnersIds = {2, 1};
  // The order of the owners is part of equality, so {1, 2} and {2, 1} differ.
  EXPECT_TRUE(a != b);
  b.keyOwnersIds = {1, 2};
  EXPECT_TRUE(a == b);
  // The aggregator id takes part in equality too.
  b.aggregatorId = 3;
  EXPECT_FALSE(a == b);
}

TEST(MultiPartyConfigTest, DebugPrintListsRolesAndIds)
{
  MultiPartyConfig config;
  config.participantId = 3;
  config.keyOwnersIds = {3, 3, 5};
  config.initiatorId = 3;
  std::ostringstream out;
  config.debugPrint("", VERBOSITY_LOW, out);
  // The default aggregator id 0 differs from participant 3, so this participant is no aggregator;
  // initiator 3 matches it, so it is the initiator.
  EXPECT_EQ(out.str(),
            "Participant Id: 3\n"
            "Is key-owner: true\n"
            "Is initiator: true\n"
            "Is aggregator: false\n"
            "Number of key-owners: 3\n"
            "Key-owners IDs: [3,3,5]\n"
            "Initiator ID: 3\n"
            "Aggregator ID: 0\n");
  std::ostringstream titled;
  config.debugPrint("Party", VERBOSITY_REGULAR, titled);
  // A non-empty title is printed on its own line before the fields.
  EXPECT_EQ(titled.str().rfind("Party\nParticipant Id: 3\n", 0), 0u);
  std::ostringstream silent;
  config.debugPrint("Party", VERBOSITY_NONE, silent);
  EXPECT_EQ(silent.str(), "");
}

TEST(MultiPartyConfigTest, JsonFormRoundTripsWithoutKeyOwners)
{
  // Alone and inside a requirement, through the document's text as well.
  struct Case
  {
    std::string name;
    std::vector<int> owners;
    int participant;
  };
  // The cases have no owner or one owner; -1 is the default participant id, as the default binary
  // form shows.
  for (const Case& c : {Case{"default", {}, -1}, Case{"no owners", {}, 2},
                        Case{"one owner", {7}, 7}}) {
    SCOPED_TRACE(c.name);
    MultiPartyConfig config;
    config.keyOwnersIds = c.owners;
    config.participantId = c.participant;

    JsonWrapper jw;
    jw.init();
    config.toJson(jw, "m.");
    MultiPartyConfig loaded;
    // Stale owners {9, 9} in the target show that fromJson replaces the list, also when the
    // document lists no owners.
    loaded.keyOwnersIds = {9, 9};
    loaded.fromJson(jw, "m.");
    EXPECT_TRUE(loaded == config);

    HeConfigRequirement req = HeConfigRequirement::insecure(8, 1, 40, 10);
    req.multiPartyConfig = config;
    JsonWrapper reqJson;
    reqJson.init();
    req.toJson(reqJson, "");
    JsonWrapper reread;
    // The requirement goes through the document's text into a new wrapper, so the form must
    // survive as text, not only inside one wrapper.
    reread.load(reqJson.toString());
    HeConfigRequirement loadedReq;
    loadedReq.fromJson(reread, "");
    // The requirement holds the config as an optional, which must come back set even for a default
    // config.
    ASSERT_TRUE(loadedReq.multiPartyConfig.has_value());
    EXPECT_TRUE(*loadedReq.multiPartyConfig == config);
    EXPECT_TRUE(loadedReq == req);
  }
}
