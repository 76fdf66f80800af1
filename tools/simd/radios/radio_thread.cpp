/*
 * Carries calls between the services' thread and the radio. RadioThread queues jobs that its loop
 * runs one at a time, polling the radio when the queue stays empty for the poll interval. Received
 * parts and reports go through the shim and block the radio's thread until the services have
 * answered, while other events are posted without waiting. One mutex guards the queue, the stop
 * flag and those answers. SameThreadRadio runs work at once and polls from a scheduler.
 */
#include "tools/simd/radios/radio_thread.h"

#include <chrono>
#include <utility>

#include "tools/simd/plumbing/log.h"

namespace simd {

// What the radio hands up, forwarded to the services' thread.
class RadioThread::Shim final : public RadioEvents {
 public:
  Shim(RadioThread& owner, RadioEvents& events) : owner_(owner), events_(events) {}

  bool on_part(const RadioPart& part) override {
    return owner_.ask_services([this, &part] { return events_.on_part(part); });
  }
  bool on_report(const RadioReport& report) override {
    return owner_.ask_services([this, &report] { return events_.on_report(report); });
  }
  void on_parts_done(size_t stored) override {
    post([this, stored] { events_.on_parts_done(stored); });
  }
  void on_ussd(const RadioUssd& answer) override {
    // Captured by value, since the posted work may run after the caller's reference has ended.
    post([this, answer] { events_.on_ussd(answer); });
  }
  void on_ready(bool ready) override {
    // Stored before the event is posted, so ready() already agrees when the services hear of it.
    owner_.ready_.store(ready);
    post([this, ready] { events_.on_ready(ready); });
  }

 private:
  void post(std::function<void()> work) {
    if (std::this_thread::get_id() == owner_.services_thread_) {
      work();
    } else {
      owner_.services_.post(std::move(work));
    }
  }

  RadioThread& owner_;
  RadioEvents& events_;
};

// Must run on the services' thread, whose id is taken here. The radio's fixed properties are
// copied so that their getters never touch the radio from another thread.
RadioThread::RadioThread(Radio& radio, Mailbox& services)
    : radio_(radio),
      services_(services),
      services_thread_(std::this_thread::get_id()),
      ready_(radio.ready()),
      latency_ms_(radio.latency_ms()),
      keeps_sim_contacts_(radio.keeps_sim_contacts()),
      ussd_hint_(radio.ussd_hint()) {}

RadioThread::~RadioThread() { stop(); }

bool RadioThread::start(RadioEvents& events, std::string& error) {
  shim_ = std::make_unique<Shim>(*this, events);
  // Before the radio's thread exists: the radio's start is the services' thread's call.
  if (!radio_.start(*shim_, error)) return false;
  ready_.store(radio_.ready());
  started_ = true;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void RadioThread::stop() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  // Comes before the join, which would otherwise wait for a slow radio call to finish by itself.
  radio_.interrupt();
  wake_.notify_all();
  answered_.notify_all();
  if (thread_.joinable()) thread_.join();
  started_ = false;
  radio_.stop();
}

void RadioThread::run(std::function<void(Radio&)> work, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(Job{std::move(work), std::move(done)});
  }
  wake_.notify_one();
}

bool RadioThread::ask_services(std::function<bool()> ask) {
  // Waiting here would deadlock, as this is the very thread that has to answer.
  if (std::this_thread::get_id() == services_thread_) return ask();
  // The answer lives as long as either side needs it.
  struct Answer {
    bool given = false;
    bool stored = false;
  };
  auto answer = std::make_shared<Answer>();
  services_.post([this, answer, ask = std::move(ask)] {
    bool stored = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // `ask` refers to a part or report owned by the waiting caller, so it must not run once that
      // wait has been given up.
      if (stopping_) return;  // the radio's thread no longer waits: nothing is stored
    }
    try {
      stored = ask();
    } catch (...) {
      say("radio: what the network handed up was not taken: %s", exception_text().c_str());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set even after an exception, or the radio's thread would go on waiting; `stored` is then
      // false.
      answer->given = true;
      answer->stored = stored;
    }
    answered_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return answer->given || stopping_; });
  return answer->given && answer->stored;
}

void RadioThread::loop() {
  // Waits on the condition are real time.
  using Real = std::chrono::steady_clock;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (jobs_.empty()) {
        // The radio is asked without the lock, so run() is not held up. A job queued meanwhile is
        // not missed, because the wait tests has_work before sleeping.
        lock.unlock();
        int interval = radio_.poll_interval_ms();
        lock.lock();
        auto has_work = [this] { return stopping_ || !jobs_.empty(); };
        // A negative interval waits for work or stop alone. With 2000, a job arriving after 300 ms
        // runs then, and the next wait starts a full interval again.
        bool woken = interval < 0 ? (wake_.wait(lock, has_work), true)
                                  : wake_.wait_until(lock, Real::now() + std::chrono::milliseconds(interval),
                                                     has_work);
        if (stopping_) return;
        if (!woken) {
          lock.unlock();
          try {
            radio_.poll(false);
          } catch (...) {
            say("radio: %s", exception_text().c_str());
          }
          continue;
        }
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job.work(radio_);
    } catch (...) {
      say("radio: %s", exception_text().c_str());
    }
    if (job.done) services_.post(std::move(job.done));
  }
}

SameThreadRadio::SameThreadRadio(Radio& radio, Scheduler& scheduler)
    : radio_(radio), scheduler_(scheduler) {}

SameThreadRadio::~SameThreadRadio() {
  // Expires the weak pointers held by scheduled polls, which then return without touching this
  // object.
  generation_.reset();
  if (started_) radio_.stop();
}

bool SameThreadRadio::start(RadioEvents& events, std::string& error) {
  if (!radio_.start(events, error)) return false;
  started_ = true;
  schedule_poll();
  return true;
}

void SameThreadRadio::run(std::function<void(Radio&)> work, std::function<void()> done) {
  try {
    work(radio_);
  } catch (...) {
    say("radio: %s", exception_text().c_str());
  }
  if (done) done();
  if (started_) schedule_poll();
}

void SameThreadRadio::schedule_poll() {
  int interval = radio_.poll_interval_ms();
  if (interval < 0) return;
  // Only the newest scheduled poll counts: if run() raises the number from 4 to 5, the callback
  // holding 4 does nothing.
  unsigned generation = ++*generation_;
  std::weak_ptr<unsigned> alive = generation_;
  scheduler_.after(interval, [this, alive, generation] {
    auto current = alive.lock();
    if (!current || *current != generation) return;
    try {
      radio_.poll(false);
    } catch (...) {
      say("radio: %s", exception_text().c_str());
    }
    schedule_poll();
  });
}

}  // namespace simd
