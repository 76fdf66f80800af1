// What ends a wait's pause early: the SMS service's indications. While an
// IndicationWakeup lives, nuvctl is a client of the service's IPC indications (module
// 17), and every indication that arrives, whatever it says, makes the wait read its
// outcome flag at once instead of at its next poll. An indication is only a hint: the
// outcome is always read from the flag, and an indication that is lost (or a device
// without an IPC server) costs no more than the wait's next poll.
#ifndef NUV_TOOLS_CLIENT_WAKEUP_H
#define NUV_TOOLS_CLIENT_WAKEUP_H

namespace ctl {

class IndicationWakeup {
 public:
  // Creates the process's indication client and registers for its indications. Without
  // an IPC server answering under the root it does nothing (active() is false).
  IndicationWakeup();
  // Removes the callback and deletes the client: no indication is delivered after it.
  ~IndicationWakeup();
  IndicationWakeup(const IndicationWakeup&) = delete;
  IndicationWakeup& operator=(const IndicationWakeup&) = delete;

  bool active() const { return read_fd_ >= 0; }
  // A descriptor that becomes readable when an indication has arrived (-1 when not
  // active). take() empties it again.
  int fd() const { return read_fd_; }
  // Whether an indication arrived since the last take(); empties the descriptor.
  bool take();

 private:
  int read_fd_ = -1;
};

}  // namespace ctl

#endif
