/*
 * Checks the job gate's limit. Two heavy slots can be held together, and a third heavy entry
 * blocks until one of them is released. An entry below kHeavyPart returns an unheld slot without
 * waiting.
 */
#include "document/docx_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarnel {
namespace {

TEST(DocxJobGate, TwoHeavyJobsAtOnceTheThirdWaitsLightOnesNever) {
  DocxJobGate gate;
  DocxJobGate::Slot first = gate.enter(DocxJobGate::kHeavyPart);
  DocxJobGate::Slot second = gate.enter(1u << 30);
  ASSERT_TRUE(first.held());
  ASSERT_TRUE(second.held());
  // A light job passes while both slots are taken.
  EXPECT_FALSE(gate.enter(DocxJobGate::kHeavyPart - 1).held());

  std::atomic<bool> entered{false};
  std::thread third([&] {
    DocxJobGate::Slot slot = gate.enter(DocxJobGate::kHeavyPart);
    entered = slot.held();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered) << "a third heavy job ran beside two";
  { DocxJobGate::Slot leaving = std::move(first); }
  third.join();
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace tarnel
