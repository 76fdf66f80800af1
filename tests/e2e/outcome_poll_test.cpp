// A client polling an outcome every millisecond while the simulator carries its command
// out: from the command to the outcome every poll answers 1, never 0 ("nothing pending").
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "tests/e2e/simulator_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/test_root.h"

namespace {

class OutcomePoll : public e2e::SimulatorTest {
 protected:
  OutcomePoll() {
    programs_ = {e2e::simd_path()};
    latency_ms_ = "20";
  }
};

// One kind of command and the state function that reports its outcome.
struct Road {
  const char* name;
  int (*command)(int round);  // 0: handed over
  int (*state)();
};

const uint8_t kExtra[NUV_SMS_EXTRA_SIZE] = {};

const Road kRoads[] = {
    {"send",
     [](int round) {
       std::string text = "poll " + std::to_string(round);
       return static_cast<int>(NUV_SMS_SendSms(text.c_str(), "+4917011111", 0,
                                               static_cast<uint32_t>(round), kExtra));
     },
     [] {
       uint8_t ok = 0, failed = 0;
       return static_cast<int>(NUV_SMS_GetSendSmsState(&ok, &failed));
     }},
    {"phonebook write",
     [](int round) {
       PbmRecord r;
       std::memset(&r, 0, sizeof r);
       r.mem_store = NUV_PBM_STORE_NV;
       r.sim_index = round + 1;
       std::snprintf(r.name, sizeof r.name, "Entry %d", round);
       std::snprintf(r.number, sizeof r.number, "+4930%d", round);
       return NUV_PBM_WriteRecord(&r);
     },
     [] { return NUV_PBM_GetWriteRecordState(); }},
};

TEST_F(OutcomePoll, EveryPollFromTheCommandToItsOutcomeAnswersOne) {
  constexpr int kRounds = 5;
  constexpr long kMaxPolls = 20000;  // a round that never ends fails instead of hanging
  for (const Road& road : kRoads) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(road.name) + " round " + std::to_string(round));
      nuvtest::Capture quiet;  // a few thousand polls' worth of log lines
      ASSERT_EQ(road.command(round), 0);
      long polls = 0;
      int state = 1;
      std::vector<int> others;  // answers other than 1 before the outcome
      while (polls < kMaxPolls) {
        state = road.state();
        ++polls;
        if (state == 2 || state == 3) break;
        if (state != 1) others.push_back(state);
        ::usleep(1000);
      }
      // The outcome was taken: the next poll finds nothing pending.
      const int after = road.state();
      quiet.text();
      EXPECT_EQ(state, 2) << "after " << polls << " polls";
      EXPECT_TRUE(others.empty()) << "first other answer " << others.front() << ", "
                                  << others.size() << " of " << polls << " polls";
      EXPECT_EQ(after, 0);
    }
  }
}

}  // namespace
