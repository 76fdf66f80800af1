/*
 * Turns the SMS service's status callbacks, and events published by other code, into one numbered
 * sequence that waiting threads read. A connector thread opens the client and registers the
 * callback; each callback then updates the stored status bytes and goes through publish(), which
 * appends to a bounded queue and wakes the waiters. One mutex guards the queue, the numbering and
 * the status bytes. It is not recursive, so publish() must be called with it released.
 */
#include "tools/web/events.h"

#include "nuv_sms.h"
#include "nuv_sms_interface.h"
#include "tools/common/sim_model.h"
#include "tools/client/io.h"
#include "tools/client/names.h"

namespace web {

using nlohmann::json;

EventHub& hub() {
  static EventHub h;
  return h;
}

namespace {
void on_status(uint8_t* status) { hub().indication(status, false); }
}  // namespace

void EventHub::start() {
  stopping_ = false;
  connector_ = std::thread([this] { connect_loop(); });
}

void EventHub::connect_loop() {
  while (!stopping_) {
    if (nuv_sms_interface_client_create() == 0) {
      nuv_sms_interface_register_status_change_cb(on_status);
      connected_ = true;
      uint8_t s[3] = {};
      if (nuv_sms_interface_get_status(s) == 0) indication(s, true);
      return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_.load(); });
  }
}

void EventHub::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ && !connector_.joinable() && !connected_) return;
    // Set under the lock so that a waiter cannot test its condition, miss the notify and then
    // sleep out its full limit.
    stopping_ = true;
  }
  cv_.notify_all();
  if (connector_.joinable()) connector_.join();
  if (connected_) {
    nuv_sms_interface_register_status_change_cb(nullptr);
    nuv_sms_interface_client_clear();
    connected_ = false;
  }
}

void EventHub::indication(const uint8_t* s, bool answer) {
  json j{{"kind", answer ? "status" : "indication"}, {"status", {s[0], s[1], s[2]}}, {"ready", s[0] == 1},
         {"event", ctl::event_code(s[1])}, {"unread", s[2]}};
  bool ready_changed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The first status counts as a change, so even an initial "not ready" is published; later, 1
    // to 1 publishes nothing and 1 to 0 does.
    ready_changed = !have_status_ || (status_[0] == 1) != (s[0] == 1);
    have_status_ = true;
    std::copy(s, s + 3, status_);
  }
  if (ready_changed) publish("ready", json{{"ready", s[0] == 1}});
  if (answer) return;
  std::string name = ctl::event_code(s[1]);
  if (name == "none" || name == "unknown") name = "status";
  publish(name, j);
  // A message that filled a store: the page says so at once.
  if (name == "new_message") {
    for (int32_t store : {nuvsim::kStoreNv, nuvsim::kStoreSim}) {
      if (NUV_SMS_GetMemStoreFullInfo(store) == 1) {
        publish("store_full", json{{"store", store == nuvsim::kStoreNv ? "device" : "sim"}});
      }
    }
  }
}

void EventHub::publish(const std::string& name, const json& data) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Ids go on rising when old events drop out: after 70 publishes the queue holds 7 to 70.
    kept_.push_back(Event{next_id_++, name, ctl::json_text(data, -1)});
    while (kept_.size() > kKept) kept_.pop_front();
  }
  cv_.notify_all();
}

std::deque<Event> EventHub::wait_after(unsigned long long after, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // next_id_ - 1 is the newest id: with `after` 5 and next_id_ 6 this sleeps until a publish makes
  // it 7. A timeout returns an empty queue.
  cv_.wait_for(lock, limit, [&] { return stopping_ || next_id_ - 1 > after; });
  std::deque<Event> out;
  for (const Event& e : kept_) {
    if (e.id > after) out.push_back(e);
  }
  return out;
}

unsigned long long EventHub::last_id() {
  std::lock_guard<std::mutex> lock(mu_);
  return next_id_ - 1;
}

unsigned long long EventHub::wait_change(unsigned long long seen, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, limit, [&] { return stopping_ || next_id_ - 1 > seen; });
  return next_id_ - 1;
}

json EventHub::status() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!connected_ || !have_status_) return json{{"answering", connected_.load()}};
  return json{{"answering", true},
              {"status", {status_[0], status_[1], status_[2]}},
              {"ready", status_[0] == 1},
              {"event", ctl::event_code(status_[1])},
              {"unread", status_[2]}};
}

}  // namespace web
