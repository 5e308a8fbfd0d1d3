#include "seal/util/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using seal::util::ScratchWords;

TEST(ScratchTest, WipedTemporariesComeBackCleared)
{
  std::uint64_t *first = nullptr;
  {
    ScratchWords secret(1000, true);
    for (std::size_t i = 0; i < secret.size(); i++) {
      secret[i] = 0xA5A5A5A5A5A5A5A5ULL + i;
    }
    first = secret.get();
  }
  // The thread's cache hands the same buffer out again; a secret temporary
  // must not survive in it.
  ScratchWords again(1000);
  ASSERT_EQ(again.get(), first);
  for (std::size_t i = 0; i < again.size(); i++) {
    ASSERT_EQ(again[i], 0u) << "word " << i;
  }
}

TEST(ScratchTest, LiveBuffersNeverOverlapAndThreadsKeepTheirOwn)
{
  // Nested temporaries, as in key switching inside a composed rotation.
  std::vector<std::unique_ptr<ScratchWords>> live;
  for (std::size_t count : { 64u, 4096u, 64u, 100000u, 1u, 4096u, 7u, 8u, 9u, 10u }) {
    live.push_back(std::make_unique<ScratchWords>(count));
    for (std::size_t i = 0; i < count; i++) {
      (*live.back())[i] = live.size();
    }
  }
  for (std::size_t b = 0; b < live.size(); b++) {
    for (std::size_t i = 0; i < live[b]->size(); i++) {
      ASSERT_EQ((*live[b])[i], b + 1) << "buffer " << b << " was overwritten by another";
    }
  }

  live.clear();
  std::vector<std::uint64_t *> theirs(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < theirs.size(); t++) {
    threads.emplace_back([&theirs, t]() {
      ScratchWords buffer(4096);
      theirs[t] = buffer.get();
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  // Buffers cached by this thread are not handed to other threads: each of
  // them made its own (they may reuse freed heap memory, never ours).
  ScratchWords held(4096);
  for (std::uint64_t *pointer : theirs) {
    EXPECT_NE(pointer, held.get());
  }
}

TEST(ScratchTest, SecureWipeZeroesEveryByte)
{
  std::vector<unsigned char> bytes(333, 0xFF);
  seal::util::secure_wipe(bytes.data(), bytes.size());
  for (unsigned char b : bytes) {
    ASSERT_EQ(b, 0);
  }
  seal::util::secure_wipe(nullptr, 10); // a null region is ignored
}
