// The traffic model's deterministic values: hashing, drawn streams and the
// keyed permutation that gives aircraft their addresses. The same key
// gives the same values on every platform.
#ifndef FEEDPROBE_SUPPORT_SIM_HASH_H_
#define FEEDPROBE_SUPPORT_SIM_HASH_H_

#include <cstddef>
#include <cstdint>

namespace feedprobe::sim {

// The splitmix64 finaliser: a bijection that spreads every input bit.
constexpr uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9;
  x ^= x >> 27;
  x *= 0x94D049BB133111EB;
  x ^= x >> 31;
  return x;
}

constexpr uint64_t Hash(uint64_t a, uint64_t b) {
  return Mix(a ^ Mix(b + 0x9E3779B97F4A7C15));
}

constexpr uint64_t Hash(uint64_t a, uint64_t b, uint64_t c) {
  return Hash(Hash(a, b), c);
}

// A stream of values drawn from one key; the same key gives the same
// stream on every platform (no std:: distributions, whose results differ
// between standard libraries).
class Draw {
 public:
  explicit Draw(uint64_t key) : state_(key) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15;
    return Mix(state_);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
  double Between(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  size_t Index(size_t n) { return static_cast<size_t>(Next() % n); }
  bool Chance(double p) { return Unit() < p; }

 private:
  uint64_t state_;
};

// A keyed permutation of the 24-bit values (a four-round Feistel network).
inline uint32_t Permute24(uint32_t x, uint64_t key) {
  uint32_t left = x >> 12;
  uint32_t right = x & 0xFFF;
  for (uint64_t round = 0; round < 4; ++round) {
    const auto f = static_cast<uint32_t>(Hash(key, round, right) & 0xFFF);
    const uint32_t next = left ^ f;
    left = right;
    right = next;
  }
  return (left << 12) | right;
}

// Distinct n below 2^24 - 1 give distinct addresses, none of them 0.
inline uint32_t AddressOf(uint64_t n, uint64_t key) {
  const auto x = static_cast<uint32_t>(n % 0xFFFFFF + 1);
  uint32_t y = Permute24(x, key);
  // Cycle walking keeps the permutation within 1..FFFFFF.
  while (y == 0) y = Permute24(y, key);
  return y;
}

}  // namespace feedprobe::sim

#endif  // FEEDPROBE_SUPPORT_SIM_HASH_H_
