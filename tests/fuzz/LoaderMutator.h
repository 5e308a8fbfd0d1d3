// Seeded mutations of a valid saved object, shared by the deterministic
// mutation loop of the test suite and the libFuzzer targets' seed corpora.
#ifndef VANTELIS_TESTS_FUZZ_LOADERMUTATOR_H
#define VANTELIS_TESTS_FUZZ_LOADERMUTATOR_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace vantelis {
namespace fuzz {

/// How a case was derived from the valid bytes.
enum class Mutation
{
  TRUNCATED,
  OVERSIZED,
  BIT_FLIPPED,
  COUNT_INFLATED
};

inline const char* mutationName(Mutation m)
{
  switch (m) {
  case Mutation::TRUNCATED:
    return "truncated";
  case Mutation::OVERSIZED:
    return "oversized";
  case Mutation::BIT_FLIPPED:
    return "bit-flipped";
  case Mutation::COUNT_INFLATED:
    return "count-inflated";
  }
  return "?";
}

struct MutatedCase
{
  Mutation mutation;
  std::string bytes;
};

/// Number of cases per loader: VANTELIS_FUZZ_CASES, else the given default.
inline int fuzzCaseCount(int byDefault)
{
  const char* env = std::getenv("VANTELIS_FUZZ_CASES");
  if (env != nullptr && *env != '\0')
    return std::max(1, std::atoi(env));
  return byDefault;
}

/// The campaign's seed: VANTELIS_FUZZ_SEED, else a fixed one so that CI
/// repeats the same cases.
inline std::uint64_t fuzzSeed()
{
  const char* env = std::getenv("VANTELIS_FUZZ_SEED");
  if (env != nullptr && *env != '\0')
    return std::strtoull(env, nullptr, 10);
  return 20261212;
}

/// Case number index of a campaign over valid: the case's own generator
/// depends on the seed and index only, so any failing case replays alone.
inline MutatedCase mutate(const std::string& valid, std::uint64_t seed,
                          int index)
{
  std::mt19937_64 rng(seed * 1000003u + static_cast<std::uint64_t>(index));
  const auto below = [&](std::size_t n) {
    return n == 0 ? std::size_t(0)
                  : static_cast<std::size_t>(rng() % static_cast<std::uint64_t>(n));
  };
  MutatedCase res{static_cast<Mutation>(index % 4), valid};
  std::string& b = res.bytes;
  switch (res.mutation) {
  case Mutation::TRUNCATED:
    // Half of the cuts fall in the last 64 bytes, where the last field is.
    if (rng() % 2 == 0 || b.size() <= 64)
      b.resize(below(b.size()));
    else
      b.resize(b.size() - 1 - below(64));
    break;
  case Mutation::OVERSIZED: {
    const std::size_t pos = below(b.size() + 1);
    std::string extra(1 + below(64), '\0');
    for (char& c : extra)
      c = static_cast<char>(rng());
    b.insert(pos, extra);
    break;
  }
  case Mutation::BIT_FLIPPED: {
    const int flips = 1 + static_cast<int>(below(4));
    for (int i = 0; i < flips && !b.empty(); ++i)
      b[below(b.size())] ^= static_cast<char>(1u << below(8));
    break;
  }
  case Mutation::COUNT_INFLATED: {
    // Counts and sizes are little-endian integers of 4 or 8 bytes; a large
    // value anywhere hits them often enough.
    static const std::uint64_t values[] = {
        0x7fffffffull,       0xffffffffull,         0x80000000ull,
        0x10000000ull,       0xffffffffffffffffull, 0x7fffffffffffffffull,
        0x0000000100000000ull, 1000000ull,          65536ull};
    const std::uint64_t v = values[below(sizeof(values) / sizeof(values[0]))];
    const std::size_t width = rng() % 2 == 0 ? 4 : 8;
    if (b.size() >= width) {
      const std::size_t pos = below(b.size() - width + 1);
      for (std::size_t i = 0; i < width; ++i)
        b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
    break;
  }
  }
  return res;
}

} // namespace fuzz
} // namespace vantelis

#endif
