// The live events of the page: one indication client of the SMS service (module 17) for
// the whole server, its indications fanned out to every open event stream, and the
// server's own events (an operation that ended). The last events are kept so that a
// browser that reconnects (Last-Event-ID) misses none of them.
#ifndef NUV_TOOLS_WEB_EVENTS_H
#define NUV_TOOLS_WEB_EVENTS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace web {

struct Event {
  unsigned long long id = 0;
  std::string name;  // new_message, status_report, send_finished, wap_push, ready, ...
  std::string data;  // one line of JSON
};

class EventHub {
 public:
  static constexpr size_t kKept = 64;
  EventHub() = default;
  ~EventHub() { stop(); }
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Becomes the process's indication client (trying again every two seconds while no IPC
  // server answers) and registers for the indications.
  void start();
  // Ends the client and wakes every stream (which then ends).
  void stop();
  bool stopping() const { return stopping_; }

  void publish(const std::string& name, const nlohmann::json& data);
  // The events after `after` (at most the kept ones), waiting up to `limit` for one when
  // there is none. Returns the id of the newest event in `last`.
  std::deque<Event> wait_after(unsigned long long after, std::chrono::milliseconds limit);
  unsigned long long last_id();

  // Wakes a caller of wait_change() whenever anything was published (an outcome wait).
  // Returns the count of events so far; waits up to `limit` until it passes `seen`.
  unsigned long long wait_change(unsigned long long seen, std::chrono::milliseconds limit);

  // The last status bytes the IPC server gave (for /api/status): answering, and the bytes.
  nlohmann::json status();

  // The indication callback's entry (runs on the IPC client's delivery thread).
  void indication(const uint8_t* s, bool answer);

 private:
  void connect_loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> kept_;
  unsigned long long next_id_ = 1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::thread connector_;
  bool have_status_ = false;
  uint8_t status_[3] = {};
};

// The hub the indication callback reaches (one per process, as the client).
EventHub& hub();

}  // namespace web

#endif
