// Operations: a command that takes a while (send, save, delete, phonebook write, USSD,
// settings) is accepted at once and carried out on a thread of its own; the page follows
// it through GET /api/operations/{id} or the event stream's "operation" event.
//
// The outcome flags are shared by every client of a service, so the server runs at most
// one operation per service at a time: a second one is refused with 409 busy (the page
// asks again), never queued behind a command whose outcome it could take. Each operation
// also holds nuvctl's CommandLock while it hands its command over and reads its outcome.
#ifndef NUV_TOOLS_WEB_OPS_H
#define NUV_TOOLS_WEB_OPS_H

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/web/device.h"

namespace web {

enum class Slot { kSms, kPbm, kUssd };

class Operations {
 public:
  static constexpr size_t kKept = 64;  // finished operations remembered
  Operations() = default;
  ~Operations() { join(); }
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // Starts `work` as an operation of `kind` on the service's slot: its id, or nullopt
  // when the slot is taken. `receivers` (a send's) appear in the operation's JSON.
  using Work = std::function<nlohmann::json(const device::Waiter&)>;
  std::optional<std::string> start(Slot slot, const std::string& kind, const std::vector<std::string>& receivers,
                                   Work work);
  std::optional<nlohmann::json> get(const std::string& id);
  // Waits for every running operation (at shutdown).
  void join();

 private:
  struct Op {
    nlohmann::json j;
    unsigned long long serial = 0;
  };
  void finish(const std::string& id, Slot slot, nlohmann::json outcome, const char* code, const std::string& message);

  std::mutex mu_;
  std::map<std::string, Op> ops_;
  unsigned long long serial_ = 0;
  bool busy_[3] = {false, false, false};
  int running_ = 0;
  std::condition_variable idle_;
};

}  // namespace web

#endif
