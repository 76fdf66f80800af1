// The SMS client API: the two UTF conversions against a plain reference loop (which, as
// the library does, writes a surrogate pair as one four-byte character), and a send
// against its bare baseline (one flag write through SQLite and one datagram).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_root.h"
#include "bench/support/counted.h"
#include "common/names.h"
#include "common/paths.h"
#include "nuv_sms.h"
#include "nuv_socket_msg.h"
#include "nuv_wms_db.h"

namespace {

// 400-character texts.
std::string text_of(int kind) {
  // One, two or three bytes a character, so the 400 characters are 400, 800 or 1200 bytes long.
  const char* ch = kind == 0 ? "a" : kind == 1 ? "\xC3\xA9" : "\xE4\xB8\xAD";
  std::string s;
  for (int i = 0; i < 400; ++i) s += ch;
  return s;
}
const char* kKindName[] = {"ascii", "latin", "cjk"};

// The plain loop one writes for the same conversions.
__attribute__((noinline)) int ref_utf8_to_ucs2(const char* src, int len, uint16_t* dst, int cap) {
  // As unsigned bytes, lead bytes compare as 0x80 and above; a plain char may be negative.
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  int i = 0, n = 0;
  while (i < len && n < cap) {
    unsigned c = s[i];
    if (c < 0x80) {
      dst[n++] = static_cast<uint16_t>(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < len && (s[i + 1] & 0xC0) == 0x80) {
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      dst[n++] = static_cast<uint16_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < len && (s[i + 1] & 0xC0) == 0x80 &&
               (s[i + 2] & 0xC0) == 0x80) {
      // E4 B8 AD gives 0x4000 | 0x0E00 | 0x2D = 0x4E2D.
      dst[n++] = static_cast<uint16_t>(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                       (s[i + 2] & 0x3F));
      i += 3;
    } else {
      // A four-byte lead, a cut sequence or a wrong continuation byte ends the conversion; the
      // units written so far are the result.
      break;
    }
  }
  return n;
}

__attribute__((noinline)) int ref_ucs2_to_utf8(const uint16_t* src, int units, char* dst, int cap) {
  auto* d = reinterpret_cast<unsigned char*>(dst);
  int n = 0;
  for (int i = 0; i < units; ++i) {
    unsigned u = src[i];
    if (u < 0x80) {
      // Room is checked for the whole character before its first byte, so the output never ends
      // inside one.
      if (n + 1 > cap) break;
      d[n++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      if (n + 2 > cap) break;
      d[n++] = static_cast<unsigned char>(0xC0 | (u >> 6));
      d[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && src[i + 1] >= 0xDC00 &&
               src[i + 1] <= 0xDFFF) {
      if (n + 4 > cap) break;
      // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as
      // F0 9F 98 80.
      unsigned v = 0x10000 + ((u - 0xD800) << 10) + (src[i + 1] - 0xDC00u);
      d[n++] = static_cast<unsigned char>(0xF0 | (v >> 18));
      d[n++] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
      d[n++] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
      d[n++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      // Steps over the low half, which was used up here.
      ++i;
    } else {
      // A surrogate without its partner ends up here too and is written as three bytes.
      if (n + 3 > cap) break;
      d[n++] = static_cast<unsigned char>(0xE0 | (u >> 12));
      d[n++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      d[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
  }
  return n;
}

// Library and reference share this loop, so the two results differ by the conversion call alone.
template <bool kLibrary>
void BM_Utf8ToUcs2(benchmark::State& state) {
  std::string text = text_of(static_cast<int>(state.range(0)));
  // One unit per input byte is the most a conversion can need, so the capacity never cuts it
  // short.
  std::vector<uint16_t> out(text.size());
  int len = static_cast<int>(text.size());
  for (auto _ : state) {
    nuvbench::Counted counted;
    int n = kLibrary ? UTF8ToUCS2(text.data(), len, out.data(), len)
                     : ref_utf8_to_ucs2(text.data(), len, out.data(), len);
    benchmark::DoNotOptimize(n);
    // Makes the compiler treat the output buffer as read, so the writes to it count as used.
    benchmark::ClobberMemory();
  }
  state.SetLabel(kKindName[state.range(0)]);
}
// The range argument selects the text and also indexes kKindName, so the two have to grow
// together.
BENCHMARK(BM_Utf8ToUcs2<true>)->Name("BM_UTF8ToUCS2")->DenseRange(0, 2);
BENCHMARK(BM_Utf8ToUcs2<false>)->Name("BM_UTF8ToUCS2_Reference")->DenseRange(0, 2);

// 400 units: the texts above, or (kind 3) 200 characters above U+FFFF as surrogate pairs.
std::vector<uint16_t> units_of(int kind) {
  std::vector<uint16_t> units(400);
  if (kind == 3) {
    for (size_t i = 0; i < units.size(); i += 2) {
      units[i] = 0xD83D;
      units[i + 1] = 0xDE00;
    }
    return units;
  }
  std::string text = text_of(kind);
  // The input comes from the reference loop, so it does not depend on the library being measured.
  ref_utf8_to_ucs2(text.data(), static_cast<int>(text.size()), units.data(), 400);
  return units;
}
const char* kUnitKindName[] = {"ascii", "latin", "cjk", "pairs"};

template <bool kLibrary>
void BM_Ucs2ToUtf8(benchmark::State& state) {
  std::vector<uint16_t> units = units_of(static_cast<int>(state.range(0)));
  // 400 units of at most three bytes each; the 200 pairs need only 800 bytes.
  std::vector<char> out(1200);
  for (auto _ : state) {
    nuvbench::Counted counted;
    int n = kLibrary ? UCS2ToUTF8(units.data(), 400, out.data(), 1200)
                     : ref_ucs2_to_utf8(units.data(), 400, out.data(), 1200);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kUnitKindName[state.range(0)]);
}
BENCHMARK(BM_Ucs2ToUtf8<true>)->Name("BM_UCS2ToUTF8")->DenseRange(0, 3);
BENCHMARK(BM_Ucs2ToUtf8<false>)->Name("BM_UCS2ToUTF8_Reference")->DenseRange(0, 3);

// A WMS service that reads and drops every command, so sends never wait for room.
class DrainingService {
 public:
  DrainingService() {
    // Copied into a string because the DevicePath is a temporary that is gone after this
    // statement.
    path_ = nuv::paths::DevicePath(nuv::paths::kWmsSocket).c_str();
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Started last, when the socket is already bound and the members that the thread reads are
    // set.
    reader_ = std::thread([this] {
      std::vector<char> buf(65536);
      while (!stop_.load()) {
        pollfd pfd{fd_, POLLIN, 0};
        // The timeout of 20 ms lets the loop look at `stop_` again when nothing arrives; a plain
        // blocking recv could keep the destructor waiting for ever.
        if (::poll(&pfd, 1, 20) > 0) (void)::recv(fd_, buf.data(), buf.size(), 0);
      }
    });
  }
  ~DrainingService() {
    // The order matters: stop, join, and only then close, so the thread never polls a closed
    // descriptor.
    stop_.store(true);
    reader_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

const char kReceivers[] = "13800000001;13800000002;13800000003;13800000004;13800000005";

void BM_SendSms(benchmark::State& state) {
  nuvbench::BenchRoot root;
  // Declared after the root, so it is destroyed first and unlinks its socket while the root still
  // exists.
  DrainingService service;
  std::string text(160, 'x');
  const uint8_t extra[NUV_SMS_EXTRA_SIZE] = {};
  uint32_t id = 0;
  for (auto _ : state) {
    nuvbench::Counted counted;
    // Every send carries a new id, starting at 1.
    benchmark::DoNotOptimize(NUV_SMS_SendSms(text.c_str(), kReceivers, 0, ++id, extra));
  }
}
// Wall-clock time, because a send can also wait on the disk or the socket, which the CPU time of
// this thread would leave out.
BENCHMARK(BM_SendSms)->UseRealTime();

void BM_SendSms_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  DrainingService service;
  // A zeroed command of the full buffer size; the service drops it unread, so only its length
  // matters to the cost.
  std::vector<uint8_t> cmd(NUV_SMS_CMD_BUF_SIZE);
  // Built once before the loop, so the baseline pays only for the flag write and the datagram.
  nuv::paths::DevicePath path(nuv::paths::kWmsSocket);
  for (auto _ : state) {
    nuvbench::Counted counted;
    benchmark::DoNotOptimize(nuv_wms_db_set_cfg_param_integer(nuv::names::kSmsSendFlag, 1));
    benchmark::DoNotOptimize(
        nuv_socket_send_msg(path.c_str(), cmd.data(), static_cast<int>(cmd.size())));
  }
}
BENCHMARK(BM_SendSms_Baseline)->UseRealTime();

}  // namespace
