/*
 * Checks VectorMessage, a vector of complex slot values bound to a context. It starts empty on CPU
 * 0. Set refuses more values than the context has slots and keeps its old values when it does. A
 * single slot can be set only within the current size. The device is recorded but not carried into
 * a copy, and debugPrint's output depends on the verbosity and on the context's GPU trait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "HeTestBackend.h"
#include "hebase/impl/VectorMessage.h"
#include "hebase/utils/Assert.h"

using namespace vantelis;
using namespace vantelis::testing;

TEST(MessageTest, NewMessageIsEmptyOnTheCpu)
{
  // The first argument of makeTestContext is the slot count, so this context has four slots.
  std::shared_ptr<TestContext> he = makeTestContext(4, 2);
  VectorMessage message(*he);
  EXPECT_EQ(0, message.slotCount());
  EXPECT_TRUE(message.getValues().empty());
  EXPECT_EQ(Device(DEVICE_CPU, 0), message.getCurrentDevice());
}

TEST(MessageTest, SetChecksTheContextSlotCount)
{
  std::shared_ptr<TestContext> he = makeTestContext(4, 2);
  VectorMessage message(*he);
  message.set(Values{1, 2, 3, 4});
  EXPECT_EQ(4, message.slotCount());
  // Set replaces the whole vector, so a shorter one lowers the slot count from 4 to 2.
  message.set(Values{5, 6});
  EXPECT_EQ(2, message.slotCount());
  try {
    // Five values exceed the four slots; the assertion names the source file, with or without its
    // .cpp suffix, then the method and the condition.
    message.set(Values(5, 1.0));
    FAIL() << "expected an assertion failure";
  } catch (const assert_error& e) {
    EXPECT_TRUE(std::regex_match(
        e.what(), std::regex("hebase/impl/VectorMessage(\\.cpp)?:[0-9]+: set: "
                             "Assertion failed: vals\\.size\\(\\) <= "
                             "he\\.slotCount\\(\\)")))
        << e.what();
  }
  // The refused set left the two values stored before it.
  EXPECT_EQ((Values{5, 6}), message.getValues());
}

TEST(MessageTest, SetOneValue)
{
  std::shared_ptr<TestContext> he = makeTestContext(4, 2);
  VectorMessage message(*he);
  message.set(Values{1, 2, 3, 4});
  message.set(2, std::complex<double>(0, 9));
  EXPECT_EQ((Values{1, 2, {0, 9}, 4}), message.getValues());
  // Index 4 is one past the end of four values: setting one slot never grows the vector, so both
  // indices throw and the size stays 4.
  for (unsigned long index : {4ul, 100ul}) {
    EXPECT_THROW(message.set(index, 1.0), std::out_of_range);
    EXPECT_EQ(4, message.slotCount());
  }
  VectorMessage empty(*he);
  // An empty message has no slot 0 to set.
  EXPECT_THROW(empty.set(0, 1.0), std::out_of_range);
}

TEST(MessageTest, DeviceIsRecordedButNotCopied)
{
  std::shared_ptr<TestContext> he = makeTestContext(4, 2);
  VectorMessage message(*he);
  message.set(Values{1, 2});
  message.toDevice(DEVICE_GPU, 1);
  EXPECT_EQ(Device(DEVICE_GPU, 1), message.getCurrentDevice());
  EXPECT_EQ((Values{1, 2}), message.getValues());
  VectorMessage copy(message);
  // The copy starts again on CPU 0 while keeping the values.
  EXPECT_EQ(Device(DEVICE_CPU, 0), copy.getCurrentDevice());
  EXPECT_EQ((Values{1, 2}), copy.getValues());
}

TEST(MessageTest, DebugPrint)
{
  std::shared_ptr<TestContext> he = makeTestContext(4, 2);
  VectorMessage message(*he);
  message.set(Values{3, {0, -4}});
  std::ostringstream none, low, gpu;
  message.debugPrint("m", VERBOSITY_NONE, none);
  message.debugPrint("m", VERBOSITY_LOW, low);
  EXPECT_EQ("", none.str());
  // The 4 comes from the slot -4i; the real parts alone would give 3.
  EXPECT_EQ("AbstractMessage m: max value=4\n", low.str());
  // With the GPU trait on, regular verbosity adds the current device and writes a second line,
  // whose text is not checked.
  he->setTrait("supportsGpu", true);
  message.debugPrint("m", VERBOSITY_REGULAR, gpu);
  const std::string text = gpu.str();
  EXPECT_EQ(0u, text.find("AbstractMessage m:, current device=CPU0, max "
                          "value=4\n"));
  EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n'));
}
