// Splits a fuzzer's bytes into the parameters of a call: numbers, flags, choices and
// texts, taken from the front in order. Exhausted input yields zeros and empty texts, so
// every input, however short, is a valid sequence of parameters.
#ifndef NUVWMS_FUZZ_SUPPORT_FUZZ_INPUT_H
#define NUVWMS_FUZZ_SUPPORT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace nuvfuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(data), left_(size) {}

  bool empty() const { return left_ == 0; }
  size_t left() const { return left_; }

  uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  bool flag() { return (byte() & 1) != 0; }

  // An integer of T's width, from the next sizeof(T) bytes (zeros once exhausted).
  template <class T>
  T integral() {
    static_assert(std::is_integral_v<T>);
    std::make_unsigned_t<T> v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<decltype(v)>((v << 8) | byte());
    return static_cast<T>(v);
  }

  // A number in [lo, hi].
  uint32_t range(uint32_t lo, uint32_t hi) {
    if (hi <= lo) return lo;
    uint32_t span = hi - lo;
    uint32_t v = span < 0x100 ? byte() : span < 0x10000 ? integral<uint16_t>() : integral<uint32_t>();
    return lo + static_cast<uint32_t>(v % (static_cast<uint64_t>(span) + 1));
  }

  // One of the n choices 0 .. n-1.
  size_t choice(size_t n) { return n == 0 ? 0 : byte() % n; }

  // Bytes of a length that the input chooses (one or two length bytes), at most `max`.
  std::string bytes(size_t max) {
    size_t n = byte();
    if (n == 0xFF) n = integral<uint16_t>();
    if (n > max) n = max;
    if (n > left_) n = left_;
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
  }

  // A zero-terminated text (the bytes up to the first zero).
  std::string text(size_t max) {
    std::string s = bytes(max);
    s.resize(::strnlen(s.c_str(), s.size()));
    return s;
  }

  // Everything that is left.
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(p_), left_);
    p_ += left_;
    left_ = 0;
    return s;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

}  // namespace nuvfuzz

#endif
