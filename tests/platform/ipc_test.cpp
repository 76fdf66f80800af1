// The IPC client stand-in against a real server on the socket under the test's root.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "nuv_ipc_client.h"
#include "nuv_ipc_server.h"
#include "tests/support/test_root.h"

namespace {

using nuv::ipc::make_payload;
using nuv::ipc::Payload;
using nuv::ipc::Server;

// The module is part of a client's identity: a call that names another module is refused even when
// the id is right.
constexpr int32_t kModule = 17;
// An upper limit only. The waits end as soon as their condition holds, so a large value costs time
// only when a test fails.
constexpr int kWaitMs = 5000;

// Copying the bytes avoids a misaligned read from the frame and takes the value in the host's byte
// order.
int32_t field(const uint8_t* frame, int off) {
  int32_t v;
  std::memcpy(&v, frame + off, sizeof v);
  return v;
}

// Records every frame a client's dispose function receives. One recorder per test: the
// dispose function is a plain function pointer.
struct Recorder {
  // Guards frames, which the delivery threads append to while the test thread waits or counts.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  std::atomic<bool> deleted{false};  // set once the client was deleted
  std::atomic<int> after_delete{0};  // calls seen after that

  // Returns false when fewer than n frames arrived in time. The condition is checked under the
  // lock, so a frame that came before the call counts too and no wake-up is lost.
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return frames.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return frames.size();
  }
};
Recorder* g_rec = nullptr;

// Called on a client's delivery thread. The late-call count comes first, before the lock, so it
// registers even if the thread then has to wait. The frame is copied because the test examines it
// after this function has returned.
int32_t record(void* msg) {
  if (g_rec->deleted.load()) g_rec->after_delete.fetch_add(1);
  std::lock_guard<std::mutex> g(g_rec->mu);
  const uint8_t* m = static_cast<const uint8_t*>(msg);
  g_rec->frames.emplace_back(m, m + NUV_IPC_MSG_SIZE);
  g_rec->cv.notify_all();
  return 0;
}

class IpcTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    g_rec = &rec_;
    server_ = std::make_unique<Server>();
    ASSERT_TRUE(server_->ok()) << server_->path();
  }
  // From here on a delivered frame would make the dispose function follow a null pointer, which is
  // why tests delete their clients before they end.
  void TearDown() override { g_rec = nullptr; }

  // The id stays -1 when creation fails. The check is non-fatal, so the test goes on with that id.
  int32_t create(NUV_ipc_dispose_fn fn = record) {
    int32_t id = -1;
    EXPECT_EQ(NUV_create_ipc_client(&id, kModule, fn, 0), NUV_IPC_OK);
    return id;
  }

  Recorder rec_;
  std::unique_ptr<Server> server_;
};

TEST_F(IpcTest, CreateStoresAFreshIdPerClientAndDeleteForgetsIt) {
  int32_t a = create();
  int32_t b = create();
  EXPECT_NE(a, -1);
  EXPECT_NE(a, b);
  ASSERT_TRUE(server_->wait_for_clients(2, kWaitMs));
  EXPECT_EQ(server_->clients(), (std::vector<int32_t>{a, b}));
  EXPECT_EQ(server_->module_of(a), kModule);

  // A refusal must not harm the client: the deletion with the right module directly after it still
  // succeeds.
  EXPECT_EQ(NUV_delete_ipc_client(a, kModule + 1), NUV_IPC_EINVAL);  // other module
  EXPECT_EQ(NUV_delete_ipc_client(a, kModule), NUV_IPC_OK);
  EXPECT_EQ(NUV_delete_ipc_client(a, kModule), NUV_IPC_EINVAL);
  EXPECT_TRUE(server_->wait_for_clients(1, kWaitMs));
  uint8_t answer[NUV_IPC_MSG_SIZE];
  // A deleted id is answered as an invalid argument. ECLOSED is kept for a client that still
  // exists but has lost its connection.
  EXPECT_EQ(NUV_send_msg_sync_with_time(a, kModule, 0, 0, nullptr, 0, answer, 1000),
            NUV_IPC_EINVAL);
  EXPECT_EQ(NUV_delete_ipc_client(b, kModule), NUV_IPC_OK);
}

TEST_F(IpcTest, CreateWithoutServerFailsAndLeavesTheIdAlone) {
  int32_t id = 42;
  EXPECT_EQ(NUV_create_ipc_client(nullptr, kModule, record, 0), NUV_IPC_EINVAL);
  // Destroying the server leaves no one to connect to. The 42 must survive the failed call, since
  // the id is stored only on success.
  server_.reset();  // nothing listens at the path any more
  EXPECT_EQ(NUV_create_ipc_client(&id, kModule, record, 0), NUV_IPC_ENOSERVER);
  EXPECT_EQ(id, 42);
}

TEST_F(IpcTest, ServerThatNeverWelcomesFailsCreateInBoundedTime) {
  // A listener that accepts nothing: the hello is queued, no welcome ever comes.
  std::string path = root_.path(nuv::paths::kIpcSocket);
  ::unlink(path.c_str());
  // The server's path was unlinked just before, because bind fails on a path that exists. New
  // clients now reach this socket, although the server object is still alive.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes a connect as soon as the connection fits into the backlog, without any
  // accept. Creation therefore gets past the connect and hangs at the welcome, which is the wait
  // under test.
  ASSERT_EQ(::listen(fd, 4), 0);
  int32_t id = 42;
  EXPECT_EQ(NUV_create_ipc_client(&id, kModule, record, 0), NUV_IPC_ENOSERVER);
  EXPECT_EQ(id, 42);
  ::close(fd);
}

TEST_F(IpcTest, IndicationsArriveOnceEachInOrderWithTheFrameLayout) {
  int32_t id = create();
  ASSERT_TRUE(server_->wait_for_clients(1, kWaitMs));
  for (int32_t i = 0; i < 50; ++i) {
    ASSERT_TRUE(server_->push(id, i, make_payload({1, 2, static_cast<uint8_t>(i)})));
  }
  ASSERT_TRUE(rec_.wait_for(50));
  for (int32_t i = 0; i < 50; ++i) {
    // Read without the lock: all 50 frames have arrived and nothing else was pushed. The message
    // id and the third payload byte both carry i, so a swapped or repeated frame shows up in
    // either.
    const uint8_t* f = rec_.frames[static_cast<size_t>(i)].data();
    EXPECT_EQ(field(f, NUV_IPC_OFF_MODULE), kModule);
    EXPECT_EQ(field(f, NUV_IPC_OFF_MSG_ID), i);
    EXPECT_EQ(field(f, NUV_IPC_OFF_KIND), NUV_IPC_KIND_INDICATION);
    EXPECT_EQ(field(f, NUV_IPC_OFF_CLIENT_ID), id);
    // The payload starts at byte 44 of the 64-byte frame, behind the header fields read above.
    EXPECT_EQ(f[44], 1);
    EXPECT_EQ(f[45], 2);
    EXPECT_EQ(f[46], i);
  }
  EXPECT_EQ(NUV_delete_ipc_client(id, kModule), NUV_IPC_OK);
  // Counted again after the deletion, when no further delivery can happen, so a frame delivered
  // twice would make this more than 50.
  EXPECT_EQ(rec_.count(), 50u);
}

TEST_F(IpcTest, PushAllReachesEveryClient) {
  int32_t a = create();
  int32_t b = create();
  ASSERT_TRUE(server_->wait_for_clients(2, kWaitMs));
  EXPECT_EQ(server_->push_all(7, make_payload({9})), 2u);
  ASSERT_TRUE(rec_.wait_for(2));
  std::vector<int32_t> owners;
  for (const auto& f : rec_.frames) owners.push_back(field(f.data(), NUV_IPC_OFF_CLIENT_ID));
  // Both clients record into the same recorder from their own deliveries, so the order of the two
  // frames is open. Sorting makes it comparable with {a, b}, where a was handed out first.
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, (std::vector<int32_t>{a, b}));
  NUV_delete_ipc_client(a, kModule);
  NUV_delete_ipc_client(b, kModule);
}

TEST_F(IpcTest, MalformedFramesAreDroppedAndDeliveryGoesOn) {
  int32_t id = create();
  ASSERT_TRUE(server_->wait_for_clients(1, kWaitMs));
  uint8_t big[4096] = {};
  // The kind is valid here, so only the length can be the reason to drop these frames. The lengths
  // 63 and 65 sit one byte either side of the 64 that is accepted.
  std::memcpy(big + NUV_IPC_OFF_KIND, "\x05\0\0\0", 4);  // an indication, but too long
  uint8_t unknown[NUV_IPC_MSG_SIZE] = {};
  unknown[NUV_IPC_OFF_KIND] = 99;
  uint8_t late_answer[NUV_IPC_MSG_SIZE] = {};
  late_answer[NUV_IPC_OFF_KIND] = NUV_IPC_KIND_ANSWER;
  late_answer[NUV_IPC_OFF_SEQ] = 77;  // nobody asked
  struct Raw {
    const void* bytes;
    size_t len;
  } raws[] = {{big, 0}, {big, 8}, {big, 47}, {big, 63}, {big, 65}, {big, sizeof big},
              {unknown, sizeof unknown}, {late_answer, sizeof late_answer}};
  // The empty frame is a case of its own: on a SOCK_SEQPACKET socket it reads as 0 bytes, just as
  // the end of the connection does, and must not end the delivery.
  for (const Raw& r : raws) ASSERT_TRUE(server_->push_raw(id, r.bytes, r.len)) << r.len;
  // Frames arrive in order, so once this valid one is recorded the malformed ones before it have
  // been dealt with. No sleep is needed to be sure that they were dropped.
  ASSERT_TRUE(server_->push(id, 3, make_payload({})));
  ASSERT_TRUE(rec_.wait_for(1));
  EXPECT_EQ(NUV_delete_ipc_client(id, kModule), NUV_IPC_OK);
  ASSERT_EQ(rec_.count(), 1u);
  EXPECT_EQ(field(rec_.frames[0].data(), NUV_IPC_OFF_MSG_ID), 3);
}

TEST_F(IpcTest, RequestIsAnsweredIntoTheCallersBuffer) {
  int32_t id = create();
  server_->set_answer(make_payload({1, 2, 3}));
  uint8_t data[4] = {0xa, 0xb, 0xc, 0xd};
  // Eight bytes more than a frame, filled with 0xee, show whether the answer is written past its
  // 64 bytes.
  uint8_t answer[NUV_IPC_MSG_SIZE + 8];
  std::memset(answer, 0xee, sizeof answer);
  ASSERT_EQ(NUV_send_msg_sync_with_time(id, kModule, 0, 1234, data, 4, answer, 5000), NUV_IPC_OK);
  EXPECT_EQ(field(answer, NUV_IPC_OFF_MSG_ID), 0);
  EXPECT_EQ(field(answer, NUV_IPC_OFF_KIND), NUV_IPC_KIND_ANSWER);
  EXPECT_EQ(field(answer, NUV_IPC_OFF_PARAM), 1234);
  EXPECT_EQ(answer[44], 1);
  EXPECT_EQ(answer[45], 2);
  EXPECT_EQ(answer[46], 3);
  EXPECT_EQ(answer[NUV_IPC_MSG_SIZE], 0xee);  // never past the 64 bytes

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].client_id, id);
  EXPECT_EQ(reqs[0].module, kModule);
  EXPECT_EQ(reqs[0].msg_id, 0);
  EXPECT_EQ(reqs[0].param, 1234);
  EXPECT_EQ(reqs[0].data, (std::vector<uint8_t>{0xa, 0xb, 0xc, 0xd}));
  EXPECT_TRUE(rec_.frames.empty());  // an answer is not an indication
  NUV_delete_ipc_client(id, kModule);
}

TEST_F(IpcTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  int32_t id = create();
  // The handler sends the parameter back as the payload, which ties an answer to the request it
  // belongs to.
  server_->set_handler([](const nuv::ipc::Request& r) -> std::optional<Payload> {
    return make_payload({static_cast<uint8_t>(r.param)});
  });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; everything else is
    // shared by reference and outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        uint8_t answer[NUV_IPC_MSG_SIZE];
        // Each of the 8 * 20 = 160 requests gets its own number from 0 to 159; thread 7 in round
        // 19 sends 7 * 20 + 19 = 159. That still fits the single byte sent back, so no two answers
        // look alike.
        int32_t param = t * 20 + i;
        if (NUV_send_msg_sync_with_time(id, kModule, 1, param, nullptr, 0, answer, 5000) != 0 ||
            answer[44] != param) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  NUV_delete_ipc_client(id, kModule);
}

TEST_F(IpcTest, BadRequestArgumentsAreRefused) {
  int32_t id = create();
  uint8_t answer[NUV_IPC_MSG_SIZE];
  // One byte longer than the largest payload, so that the buffer really holds the announced length
  // and the length alone is at fault.
  uint8_t data[NUV_IPC_PAYLOAD_MAX + 1] = {};
  struct Case {
    const void* data;
    int32_t len;
    void* answer;
    int32_t limit;
  } cases[] = {
      {nullptr, 0, nullptr, 1000},                       // no answer buffer
      {nullptr, 0, answer, 0},                           // no time to wait
      {nullptr, 0, answer, -5},
      {data, NUV_IPC_PAYLOAD_MAX + 1, answer, 1000},     // payload too long
      {data, -1, answer, 1000},
      {nullptr, 4, answer, 1000},                        // bytes announced, none given
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NUV_send_msg_sync_with_time(id, kModule, 0, 0, c.data, c.len, c.answer, c.limit),
              NUV_IPC_EINVAL);
  }
  EXPECT_EQ(NUV_send_msg_sync_with_time(id + 100, kModule, 0, 0, nullptr, 0, answer, 1000),
            NUV_IPC_EINVAL);
  // The refusals happen before anything is sent: the server has not seen a single request.
  EXPECT_TRUE(server_->requests().empty());
  NUV_delete_ipc_client(id, kModule);
}

TEST_F(IpcTest, SilentServerTimesOutAndItsLateAnswerIsDropped) {
  int32_t id = create();
  // The silent server takes requests in but holds its answers back until it is told to release
  // them.
  server_->set_silent(true);
  server_->set_answer(make_payload({1}));
  uint8_t answer[NUV_IPC_MSG_SIZE];
  std::memset(answer, 0xee, sizeof answer);
  EXPECT_EQ(NUV_send_msg_sync_with_time(id, kModule, 0, 0, nullptr, 0, answer, 100),
            NUV_IPC_ETIMEOUT);
  EXPECT_EQ(answer[0], 0xee);  // untouched
  EXPECT_EQ(answer[44], 0xee);

  // The first request's answer now arrives, late; the next request gets its own.
  EXPECT_EQ(server_->answer_held(), 1u);
  server_->set_silent(false);
  server_->set_answer(make_payload({2}));
  ASSERT_EQ(NUV_send_msg_sync_with_time(id, kModule, 0, 0, nullptr, 0, answer, 5000), 0);
  // The 2 shows that answers are matched to their request. Taking whichever answer comes first
  // would give the 1 of the request that timed out.
  EXPECT_EQ(answer[44], 2);
  EXPECT_TRUE(rec_.frames.empty());
  NUV_delete_ipc_client(id, kModule);
}

TEST_F(IpcTest, LostConnectionEndsWaitingRequests) {
  int32_t id = create();
  server_->set_silent(true);
  ASSERT_TRUE(server_->wait_for_clients(1, kWaitMs));
  // The connection is cut only after the server has seen the request, so the caller is known to be
  // waiting at that moment and does not just fail to send.
  std::thread killer([&] {
    server_->wait_for_requests(1, kWaitMs);
    server_->disconnect(id);
  });
  uint8_t answer[NUV_IPC_MSG_SIZE];
  // A long limit: the request ends because the connection does, not by time.
  EXPECT_EQ(NUV_send_msg_sync_with_time(id, kModule, 0, 0, nullptr, 0, answer, 60000),
            NUV_IPC_ECLOSED);
  killer.join();
  // A lost connection stays lost: a new request ends with ECLOSED and does not wait out its
  // minute. The client itself exists until it is deleted, so the deletion below still succeeds.
  EXPECT_EQ(NUV_send_msg_sync_with_time(id, kModule, 0, 0, nullptr, 0, answer, 60000),
            NUV_IPC_ECLOSED);
  EXPECT_EQ(NUV_delete_ipc_client(id, kModule), NUV_IPC_OK);
}

TEST_F(IpcTest, DeleteWakesWaitingRequestsAndStopsDelivery) {
  int32_t id = create();
  server_->set_silent(true);
  std::atomic<int32_t> rc{1};
  std::thread requester([&] {
    uint8_t answer[NUV_IPC_MSG_SIZE];
    rc = NUV_send_msg_sync_with_time(id, kModule, 0, 0, nullptr, 0, answer, 60000);
  });
  ASSERT_TRUE(server_->wait_for_requests(1, kWaitMs));
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    // Paced: a client 64 indications behind is dropped as one that reads nothing.
    while (!stop.load()) {
      server_->push(id, 1, make_payload({}));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(rec_.wait_for(10));
  EXPECT_EQ(NUV_delete_ipc_client(id, kModule), NUV_IPC_OK);
  rec_.deleted = true;
  requester.join();
  EXPECT_EQ(rc.load(), NUV_IPC_ECLOSED);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  pusher.join();
  EXPECT_EQ(rec_.after_delete.load(), 0);
}

// A dispose function may use the library: a request (answered while the delivery thread
// waits) and the deletion of its own client.
int32_t g_self_id = -1;
std::atomic<int32_t> g_inner_rc{99};
std::atomic<int> g_calls{0};
// Runs on the delivery thread of the client it deletes. The deletion therefore cannot wait for the
// running dispose call to end, as that would be waiting for itself. The empty frame is recorded
// last, so a test that waits for it knows that both library calls have returned.
int32_t request_then_delete(void*) {
  g_calls.fetch_add(1);
  uint8_t answer[NUV_IPC_MSG_SIZE];
  g_inner_rc = NUV_send_msg_sync_with_time(g_self_id, kModule, 0, 0, nullptr, 0, answer, 5000);
  NUV_delete_ipc_client(g_self_id, kModule);
  std::lock_guard<std::mutex> g(g_rec->mu);
  g_rec->frames.emplace_back();
  g_rec->cv.notify_all();
  return 0;
}

TEST_F(IpcTest, DisposeMayRequestAndDeleteItsOwnClient) {
  // The id is stored before the first push, so the dispose function finds it set when it is first
  // called.
  g_self_id = create(request_then_delete);
  ASSERT_TRUE(server_->wait_for_clients(1, kWaitMs));
  // Five frames are pushed but only the first may be delivered; its handling deletes the client,
  // and the other four must be dropped.
  for (int i = 0; i < 5; ++i) server_->push(g_self_id, 0, make_payload({}));
  ASSERT_TRUE(rec_.wait_for(1));
  EXPECT_EQ(g_inner_rc.load(), 0);
  EXPECT_TRUE(server_->wait_for_clients(0, kWaitMs));
  EXPECT_EQ(NUV_delete_ipc_client(g_self_id, kModule), NUV_IPC_EINVAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_calls.load(), 1);  // the deletion was the last call
}

// A connection to the server's socket that never says hello, as a flood opens them.
int raw_connect(int fd, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is left out of the copy, so the path stays
  // terminated even if it is cut.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

// Whether the server closes the connection (the peer reads its end) within kWaitMs.
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  // poll reports a hang-up as well as data, so a positive result alone does not show that the
  // connection was closed.
  if (::poll(&p, 1, kWaitMs) <= 0) return false;
  char byte;
  // Only an orderly end reads as 0. A byte received or an error counts as not closed.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A full round trip: it shows that the server still reads requests and writes answers, not merely
// that the connection is open.
bool answered(int32_t id) {
  uint8_t answer[NUV_IPC_MSG_SIZE];
  return NUV_send_msg_sync_with_time(id, kModule, 0, 0, nullptr, 0, answer, kWaitMs) == NUV_IPC_OK;
}

// Connections beyond the bound are closed at once; the clients within it are served, and
// room returns when connections end.
TEST_F(IpcTest, ConnectionsBeyondTheBoundAreClosedWhileClientsAreServed) {
  server_->set_max_connections(4);
  int32_t id = create();
  std::vector<int> flood;
  for (int i = 0; i < 10; ++i) {
    flood.push_back(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // Connecting succeeds for the refused ones as well, because the kernel completes it from the
    // backlog before the server decides. The refusal shows only as the connection closing
    // afterwards.
    ASSERT_EQ(raw_connect(flood.back(), server_->path()), 0);
  }
  EXPECT_TRUE(closed_by_server(flood.back()));
  // The server counts on its own thread, so the test polls for up to 100 * 50 ms = 5 s.
  for (int i = 0; i < 100 && server_->refused_connections() < 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The client takes one of the four places and three raw connections take the rest, so 10 - 3 = 7
  // are refused. This is checked before the next creation attempt, which is refused too.
  EXPECT_EQ(server_->refused_connections(), 7u);
  EXPECT_TRUE(answered(id));
  int32_t refused = -1;
  EXPECT_NE(NUV_create_ipc_client(&refused, kModule, record, 0), NUV_IPC_OK);

  // Once the server has seen the flood end, there is room again.
  for (int fd : flood) ::close(fd);
  int32_t later = -1;
  // Closing the sockets frees no room until the server has noticed it, so early attempts may still
  // be refused and are repeated.
  for (int i = 0; i < 100 && NUV_create_ipc_client(&later, kModule, record, 0) != NUV_IPC_OK; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(later, -1);
  EXPECT_TRUE(answered(later));
  NUV_delete_ipc_client(later, kModule);
  NUV_delete_ipc_client(id, kModule);
}

// With no descriptor left in the process, a waiting connection is still taken off the
// queue and closed (the listening socket does not stay ready for ever), and the clients
// already connected are served.
TEST_F(IpcTest, RunningOutOfDescriptorsClosesWaitingConnectionsAndServesTheRest) {
  int32_t id = create();
  std::vector<int> waiting;
  // The sockets are made while descriptors are still to be had; connecting them later needs no new
  // one.
  for (int i = 0; i < 5; ++i) waiting.push_back(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // open returns the lowest free number. If that is 20, descriptors 0 to 19 are all in use, and a
  // limit of 20 leaves none to hand out, while those already open go on working.
  int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  for (int fd : waiting) {
    // Client and server share this process and its limit. The connect succeeds, and the server
    // then has no descriptor left for accepting it.
    EXPECT_EQ(raw_connect(fd, server_->path()), 0);
    EXPECT_TRUE(closed_by_server(fd));
  }
  EXPECT_TRUE(answered(id));
  // The limit is put back before the remaining checks and the clean-up, which may need descriptors
  // again.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(server_->refused_connections(), waiting.size());
  for (int fd : waiting) ::close(fd);
  NUV_delete_ipc_client(id, kModule);
}

// A hostile program: connections that never say hello are closed after the hello
// time-out, and one process takes at most its share of the slots, so others still get in.
TEST_F(IpcTest, SilentConnectionsTimeOutAndOneProcessCannotTakeEverySlot) {
  server_->set_hello_timeout_ms(300);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t hostile = ::fork();
  ASSERT_GE(hostile, 0);
  if (hostile == 0) {
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (raw_connect(fd, server_->path()) == 0) fds.push_back(fd);
    }
    char one = 1;
    (void)!::write(ready[1], &one, 1);
    ::pause();  // holds them until killed
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Beyond its share the hostile process is refused; a client of another process is
  // served at once, while the silent ones still wait.
  int32_t id = create();
  EXPECT_TRUE(answered(id));
  for (int i = 0; i < 100 && server_->silent_connections() < Server::kDefaultMaxPerPeer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server_->silent_connections(), Server::kDefaultMaxPerPeer);
  EXPECT_EQ(server_->refused_connections(), 100 - Server::kDefaultMaxPerPeer);
  EXPECT_EQ(server_->clients(), std::vector<int32_t>{id});
  ::kill(hostile, SIGKILL);
  ::waitpid(hostile, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  NUV_delete_ipc_client(id, kModule);
}

// A client that says hello and then never reads: pushes never wait for it; once its
// queue is full it is disconnected, and a client that reads gets every indication.
TEST_F(IpcTest, AClientThatNeverReadsNeitherStallsPushesNorOthers) {
  int32_t reader = create();
  int deaf = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_EQ(raw_connect(deaf, server_->path()), 0);
  uint8_t hello[NUV_IPC_MSG_SIZE] = {};
  int32_t module = kModule, kind = NUV_IPC_KIND_HELLO;
  std::memcpy(hello + NUV_IPC_OFF_MODULE, &module, 4);
  std::memcpy(hello + NUV_IPC_OFF_KIND, &kind, 4);
  ASSERT_EQ(::send(deaf, hello, sizeof hello, 0), static_cast<ssize_t>(sizeof hello));
  ASSERT_TRUE(server_->wait_for_clients(2, kWaitMs));
  int32_t deaf_id = server_->clients().back();
  // Its socket buffer takes only a few frames.
  int small = 4096;
  ASSERT_EQ(::setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);

  // The reader gets one indication in ten and keeps up with them.
  constexpr int kPushes = 2000, kToReader = kPushes / 10;
  const auto start = std::chrono::steady_clock::now();
  int reached_deaf = 0;
  for (int i = 0; i < kPushes; ++i) {
    if (i % 10 == 0) {
      ASSERT_TRUE(server_->push(reader, i / 10, make_payload({static_cast<uint8_t>(i)})));
      ASSERT_TRUE(rec_.wait_for(static_cast<size_t>(i / 10 + 1)));
    }
    if (server_->push(deaf_id, i, make_payload({1}))) ++reached_deaf;
  }
  // Half a second per push would be 1000 s; a hang-catching bound only.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_LT(reached_deaf, kPushes);
  EXPECT_EQ(server_->dropped_clients(), 1u);
  EXPECT_EQ(rec_.count(), static_cast<size_t>(kToReader));
  {
    std::lock_guard<std::mutex> g(rec_.mu);
    for (int i = 0; i < kToReader; ++i) ASSERT_EQ(field(rec_.frames[i].data(), NUV_IPC_OFF_MSG_ID), i);
  }
  EXPECT_TRUE(server_->wait_for_clients(1, kWaitMs));
  ::close(deaf);
  NUV_delete_ipc_client(reader, kModule);
}

// Memory stays bounded however many requests arrive: the last ones are kept, all counted.
TEST_F(IpcTest, OnlyTheLastRequestsAreKeptWhileAllAreCounted) {
  int32_t id = create();
  // Ten requests more than are kept, with parameters counting up from 0. The first ten, 0 to 9,
  // have to drop out, so the oldest one left carries 10 and the newest n - 1.
  const size_t n = Server::kKeptRequests + 10;
  uint8_t answer[NUV_IPC_MSG_SIZE];
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(NUV_send_msg_sync_with_time(id, kModule, 0, static_cast<int32_t>(i), nullptr, 0,
                                          answer, kWaitMs),
              NUV_IPC_OK);
  }
  EXPECT_EQ(server_->request_count(), n);
  // With no time to wait, this succeeds only if it goes by the total count; the list of kept
  // requests never grows to n.
  EXPECT_TRUE(server_->wait_for_requests(n, 0));
  std::vector<nuv::ipc::Request> kept = server_->requests();
  ASSERT_EQ(kept.size(), Server::kKeptRequests);
  EXPECT_EQ(kept.front().param, 10);
  EXPECT_EQ(kept.back().param, static_cast<int32_t>(n - 1));
  NUV_delete_ipc_client(id, kModule);
}

TEST_F(IpcTest, ServerGoingAwayLeavesTheClientDeletable) {
  int32_t id = create();
  server_.reset();  // the connection ends
  server_ = std::make_unique<Server>();  // a fresh server on the same path
  uint8_t answer[NUV_IPC_MSG_SIZE];
  // The new server listens on the same path, yet the client does not move over to it: its own
  // connection has ended, and that is final until the client is deleted and created anew.
  EXPECT_EQ(NUV_send_msg_sync_with_time(id, kModule, 0, 0, nullptr, 0, answer, 60000),
            NUV_IPC_ECLOSED);
  EXPECT_EQ(NUV_delete_ipc_client(id, kModule), NUV_IPC_OK);
  int32_t again = create();  // the new server hands out ids from 1 again
  // The old client has to be deleted before this creation, because the fresh server starts its
  // numbering over and ids may repeat.
  EXPECT_EQ(again, 1);
  EXPECT_EQ(NUV_delete_ipc_client(again, kModule), NUV_IPC_OK);
}

}  // namespace
