/*
 * Tests TensorRepository, which keeps plain tensors by id with their tile shape and produces each
 * tile's slot values on request. A MockupContext supplies the configuration that TTEncoder uses to
 * complete a 2 x 4 tile shape, and the first test checks the repository against what TTEncoder
 * actually encodes. Further tests cover duplicate ids, removal, the real and complex kinds, and
 * the save and load format: an int32 next-id counter, then an 8-byte entry count, then the
 * entries.
 */
#include "circuit/TensorRepository.h"

#include <sstream>

#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/InternalFlags.h"
#include "hebase/PTile.h"
#include "hebase/mockup/MockupContext.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

using cd = std::complex<double>;

class TensorRepositoryTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    he.init(HeConfigRequirement::insecure(8, 2, 40, 10));
  }

  /// A 3 x 5 tensor of distinct values, offset by base.
  static DoubleTensor distinct(double base)
  {
    DoubleTensor t({3, 5});
    std::vector<double> vals;
    for (int i = 0; i < 15; ++i)
      vals.push_back(base + i);
    t.init(vals, true);
    return t;
  }

  // Completes the 2 x 4 tile shape for src; for a 3 x 5 tensor that gives 2 by 2, so 4 used tiles.
  TTShape completed(const DoubleTensor& src) const
  {
    return TTEncoder(he).completeShape(TTShape({2, 4}), src);
  }

  MockupContext he;
};

TEST_F(TensorRepositoryTest, ExtractsEachTileAsTheTileTensorEncoderPlacesIt)
{
  // Runs under both settings of the tile-mapping flag, which must give the same slots. The old
  // flag value is restored at the end of each pass.
  for (bool useMappings : {false, true}) {
    const bool saved = vantelisInternalFlags().useTTTileMappingRepository();
    vantelisInternalFlags().setBool("useTTTileMappingRepository", useMappings);
    const DoubleTensor src = distinct(1);
    const TTShape shape = completed(src);
    TensorRepository repo;
    repo.add(1, src, shape);

    PTileTensor encoded(he);
    TTEncoder(he).encode(encoded, shape, src);
    const Encoder encoder(he);
    ASSERT_EQ(shape.getNumUsedTiles(), 4);
    for (int t = 0; t < shape.getNumUsedTiles(); ++t) {
      std::vector<double> extracted;
      repo.extractTileValues(extracted, 1, t);
      // Compares against the TTEncoder's own placement, decoded from the encoded tile, so both
      // paths have to agree slot by slot.
      std::vector<double> decoded =
          encoder.decodeDouble(encoded.getTileByFlatIndex(t));
      ASSERT_EQ(extracted.size(), decoded.size()) << "tile " << t;
      for (size_t s = 0; s < decoded.size(); ++s)
        EXPECT_NEAR(extracted[s], decoded[s], 1e-6)
            << "mappings " << useMappings << " tile " << t << " slot " << s;
    }
    vantelisInternalFlags().setBool("useTTTileMappingRepository", saved);
  }
}

TEST_F(TensorRepositoryTest, KeepsTheFirstTensorOfAnId)
{
  TensorRepository repo;
  const DoubleTensor first = distinct(1);
  repo.add(5, first, completed(first));
  const DoubleTensor second = distinct(100);
  // A second add with the same id is ignored: slot 0 still holds 1.0, the first value of the first
  // tensor, and only one entry exists.
  repo.add(5, second, completed(second));
  std::vector<double> out;
  repo.extractTileValues(out, 5, 0);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(repo.getNumEntries(), 1);
}

TEST_F(TensorRepositoryTest, MissingOrRemovedTensorsAreReportedByTheirId)
{
  TensorRepository repo;
  std::vector<double> out;
  EXPECT_THROW_MSG(repo.extractTileValues(out, 9, 0), std::runtime_error,
                   "Tensor 9 does not exist in repository");
  const DoubleTensor t = distinct(1);
  repo.add(7, t, completed(t));
  // Removing an id that is absent does nothing and does not throw.
  repo.remove(42);
  EXPECT_EQ(repo.getNumEntries(), 1);
  repo.remove(7);
  EXPECT_THROW_MSG(repo.extractTileValues(out, 7, 0), std::runtime_error,
                   "Tensor 7 does not exist in repository");
}

TEST_F(TensorRepositoryTest, AnEntryYieldsValuesOnlyThroughItsOwnKind)
{
  TensorRepository repo;
  const DoubleTensor real = distinct(1);
  const TTShape shape = completed(real);
  ComplexTensor complex({3, 5});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j)
      complex.at(i, j) = cd(i, j + 1);
  repo.add(1, real, shape);
  repo.add(2, complex, shape);

  // Prefilled so the test can see that asking for the wrong kind clears the output instead of
  // throwing or leaving the old values.
  std::vector<double> realOut{9};
  std::vector<cd> complexOut{cd(9, 9)};
  repo.extractTileValues(realOut, 2, 0);
  repo.extractTileValues(complexOut, 1, 0);
  EXPECT_TRUE(realOut.empty());
  EXPECT_TRUE(complexOut.empty());
  EXPECT_FALSE(repo.isComplex(1));
  EXPECT_TRUE(repo.isComplex(2));

  repo.extractTileValues(complexOut, 2, 0);
  // A tile has 2 x 4 = 8 slots, and slot 0 is element (0, 0), which is (0, 0 + 1).
  ASSERT_EQ(complexOut.size(), 8u);
  EXPECT_EQ(complexOut[0], cd(0, 1));
}

TEST_F(TensorRepositoryTest, ANewRepositorySavesItsCounterAndNoEntries)
{
  TensorRepository repo;
  std::ostringstream out;
  // 12 bytes: the counter, starting at 1, as an int32 and a zero entry count as 8 bytes.
  EXPECT_EQ(repo.save(out), 12);
  EXPECT_EQ(out.str(), testutil::le32(1) + std::string(8, '\0'));
}

TEST_F(TensorRepositoryTest, SavesAndLoadsWithoutAHeader)
{
  TensorRepository repo;
  const DoubleTensor real = distinct(1);
  const TTShape shape = completed(real);
  ComplexTensor complex({3, 5});
  complex.at(2, 4) = cd(3, -4);
  // takeNextTensorId hands out 1, then 2, so the loaded counter must read 3.
  repo.add(repo.takeNextTensorId(), real, shape);
  repo.add(repo.takeNextTensorId(), complex, shape);
  std::stringstream buffer;
  const std::streamoff written = repo.save(buffer);

  TensorRepository loaded;
  // load returns the number of bytes it read, which must match what save wrote.
  EXPECT_EQ(loaded.load(buffer), written);
  EXPECT_EQ(loaded.getNextTensorId(), 3);
  EXPECT_EQ(loaded.getNumEntries(), 2);
  for (int t = 0; t < 4; ++t) {
    std::vector<double> a, b;
    repo.extractTileValues(a, 1, t);
    loaded.extractTileValues(b, 1, t);
    EXPECT_EQ(a, b) << "tile " << t;
    std::vector<cd> c, d;
    repo.extractTileValues(c, 2, t);
    loaded.extractTileValues(d, 2, t);
    EXPECT_EQ(c, d) << "tile " << t;
  }
}

TEST_F(TensorRepositoryTest, LoadRefusesTooManyEntriesBeforeReadingAny)
{
  std::stringstream buffer;
  // A counter of 6, then an entry count one over the 100000 limit, with no entries after it.
  buffer << testutil::le32(6);
  const std::uint64_t count = 100001;
  buffer.write(reinterpret_cast<const char*>(&count), 8);
  TensorRepository repo;
  const DoubleTensor t = distinct(1);
  repo.add(1, t, completed(t));
  EXPECT_THROW_HAS(repo.load(buffer), std::runtime_error, "100001");
  // After the refusal the earlier entry is gone and the counter holds the 6 already read, so a
  // failed load leaves an empty repository, not the old one.
  EXPECT_EQ(repo.getNumEntries(), 0);
  EXPECT_EQ(repo.getNextTensorId(), 6);
}

} // namespace
} // namespace vantelis
