/*
 * Tests the library's random generators and their hash primitives. BLAKE2b and SHAKE-256 are
 * checked against known digests, and Blake2xbPRNG against fixed output bytes. A seeded stream is
 * checked to come out the same however it is read, rebuilt from its info, or wrapped as a standard
 * engine. Seeded factories must repeat their stream, while the default factory must give fresh
 * seeds, including when called from several threads. The helpers hex and draw turn generator
 * output into comparable strings and vectors; kat_seed is the fixed seed behind every known-answer
 * check.
 */
#include "seal/randomgen.h"
#include "seal/randomtostd.h"
#include "seal/util/blake2.h"
#include "seal/util/hash.h"
#include "seal/util/shake256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace seal;

namespace {

// Renders count bytes as lowercase hex, two digits per byte with a leading zero, so digests
// compare as strings.
std::string hex(const void *data, std::size_t count)
{
  std::ostringstream out;
  const auto *bytes = static_cast<const unsigned char *>(data);
  for (std::size_t i = 0; i < count; i++)
  {
    out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(bytes[i]);
  }
  return out.str();
}

// Fills a vector of count bytes in one generate call, so each call advances the generator by
// exactly count bytes.
std::vector<seal_byte> draw(UniformRandomGenerator &generator, std::size_t count)
{
  std::vector<seal_byte> bytes(count);
  generator.generate(count, bytes.data());
  return bytes;
}

// Fixed eight-word seed shared by all known-answer checks, so two generators built from it must
// give the same stream.
const prng_seed_type kat_seed{ { 1, 2, 3, 4, 5, 6, 7, 8 } };

} // namespace

TEST(PrngTest, Blake2bMatchesPublishedVectors)
{
  // RFC 7693 appendix A: BLAKE2b-512("abc").
  std::uint8_t digest[64];
  util::blake2b(digest, 64, "abc", 3);
  EXPECT_EQ(hex(digest, 64), "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                             "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  // The empty message, 512-bit digest.
  util::blake2b(digest, 64, "", 0);
  EXPECT_EQ(hex(digest, 64), "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
                             "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
}

TEST(PrngTest, Blake2xbStreamMatchesKnownAnswers)
{
  Blake2xbPRNG generator(kat_seed);
  // 4112 bytes reach 16 bytes past offset 4096, so the second check reads output from beyond the
  // first 4096 bytes.
  auto bytes = draw(generator, 4112);
  EXPECT_EQ(hex(bytes.data(), 16), "3984716049ea22d4f590de50b2754c4c");
  EXPECT_EQ(hex(bytes.data() + 4096, 16), "463a034a88ee479600bb040a07caccfb");
  EXPECT_EQ(generator.type(), prng_type::blake2xb);
  EXPECT_EQ(generator.seed(), kat_seed);
}

TEST(PrngTest, StreamDoesNotDependOnHowItIsRead)
{
  Blake2xbPRNG whole(kat_seed);
  auto expected = draw(whole, 9000);
  Blake2xbPRNG pieces(kat_seed);
  std::vector<seal_byte> got;
  // These sizes sum to 9000, matching the single read above, and several of them cross the
  // 4096-byte mark at odd offsets.
  std::size_t sizes[] = { 1, 3, 4095, 4, 8, 4097, 792 };
  for (std::size_t size : sizes)
  {
    auto part = draw(pieces, size);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);

  Blake2xbPRNG words(kat_seed);
  std::uint32_t first = words.generate();
  std::uint32_t expected_first = 0;
  // Assembles the first four stream bytes little-endian: byte 3 ends up most significant, byte 0
  // least.
  for (int i = 3; i >= 0; i--)
  {
    expected_first = (expected_first << 8) | static_cast<std::uint8_t>(expected[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(first, expected_first);

  // After one word has been taken, the test expects refresh to restart the stream from its seed,
  // so the next 16 bytes equal the stream's first 16.
  words.refresh();
  EXPECT_EQ(draw(words, 16), std::vector<seal_byte>(expected.begin(), expected.begin() + 16));
}

TEST(PrngTest, SeededFactoryRestartsTheStreamOnEveryCreate)
{
  auto factory = std::make_shared<Blake2xbPRNGFactory>(kat_seed);
  EXPECT_FALSE(factory->use_random_seed());
  EXPECT_EQ(factory->default_seed(), kat_seed);
  auto a = factory->create();
  auto b = factory->create();
  // Each create restarts from the factory's default seed, so two generators give identical bytes.
  EXPECT_EQ(draw(*a, 64), draw(*b, 64));
  auto c = factory->create(prng_seed_type{ { 9, 9, 9, 9, 9, 9, 9, 9 } });
  Blake2xbPRNG fresh(kat_seed);
  EXPECT_NE(draw(*c, 64), draw(fresh, 64));
}

TEST(PrngTest, DefaultFactoryDrawsFreshSeeds)
{
  auto factory = UniformRandomGeneratorFactory::DefaultFactory();
  // Every call must return the same shared factory object.
  EXPECT_EQ(factory, UniformRandomGeneratorFactory::DefaultFactory());
  EXPECT_TRUE(factory->use_random_seed());
  std::set<prng_seed_type> seeds;
  for (int i = 0; i < 16; i++)
  {
    seeds.insert(factory->create()->seed());
  }
  // Sixteen creates yield sixteen distinct seeds; a repeated seed would shrink the set.
  EXPECT_EQ(seeds.size(), 16u);
}

TEST(PrngTest, SystemRandomnessIsSafeFromManyThreads)
{
  const int thread_count = 8;
  std::vector<std::vector<std::uint64_t>> results(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; t++)
  {
    threads.emplace_back([&results, t]() {
      auto factory = UniformRandomGeneratorFactory::DefaultFactory();
      for (int i = 0; i < 50; i++)
      {
        std::uint64_t word;
        factory->create()->generate(sizeof(word), reinterpret_cast<seal_byte *>(&word));
        // Mixes a generator word with a random_uint64 word, so both sources are drawn concurrently
        // on every iteration.
        results[static_cast<std::size_t>(t)].push_back(word ^ random_uint64());
      }
    });
  }
  for (auto &thread : threads)
  {
    thread.join();
  }
  std::set<std::uint64_t> distinct;
  for (const auto &r : results)
  {
    distinct.insert(r.begin(), r.end());
  }
  // 8 threads times 50 draws is 400 values, all of which must differ.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(thread_count * 50));
}

TEST(PrngTest, InfoRebuildsTheSameGenerator)
{
  Blake2xbPRNG original(kat_seed);
  auto info = original.info();
  EXPECT_EQ(info.type(), prng_type::blake2xb);
  auto rebuilt = info.make_prng();
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(draw(*rebuilt, 100), draw(original, 100));
  // A default-constructed info yields no generator.
  EXPECT_EQ(UniformRandomGeneratorInfo().make_prng(), nullptr);

  UniformRandomGeneratorInfo shake(prng_type::shake256, kat_seed);
  auto shake_prng = shake.make_prng();
  ASSERT_TRUE(shake_prng);
  EXPECT_EQ(shake_prng->type(), prng_type::shake256);

  std::stringstream stream;
  // The saved info takes 81 bytes with no compression, and load must consume the same 81.
  EXPECT_EQ(info.save(stream, compr_mode_type::none), 81);
  EXPECT_EQ(stream.str().size(), 81u);
  UniformRandomGeneratorInfo loaded;
  EXPECT_EQ(loaded.load(stream), 81);
  EXPECT_EQ(loaded, info);
}

TEST(PrngTest, Shake256MatchesPublishedVectorAndDrivesItsGenerator)
{
  std::uint8_t digest[32];
  util::shake256("", 0, digest, sizeof(digest));
  EXPECT_EQ(hex(digest, 32), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");

  // Block c of the generator is SHAKE-256 of the seed words followed by c.
  std::uint64_t input[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 1 };
  std::vector<std::uint8_t> second_block(4096);
  util::shake256(input, sizeof(input), second_block.data(), second_block.size());
  Shake256PRNG generator(kat_seed);
  auto bytes = draw(generator, 8192);
  EXPECT_EQ(hex(bytes.data() + 4096, 4096), hex(second_block.data(), 4096));
}

TEST(PrngTest, RandomToStandardAdapterDrawsFourBytesAtATime)
{
  auto generator = std::make_shared<Blake2xbPRNG>(kat_seed);
  RandomToStandardAdapter engine(generator);
  std::uint32_t value = engine();
  Blake2xbPRNG reference(kat_seed);
  // One call of the adapter must consume exactly the four bytes that generate() returns.
  EXPECT_EQ(value, reference.generate());
  EXPECT_EQ(RandomToStandardAdapter::max(), 0xFFFFFFFFu);
}

TEST(PrngTest, Blake2xbOfAnyLengthMatchesTheNodeByNodeConstruction)
{
  // The XOF output built node by node with the general BLAKE2b entry point:
  // a keyed root digest, then one unkeyed hash of it per 64-byte node.
  const std::string key(64, '\x5c');
  const std::string message = "counter!";
  // Lengths sit on both sides of the 64-byte node size and of 4096, so the short final node and
  // multi-node outputs are both covered.
  for (std::size_t length : { 1u, 63u, 64u, 65u, 100u, 4096u, 4100u }) {
    std::vector<std::uint8_t> expected(length);
    util::Blake2bParams root;
    root.digest_length = 64;
    root.key_length = 64;
    root.xof_length = static_cast<std::uint32_t>(length);
    std::uint8_t root_digest[64];
    util::blake2b(root, key.data(), message.data(), message.size(), root_digest);
    for (std::size_t done = 0, node = 0; done < length; done += 64, node++) {
      util::Blake2bParams params;
      // The last node can be shorter: for length 100, node 0 gives 64 bytes and node 1 gives 36.
      params.digest_length = static_cast<std::uint8_t>(std::min<std::size_t>(64, length - done));
      params.key_length = 0;
      params.fanout = 0;
      params.depth = 0;
      params.leaf_length = 64;
      params.node_offset = static_cast<std::uint32_t>(node);
      params.xof_length = static_cast<std::uint32_t>(length);
      params.inner_length = 64;
      // Each node hashes the same 64-byte root digest, unkeyed, and differs only in node_offset
      // and digest length.
      util::blake2b(params, nullptr, root_digest, sizeof(root_digest), expected.data() + done);
    }
    std::vector<std::uint8_t> actual(length);
    util::blake2xb(actual.data(), length, message.data(), message.size(), key.data(), key.size());
    EXPECT_EQ(actual, expected) << "length " << length;
  }
}
