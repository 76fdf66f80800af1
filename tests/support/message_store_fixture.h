// Fixtures of the message store tests: records filled with recognisable values, rows
// written by direct SQL as another writer would, and guard bytes around output buffers.
#ifndef NUVWMS_TESTS_SUPPORT_MESSAGE_STORE_FIXTURE_H
#define NUVWMS_TESTS_SUPPORT_MESSAGE_STORE_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nuv_wms_db.h"
#include "tests/support/test_root.h"

namespace nuvtest {

// A message record: number, store, tag and content as given, the rest fixed values.
SmsRecord make_sms(const char* number, int32_t mem_store, int32_t tag, const char* content);
// A part of a multi-part message (reference 7, `total` parts).
SmsRecord make_part(uint16_t seq, uint16_t total, const char* content, int32_t tag = 1,
                    int32_t mem_store = 3, const char* number = "+4912345");
SmsStatusReport make_report(const char* number);

// A test root with sms.db's tables created.
class MessageStoreTest : public RootTest {
 protected:
  void SetUp() override;
  // Runs statements on sms.db directly.
  void sql(const std::string& text);
  long long sql_int(const std::string& text);
  // Column `column` of the sms row `id`, or "<null>".
  std::string column(int id, const char* column);
  // `n` rows of the store, written in one transaction by direct SQL.
  void fill_store(int mem_store, int n, int tag = 1);
};

// An array of T with guard bytes in front and behind, to prove that a reader writes
// neither before nor after the elements it may write.
template <class T>
class Guarded {
 public:
  explicit Guarded(size_t count, unsigned char fill = 0)
      : count_(count), bytes_(kGuard * 2 + count * sizeof(T), kPattern) {
    std::memset(bytes_.data() + kGuard, fill, count * sizeof(T));
  }
  T* get() { return reinterpret_cast<T*>(bytes_.data() + kGuard); }
  T& operator[](size_t i) { return get()[i]; }
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kPattern || bytes_[kGuard + count_ * sizeof(T) + i] != kPattern) return false;
    }
    return true;
  }
  // Whether element i still holds only the fill byte.
  bool untouched(size_t i, unsigned char fill = 0) const {
    const unsigned char* p = bytes_.data() + kGuard + i * sizeof(T);
    for (size_t b = 0; b < sizeof(T); ++b) {
      if (p[b] != fill) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr unsigned char kPattern = 0xA5;
  size_t count_;
  std::vector<unsigned char> bytes_;
};

}  // namespace nuvtest

#endif
