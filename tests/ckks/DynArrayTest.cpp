/*
 * Exercises DynArray size and capacity rules, its bounded load, memory pool handles, Ciphertext
 * resizing across levels and the 64-byte alignment of polynomial storage. The DynArray tests track
 * how resize, reserve, copy and assignment change size, capacity and the owning pool. The
 * Ciphertext test checks that its storage follows the prime count of the level it is resized to,
 * and that refused sizes throw without altering it.
 */
#include "seal/ciphertext.h"
#include "seal/context.h"
#include "seal/dynarray.h"
#include "seal/memorymanager.h"
#include "seal/plaintext.h"
#include "seal/util/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <vector>
#include <stdexcept>

using namespace seal;

TEST(DynArrayTest, SizeAndCapacityFollowResizeAndReserve)
{
  // Capacity 2, size 1; a size above the capacity is refused, as the last check shows.
  DynArray<std::uint64_t> array(2, 1);
  EXPECT_EQ(array.size(), 1u);
  EXPECT_EQ(array.capacity(), 2u);
  array[0] = 5;
  array.resize(4);
  EXPECT_EQ(array.size(), 4u);
  EXPECT_GE(array.capacity(), 4u);
  EXPECT_EQ(array[0], 5u);
  EXPECT_EQ(array[3], 0u);
  array.resize(1);
  EXPECT_EQ(array.size(), 1u);
  array.resize(3);
  EXPECT_EQ(array[1], 0u) << "regrown elements are zeroed";
  // reserve sets the capacity to exactly the request and keeps size 3.
  array.reserve(10);
  EXPECT_EQ(array.capacity(), 10u);
  EXPECT_EQ(array.size(), 3u);
  DynArray<std::uint64_t> copy(array);
  // A copy allocates only what the source uses, 3 words, not its 10-word capacity.
  EXPECT_EQ(copy.capacity(), copy.size());
  EXPECT_EQ(copy[0], 5u);
  // clear drops the elements but keeps the buffer; release frees it.
  array.clear();
  EXPECT_TRUE(array.empty());
  EXPECT_EQ(array.capacity(), 10u);
  array.release();
  EXPECT_EQ(array.capacity(), 0u);
  EXPECT_THROW((void)copy.at(3), std::out_of_range);
  EXPECT_THROW(DynArray<std::uint64_t>(1, 2), std::invalid_argument);
}

TEST(DynArrayTest, LoadHonoursItsBound)
{
  DynArray<std::uint64_t> array(5);
  std::stringstream stream;
  array.save(stream, compr_mode_type::none);
  const std::string bytes = stream.str();
  // Five 8-byte words make 40 bytes, after a 24-byte prefix.
  EXPECT_EQ(bytes.size(), 24u + 40u);
  DynArray<std::uint64_t> loaded(1);
  std::stringstream in(bytes);
  try
  {
    // The second argument caps the element count; the 5 stored elements exceed 4, so load throws
    // and loaded keeps its single element.
    loaded.load(in, 4);
    ADD_FAILURE() << "bound ignored";
  }
  catch (const std::logic_error &e)
  {
    EXPECT_STREQ(e.what(), "unexpected size");
  }
  EXPECT_EQ(loaded.size(), 1u);
  std::stringstream in2(bytes);
  loaded.load(in2, 5);
  EXPECT_EQ(loaded.size(), 5u);
}

TEST(MemoryPoolTest, HandlesAreTrivialButChecked)
{
  MemoryPoolHandle uninitialized;
  EXPECT_FALSE(uninitialized);
  EXPECT_TRUE(MemoryManager::GetPool());
  EXPECT_EQ(MemoryManager::GetPool(), MemoryPoolHandle::Global());
  EXPECT_EQ(MemoryManager::GetPool(mm_prof_opt::mm_force_thread_local), MemoryPoolHandle::ThreadLocal());
  // mm_force_new with true yields a fresh pool distinct from the global one.
  MemoryPoolHandle fresh = MemoryManager::GetPool(mm_prof_opt::mm_force_new, true);
  EXPECT_TRUE(fresh);
  EXPECT_NE(fresh, MemoryPoolHandle::Global());
  // Each New call makes its own pool, so two such handles never compare equal.
  EXPECT_NE(MemoryPoolHandle::New(), MemoryPoolHandle::New());
  try
  {
    DynArray<std::uint64_t> array(uninitialized);
    ADD_FAILURE() << "uninitialized pool accepted";
  }
  catch (const std::invalid_argument &e)
  {
    EXPECT_STREQ(e.what(), "pool is uninitialized");
  }
  // Memory from a wiping pool behaves like any other while it lives.
  Plaintext secret(fresh);
  secret.resize(16);
  secret[3] = 42;
  // Copying into another pool duplicates the values, while each object keeps its own pool.
  Plaintext copy(secret, MemoryPoolHandle::Global());
  EXPECT_EQ(copy[3], 42u);
  EXPECT_EQ(copy.pool(), MemoryPoolHandle::Global());
  EXPECT_EQ(secret.pool(), fresh);
  secret.release();
  EXPECT_EQ(secret.coeff_count(), 0u);
}

TEST(CiphertextTest, ResizeFollowsTheLevelAndRefusesBadSizes)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(4096);
  parms.set_coeff_modulus(CoeffModulus::Create(4096, { 40, 30, 30 }));
  SEALContext context(parms);

  // A default Ciphertext holds no storage, so data(0) is null and it counts as transparent.
  Ciphertext empty;
  EXPECT_TRUE(empty.is_transparent());
  EXPECT_EQ(empty.size_capacity(), 0u);
  EXPECT_EQ(empty.data(0), nullptr);

  // Built at the first level, which keeps two of the three primes; it has room for two polynomials
  // but holds none.
  Ciphertext ct(context);
  EXPECT_EQ(ct.parms_id(), context.first_parms_id());
  EXPECT_EQ(ct.size_capacity(), 2u);
  EXPECT_EQ(ct.size(), 0u);
  ct.resize(context, 3);
  EXPECT_EQ(ct.size(), 3u);
  EXPECT_EQ(ct.coeff_modulus_size(), 2u);
  EXPECT_EQ(ct.poly_modulus_degree(), 4096u);
  // 3 polynomials × 2 primes × 4096 coefficients.
  EXPECT_EQ(ct.dyn_array().size(), 3u * 2u * 4096u);
  EXPECT_TRUE(ct.is_transparent());
  // One nonzero word in the third polynomial is enough to make it non-transparent.
  ct.data(2)[7] = 1;
  EXPECT_FALSE(ct.is_transparent());
  // The last level has one prime, so two polynomials need 2 × 4096 words and index 2 is now out of
  // range.
  ct.resize(context, context.last_parms_id(), 2);
  EXPECT_EQ(ct.coeff_modulus_size(), 1u);
  EXPECT_EQ(ct.dyn_array().size(), 2u * 4096u);
  EXPECT_THROW((void)ct.data(2), std::out_of_range);

  // Sizes 1 and 17 and a capacity of 17 fall outside the accepted range, and the made-up parms_id
  // matches no level.
  const struct
  {
    const char *label;
    std::function<void()> call;
    const char *message;
  } cases[] = {
    { "size one", [&] { ct.resize(1); }, "invalid size" },
    { "size seventeen", [&] { ct.resize(context, 17); }, "invalid size" },
    { "capacity seventeen", [&] { ct.reserve(17); }, "invalid size_capacity" },
    { "unknown level", [&] { ct.resize(context, parms_id_type{ { 1, 2, 3, 4 } }, 2); },
      "parms_id is not valid for encryption parameters" },
  };
  for (const auto &c : cases)
  {
    try
    {
      c.call();
      ADD_FAILURE() << c.label << ": no exception";
    }
    catch (const std::invalid_argument &e)
    {
      EXPECT_STREQ(e.what(), c.message) << c.label;
    }
  }
  // None of the refused calls changed the size.
  EXPECT_EQ(ct.size(), 2u);
}

TEST(DynArrayTest, CopyAssignmentReusesHeldMemoryAndKeepsItsPool)
{
  MemoryPoolHandle wiping = MemoryManager::GetPool(mm_prof_opt::mm_force_new, true);
  DynArray<std::uint64_t> target(wiping);
  target.reserve(20);
  // Records the 20-word buffer so the assignment can be shown to reuse it.
  const std::uint64_t *held = target.cbegin();
  DynArray<std::uint64_t> source(10);
  for (std::size_t i = 0; i < source.size(); i++) {
    source[i] = 100 + i;
  }
  // 10 words fit in the 20 already held, so the buffer, the capacity and the target's pool all
  // stay.
  target = source;
  EXPECT_EQ(target.cbegin(), held) << "memory already held is reused";
  EXPECT_EQ(target.capacity(), 20u);
  ASSERT_EQ(target.size(), 10u);
  for (std::size_t i = 0; i < target.size(); i++) {
    EXPECT_EQ(target[i], 100 + i);
  }
  EXPECT_EQ(target.pool(), wiping);

  DynArray<std::uint64_t> larger(30);
  larger[29] = 7;
  // 30 words exceed the 20 held, so new memory is taken, still from the target's own pool.
  target = larger;
  EXPECT_EQ(target.size(), 30u);
  EXPECT_EQ(target[29], 7u);
  EXPECT_EQ(target.pool(), wiping);
}

TEST(DynArrayTest, PolynomialMemoryStartsOnACacheLine)
{
  // The vector kernels stream whole cache lines only when the words start
  // on one; the ordinary heap promises 16 bytes.
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(8192);
  parms.set_coeff_modulus(CoeffModulus::Create(8192, { 60, 40, 40, 60 }));
  SEALContext context(parms);
  // Tests the raw address against a 64-byte boundary.
  auto on_line = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; };
  std::vector<DynArray<std::uint64_t>> arrays;
  for (std::size_t count : { 1, 3, 8, 1000, 8192, 3 * 8192 + 5, 300000 })
  {
    arrays.emplace_back(count);
    EXPECT_TRUE(on_line(arrays.back().cbegin())) << count << " words";
    DynArray<std::uint64_t> copy(arrays.back());
    EXPECT_TRUE(on_line(copy.cbegin())) << "copy of " << count << " words";
    // Growing reallocates, so the new buffer must also start aligned.
    copy.reserve(count + 17);
    EXPECT_TRUE(on_line(copy.cbegin())) << "regrown " << count << " words";
  }
  for (std::size_t size : { 2, 3, 5 })
  {
    Ciphertext ct(context);
    ct.resize(size);
    // At the first level each component is 3 primes × 8192 words × 8 bytes = 196608 bytes, a
    // multiple of 64, so an aligned start keeps every component aligned.
    EXPECT_TRUE(on_line(ct.data())) << "ciphertext of size " << size;
    for (std::size_t c = 0; c < size; c++)
    {
      EXPECT_TRUE(on_line(ct.data(c))) << "component " << c << " of size " << size;
    }
  }
  Plaintext plain(3 * 8192 + 1);
  EXPECT_TRUE(on_line(plain.data()));
  // Scratch words from util are held to the same alignment.
  util::ScratchWords scratch(12345);
  EXPECT_TRUE(on_line(scratch.get()));
}
