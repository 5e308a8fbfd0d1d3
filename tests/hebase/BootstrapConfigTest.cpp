/*
 * Tests the three external forms of BootstrapConfig: the 29-byte binary form written by save and
 * read by load, the JSON form, which holds only the two chain indices, and the text signature from
 * getSignature. defaultBytes builds the expected binary form field by field with BinIoUtils, so a
 * change in field order or width shows up as a byte mismatch. The tests check round trips through
 * save and load, the one flag that save leaves out, and that verbosity and range values outside
 * the named ones survive load and save, although getSignature refuses such a verbosity.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "hebase/JsonWrapper.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/bootstrap/BootstrapConfig.h"

using namespace vantelis;

namespace {

// The default form: 14, 0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 0, 0, 0.
std::string defaultBytes(bool loadMatrices = true, bool storeMatrices = true)
{
  // Five 4-byte integers and nine 1-byte flags make up the 29 bytes that save reports; the two
  // parameters fill the load flag and then the store flag.
  std::ostringstream out;
  BinIoUtils::writeInt32(out, 14);
  BinIoUtils::writeBool(out, false);
  BinIoUtils::writeBool(out, false);
  BinIoUtils::writeInt32(out, -1);
  BinIoUtils::writeInt32(out, -1);
  BinIoUtils::writeInt32(out, 0);
  BinIoUtils::writeBool(out, loadMatrices);
  BinIoUtils::writeBool(out, storeMatrices);
  BinIoUtils::writeBool(out, true);
  BinIoUtils::writeBool(out, true);
  BinIoUtils::writeBool(out, false);
  BinIoUtils::writeBool(out, false);
  BinIoUtils::writeBool(out, false);
  BinIoUtils::writeInt32(out, 0);
  return out.str();
}

} // namespace

TEST(BootstrapConfigTest, DefaultConfigurationSavesTwentyNineBytes)
{
  BootstrapConfig config;
  std::ostringstream out;
  // save returns the number of bytes written, which must match the length of the hand-built form.
  EXPECT_EQ(config.save(out), 29);
  EXPECT_EQ(out.str(), defaultBytes());
  EXPECT_EQ(config.getSignature(), "1400-1-1VERBOSITY_NONE111101000\n");
}

TEST(BootstrapConfigTest, LoadMatricesFlagPrecedesStoreFlag)
{
  BootstrapConfig config;
  config.store_enc_matrices = false;
  config.load_enc_matrices = true;
  std::stringstream stream;
  config.save(stream);
  // With only the store flag set to false, only the byte after the load flag may differ from the
  // default form.
  EXPECT_EQ(stream.str(), defaultBytes(true, false));
  BootstrapConfig loaded;
  // load also returns 29, and the equality check covers both flags.
  EXPECT_EQ(loaded.load(stream), 29);
  EXPECT_FALSE(loaded.store_enc_matrices);
  EXPECT_TRUE(loaded.load_enc_matrices);
  EXPECT_TRUE(loaded == config);
}

TEST(BootstrapConfigTest, BinaryRoundTripKeepsEverySavedField)
{
  BootstrapConfig config;
  config.chebyshev_degree = 20;
  config.support_complex_data = true;
  config.duplicate_real_input = true;
  config.target_chain_index = 9;
  config.min_chain_index_for_bootstrapping = 2;
  config.verbose = VERBOSITY_DETAILED;
  config.range = EXTENDED_RANGE;
  config.slot2coef_fft = false;
  config.coef2slot_fft = false;
  config.mod_explicit_scaling = true;
  config.mock_sin_mod = true;
  config.mock_exact_mod = true;
  std::stringstream stream;
  config.save(stream);
  BootstrapConfig loaded;
  loaded.load(stream);
  // Every field changed above is part of the saved form, so equality holds after load and the
  // signatures agree.
  EXPECT_TRUE(loaded == config);
  EXPECT_EQ(loaded.getSignature(), config.getSignature());
}

TEST(BootstrapConfigTest, ScaleFactorsFlagIsNotSaved)
{
  BootstrapConfig config;
  config.scale_factors_in_matrices = false;
  std::stringstream stream;
  config.save(stream);
  BootstrapConfig loaded;
  loaded.load(stream);
  // scale_factors_in_matrices is not in the binary form; load leaves its default true in place, so
  // the loaded copy differs from the saved one.
  EXPECT_TRUE(loaded.scale_factors_in_matrices);
  EXPECT_TRUE(loaded != config);
}

TEST(BootstrapConfigTest, JsonFormHoldsOnlyTheChainIndices)
{
  BootstrapConfig config;
  config.target_chain_index = 12;
  config.min_chain_index_for_bootstrapping = 3;
  JsonWrapper jw;
  jw.init();
  // The prefix b. becomes a nested object named b, and both numbers are stored as strings.
  config.toJson(jw, "b.");
  EXPECT_EQ(jw.toString(),
            "{\"b\":{\"target_chain_index\":\"12\",\"min_chain_index_for_bootstrapping\":\"3\"}}");

  BootstrapConfig target;
  target.chebyshev_degree = 30;
  target.mock_sin_mod = true;
  // fromJson sets only the two chain indices; chebyshev_degree and mock_sin_mod keep the values
  // set above.
  target.fromJson(jw, "b.");
  EXPECT_EQ(target.target_chain_index, 12);
  EXPECT_EQ(target.min_chain_index_for_bootstrapping, 3);
  EXPECT_EQ(target.chebyshev_degree, 30);
  EXPECT_TRUE(target.mock_sin_mod);

  JsonWrapper uninitialised;
  // Reading from a wrapper that was never init()-ed throws runtime_error.
  EXPECT_THROW(config.fromJson(uninitialised, ""), std::runtime_error);
}

TEST(BootstrapConfigTest, SignatureNamesTheVerbosityAfterTheChainIndices)
{
  BootstrapConfig config;
  config.verbose = VERBOSITY_DETAILED;
  config.target_chain_index = 7;
  EXPECT_NE(config.getSignature().find("7-1VERBOSITY_DETAILED1"), std::string::npos)
      << config.getSignature();
  // A verbosity outside the named values cannot be spelled in the signature, so getSignature
  // throws.
  config.verbose = static_cast<Verbosity>(9);
  EXPECT_THROW(config.getSignature(), std::runtime_error);
}

TEST(BootstrapConfigTest, LoadKeepsUnlistedVerbosityAndRangeAsSaved)
{
  // Offsets of the verbosity and the range in the 29-byte form.
  std::string bytes = defaultBytes();
  std::ostringstream verbosity, range;
  BinIoUtils::writeInt32(verbosity, 9);
  BinIoUtils::writeInt32(range, 7);
  // The verbosity integer starts after 4 + 1 + 1 + 4 + 4 = 14 bytes; the range is the last field,
  // after seven flags, at 18 + 7 = 25.
  bytes.replace(14, 4, verbosity.str());
  bytes.replace(25, 4, range.str());

  std::istringstream in(bytes);
  BootstrapConfig loaded;
  EXPECT_EQ(loaded.load(in), 29);
  // load keeps 9 and 7 without checking them against the enums, and save writes them back byte for
  // byte.
  EXPECT_EQ(static_cast<int>(loaded.verbose), 9);
  EXPECT_EQ(static_cast<int>(loaded.range), 7);
  std::ostringstream out;
  loaded.save(out);
  EXPECT_EQ(out.str(), bytes);
}
