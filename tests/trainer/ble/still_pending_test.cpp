#include "trainer/ble/still_pending.hpp"

#include <gtest/gtest.h>

#include <string>

namespace trainer::ble {
namespace {

struct PendingCase {
  const char* text;
  bool pending;
};

class StillPending : public testing::TestWithParam<PendingCase> {};

TEST_P(StillPending, RecognisesEveryWordingOfABusyControlPoint) {
  EXPECT_EQ(still_pending(rt::Error(GetParam().text)), GetParam().pending) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StillPending,
    testing::Values(PendingCase{"org.bluez.Error.InProgress: In Progress", true},
                    PendingCase{"org.bluez.Error.InProgress", true},
                    PendingCase{"org.bluez.Error.InProgress: Operation already in progress", true},
                    PendingCase{"operation already in progress", true},
                    PendingCase{"procedure already in progress", true},
                    PendingCase{"org.bluez.Error.Failed: Operation failed with ATT error: 0x80", true},
                    PendingCase{"org.bluez.Error.Failed: ATT error: 0x81", true},
                    PendingCase{"org.bluez.Error.Failed: Operation failed with ATT error: 0x0e", false},
                    PendingCase{"org.bluez.Error.Failed: Not connected", false},
                    PendingCase{"write timed out", false}));

}  // namespace
}  // namespace trainer::ble
