// What the simulated WMS service stores: a store never holds more than its capacity,
// also while another process holds sms.db locked, and the full flags follow the count.
#include <gtest/gtest.h>

#include <string>

#include "nuv_wms_db.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/services/sms_store.h"

namespace {

class SmsStoreTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    settings_.nv_sms_capacity = 3;
    settings_.sim_sms_capacity = 2;
    ASSERT_TRUE(store_.create());
  }

  simd::StoreResult store(int32_t mem_store, const std::string& text = "hi") {
    simd::MessageToStore m{"+4917012345", simd::utf8_to_units(text), true, nuvsim::kTagUnread,
                           mem_store, true, true};
    return store_.store_message(m);
  }
  long long rows(int32_t mem_store) {
    return nuvtest::sql_int(root_.sms_db(),
                            "SELECT COUNT(*) FROM sms WHERE Mem_Store = " + std::to_string(mem_store));
  }
  std::string param(const char* name) {
    char value[NUV_PARAM_TEXT_SIZE] = {};
    nuv_wms_db_get_cfg_param_string(name, value);
    return value;
  }

  simd::Settings settings_;
  simd::SmsStore store_{settings_};
};

TEST_F(SmsStoreTest, StoresHoldTheirCapacityAndTheFullFlagFollowsTheCount) {
  struct Case {
    int32_t mem_store;
    int capacity;
    const char* full_flag;
  } cases[] = {{nuvsim::kStoreNv, 3, "nv_full_flag"}, {nuvsim::kStoreSim, 2, "sim_full_flag"}};
  const std::string three_parts(400, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_flag);
    for (int i = 0; i < c.capacity; ++i) ASSERT_EQ(store(c.mem_store).code, 0);
    EXPECT_EQ(store(c.mem_store).code, 2);
    simd::StoreResult long_one = store(c.mem_store, three_parts);
    EXPECT_EQ(long_one.code, 2);
    EXPECT_EQ(long_one.parts, 0u);
    EXPECT_EQ(rows(c.mem_store), c.capacity);
    store_.refresh();
    EXPECT_EQ(param(c.full_flag), "TRUE");

    // Room again: the flag drops, and a message of three parts takes the one row left.
    long long id = nuvtest::sql_int(root_.sms_db(), "SELECT MIN(Id) FROM sms WHERE Mem_Store = " +
                                                        std::to_string(c.mem_store));
    ASSERT_EQ(nuv_wms_db_delete_sms_data(static_cast<int32_t>(id)), 0);
    store_.refresh();
    EXPECT_EQ(param(c.full_flag), "FALSE");
    simd::StoreResult joined = store(c.mem_store, three_parts);
    EXPECT_EQ(joined.code, 0);
    EXPECT_EQ(joined.parts, 3u);
    EXPECT_EQ(rows(c.mem_store), c.capacity);
  }
}

// A locked file reads as holding no rows: the full store must not look empty then.
TEST_F(SmsStoreTest, ALockedFileDoesNotMakeAFullStoreLookEmpty) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(store(nuvsim::kStoreNv).code, 0);
  {
    nuvtest::LockHolder lock(root_.sms_db(), 300);
    EXPECT_EQ(store(nuvsim::kStoreNv).code, 2);
  }
  EXPECT_EQ(rows(nuvsim::kStoreNv), 3);
}

// A message begun before (its first part stored) whose row was deleted meanwhile: the
// next part starts a row of its own, which needs room like a new message.
TEST_F(SmsStoreTest, APartThatStartsANewRowOfABegunMessageNeedsRoom) {
  for (int full : {1, 0}) {
    SCOPED_TRACE(full ? "store full" : "room left");
    ASSERT_EQ(nuv_wms_db_delete_by_mem_store(nuvsim::kStoreNv), 0);
    for (int i = 0; i < 3 - (full ? 0 : 1); ++i) ASSERT_EQ(store(nuvsim::kStoreNv).code, 0);
    simd::MessageToStore m{"+4917099999", simd::utf8_to_units(std::string(400, 'y')), true,
                           nuvsim::kTagUnread, nuvsim::kStoreNv, true, true};
    store_.prepare(m);
    m.stored_parts = 1;  // the first part to arrive, in a row that is gone now
    m.row_made = true;
    simd::StoreResult r = store_.store_message(m);
    EXPECT_EQ(r.code, full ? 2 : 0);
    EXPECT_EQ(rows(nuvsim::kStoreNv), 3);
  }
}

}  // namespace
