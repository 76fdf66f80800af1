// The service indication client against the IPC client stand-in and a real IPC server.
#include "nuv_sms_interface.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nuv_ipc_server.h"
#include "tests/support/capture.h"
#include "tests/support/test_root.h"

namespace {

using nuv::ipc::make_payload;
using nuv::ipc::Server;
using nuvtest::Capture;

// Upper bound for each wait in these tests. A wait ends as soon as its condition holds, so the
// full five seconds pass only when something failed to arrive.
constexpr int kWaitMs = 5000;

// What the status callbacks saw. The callbacks are plain function pointers, so the
// record is global; every test runs in a process of its own.
struct Seen {
  // Guards calls. The two atomics below are used without it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> calls;  // status bytes, plus a tag of the callback
  // Set by a test once its client_clear has returned; a callback that starts after that is counted
  // in after_clear, which must stay 0.
  std::atomic<bool> cleared{false};
  std::atomic<int> after_clear{0};

  // The flag is read before the lock is taken, so a callback is judged by when it started and not
  // by when it got the mutex. The three status bytes are copied, because the pointer is not kept
  // beyond the call.
  void add(char tag, const uint8_t* status) {
    if (cleared.load()) after_clear.fetch_add(1);
    std::lock_guard<std::mutex> g(mu);
    calls.push_back({static_cast<uint8_t>(tag), status[0], status[1], status[2]});
    cv.notify_all();
  }
  // n is the total since the process started, not the number of new calls. A test that wants fresh
  // ones adds to count(), as in before + 5.
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return calls.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return calls.size();
  }
} g_seen;

// The id as another thread may have written it.
int32_t current_id() { return std::atomic_ref<int32_t>(nuv_sms_interface_client_id).load(); }

// The two callbacks differ only in their tag, so a record tells which pointer was called.
void cb_a(uint8_t* status) { g_seen.add('a', status); }
void cb_b(uint8_t* status) { g_seen.add('b', status); }

class SmsInterfaceTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>();
    ASSERT_TRUE(server_->ok());
  }
  // Runs before server_ is destroyed, so a client that is left over is cleared while its server
  // still exists, unless the test reset it. The id is checked because a test may have cleared the
  // client itself or never created one.
  void TearDown() override {
    nuv_sms_interface_register_status_change_cb(nullptr);
    if (nuv_sms_interface_client_id != -1) nuv_sms_interface_client_clear();
  }
  // Creates the client and waits until the server knows it.
  void create() {
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(nuv_sms_interface_client_create(), 0);
    ASSERT_TRUE(server_->wait_for_clients(1, kWaitMs));
  }
  bool push_status(int32_t msg_id, uint8_t s0, uint8_t s1, uint8_t s2) {
    return server_->push(nuv_sms_interface_client_id, msg_id, make_payload({s0, s1, s2}));
  }

  std::unique_ptr<Server> server_;
};

TEST_F(SmsInterfaceTest, NothingIsAskedBeforeAClientExists) {
  EXPECT_EQ(nuv_sms_interface_client_id, -1);
  EXPECT_EQ(nuv_sms_interface_status_change_cb_ptr, nullptr);
  uint8_t answer[64];
  EXPECT_EQ(nuv_sms_interface_send_data_to_server(0, 0, answer), -1000);
  // The sevens are a marker: a failed request must leave the caller's bytes as they were.
  uint8_t status[3] = {7, 7, 7};
  EXPECT_EQ(nuv_sms_interface_get_status(status), 1);
  // The null pointer gives 4 even without a client, where a valid pointer gives 1, so the argument
  // is checked before the client id.
  EXPECT_EQ(nuv_sms_interface_get_status(nullptr), 4);
  EXPECT_EQ(status[0], 7);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_NE(nuv_sms_interface_client_clear(), 0);  // nothing to delete
  EXPECT_EQ(nuv_sms_interface_client_id, -1);
}

TEST_F(SmsInterfaceTest, CreateStoresTheIdTheServerGave) {
  create();
  EXPECT_EQ(server_->clients(), std::vector<int32_t>{nuv_sms_interface_client_id});
  EXPECT_EQ(server_->module_of(nuv_sms_interface_client_id), 17);
}

TEST_F(SmsInterfaceTest, CreateWithoutServerFails) {
  server_.reset();
  EXPECT_NE(nuv_sms_interface_client_create(), 0);
  EXPECT_EQ(nuv_sms_interface_client_id, -1);
}

TEST_F(SmsInterfaceTest, StatusIndicationReachesTheCallbackAndOtherIdsAreDropped) {
  create();
  nuv_sms_interface_register_status_change_cb(cb_a);
  EXPECT_EQ(nuv_sms_interface_status_change_cb_ptr, cb_a);
  Capture err;
  // The id to be dropped goes first. Once the call for id 0 has been recorded, id 5 has already
  // been handled, and a single record proves that it was dropped.
  ASSERT_TRUE(push_status(5, 9, 9, 9));
  ASSERT_TRUE(push_status(0, 1, 2, 3));
  ASSERT_TRUE(g_seen.wait_for(1));
  // Both ids are logged, so the log line is written whether or not the indication is passed on.
  EXPECT_EQ(err.text(), "I:nuv_sms:ind msg id=5 \nI:nuv_sms:ind msg id=0 \n");
  ASSERT_EQ(nuv_sms_interface_client_clear(), 0);
  // Read without the mutex, which is possible because no callback runs after the clear.
  ASSERT_EQ(g_seen.calls.size(), 1u);
  EXPECT_EQ(g_seen.calls[0], (std::vector<uint8_t>{'a', 1, 2, 3}));
}

// The dispose function on its own, as the IPC client library calls it.
TEST_F(SmsInterfaceTest, DisposeFollowsTheMessageBytes) {
  // The message id is the int32 at offset 4 and the status bytes are at offsets 44 to 46. The
  // zeroed buffer therefore starts out as id 0.
  uint8_t msg[64] = {};
  msg[44] = 4;
  Capture err;
  EXPECT_EQ(nuv_sms_interface_msg_ind_dispose_cb(msg), 0);  // no callback: dropped
  nuv_sms_interface_register_status_change_cb(cb_a);
  msg[4] = 5;
  msg[44] = 1;
  EXPECT_EQ(nuv_sms_interface_msg_ind_dispose_cb(msg), 0);  // another id: dropped
  msg[4] = 0;
  msg[45] = 2;
  msg[46] = 3;
  EXPECT_EQ(nuv_sms_interface_msg_ind_dispose_cb(msg), 0);
  const int32_t negative = -2;
  // All four bytes are needed for -2, and the log must show it as a signed number.
  std::memcpy(msg + 4, &negative, 4);
  EXPECT_EQ(nuv_sms_interface_msg_ind_dispose_cb(msg), 0);
  // A null message also returns 0 but logs nothing: five calls, four log lines.
  EXPECT_EQ(nuv_sms_interface_msg_ind_dispose_cb(nullptr), 0);
  EXPECT_EQ(err.text(),
            "I:nuv_sms:ind msg id=0 \nI:nuv_sms:ind msg id=5 \nI:nuv_sms:ind msg id=0 \n"
            "I:nuv_sms:ind msg id=-2 \n");
  ASSERT_EQ(g_seen.calls.size(), 1u);
  EXPECT_EQ(g_seen.calls[0], (std::vector<uint8_t>{'a', 1, 2, 3}));
}

TEST_F(SmsInterfaceTest, StatusRequestIsAnswered) {
  create();
  server_->set_answer(make_payload({1, 2, 3}));
  uint8_t status[3] = {};
  EXPECT_EQ(nuv_sms_interface_get_status(status), 0);
  EXPECT_EQ(status[0], 1);
  EXPECT_EQ(status[1], 2);
  EXPECT_EQ(status[2], 3);

  uint8_t answer[64] = {};
  EXPECT_EQ(nuv_sms_interface_send_data_to_server(6, 77, answer), 0);
  EXPECT_EQ(answer[4], 6);  // the answer repeats the message id at offset 4
  // The payload of the answer starts at offset 44, so its first byte, 1, is found there.
  EXPECT_EQ(answer[44], 1);

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].module, 17);
  EXPECT_EQ(reqs[0].client_id, nuv_sms_interface_client_id);
  // get_status is a request with id 0, parameter 0 and no data, while send_data_to_server passes
  // its own 6 and 77 through unchanged.
  EXPECT_EQ(reqs[0].msg_id, 0);
  EXPECT_EQ(reqs[0].param, 0);
  EXPECT_TRUE(reqs[0].data.empty());
  EXPECT_EQ(reqs[1].msg_id, 6);
  EXPECT_EQ(reqs[1].param, 77);
}

TEST_F(SmsInterfaceTest, SilentServerTimesOutWithOne) {
  create();
  server_->set_silent(true);
  uint8_t status[3] = {7, 7, 7};
  EXPECT_EQ(nuv_sms_interface_get_status(status), 1);  // after the ten-second limit
  EXPECT_EQ(status[0], 7);
  EXPECT_EQ(status[1], 7);
  EXPECT_EQ(status[2], 7);
  // One request in total, so a timeout is not followed by a second try.
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(SmsInterfaceTest, ServerGoneFailsTheRequestWithoutWaiting) {
  create();
  server_.reset();
  uint8_t status[3] = {7, 7, 7};
  EXPECT_EQ(nuv_sms_interface_get_status(status), 1);
  EXPECT_EQ(status[0], 7);
  // The clear succeeds although the server that gave the id no longer exists.
  EXPECT_EQ(nuv_sms_interface_client_clear(), 0);
}

TEST_F(SmsInterfaceTest, ClearForgetsTheIdAndEndsDelivery) {
  create();
  nuv_sms_interface_register_status_change_cb(cb_a);
  int32_t id = nuv_sms_interface_client_id;
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    // Paced: a client that falls 64 indications behind is dropped by the server as one
    // that never reads (slow under emulation), which is not what this test is about.
    while (!stop.load()) {
      server_->push(id, 0, make_payload({1, 2, 3}));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(g_seen.wait_for(20));
  EXPECT_EQ(nuv_sms_interface_client_clear(), 0);
  g_seen.cleared = true;
  EXPECT_EQ(nuv_sms_interface_client_id, -1);
  uint8_t answer[64];
  EXPECT_EQ(nuv_sms_interface_send_data_to_server(0, 0, answer), -1000);
  uint8_t status[3];
  EXPECT_EQ(nuv_sms_interface_get_status(status), 1);
  EXPECT_NE(nuv_sms_interface_client_clear(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  pusher.join();
  EXPECT_EQ(g_seen.after_clear.load(), 0);
}

TEST_F(SmsInterfaceTest, CallbackReplacedAndRemovedWhileIndicationsArrive) {
  create();
  int32_t id = nuv_sms_interface_client_id;
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    // Paced, as above: the client is not to fall 64 indications behind.
    for (uint8_t i = 0; !stop.load(); ++i) {
      server_->push(id, 0, make_payload({i, i, i}));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  nuv_sms_interface_register_status_change_cb(cb_a);
  ASSERT_TRUE(g_seen.wait_for(1));
  for (int round = 0; round < 2000; ++round) {
    nuv_sms_interface_register_status_change_cb(round % 3 == 0 ? cb_a : round % 3 == 1 ? cb_b : nullptr);
  }
  nuv_sms_interface_register_status_change_cb(cb_b);
  size_t before = g_seen.count();
  ASSERT_TRUE(g_seen.wait_for(before + 5));
  EXPECT_EQ(nuv_sms_interface_client_clear(), 0);
  g_seen.cleared = true;
  stop = true;
  pusher.join();
  EXPECT_EQ(g_seen.after_clear.load(), 0);
  EXPECT_EQ(g_seen.calls.back()[0], 'b');
  for (const auto& c : g_seen.calls) {
    EXPECT_TRUE(c[0] == 'a' || c[0] == 'b');
    EXPECT_TRUE(c[1] == c[2] && c[2] == c[3]);  // the three bytes of one indication
  }
}

TEST_F(SmsInterfaceTest, CreatingAgainReplacesTheClient) {
  create();
  int32_t first = nuv_sms_interface_client_id;
  ASSERT_EQ(nuv_sms_interface_client_create(), 0);
  int32_t second = nuv_sms_interface_client_id;
  EXPECT_NE(first, second);
  // The replaced client is gone, so each status reaches the callback once.
  ASSERT_TRUE(server_->wait_for_clients(1, kWaitMs));
  EXPECT_EQ(server_->clients(), std::vector<int32_t>{second});
  nuv_sms_interface_register_status_change_cb(cb_a);
  // push_all reports how many clients it reached; 2 would mean that the first client is still
  // registered.
  EXPECT_EQ(server_->push_all(0, make_payload({1, 2, 3})), 1u);
  ASSERT_TRUE(g_seen.wait_for(1));
  EXPECT_EQ(nuv_sms_interface_client_clear(), 0);
  EXPECT_EQ(g_seen.calls.size(), 1u);
}

// The callback may clear the client from inside the delivery.
void clear_from_callback(uint8_t* status) {
  // The clear runs on the delivery thread. If it waited for the running callback it would wait for
  // itself, and the record below would never be added.
  nuv_sms_interface_client_clear();
  g_seen.add('c', status);
}

TEST_F(SmsInterfaceTest, CallbackMayClearTheClient) {
  create();
  nuv_sms_interface_register_status_change_cb(clear_from_callback);
  // The first delivery may clear the client while this loop is still pushing, so the results of
  // the pushes are not checked.
  for (int i = 0; i < 5; ++i) push_status(0, 1, 2, 3);
  ASSERT_TRUE(g_seen.wait_for(1));
  EXPECT_TRUE(server_->wait_for_clients(0, kWaitMs));
  // Polls for at most 500 times 10 ms, which is five seconds.
  for (int i = 0; i < 500 && current_id() != -1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(current_id(), -1);  // set back by the clear on the delivery thread
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Of up to five indications only the first reaches the callback; those still queued at the clear
  // are dropped.
  EXPECT_EQ(g_seen.count(), 1u);
}

}  // namespace
