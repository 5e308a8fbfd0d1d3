// The simulation backends driven through the tile handles, as the tile
// tensors, function evaluators and circuits use them.
#include <gtest/gtest.h>

#include <sstream>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/InternalFlags.h"
#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/Loaders.h"
#include "math/bootstrap/mockup/MockupBootstrapEvaluator.h"
#include "tests/mockup/MockupTestUtils.h"

using namespace vantelis;
using namespace vantelis::testing_mockup;

namespace {

// Turns an insecure requirement into a bootstrappable one. A target of -1 leaves the choice to the
// context, so bootstrappable(8, 6) bootstraps to 4 and bootstrappable(4, 6) gives the context a
// target of 4, as the tests below show.
HeConfigRequirement bootstrappable(int slots, int depth, int target = -1)
{
  HeConfigRequirement req = insecureRequirement(slots, depth);
  req.bootstrappable = true;
  // The config is assigned before its target is written on the next line.
  req.bootstrapConfig = BootstrapConfig();
  req.bootstrapConfig->target_chain_index = target;
  return req;
}

} // namespace

// Mockup multiplication is exact, and it lowers the chain index by one, from 3 to 2. Each counted
// step is filed under the chain index the operands had when the step started.
TEST(SimulatedTile, MockupProductIsExactAndCountedPerChainIndex)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  std::ostringstream before;
  // Before startOperationCountTrack is called, the report holds only the disabled notice.
  he.printStatsAndClear(before);
  EXPECT_EQ(before.str(),
            "Performance tracking is disabled.\n"
            "Call startOperationCountTrack() (Python: "
            "start_operation_count_track()) to enable tracking.\n");

  // Tracking is started after init. TrackingContextTest shows that starting on an uninitialised
  // context throws.
  he.startOperationCountTrack();
  Encoder encoder(he);
  CTile a(he);
  CTile b(he);
  encoder.encodeEncrypt(a, std::vector<double>{1, 2});
  encoder.encodeEncrypt(b, std::vector<double>{3, 4});
  EXPECT_EQ(a.getChainIndex(), 3);
  // The multiply is counted as a raw multiply, a relinearize and a rescale, all at chain index 3.
  a.multiply(b);
  EXPECT_EQ(encoder.decryptDecodeDouble(a), padded({3, 8}, 16));
  EXPECT_EQ(a.getChainIndex(), 2);

  const RunStats& stats = *he.getRunStats();
  struct Expected
  {
    RunStats::OperationType op;
    int chainIndex;
    int count;
  };
  // The zero entries at index 2 confirm that the multiply steps are not also counted at the index
  // the result ends up at. Only decrypt and decode happen at 2.
  const Expected expected[] = {
      {RunStats::OP_ENCODE, 3, 2},         {RunStats::OP_ENCRYPT, 3, 2},
      {RunStats::OP_MULTIPLY_RAW, 3, 1},   {RunStats::OP_RELINEARIZE, 3, 1},
      {RunStats::OP_RESCALE_RAW, 3, 1},    {RunStats::OP_RESCALE_RAW, 2, 0},
      {RunStats::OP_MULTIPLY_RAW, 2, 0},   {RunStats::OP_DECRYPT, 2, 1},
      {RunStats::OP_DECODE_DOUBLE, 2, 1},
  };
  // On a failure, the message names the operation and the index that failed.
  for (const Expected& e : expected)
    EXPECT_EQ(stats.getOperationCount(e.op, e.chainIndex), e.count)
        << RunStats::operationTypeStrs[e.op] << " at " << e.chainIndex;

  std::ostringstream after;
  // After tracking, the report lists the counts. The multiply line is matched with its exact
  // column padding.
  he.printStatsAndClear(after);
  EXPECT_EQ(after.str().find("Performance tracking is disabled."),
            std::string::npos);
  EXPECT_NE(after.str().find("multiply       :    1\n"), std::string::npos)
      << after.str();
}

// A tile written by save and read back by loadCTile into the same context keeps its chain index,
// its values, and the CPU0 device.
TEST(SimulatedTile, MockupTileSavesAndLoadsThroughTheLoader)
{
  MockupContext he;
  he.init(insecureRequirement(8, 3));
  Encoder encoder(he);
  CTile a(he);
  // The trailing 2 encrypts at chain index 2, below the context's top index of 3.
  encoder.encodeEncrypt(a, std::vector<double>{0.5, -1.5, 2}, 2);
  std::stringstream stream;
  a.save(stream);
  std::shared_ptr<CTile> loaded = loadCTile(he, stream);
  EXPECT_EQ(loaded->getChainIndex(), 2);
  EXPECT_EQ(loaded->getCurrentDevice(), Device(DEVICE_CPU, 0));
  EXPECT_EQ(encoder.decryptDecodeDouble(*loaded), padded({0.5, -1.5, 2}, 8));
}

// With no explicit target, bootstrap lifts index 1 to the context's target of 4. The bootstrap is
// counted at 4, not at the starting index 1.
TEST(SimulatedTile, MockupBootstrapRaisesTheChainIndex)
{
  MockupContext he;
  he.init(bootstrappable(8, 6));
  he.startOperationCountTrack();
  Encoder encoder(he);
  CTile a(he);
  encoder.encodeEncrypt(a, std::vector<double>{0.25, -0.5}, 1);
  a.bootstrap();
  EXPECT_EQ(a.getChainIndex(), 4);
  EXPECT_EQ(encoder.decryptDecodeDouble(a), padded({0.25, -0.5}, 8));
  EXPECT_EQ(he.getRunStats()->getOperationCount(RunStats::OP_BOOTSTRAP, 4), 1);

  // A per-call config overrides the evaluator's target, raising the tile from 4 to the top index
  // 6.
  BootstrapConfig other;
  other.target_chain_index = 6;
  a.bootstrap(other);
  EXPECT_EQ(a.getChainIndex(), 6);

  // A per-call -1 stands for the evaluator's own target.
  BootstrapConfig unresolved;
  CTile b(he);
  encoder.encodeEncrypt(b, std::vector<double>{0.25}, 1);
  b.bootstrap(unresolved);
  EXPECT_EQ(b.getChainIndex(), 4);

  // A tile that was never encrypted is refused with the evaluator's own message.
  CTile empty(he);
  EXPECT_EQ(messageOf([&] { empty.bootstrap(); }),
            "MockupBootstrapEvaluator::bootstrap - ciphertext is empty.");
}

// Per-call targets from 0 to 6, and -1, are accepted. Any other target throws before a bootstrap
// is counted and leaves the tile at index 1. Both the mockup and the empty backend are checked.
TEST(SimulatedTile, PerCallTargetOutsideTheChainIsRefusedBeforeBootstrapping)
{
  MockupContext mockup;
  mockup.init(bootstrappable(8, 6));
  EmptyContext empty;
  empty.init(bootstrappable(8, 6));
  for (TrackingContext* he : std::vector<TrackingContext*>{&mockup, &empty}) {
    he->startOperationCountTrack();
    Encoder encoder(*he);
    // Both ends of the chain are targets a tile may take.
    for (int target : {0, 6}) {
      CTile a(*he);
      encoder.encodeEncrypt(a, std::vector<double>{0.25}, 1);
      BootstrapConfig config;
      config.target_chain_index = target;
      a.bootstrap(config);
      EXPECT_EQ(a.getChainIndex(), target) << he->getLibraryName();
    }
    // 7 and 100 lie above the top index 6. -2 and -5 lie below -1, which is the only accepted
    // negative.
    for (int target : {7, 100, -2, -5}) {
      CTile a(*he);
      encoder.encodeEncrypt(a, std::vector<double>{0.25, -0.5}, 1);
      BootstrapConfig config;
      config.target_chain_index = target;
      EXPECT_EQ(messageOf([&] { a.bootstrap(config); }),
                "The given BootstrapConfig specifies a target chain index of " +
                    std::to_string(target) +
                    ", while the chain indices of the HE context run from 0 "
                    "to 6 (or -1 for the bootstrap evaluator's own target).")
          << he->getLibraryName();
      EXPECT_EQ(a.getChainIndex(), 1) << target;
    }
    // The two accepted bootstraps only; the refused ones never started.
    int bootstraps = 0;
    // The counts are summed over every index, so this check does not depend on the index a
    // bootstrap is filed under.
    for (int ci = 0; ci <= 6; ++ci)
      bootstraps += he->getRunStats()->getOperationCount(RunStats::OP_BOOTSTRAP, ci);
    EXPECT_EQ(bootstraps, 2) << he->getLibraryName();
  }
  // A refused target also leaves the values untouched, not only the chain index.
  CTile kept(mockup);
  Encoder(mockup).encodeEncrypt(kept, std::vector<double>{0.25, -0.5}, 1);
  BootstrapConfig above;
  above.target_chain_index = 7;
  EXPECT_THROW(kept.bootstrap(above), std::invalid_argument);
  EXPECT_EQ(Encoder(mockup).decryptDecodeDouble(kept), padded({0.25, -0.5}, 8));
}

TEST(SimulatedTile, MockupBootstrapWarnsOutsideTheUnitRange)
{
  // The flag is process-wide, so its value is saved here and restored before the expectations run.
  bool previous = vantelisInternalFlags().mockupOverflowWarning();
  vantelisInternalFlags().setBool("mockupOverflowWarning", true);
  MockupContext he;
  he.init(bootstrappable(4, 6));
  Encoder encoder(he);
  CTile a(he);
  // The value 1.5 lies outside the unit range that the first bootstrap declares. The second
  // bootstrap uses the default config and prints nothing.
  encoder.encodeEncrypt(a, std::vector<double>{1.5}, 0);
  BootstrapConfig unit;
  unit.range = UNIT_RANGE;
  unit.target_chain_index = 4;
  testing::internal::CaptureStdout();
  a.bootstrap(unit);
  std::string unitOut = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  a.bootstrap();
  std::string defaultOut = testing::internal::GetCapturedStdout();
  vantelisInternalFlags().setBool("mockupOverflowWarning", previous);
  EXPECT_EQ(unitOut, "Warning: MockupCiphertext overflow detected. Value: "
                     "(1.5,0), supported range: <2^ 0>.\n");
  EXPECT_EQ(defaultOut, "");
}

// An evaluator whose fixed target differs from the context's target (4 for bootstrappable(4, 6))
// is refused at construction. A target of -1 adopts the context's target.
TEST(SimulatedTile, BootstrapTargetMustMatchTheContext)
{
  MockupContext he;
  he.init(bootstrappable(4, 6));
  BootstrapConfig config;
  config.target_chain_index = 5;
  EXPECT_EQ(messageOf([&] { MockupBootstrapEvaluator evaluator(he, config); }),
            "The given BootstrapConfig specifies a target chain index of 5, "
            "while the target chain index of the given HE context is 4");
  config.target_chain_index = -1;
  MockupBootstrapEvaluator evaluator(he, config);
  Encoder encoder(he);
  CTile a(he);
  encoder.encodeEncrypt(a, std::vector<double>{1}, 0);
  // A per-call config of nullopt uses the evaluator's target, so index 0 rises to 4.
  evaluator.bootstrap(a, std::nullopt);
  EXPECT_EQ(a.getChainIndex(), 4);
}

// EmptyContext moves chain indices and counts operations but keeps no values. Multiply takes index
// 10 to 9, square takes 9 to 8, and each is counted at its starting index. Decryption yields zeros
// in all 8 slots, and bootstrap lands on 4.
TEST(SimulatedTile, EmptyBackendMovesChainIndicesWithoutValues)
{
  EmptyContext he;
  he.init(bootstrappable(8, 10));
  he.startOperationCountTrack();
  Encoder encoder(he);
  CTile a(he);
  CTile b(he);
  encoder.encodeEncrypt(a, std::vector<double>{1, 2});
  encoder.encodeEncrypt(b, std::vector<double>{3, 4});
  a.multiply(b);
  a.square();
  EXPECT_EQ(a.getChainIndex(), 8);
  EXPECT_EQ(encoder.decryptDecodeDouble(a), std::vector<double>(8, 0.0));
  a.bootstrap();
  EXPECT_EQ(a.getChainIndex(), 4);
  const RunStats& stats = *he.getRunStats();
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_MULTIPLY_RAW, 10), 1);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_SQUARE_RAW, 9), 1);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_BOOTSTRAP, 4), 1);
}

TEST(SimulatedTile, DebugTileFailsWhenTheSecondCiphertextWasAltered)
{
  MockupContext first;
  MockupContext second;
  // Each tile operation runs on ciphertexts of both mockup contexts, and their results are checked
  // against each other with tolerance 1e-5.
  DebugContext debug(first, second, 1e-5, false);
  debug.init(insecureRequirement(8, 3));
  Encoder encoder(debug);
  CTile a(debug);
  CTile b(debug);
  encoder.encodeEncrypt(a, std::vector<double>{1, 2});
  encoder.encodeEncrypt(b, std::vector<double>{3, 4});
  a.multiply(b);
  EXPECT_EQ(encoder.decryptDecodeDouble(a), padded({3, 8}, 8));
  EXPECT_EQ(a.getChainIndex(), 2);

  auto& cipher = dynamic_cast<DebugCiphertext&>(a.getImpl());
  // Doubling only the second ciphertext makes the two copies disagree, so the next operation's
  // check throws. It prints an operation log that lists multiply and then add.
  cipher.getSecond()->multiplyScalar(2L);
  testing::internal::CaptureStdout();
  EXPECT_EQ(messageOf([&] { a.add(b); }),
            "DebugCiphertext verification error");
  std::string report = testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("Operation log (beta):\nmultiply\nadd\n"),
            std::string::npos)
      << report;

  // Agreement again once the halves match.
  cipher.copyFirstToSecond();
  EXPECT_NO_THROW(a.add(b));
}
