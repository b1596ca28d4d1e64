#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pictures/MemoryBudget.h"
#include "pictures/Picture.h"

using namespace keldora;
using namespace std::chrono_literals;

TEST(MemoryBudget, SecondConversionWaitsUntilTheFirstGivesBack) {
  MemoryBudget budget(100);
  std::atomic<bool> secondHolds{false};
  std::thread second;
  {
    MemoryTicket first(&budget);
    first.Charge(80);
    first.Charge(50);  // a holder grows without waiting, even past the budget
    EXPECT_EQ(first.Held(), 130u);
    second = std::thread([&] {
      MemoryTicket t(&budget);
      t.Charge(40);
      secondHolds = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(secondHolds.load());
  }
  second.join();
  EXPECT_TRUE(secondHolds.load());
}

TEST(MemoryBudget, PictureLargerThanTheBudgetStillGoesAlone) {
  MemoryBudget budget(64);
  MemoryTicket ticket(&budget);
  PictureLimits limits{1 << 20};
  limits.ticket = &ticket;
  Picture p;
  AllocatePicture(p, 10, 10, limits);  // 800 bytes: more than the whole budget, nothing else held
  EXPECT_EQ(ticket.Held(), 800u);
}
