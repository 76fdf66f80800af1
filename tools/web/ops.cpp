/*
 * Runs each accepted command on a detached thread and keeps its JSON state for later lookup.
 * start() takes the slot and records the operation, the thread runs the work, and finish() frees
 * the slot, merges the outcome and publishes it through the hub. One mutex guards the records, the
 * slots and the count of running threads that join() waits on.
 */
#include "tools/web/ops.h"

#include <algorithm>

#include "tools/client/io.h"
#include "tools/web/auth.h"
#include "tools/web/events.h"

namespace web {

using nlohmann::json;

std::optional<std::string> Operations::start(Slot slot, const std::string& kind,
                                             const std::vector<std::string>& receivers, Work work) {
  std::string id = "op-" + random_hex(8);
  {
    std::lock_guard<std::mutex> lock(mu_);
    int s = static_cast<int>(slot);
    if (busy_[s]) return std::nullopt;
    busy_[s] = true;
    json j{{"operation", id}, {"kind", kind}, {"state", "in_progress"}};
    if (!receivers.empty()) {
      json r = json::array();
      for (const std::string& n : receivers) r.push_back({{"number", n}, {"state", "in_progress"}});
      j["receivers"] = r;
    }
    ops_[id] = Op{j, ++serial_};
    // Finished operations beyond the kept ones are forgotten, oldest first.
    while (ops_.size() > kKept) {
      auto oldest = ops_.end();
      for (auto it = ops_.begin(); it != ops_.end(); ++it) {
        // Running operations are passed over because finish() still has to find their record; if
        // none has finished, the map stays above its limit.
        if (it->second.j["state"] != "in_progress" && (oldest == ops_.end() || it->second.serial < oldest->second.serial)) {
          oldest = it;
        }
      }
      if (oldest == ops_.end()) break;
      ops_.erase(oldest);
    }
    // Counted before the thread exists, so join() cannot see zero while one is about to start.
    ++running_;
  }
  std::thread t([this, id, slot, work] {
    // The wait between two polls of the outcome: any event (an indication of the service)
    // ends it early.
    device::Waiter waiter = [](int ms) {
      unsigned long long seen = hub().last_id();
      hub().wait_change(seen, std::chrono::milliseconds(ms));
    };
    try {
      finish(id, slot, work(waiter), nullptr, "");
    } catch (const ctl::Failure& f) {
      finish(id, slot, json::object(), f.code(), f.what());
    } catch (const std::exception& e) {
      finish(id, slot, json::object(), ctl::code::kFailed, e.what());
    }
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
    // Notified with the lock held: once it is released, join() may return and the object, with
    // idle_, may be destroyed.
    idle_.notify_all();
  });
  t.detach();
  return id;
}

void Operations::finish(const std::string& id, Slot slot, json outcome, const char* code, const std::string& message) {
  json done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    busy_[static_cast<int>(slot)] = false;
    auto it = ops_.find(id);
    if (it == ops_.end()) return;
    json& j = it->second.j;
    for (auto& [k, v] : outcome.items()) j[k] = v;
    j["state"] = code == nullptr ? "succeeded" : "failed";
    if (code != nullptr) j["error"] = {{"code", code}, {"message", message}};
    if (j.contains("receivers")) {
      // The library tells how many receivers were reached, not which: a receiver's state is
      // "sent" or "failed" only where the counts leave no doubt.
      int ok = j.value("success", 0), bad = j.value("failure", 0);
      // With 3 reached and 0 failed each is "sent"; with 2 and 1 each is "unknown".
      const char* each = code != nullptr ? "failed" : bad == 0 ? "sent" : ok == 0 ? "failed" : "unknown";
      for (json& r : j["receivers"]) r["state"] = each;
    }
    done = j;
  }
  // Published after the record is final and the lock released, so a reader woken by the event gets
  // the finished state from get().
  hub().publish("operation", done);
}

std::optional<json> Operations::get(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = ops_.find(id);
  if (it == ops_.end()) return std::nullopt;
  return it->second.j;
}

void Operations::join() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace web
