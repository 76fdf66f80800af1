// How the services reach the radio. Every call to a Radio is made on one thread of its
// own, the radio thread, so that a modem that takes its time (a send, a SIM phonebook
// read, a silent modem until its watchdog gives up) never stops the services from
// answering: the services queue work for the radio and get its end back on their own
// thread (the daemon's loop), and what the radio hands up (RadioEvents) is forwarded to
// their thread as well. on_part and on_report wait on the radio thread for the services'
// answer ("stored"), so that the radio deletes only what is stored; the services' thread
// never waits for the radio's.
//
// SameThreadRadio does the same on one thread (the services' scheduler polls the radio):
// for the tests of the services, which then need no second thread.
#ifndef NUV_TOOLS_SIMD_RADIOS_RADIO_THREAD_H
#define NUV_TOOLS_SIMD_RADIOS_RADIO_THREAD_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/simd/plumbing/mailbox.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/radios/radio.h"

namespace simd {

class RadioPort {
 public:
  virtual ~RadioPort() = default;
  // Runs `work` with the radio on the radio's thread, then `done` (when given) on the
  // services' thread. An exception in `work` is logged; `done` runs all the same.
  virtual void run(std::function<void(Radio&)> work, std::function<void()> done = {}) = 0;
  // Whether the radio is ready, as it last told (thread-safe).
  virtual bool ready() const = 0;
  // What the radio is, fixed before its thread starts (see radio.h).
  virtual int latency_ms() const = 0;
  virtual bool keeps_sim_contacts() const = 0;
  virtual std::string ussd_hint() const = 0;
};

class RadioThread final : public RadioPort {
 public:
  // `services` is the mailbox of the services' thread, the thread that makes this.
  RadioThread(Radio& radio, Mailbox& services);
  ~RadioThread() override;
  RadioThread(const RadioThread&) = delete;
  RadioThread& operator=(const RadioThread&) = delete;

  // Starts the radio (Radio::start, on this thread, before the radio's thread exists)
  // with `events` behind the forwarding shim, then the radio's thread. False with the
  // reason when the radio cannot start.
  bool start(RadioEvents& events, std::string& error);
  // Makes the call in progress return soon (Radio::interrupt), ends the radio's thread
  // and joins it, then stops the radio. Work still queued is dropped; a part handed up
  // meanwhile is answered "not stored" (the radio keeps it).
  void stop();

  void run(std::function<void(Radio&)> work, std::function<void()> done = {}) override;
  bool ready() const override { return ready_.load(); }
  int latency_ms() const override { return latency_ms_; }
  bool keeps_sim_contacts() const override { return keeps_sim_contacts_; }
  std::string ussd_hint() const override { return ussd_hint_; }

 private:
  class Shim;
  struct Job {
    std::function<void(Radio&)> work;
    std::function<void()> done;
  };
  void loop();
  // On the radio's thread: runs `ask` on the services' thread and waits for its answer;
  // false when the program stops first. On the services' thread itself: runs it.
  bool ask_services(std::function<bool()> ask);

  Radio& radio_;
  Mailbox& services_;
  std::thread::id services_thread_;
  std::unique_ptr<Shim> shim_;
  std::atomic<bool> ready_{false};
  const int latency_ms_;
  const bool keeps_sim_contacts_;
  const std::string ussd_hint_;

  std::mutex mutex_;
  std::condition_variable wake_;      // work queued, or stop
  std::condition_variable answered_;  // an answer from the services' thread, or stop
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool started_ = false;
  std::thread thread_;
};

class SameThreadRadio final : public RadioPort {
 public:
  SameThreadRadio(Radio& radio, Scheduler& scheduler);
  ~SameThreadRadio() override;

  // Starts the radio with `events` (called directly) and polls it from `scheduler`.
  bool start(RadioEvents& events, std::string& error);
  void run(std::function<void(Radio&)> work, std::function<void()> done = {}) override;
  bool ready() const override { return radio_.ready(); }
  int latency_ms() const override { return radio_.latency_ms(); }
  bool keeps_sim_contacts() const override { return radio_.keeps_sim_contacts(); }
  std::string ussd_hint() const override { return radio_.ussd_hint(); }

 private:
  void schedule_poll();

  Radio& radio_;
  Scheduler& scheduler_;
  bool started_ = false;
  std::shared_ptr<unsigned> generation_ = std::make_shared<unsigned>(0);
};

}  // namespace simd

#endif
