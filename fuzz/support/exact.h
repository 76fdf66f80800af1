// A text in heap memory of exactly its size (its bytes and a terminating zero), so that
// AddressSanitizer reports any read past the zero.
#ifndef NUVWMS_FUZZ_SUPPORT_EXACT_H
#define NUVWMS_FUZZ_SUPPORT_EXACT_H

#include <cstdlib>
#include <cstring>
#include <string>

namespace nuvfuzz {

class ExactText {
 public:
  explicit ExactText(const std::string& s, bool terminated = true)
      : size_(s.size() + (terminated ? 1 : 0)), p_(static_cast<char*>(std::malloc(size_ ? size_ : 1))) {
    std::memcpy(p_, s.data(), s.size());
    if (terminated) p_[s.size()] = '\0';
  }
  ~ExactText() { std::free(p_); }
  ExactText(const ExactText&) = delete;
  ExactText& operator=(const ExactText&) = delete;
  const char* c_str() const { return p_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  char* p_;
};

}  // namespace nuvfuzz

#endif
