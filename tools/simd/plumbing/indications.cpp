/*
 * Keeps a cached ready byte and unread count, and hands them out through the nuv::ipc server.
 * set_status() stores them, the request handler reads them on the server's thread, and notify()
 * sends them with an event byte. Each byte is atomic on its own, so no lock is taken. start() has
 * to succeed before notify() sends anything; in a build without the server, start() reports
 * failure and notify() does nothing.
 */
#include "tools/simd/plumbing/indications.h"

#include "tools/simd/plumbing/log.h"

#ifdef NUV_SIMD_HAVE_IPC_SERVER
#include "nuv_ipc_server.h"
#endif

namespace simd {

Indications::Indications() = default;
Indications::~Indications() = default;

void Indications::set_status(bool ready, int unread) {
  ready_ = ready ? 1 : 0;
  // Clamped to what one byte holds: 300 becomes 255 and -1 becomes 0, where a plain cast would
  // give 44 and 255.
  unread_ = static_cast<uint8_t>(unread < 0 ? 0 : (unread > 255 ? 255 : unread));
}

#ifdef NUV_SIMD_HAVE_IPC_SERVER

bool Indications::start(std::string& error) {
  server_ = std::make_unique<nuv::ipc::Server>();
  if (!server_->ok()) {
    error = "cannot bind the IPC server socket " + server_->path();
    // Null again, so that notify() returns at once after a failed start.
    server_.reset();
    return false;
  }
  server_->set_logger([](const std::string& line) { say("ipc: %s", line.c_str()); });
  // Requests are answered on the server's own thread from the cached status.
  server_->set_handler([this](const nuv::ipc::Request& req) -> std::optional<nuv::ipc::Payload> {
    if (req.module != nuvsim::kIpcModule) return std::nullopt;
    return nuv::ipc::make_payload({ready_.load(), nuvsim::kIndNone, unread_.load()});
  });
  say("ipc: server of module %d at %s", nuvsim::kIpcModule, server_->path().c_str());
  return true;
}

void Indications::notify(nuvsim::IndEvent event) {
  if (!server_) return;
  nuv::ipc::Payload payload =
      nuv::ipc::make_payload({ready_.load(), static_cast<uint8_t>(event), unread_.load()});
  size_t reached = 0;
  for (int32_t id : server_->clients()) {
    if (server_->module_of(id) == nuvsim::kIpcModule && server_->push(id, 0, payload)) ++reached;
  }
  say("ipc: indication event %d (ready %d, unread %d) to %zu client(s)", event, ready_.load(),
      unread_.load(), reached);
}

#else

bool Indications::start(std::string& error) {
  error = "built without the IPC server: no indications";
  return false;
}

void Indications::notify(nuvsim::IndEvent) {}

#endif

}  // namespace simd
