#include "core/decimal.hpp"

#include <gmp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

// The text writer's 16-digit blocks use SSE2 where it is there;
// QV_DECIMAL_SCALAR builds the scalar blocks every other target uses.
#if defined(__SSE2__) && !defined(QV_DECIMAL_SCALAR)
#define QV_DECIMAL_SSE2 1
#include <emmintrin.h>
#endif

#include "core/errors.hpp"

namespace qv {

namespace detail {
struct BigCoef {
  mpz_t z;
  BigCoef() { mpz_init(z); }
  ~BigCoef() { mpz_clear(z); }
  BigCoef(const BigCoef&) = delete;
  BigCoef& operator=(const BigCoef&) = delete;
};
}  // namespace detail

namespace {

using u128 = unsigned __int128;

std::atomic<bool> g_short_paths{true};
bool short_paths() { return g_short_paths.load(std::memory_order_relaxed); }

// Exponents beyond this are kept saturated; they lie far outside any context.
constexpr std::int64_t kExpLimit = 2'000'000'000'000'000'000LL;

// Owning GMP integer for the general path.
class Z {
 public:
  Z() { mpz_init(v_); }
  explicit Z(u128 x) {
    mpz_init(v_);
    set(x);
  }
  Z(const Z& o) { mpz_init_set(v_, o.v_); }
  Z(Z&& o) noexcept {
    mpz_init(v_);
    mpz_swap(v_, o.v_);
  }
  Z& operator=(const Z& o) {
    mpz_set(v_, o.v_);
    return *this;
  }
  Z& operator=(Z&& o) noexcept {
    mpz_swap(v_, o.v_);
    return *this;
  }
  ~Z() { mpz_clear(v_); }
  void set(u128 x) {
    const auto hi = static_cast<std::uint64_t>(x >> 64);
    const auto lo = static_cast<std::uint64_t>(x);
    if (hi == 0) {
      mpz_set_ui(v_, lo);
    } else {
      mpz_set_ui(v_, hi);
      mpz_mul_2exp(v_, v_, 64);
      mpz_add_ui(v_, v_, lo);
    }
  }
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }
  bool zero() const { return mpz_sgn(v_) == 0; }

 private:
  mpz_t v_;
};

bool fits_u128(mpz_srcptr z) { return mpz_sizeinbase(z, 2) <= 128; }

u128 to_u128(mpz_srcptr z) {
  const mp_size_t n = mpz_size(z);
  u128 r = 0;
  if (n > 0) r = mpz_getlimbn(z, 0);
  if (n > 1) r |= static_cast<u128>(mpz_getlimbn(z, 1)) << 64;
  return r;
}

constexpr u128 pow10_u128(int k) {
  u128 r = 1;
  for (int i = 0; i < k; ++i) r *= 10;
  return r;
}

struct Pow10Table {
  u128 v[39];
  constexpr Pow10Table() : v() {
    for (int i = 0; i < 39; ++i) v[i] = pow10_u128(i);
  }
};
constexpr Pow10Table kPow10;

// The largest x with x * 10^k below 2^128.
struct MulLimitTable {
  u128 v[39];
  constexpr MulLimitTable() : v() {
    for (int i = 0; i < 39; ++i) v[i] = ~static_cast<u128>(0) / pow10_u128(i);
  }
};
constexpr MulLimitTable kMulLimit;

inline int bit_length(u128 x) {
  const auto hi = static_cast<std::uint64_t>(x >> 64);
  if (hi) return 128 - __builtin_clzll(hi);
  const auto lo = static_cast<std::uint64_t>(x);
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

// The digit count of 2^(b - 1) for each bit length b: a value of b bits has
// that many digits or one more.
struct DigitsOfBits {
  std::uint8_t v[129];
  constexpr DigitsOfBits() : v() {
    v[0] = 1;
    for (int b = 1; b <= 128; ++b) {
      const u128 low = static_cast<u128>(1) << (b - 1);
      int d = 1;
      while (d < 39 && low >= pow10_u128(d)) ++d;
      v[b] = static_cast<std::uint8_t>(d);
    }
  }
};
constexpr DigitsOfBits kDigitsOfBits;

inline int digits_u128(u128 x) {
  const int g = kDigitsOfBits.v[bit_length(x)];
  return g + (g < 39 && x >= kPow10.v[g]);
}

// Powers of ten as limb arrays for the short path (no allocation).
static_assert(sizeof(mp_limb_t) == 8, "64-bit limbs expected");
constexpr int kPowLimbsMax = 116;  // 10^115 < 2^384
constexpr int kPowLimbs = 6;
struct PowLimbs {
  mp_limb_t v[kPowLimbsMax][kPowLimbs];
  mp_size_t n[kPowLimbsMax];
  constexpr PowLimbs() : v(), n() {
    mp_limb_t cur[kPowLimbs] = {1, 0, 0, 0, 0, 0};
    for (int k = 0; k < kPowLimbsMax; ++k) {
      mp_size_t used = 0;
      for (int i = 0; i < kPowLimbs; ++i) {
        v[k][i] = cur[i];
        if (cur[i]) used = i + 1;
      }
      n[k] = used;
      u128 carry = 0;
      for (int i = 0; i < kPowLimbs; ++i) {
        const u128 t = static_cast<u128>(cur[i]) * 10 + carry;
        cur[i] = static_cast<mp_limb_t>(t);
        carry = t >> 64;
      }
    }
  }
};
constexpr PowLimbs kPowL;

mp_size_t limbs_of(u128 x, mp_limb_t* out) {
  out[0] = static_cast<mp_limb_t>(x);
  out[1] = static_cast<mp_limb_t>(x >> 64);
  return out[1] ? 2 : (out[0] ? 1 : 0);
}

// Short limb arithmetic for the short paths: a few limbs, inlined, no library call.

// out = a * b (an + bn limbs, the top ones possibly zero).
void mul_limbs(const mp_limb_t* a, mp_size_t an, const mp_limb_t* b, mp_size_t bn, mp_limb_t* out) {
  for (mp_size_t i = 0; i < an + bn; ++i) out[i] = 0;
  for (mp_size_t i = 0; i < an; ++i) {
    mp_limb_t carry = 0;
    for (mp_size_t j = 0; j < bn; ++j) {
      const u128 t = static_cast<u128>(a[i]) * b[j] + out[i + j] + carry;
      out[i + j] = static_cast<mp_limb_t>(t);
      carry = static_cast<mp_limb_t>(t >> 64);
    }
    out[i + bn] = carry;
  }
}

mp_size_t trimmed(const mp_limb_t* p, mp_size_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}

int cmp_limbs(const mp_limb_t* a, mp_size_t an, const mp_limb_t* b, mp_size_t bn) {
  if (an != bn) return an < bn ? -1 : 1;
  for (mp_size_t i = an; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// out = a + b for an >= bn; returns the carry out of limb an - 1.
mp_limb_t add_limbs(const mp_limb_t* a, mp_size_t an, const mp_limb_t* b, mp_size_t bn, mp_limb_t* out) {
  mp_limb_t carry = 0;
  for (mp_size_t i = 0; i < an; ++i) {
    const u128 t = static_cast<u128>(a[i]) + (i < bn ? b[i] : 0) + carry;
    out[i] = static_cast<mp_limb_t>(t);
    carry = static_cast<mp_limb_t>(t >> 64);
  }
  return carry;
}

// out = a - b for a >= b, an >= bn.
void sub_limbs(const mp_limb_t* a, mp_size_t an, const mp_limb_t* b, mp_size_t bn, mp_limb_t* out) {
  mp_limb_t borrow = 0;
  for (mp_size_t i = 0; i < an; ++i) {
    const mp_limb_t y = i < bn ? b[i] : 0;
    const mp_limb_t d = a[i] - y;
    const mp_limb_t nb = (a[i] < y) | (d < borrow);
    out[i] = d - borrow;
    borrow = nb;
  }
}

// c * 10^s (s < kPowLimbsMax) into out (room for kPowLimbs + 2 limbs); returns the limb count.
mp_size_t aligned_limbs(u128 c, std::int64_t s, mp_limb_t* out) {
  mp_limb_t t[2];
  const mp_size_t cn = limbs_of(c, t);
  if (cn == 0) return 0;
  const mp_size_t pn = kPowL.n[s];
  mul_limbs(kPowL.v[s], pn, t, cn, out);
  return trimmed(out, pn + cn);
}

u128 limbs_to_u128(const mp_limb_t* p, mp_size_t n) {
  u128 r = n > 0 ? p[0] : 0;
  if (n > 1) r |= static_cast<u128>(p[1]) << 64;
  return r;
}

// Is the n-limb value p at least 10^k?
bool at_least_pow10(const mp_limb_t* p, mp_size_t n, int k) {
  if (k >= kPowLimbsMax) return false;
  return cmp_limbs(p, n, kPowL.v[k], kPowL.n[k]) >= 0;
}

int digits_limbs(const mp_limb_t* p, mp_size_t n) {
  if (n <= 2) return digits_u128(limbs_to_u128(p, n));
  const int bits = static_cast<int>(n) * 64 - __builtin_clzll(p[n - 1]);
  const int t = (bits * 1233) >> 12;
  int d = t;
  if (at_least_pow10(p, n, t)) {
    d = t + 1;
    if (at_least_pow10(p, n, t + 1)) d = t + 2;
  }
  return d;
}

// Division by 10^d as a multiplication by a precomputed reciprocal. For d in
// 1..37, with L the bit length of 10^d, R = floor(2^(127 + L) / 10^d) + 1 lies in
// (2^127, 2^128). A dividend N below 2^(126 + L) is cut to its top 128 bits
// (dropping t <= L - 2 bits); the product with R then gives floor(N / 10^d)
// within one either way, and the remainder settles it.
constexpr int kRecipMax = 37;

constexpr int bit_length_c(u128 x) {
  int n = 0;
  while (x) {
    ++n;
    x >>= 1;
  }
  return n;
}

struct Reciprocals {
  u128 r[kRecipMax + 1];
  int len[kRecipMax + 1];
  constexpr Reciprocals() : r(), len() {
    for (int d = 1; d <= kRecipMax; ++d) {
      const u128 p = pow10_u128(d);
      const int l = bit_length_c(p);
      // Long division of 2^(127 + l) by p, bit by bit; the remainder stays below p < 2^127.
      u128 q = 0, rem = 0;
      for (int i = 127 + l; i >= 0; --i) {
        rem = rem * 2 + (i == 127 + l ? 1 : 0);
        q = q * 2;
        if (rem >= p) {
          rem -= p;
          q |= 1;
        }
      }
      r[d] = q + 1;
      len[d] = l;
    }
  }
};
constexpr Reciprocals kRecip;

// High 128 bits of a * b.
inline u128 mul_high(u128 a, u128 b) {
  const u128 a0 = static_cast<std::uint64_t>(a), a1 = a >> 64;
  const u128 b0 = static_cast<std::uint64_t>(b), b1 = b >> 64;
  const u128 low = a0 * b0, m1 = a1 * b0, m2 = a0 * b1, high = a1 * b1;
  const u128 mid = (low >> 64) + static_cast<std::uint64_t>(m1) + static_cast<std::uint64_t>(m2);
  return high + (m1 >> 64) + (m2 >> 64) + (mid >> 64);
}

// Settles an estimate of x / p that is at most one off either way, given the
// low 128 bits of x (enough, as the remainder lies within (-2p, 2p)).
inline u128 settle_quotient(u128 est, u128 x_low, u128 p, u128& r) {
  auto rem = static_cast<__int128>(x_low - est * p);
  if (rem < 0) {
    --est;
    rem += static_cast<__int128>(p);
  } else if (rem >= static_cast<__int128>(p)) {
    ++est;
    rem -= static_cast<__int128>(p);
  }
  r = static_cast<u128>(rem);
  return est;
}

// q = floor(N / 10^d) and r = N mod 10^d for the n-limb N (1 <= d <= 37).
// False when the quotient could reach 2^127, where the caller takes another way.
bool div_pow10(const mp_limb_t* n, mp_size_t nl, int d, u128& q, u128& r) {
  nl = trimmed(n, nl);
  const int bits = nl == 0 ? 0 : static_cast<int>(nl) * 64 - __builtin_clzll(n[nl - 1]);
  const int t = bits > 128 ? bits - 128 : 0;
  if (t > kRecip.len[d] - 2) return false;
  // Top 128 bits of N (bits t .. t + 127).
  u128 top;
  if (t == 0) {
    top = limbs_to_u128(n, nl);
  } else {
    const int w = t / 64, b = t % 64;
    auto limb = [&](int i) -> u128 { return i < nl ? n[i] : 0; };
    top = b == 0 ? (limb(w) | (limb(w + 1) << 64))
                 : ((limb(w) >> b) | (limb(w + 1) << (64 - b)) | (limb(w + 2) << (128 - b)));
  }
  const u128 est = mul_high(top, kRecip.r[d]) >> (kRecip.len[d] - 1 - t);
  q = settle_quotient(est, limbs_to_u128(n, nl < 2 ? nl : 2), kPow10.v[d], r);
  return true;
}

// floor(x / 10^d) and x mod 10^d for a coefficient below 2^128 (1 <= d <= 37):
// div_pow10 above with nothing to cut (t = 0).
inline u128 div_pow10(u128 x, int d, u128& r) {
  return settle_quotient(mul_high(x, kRecip.r[d]) >> (kRecip.len[d] - 1), x, kPow10.v[d], r);
}

// The last decimal digit of x (2^64 leaves 6 modulo 10).
inline int last_digit(u128 x) {
  const auto lo = static_cast<std::uint64_t>(x), hi = static_cast<std::uint64_t>(x >> 64);
  return static_cast<int>((lo % 10 + (hi % 10) * 6) % 10);
}

// 128-by-64-bit division, hi < d.
inline std::uint64_t div_2by1(std::uint64_t hi, std::uint64_t lo, std::uint64_t d, std::uint64_t& rem) {
#if defined(__x86_64__)
  std::uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  rem = r;
  return q;
#else
  const u128 x = (static_cast<u128>(hi) << 64) | lo;
  rem = static_cast<std::uint64_t>(x % d);
  return static_cast<std::uint64_t>(x / d);
#endif
}

// <u1, u0> / d for a normalised d above u1, with inv = floor((2^128 - 1) / d) - 2^64
// (Moller and Granlund, algorithm 4); the remainder goes to r.
inline std::uint64_t div_2by1_preinv(std::uint64_t u1, std::uint64_t u0, std::uint64_t d, std::uint64_t inv,
                                     std::uint64_t& r) {
  u128 q = static_cast<u128>(inv) * u1;
  q += static_cast<u128>(u1) << 64 | u0;
  auto q1 = static_cast<std::uint64_t>(q >> 64) + 1;
  const auto q0 = static_cast<std::uint64_t>(q);
  std::uint64_t rem = u0 - q1 * d;
  if (rem > q0) {
    --q1;
    rem += d;
  }
  if (rem >= d) {
    ++q1;
    rem -= d;
  }
  r = rem;
  return q1;
}

// floor((2^192 - 1) / <d1, d0>) - 2^64 for a normalised divisor (Moller and
// Granlund, "Improved division by invariant integers", algorithm 6).
inline std::uint64_t reciprocal_3by2(std::uint64_t d1, std::uint64_t d0) {
  std::uint64_t rem;
  std::uint64_t v = div_2by1(~d1, ~0ULL, d1, rem);  // floor((2^128 - 1) / d1) - 2^64
  std::uint64_t p = d1 * v;
  p += d0;
  if (p < d0) {
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const u128 t = static_cast<u128>(v) * d0;
  const auto t1 = static_cast<std::uint64_t>(t >> 64), t0 = static_cast<std::uint64_t>(t);
  p += t1;
  if (p < t1) {
    --v;
    if (p > d1 || (p == d1 && t0 >= d0)) --v;
  }
  return v;
}

// <u2, u1, u0> / <d1, d0> for <u2, u1> below the divisor: the quotient limb, the
// remainder in <r1, r0> (algorithm 5 of the same paper).
inline std::uint64_t div_3by2(std::uint64_t u2, std::uint64_t u1, std::uint64_t u0, std::uint64_t d1,
                              std::uint64_t d0, std::uint64_t inv, std::uint64_t& r1, std::uint64_t& r0) {
  const u128 d = static_cast<u128>(d1) << 64 | d0;
  u128 q = static_cast<u128>(inv) * u2;
  q += static_cast<u128>(u2) << 64 | u1;
  auto q1 = static_cast<std::uint64_t>(q >> 64);
  const auto q0 = static_cast<std::uint64_t>(q);
  const std::uint64_t hi = u1 - q1 * d1;
  u128 r = (static_cast<u128>(hi) << 64 | u0) - static_cast<u128>(d0) * q1 - d;
  ++q1;
  if (static_cast<std::uint64_t>(r >> 64) >= q0) {
    --q1;
    r += d;
  }
  if (r >= d) {
    ++q1;
    r -= d;
  }
  r1 = static_cast<std::uint64_t>(r >> 64);
  r0 = static_cast<std::uint64_t>(r);
  return q1;
}

// q = num / den and r = num mod den for num of up to 8 limbs and a nonzero den
// below 2^128 (schoolbook division by one or two limbs); false when the quotient
// does not fit in 128 bits.
bool divmod_limbs(const mp_limb_t* num, mp_size_t nn, u128 den, u128& q, u128& r) {
  nn = trimmed(num, nn);
  if (nn == 0) {
    q = r = 0;
    return true;
  }
  mp_limb_t qv[8] = {};
  if ((den >> 64) == 0) {
    // One-limb divisor: normalised, one reciprocal, then a multiplication per limb.
    const int s = __builtin_clzll(static_cast<std::uint64_t>(den));
    const std::uint64_t d = static_cast<std::uint64_t>(den) << s;
    std::uint64_t unused;
    const std::uint64_t inv = div_2by1(~d, ~0ULL, d, unused);
    std::uint64_t rem = s ? num[nn - 1] >> (64 - s) : 0;
    for (mp_size_t i = nn; i-- > 0;) {
      const std::uint64_t limb = s ? (num[i] << s) | (i > 0 ? num[i - 1] >> (64 - s) : 0) : num[i];
      qv[i] = div_2by1_preinv(rem, limb, d, inv, rem);
    }
    for (mp_size_t i = 2; i < nn; ++i)
      if (qv[i]) return false;
    q = limbs_to_u128(qv, 2);
    r = rem >> s;
    return true;
  }
  if (nn < 2) {
    q = 0;
    r = limbs_to_u128(num, nn);
    return true;
  }
  // Schoolbook division by a normalised two-limb divisor, each quotient limb by
  // the 3-by-2 step of Moller and Granlund with one reciprocal for the whole
  // division (one hardware division in all).
  const int s = __builtin_clzll(static_cast<std::uint64_t>(den >> 64));
  const u128 v = den << s;
  const auto d1 = static_cast<std::uint64_t>(v >> 64), d0 = static_cast<std::uint64_t>(v);
  const std::uint64_t inv = reciprocal_3by2(d1, d0);
  mp_limb_t u[9];
  u[nn] = s ? num[nn - 1] >> (64 - s) : 0;
  for (mp_size_t i = nn - 1; i > 0; --i) u[i] = s ? (num[i] << s) | (num[i - 1] >> (64 - s)) : num[i];
  u[0] = num[0] << s;
  // The running remainder <r1, r0> is below the divisor throughout.
  std::uint64_t r1 = u[nn], r0 = u[nn - 1];
  if ((static_cast<u128>(r1) << 64 | r0) >= v) {  // top limb of the quotient from a plain compare
    const u128 t = (static_cast<u128>(r1) << 64 | r0) - v;
    r1 = static_cast<std::uint64_t>(t >> 64);
    r0 = static_cast<std::uint64_t>(t);
    qv[nn - 1] = 1;
  }
  for (mp_size_t j = nn - 1; j-- > 0;) qv[j] = div_3by2(r1, r0, u[j], d1, d0, inv, r1, r0);
  for (mp_size_t i = 2; i < nn; ++i)
    if (qv[i]) return false;
  q = limbs_to_u128(qv, 2);
  r = ((static_cast<u128>(r1) << 64) | r0) >> s;
  return true;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of v ending just before `end`; returns where they start.
char* write_u64(char* end, std::uint64_t v) {
  while (v >= 100) {
    const auto pair = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  if (v >= 10) {
    *--end = kDigitPairs[v * 2 + 1];
    *--end = kDigitPairs[v * 2];
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

// The eight digits of v < 10^8 (leading zeros kept) at out, a pair at a time:
// y holds v / 10^6 as a fixed-point number with 32 fraction bits, rounded up
// by less than 10^-6 of a unit, so that each multiplication by 100 brings the
// next pair into the integer part (checked for every v below 10^8).
inline void write_8(char* out, std::uint32_t v) {
  std::uint64_t y = ((v * std::uint64_t{281474977}) >> 16) + 1;  // 281474977 = ceil(2^48 / 10^6)
  std::memcpy(out, kDigitPairs + 2 * (y >> 32), 2);
  y = (y & 0xFFFFFFFFu) * 100;
  std::memcpy(out + 2, kDigitPairs + 2 * (y >> 32), 2);
  y = (y & 0xFFFFFFFFu) * 100;
  std::memcpy(out + 4, kDigitPairs + 2 * (y >> 32), 2);
  y = (y & 0xFFFFFFFFu) * 100;
  std::memcpy(out + 6, kDigitPairs + 2 * (y >> 32), 2);
}

// Cached powers of ten for the general path.
class Pow10Cache {
 public:
  static constexpr int kCached = 256;
  Pow10Cache() {
    for (int i = 0; i < kCached; ++i) {
      mpz_init(p_[i]);
      mpz_ui_pow_ui(p_[i], 10, static_cast<unsigned long>(i));
    }
  }
  ~Pow10Cache() {
    for (auto& p : p_) mpz_clear(p);
  }
  mpz_srcptr at(int i) const { return p_[i]; }

 private:
  mpz_t p_[kCached];
};

const Pow10Cache& pow10_cache() {
  static const Pow10Cache cache;
  return cache;
}

// 10^k; `scratch` holds the value when it is not cached.
mpz_srcptr pow10(std::int64_t k, Z& scratch) {
  if (k < Pow10Cache::kCached) return pow10_cache().at(static_cast<int>(k));
  mpz_ui_pow_ui(scratch.get(), 10, static_cast<unsigned long>(k));
  return scratch.get();
}

std::int64_t digits_of(mpz_srcptr z) {
  if (mpz_sgn(z) == 0) return 1;
  if (mpz_size(z) <= 2) return digits_u128(to_u128(z));
  auto n = static_cast<std::int64_t>(mpz_sizeinbase(z, 10));
  Z scratch;
  if (mpz_cmp(z, pow10(n - 1, scratch)) < 0) --n;
  return n;
}

void mul_pow10(mpz_ptr z, std::int64_t k) {
  if (k <= 0 || mpz_sgn(z) == 0) return;
  Z scratch;
  mpz_mul(z, z, pow10(k, scratch));
}

// Where a discarded part lies relative to half a unit of the last kept digit.
enum class Rest { Zero, BelowHalf, Half, AboveHalf };

bool round_up(Rest rest, bool negative, bool last_odd, int last_digit, Rounding r) {
  if (rest == Rest::Zero) return false;
  switch (r) {
    case Rounding::Down: return false;
    case Rounding::Up: return true;
    case Rounding::Ceiling: return !negative;
    case Rounding::Floor: return negative;
    case Rounding::HalfUp: return rest != Rest::BelowHalf;
    case Rounding::HalfDown: return rest == Rest::AboveHalf;
    case Rounding::HalfEven: return rest == Rest::AboveHalf || (rest == Rest::Half && last_odd);
    case Rounding::Up05: return last_digit == 0 || last_digit == 5;
  }
  return false;
}

// round_up for a short coefficient: the last digit's parity is the
// coefficient's own, so only Up05 needs the digit itself.
bool round_up_short(Rest rest, bool negative, u128 c, Rounding r) {
  if (rest == Rest::Zero) return false;
  if (r == Rounding::Up05) {
    const int last = last_digit(c);
    return last == 0 || last == 5;
  }
  return round_up(rest, negative, (c & 1) != 0, 0, r);
}

// Drops the lowest d digits of c (d >= 1), rounding by r; `sticky` marks a nonzero
// amount below c's last digit. Returns whether the dropped part was nonzero.
bool round_off(mpz_ptr c, std::int64_t d, bool sticky, bool negative, Rounding r) {
  Rest rest;
  const std::int64_t n = digits_of(c);
  if (d > n) {
    rest = (mpz_sgn(c) == 0 && !sticky) ? Rest::Zero : Rest::BelowHalf;
    mpz_set_ui(c, 0);
  } else {
    Z scratch, rem;
    mpz_srcptr p = pow10(d, scratch);
    mpz_tdiv_qr(c, rem.get(), c, p);
    if (rem.zero()) {
      rest = sticky ? Rest::BelowHalf : Rest::Zero;
    } else {
      // compare 2*rem with 10^d
      mpz_mul_2exp(rem.get(), rem.get(), 1);
      const int cmp = mpz_cmp(rem.get(), p);
      rest = cmp < 0 ? Rest::BelowHalf : cmp > 0 ? Rest::AboveHalf : (sticky ? Rest::AboveHalf : Rest::Half);
    }
  }
  const int last = static_cast<int>(mpz_fdiv_ui(c, 10));
  if (round_up(rest, negative, (last & 1) != 0, last, r)) mpz_add_ui(c, c, 1);
  return rest != Rest::Zero;
}

// Short-path counterpart of round_off for a coefficient below 2^128.
bool round_off_small(u128& c, std::int64_t d, bool sticky, bool negative, Rounding r) {
  Rest rest;
  if (d > 38) {
    rest = (c == 0 && !sticky) ? Rest::Zero : Rest::BelowHalf;  // c < 10^39 <= half of 10^d
    c = 0;
  } else {
    const u128 p = kPow10.v[d];
    u128 rem;
    if (d <= kRecipMax) {
      c = div_pow10(c, static_cast<int>(d), rem);
    } else {
      rem = c % p;
      c /= p;
    }
    const u128 half = p / 2;
    if (rem == 0) {
      rest = sticky ? Rest::BelowHalf : Rest::Zero;
    } else {
      rest = rem < half ? Rest::BelowHalf : rem > half ? Rest::AboveHalf : (sticky ? Rest::AboveHalf : Rest::Half);
    }
  }
  if (round_up_short(rest, negative, c, r)) c += 1;
  return rest != Rest::Zero;
}


// Kernels of the process context (28 digits, half-even, the default range) for
// short coefficients: straight-line 128- and 256-bit arithmetic, no context
// bookkeeping, since the operators discard the flags and nothing they raise on
// these paths is trapped.
constexpr Context kProcess{};
constexpr int kPrec = static_cast<int>(kProcess.precision);
static_assert(kProcess.rounding == Rounding::HalfEven && !kProcess.clamp && kPrec <= 36);

// A result exponent at which any coefficient of up to 39 digits is a normal
// number: neither subnormal nor overflowing, so nothing needs clamping.
inline bool in_process_range(std::int64_t e) { return e >= kProcess.emin && e <= kProcess.emax - 38; }

// Full product of two 128-bit values as hi:lo.
inline u128 mul_full(u128 a, u128 b, u128& hi) {
  const u128 a0 = static_cast<std::uint64_t>(a), a1 = a >> 64;
  const u128 b0 = static_cast<std::uint64_t>(b), b1 = b >> 64;
  const u128 low = a0 * b0, m1 = a1 * b0, m2 = a0 * b1, high = a1 * b1;
  const u128 mid = (low >> 64) + static_cast<std::uint64_t>(m1) + static_cast<std::uint64_t>(m2);
  hi = high + (m1 >> 64) + (m2 >> 64) + (mid >> 64);
  return (mid << 64) | static_cast<std::uint64_t>(low);
}

// Is hi:lo at least 10^k (k < kPowLimbsMax)?
inline bool at_least_pow10(u128 hi, u128 lo, int k) {
  const mp_limb_t* p = kPowL.v[k];
  if (p[4] | p[5]) return false;
  const u128 ph = p[2] | static_cast<u128>(p[3]) << 64, pl = p[0] | static_cast<u128>(p[1]) << 64;
  return hi > ph || (hi == ph && lo >= pl);
}

// Digit count of hi:lo for hi != 0.
inline int digits_u256(u128 hi, u128 lo) {
  const int t = ((128 + bit_length(hi)) * 1233) >> 12;
  if (!at_least_pow10(hi, lo, t)) return t;
  return at_least_pow10(hi, lo, t + 1) ? t + 2 : t + 1;
}

// div_pow10 for hi:lo with hi != 0 (1 <= d <= kRecipMax); false when the
// quotient could reach 2^127.
inline bool div_pow10(u128 hi, u128 lo, int d, u128& q, u128& r) {
  const int t = bit_length(hi);  // bits below the top 128, at least 1
  if (t > kRecip.len[d] - 2) return false;
  const u128 top = (lo >> t) | (hi << (128 - t));
  q = settle_quotient(mul_high(top, kRecip.r[d]) >> (kRecip.len[d] - 1 - t), lo, kPow10.v[d], r);
  return true;
}

// Half-even rounding of q, the quotient of a division by 10^d with remainder
// rem; sticky marks a nonzero amount below the remainder.
inline u128 round_half_even(u128 q, u128 rem, int d, bool sticky) {
  const u128 half = kPow10.v[d] >> 1;
  return q + (rem > half || (rem == half && (sticky || (q & 1))));
}

// Division of a 128-bit value by 10^d for d <= 18 in two 2-by-1 steps with a
// precomputed reciprocal of the normalised divisor (no hardware division).
constexpr int kSmallDivMax = 18;
struct SmallDivisors {
  std::uint64_t norm[kSmallDivMax + 1];
  std::uint64_t inv[kSmallDivMax + 1];
  int shift[kSmallDivMax + 1];
  constexpr SmallDivisors() : norm(), inv(), shift() {
    for (int d = 1; d <= kSmallDivMax; ++d) {
      const auto p = static_cast<std::uint64_t>(pow10_u128(d));
      int s = 0;
      while (((p << s) >> 63) == 0) ++s;
      shift[d] = s;  // 4 or more: 10^18 < 2^60
      norm[d] = p << s;
      inv[d] = static_cast<std::uint64_t>(~static_cast<u128>(0) / norm[d]);  // floor((2^128 - 1) / norm) - 2^64
    }
  }
};
constexpr SmallDivisors kSmallDiv;

inline u128 div_small_pow10(u128 c, int d, u128& rem) {
  const int s = kSmallDiv.shift[d];
  const std::uint64_t dn = kSmallDiv.norm[d], inv = kSmallDiv.inv[d];
  const auto hi = static_cast<std::uint64_t>(c >> 64), lo = static_cast<std::uint64_t>(c);
  std::uint64_t r;
  // The top limb, hi >> (64 - s), is below 2^s and so below the normalised divisor.
  const std::uint64_t q1 = div_2by1_preinv(hi >> (64 - s), (hi << s) | (lo >> (64 - s)), dn, inv, r);
  const std::uint64_t q0 = div_2by1_preinv(r, lo << s, dn, inv, r);
  rem = r >> s;
  return static_cast<u128>(q1) << 64 | q0;
}

#if QV_DECIMAL_SSE2
// The sixteen digits of v < 10^16 (leading zeros kept) as ASCII, the first in
// the lowest byte. Two 8-digit halves sit in 64-bit lanes; each step splits
// every lane into two narrower ones by a multiplication that is exact below
// the lane's bound: 0xd1b71759 / 2^45 for x / 10^4 below 10^8, 5243 / 2^19
// for x / 100 below 10^4 and 6554 / 2^16 for x / 10 below 100.
inline __m128i ascii_16(std::uint64_t v) {
  // Kept from being strength-reduced: one multiplication beats GCC's shifts and adds.
  __m128i hundred = _mm_set1_epi16(100), ten = _mm_set1_epi16(10);
  __asm__("" : "+x"(hundred), "+x"(ten));
  const std::uint64_t a = v / 100'000'000, b = v % 100'000'000;
  __m128i x = _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a));
  __m128i h = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi32(static_cast<int>(0xd1b71759))), 45);
  __m128i l = _mm_sub_epi32(x, _mm_mul_epu32(h, _mm_set1_epi32(10000)));
  x = _mm_or_si128(h, _mm_slli_epi64(l, 32));  // four digits in each 32-bit lane
  h = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi32(5243)), 3);
  l = _mm_sub_epi16(x, _mm_mullo_epi16(h, hundred));
  x = _mm_or_si128(h, _mm_slli_epi32(l, 16));  // two digits in each 16-bit lane
  h = _mm_mulhi_epu16(x, _mm_set1_epi16(6554));
  l = _mm_sub_epi16(x, _mm_mullo_epi16(h, ten));
  return _mm_or_si128(_mm_or_si128(h, _mm_slli_epi16(l, 8)), _mm_set1_epi8('0'));
}
#endif

// x / 10^d for x = <hi, lo> below 10^d * 2^64 (1 <= d <= kSmallDivMax), in one 2-by-1 step.
inline std::uint64_t div_pow10_64(std::uint64_t hi, std::uint64_t lo, int d, std::uint64_t& rem) {
  const int s = kSmallDiv.shift[d];
  const std::uint64_t q =
      div_2by1_preinv(hi << s | lo >> (64 - s), lo << s, kSmallDiv.norm[d], kSmallDiv.inv[d], rem);
  rem >>= s;
  return q;
}

// The n digits of c (n = digits_u128(c)) in 16-digit blocks from the last
// digit up, except that the first block holds the first m = n - 16 (t - 1)
// digits followed by zeros; returns the block count t. The splits are by the
// fixed 10^16, so they need not wait for the digit count.
inline int digit_blocks(u128 c, int n, std::uint64_t (&w)[3]) {
  const auto pow = [](int k) { return static_cast<std::uint64_t>(kPow10.v[k]); };
  const auto hi = static_cast<std::uint64_t>(c >> 64), lo = static_cast<std::uint64_t>(c);
  if (n <= 16) {
    w[0] = lo * pow(16 - n);
    return 1;
  }
  if (hi < 10'000'000'000'000'000ULL) {  // up to 35 digits: the quotient fits 64 bits
    std::uint64_t low;
    const std::uint64_t q = div_pow10_64(hi, lo, 16, low);
    if (n <= 32) {
      w[0] = q * pow(32 - n);
      w[1] = low;
      return 2;
    }
    w[0] = q / 10'000'000'000'000'000ULL * pow(48 - n);
    w[1] = q % 10'000'000'000'000'000ULL;
    w[2] = low;
    return 3;
  }
  u128 low;
  const u128 q = div_small_pow10(c, 16, low);
  w[0] = div_pow10_64(static_cast<std::uint64_t>(q >> 64), static_cast<std::uint64_t>(q), 16, w[1]) * pow(48 - n);
  w[2] = static_cast<std::uint64_t>(low);
  return 3;
}

#if QV_DECIMAL_SSE2
// 16 bytes from 16 - j on select the first j bytes of a block (those before the point).
alignas(16) constexpr unsigned char kBeforePoint[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

#if QV_DECIMAL_SSE2
// Stores a block's sixteen digits at out, those from index j on one byte
// further (j >= 16: none moved, j <= 0: all), the byte at j left for the
// caller; writes at most out[16].
[[gnu::always_inline]] inline void store_block(char* out, __m128i cur, int j) {
  if (j >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), cur);
  } else if (j <= 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1), cur);
  } else {  // the point's block: its last digit moved, then the rest in place
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBeforePoint + 16 - j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1), cur);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_and_si128(before, cur), _mm_andnot_si128(before, _mm_slli_si128(cur, 1))));
  }
}
#endif

// The n digits of c at out, those from index `point` on one byte further
// (point >= n: none moved), the byte at `point` left for the caller. What a
// block writes past its digits the next one overwrites; the last writes at
// most out[n].
inline void write_digits(char* out, u128 c, int n, int point) {
  std::uint64_t w[3];
  const int t = digit_blocks(c, n, w);
  for (int i = 0; i < t; ++i) {
    const int at = i == 0 ? 0 : n - 16 * (t - i);  // index of the block's first digit
    const int j = point - at;
#if QV_DECIMAL_SSE2
    store_block(out + at, ascii_16(w[i]), j);
#else
    char cur[16];
    write_8(cur, static_cast<std::uint32_t>(w[i] / 100'000'000));
    write_8(cur + 8, static_cast<std::uint32_t>(w[i] % 100'000'000));
    if (j >= 16) {
      std::memcpy(out + at, cur, 16);
    } else if (j <= 0) {
      std::memcpy(out + at + 1, cur, 16);
    } else {  // the point's block: the digits after the point one byte further
      std::memcpy(out + at, cur, static_cast<std::size_t>(j));
      std::memcpy(out + at + j + 1, cur + j, static_cast<std::size_t>(16 - j));
    }
#endif
  }
}

// The most write_digits and the text around it take for t blocks.
constexpr std::size_t text_room(int t) { return 16 * static_cast<std::size_t>(t) + 24; }

// Rounds c * 10^e to the process precision in place; false when the result
// leaves the normal range. sticky marks a nonzero amount below c's last digit
// and needs more than kPrec digits in c.
inline bool round_process(u128& c, std::int64_t& e, bool sticky) {
  const int n = digits_u128(c);
  if (n > kPrec) {
    const int d = n - kPrec;
    u128 rem = 0;
    const u128 q = d <= kSmallDivMax ? div_small_pow10(c, d, rem) : div_pow10(c, d, rem);
    c = round_half_even(q, rem, d, sticky);
    e += d;
    if (c == kPow10.v[kPrec]) {
      c = kPow10.v[kPrec - 1];
      ++e;
    }
  } else if (sticky) {
    return false;
  }
  return in_process_range(e);
}

// hi:lo divided by a nonzero y when the quotient is below 2^128.
inline void divmod_u256(u128 hi, u128 lo, u128 y, u128& q, u128& r) {
  if ((y >> 64) == 0) {
    // hi < y < 2^64: two hardware divisions, each with its high half below y.
    const auto d = static_cast<std::uint64_t>(y);
    std::uint64_t rem;
    const std::uint64_t q1 = div_2by1(static_cast<std::uint64_t>(hi), static_cast<std::uint64_t>(lo >> 64), d, rem);
    const std::uint64_t q0 = div_2by1(rem, static_cast<std::uint64_t>(lo), d, rem);
    q = static_cast<u128>(q1) << 64 | q0;
    r = rem;
    return;
  }
  // Two 3-by-2 steps with a normalised divisor; hi < y, so the shifted top
  // two limbs stay below it.
  const int s = __builtin_clzll(static_cast<std::uint64_t>(y >> 64));
  const u128 v = y << s;
  const auto d1 = static_cast<std::uint64_t>(v >> 64), d0 = static_cast<std::uint64_t>(v);
  const std::uint64_t inv = reciprocal_3by2(d1, d0);
  const u128 uh = s ? (hi << s) | (lo >> (128 - s)) : hi;
  const u128 ul = lo << s;
  std::uint64_t r1, r0;
  const std::uint64_t q1 = div_3by2(static_cast<std::uint64_t>(uh >> 64), static_cast<std::uint64_t>(uh),
                                    static_cast<std::uint64_t>(ul >> 64), d1, d0, inv, r1, r0);
  const std::uint64_t q0 = div_3by2(r1, r0, static_cast<std::uint64_t>(ul), d1, d0, inv, r1, r0);
  q = static_cast<u128>(q1) << 64 | q0;
  r = ((static_cast<u128>(r1) << 64) | r0) >> s;
}
}  // namespace

// Internal access to the representation.
struct DecimalAccess {
  using Kind = Decimal::Kind;

  static u128 coef(const Decimal& d) { return (static_cast<u128>(d.small_.hi) << 64) | d.small_.lo; }
  static void set_coef(Decimal& d, u128 c) {
    d.small_.lo = static_cast<std::uint64_t>(c);
    d.small_.hi = static_cast<std::uint64_t>(c >> 64);
  }

  // Read-only GMP view of a coefficient; no allocation for short ones.
  struct View {
    mp_limb_t limbs[2];
    mpz_t ro;
    mpz_srcptr z;
    explicit View(const Decimal& d) {
      if (d.is_big_) {
        z = d.big_->z;
      } else {
        limbs[0] = d.small_.lo;
        limbs[1] = d.small_.hi;
        const mp_size_t n = limbs[1] ? 2 : (limbs[0] ? 1 : 0);
        z = mpz_roinit_n(ro, limbs, n);
      }
    }
  };

  static Decimal make(bool neg, mpz_srcptr c, std::int64_t e) {
    Decimal r;
    r.neg_ = neg;
    r.exp_ = e;
    if (fits_u128(c)) {
      set_coef(r, to_u128(c));
    } else {
      r.big_ = new detail::BigCoef;
      r.is_big_ = true;
      mpz_set(r.big_->z, c);
    }
    return r;
  }
  static Decimal make_small(bool neg, u128 c, std::int64_t e) {
    Decimal r;
    r.neg_ = neg;
    r.exp_ = e;
    set_coef(r, c);
    return r;
  }
  // make_small into an existing value, without a temporary and its move.
  static void assign_small(Decimal& d, bool neg, u128 c, std::int64_t e) {
    if (d.is_big_) d.release();
    d.kind_ = Kind::kFinite;
    d.neg_ = neg;
    d.exp_ = e;
    set_coef(d, c);
  }
  static Decimal special(Kind k, bool neg) {
    Decimal r;
    r.kind_ = k;
    r.neg_ = neg;
    return r;
  }
  static Decimal nan_with(Kind k, bool neg, mpz_srcptr payload) {
    Decimal r = make(neg, payload, 0);
    r.kind_ = k;
    return r;
  }
  static Kind kind(const Decimal& d) { return d.kind_; }
  static bool small(const Decimal& d) { return !d.is_big_; }
  static u128 small_coef(const Decimal& d) { return coef(d); }

  static Decimal with_sign(const Decimal& d, bool neg) {
    Decimal r = d;
    r.neg_ = neg;
    return r;
  }

  // Largest payload a NaN may carry in ctx.
  static std::int64_t payload_room(const Context& ctx) { return ctx.precision - (ctx.clamp ? 1 : 0); }

  // Quiet NaN carrying the payload of d (sign kept), shortened to fit ctx.
  static Decimal quiet(const Decimal& d, const Context& ctx) {
    View v(d);
    Z p;
    mpz_set(p.get(), v.z);
    const std::int64_t room = payload_room(ctx);
    if (mpz_sgn(p.get()) != 0 && digits_of(p.get()) > room) {
      if (room <= 0) {
        mpz_set_ui(p.get(), 0);
      } else {
        Z scratch;
        mpz_tdiv_r(p.get(), p.get(), pow10(room, scratch));
      }
    }
    return nan_with(Kind::kNaN, d.neg_, p.get());
  }

  static Decimal invalid(Context& ctx, std::uint32_t condition = cond::InvalidOperation) {
    ctx.raise(condition);
    return special(Kind::kNaN, false);
  }

  // NaN result of an operation with a NaN operand (b may be null).
  static Decimal nan_result(const Decimal& a, const Decimal* b, Context& ctx) {
    if (a.kind_ == Kind::kSNaN) {
      ctx.raise(cond::InvalidOperation);
      return quiet(a, ctx);
    }
    if (b && b->kind_ == Kind::kSNaN) {
      ctx.raise(cond::InvalidOperation);
      return quiet(*b, ctx);
    }
    if (a.is_nan()) return quiet(a, ctx);
    return quiet(*b, ctx);
  }

  static Decimal overflow(bool neg, Context& ctx) {
    ctx.raise(cond::Overflow | cond::Inexact | cond::Rounded);
    bool max = false;
    switch (ctx.rounding) {
      case Rounding::Down:
      case Rounding::Up05: max = true; break;
      case Rounding::Floor: max = !neg; break;
      case Rounding::Ceiling: max = neg; break;
      default: break;
    }
    if (!max) return special(Kind::kInf, neg);
    Z c, scratch;
    mpz_sub_ui(c.get(), pow10(ctx.precision, scratch), 1);
    return make(neg, c.get(), ctx.etop());
  }

  // Records rounding conditions, calling out to raise only when one is trapped.
  static void raise_quiet(Context& ctx, std::uint32_t flags) {
    if (flags & ctx.traps) {
      ctx.raise(flags);
    } else {
      ctx.flags |= flags;
    }
  }

  // Short path of finish for results in the normal range at precisions up to 37
  // digits; nullopt sends the caller to the general path.
  static std::optional<Decimal> finish_small(bool neg, u128 c, std::int64_t e, Context& ctx, bool sticky = false) {
    if (ctx.precision > 37) return std::nullopt;
    if (c == 0) {
      if (sticky || e > (ctx.clamp ? ctx.etop() : ctx.emax) || e < ctx.etiny()) return std::nullopt;
      return make_small(neg, 0, e);
    }
    int n = digits_u128(c);
    if (e + n - 1 < ctx.emin) return std::nullopt;
    std::uint32_t flags = 0;
    if (n > ctx.precision) {
      const std::int64_t d = n - ctx.precision;
      flags |= cond::Rounded;
      if (round_off_small(c, d, sticky, neg, ctx.rounding)) flags |= cond::Inexact;
      e += d;
      if (c == kPow10.v[ctx.precision]) {
        c = kPow10.v[ctx.precision - 1];
        ++e;
      }
      n = static_cast<int>(ctx.precision);  // rounding leaves exactly that many digits
    } else if (sticky) {
      return std::nullopt;
    }
    if (e + n - 1 > ctx.emax || (ctx.clamp && e > ctx.etop())) return std::nullopt;
    if (flags) raise_quiet(ctx, flags);
    return make_small(neg, c, e);
  }

  // finish_small for a value of up to kPowLimbs limbs (normalised, nonzero top).
  static std::optional<Decimal> finish_limbs(bool neg, const mp_limb_t* p, mp_size_t n, std::int64_t e, Context& ctx) {
    if (n <= 2) return finish_small(neg, limbs_to_u128(p, n), e, ctx);
    if (ctx.precision > 37 || n > kPowLimbs) return std::nullopt;
    const int nd = digits_limbs(p, n);
    if (e + nd - 1 < ctx.emin) return std::nullopt;
    const int d = nd - static_cast<int>(ctx.precision);  // > 0: at least 39 digits
    if (d >= kPowLimbsMax) return std::nullopt;
    u128 c;
    Rest rest = Rest::Zero;
    u128 rem;
    if (d <= kRecipMax && div_pow10(p, n, d, c, rem)) {
      if (rem != 0) {
        const u128 half = kPow10.v[d] >> 1;
        rest = rem < half ? Rest::BelowHalf : rem > half ? Rest::AboveHalf : Rest::Half;
      }
    } else {
      const mp_size_t dn = kPowL.n[d];
      mp_limb_t q[kPowLimbs + 2] = {};
      mp_limb_t r[kPowLimbs] = {};
      mpn_tdiv_qr(q, r, 0, p, n, kPowL.v[d], dn);
      for (mp_size_t i = 2; i < n - dn + 1; ++i)
        if (q[i]) return std::nullopt;
      c = limbs_to_u128(q, 2);
      if (!mpn_zero_p(r, dn)) {
        if (mpn_lshift(r, r, dn, 1)) {
          rest = Rest::AboveHalf;
        } else {
          const int cmp = mpn_cmp(r, kPowL.v[d], dn);
          rest = cmp < 0 ? Rest::BelowHalf : cmp > 0 ? Rest::AboveHalf : Rest::Half;
        }
      }
    }
    if (round_up_short(rest, neg, c, ctx.rounding)) c += 1;
    e += d;
    if (c == kPow10.v[ctx.precision]) {
      c = kPow10.v[ctx.precision - 1];
      ++e;
    }
    if (e + digits_u128(c) - 1 > ctx.emax || (ctx.clamp && e > ctx.etop())) return std::nullopt;
    raise_quiet(ctx, cond::Rounded | (rest != Rest::Zero ? cond::Inexact : 0));
    return make_small(neg, c, e);
  }

  // Rounds the exact value (-1)^neg * c * 10^e (plus a nonzero amount below the
  // last digit when sticky) to the context: precision, subnormals, overflow, clamp.
  static Decimal finish(bool neg, mpz_ptr c, std::int64_t e, Context& ctx, bool sticky = false) {
    if (mpz_sgn(c) == 0 && !sticky) {
      const std::int64_t top = ctx.clamp ? ctx.etop() : ctx.emax;
      if (e > top) {
        e = top;
        ctx.raise(cond::Clamped);
      } else if (e < ctx.etiny()) {
        e = ctx.etiny();
        ctx.raise(cond::Clamped);
      }
      return make_small(neg, 0, e);
    }
    std::int64_t n = digits_of(c);
    if (e + n - 1 < ctx.emin) {
      std::uint32_t flags = cond::Subnormal;
      if (e < ctx.etiny() || sticky) {
        const std::int64_t d = std::max<std::int64_t>(ctx.etiny() - e, 1);
        if (round_off(c, d, sticky, neg, ctx.rounding)) flags |= cond::Inexact | cond::Underflow;
        flags |= cond::Rounded;
        e += d;
        if (mpz_sgn(c) == 0) flags |= cond::Clamped;
      }
      ctx.raise(flags);
      return make(neg, c, e);
    }
    if (n > ctx.precision || sticky) {
      const std::int64_t d = std::max<std::int64_t>(n - ctx.precision, 1);
      std::uint32_t flags = cond::Rounded;
      if (round_off(c, d, sticky, neg, ctx.rounding)) flags |= cond::Inexact;
      e += d;
      if (digits_of(c) > ctx.precision) {
        mpz_tdiv_q_ui(c, c, 10);
        ++e;
      }
      n = digits_of(c);
      if (e + n - 1 > ctx.emax) return overflow(neg, ctx);
      ctx.raise(flags);
    } else if (e + n - 1 > ctx.emax) {
      return overflow(neg, ctx);
    }
    if (ctx.clamp && e > ctx.etop()) {
      mul_pow10(c, e - ctx.etop());
      e = ctx.etop();
      ctx.raise(cond::Clamped);
    }
    return make(neg, c, e);
  }

  static std::int64_t digits(const Decimal& d) {
    if (!d.is_big_) return digits_u128(coef(d));
    return digits_of(d.big_->z);
  }

  // Compares magnitudes of two finite values.
  static int cmp_abs(const Decimal& a, const Decimal& b) {
    const bool za = a.is_zero(), zb = b.is_zero();
    if (za || zb) return za && zb ? 0 : (za ? -1 : 1);
    if (!a.is_big_ && !b.is_big_ && short_paths()) {
      // Scale the operand with the larger exponent; a product of 2^128 or more
      // exceeds the other coefficient, so no digit counts are needed.
      const u128 x = coef(a), y = coef(b);
      if (a.exp_ == b.exp_) return x < y ? -1 : (x > y ? 1 : 0);
      if (a.exp_ > b.exp_) {
        const std::int64_t s = a.exp_ - b.exp_;
        if (s > 38 || x > kMulLimit.v[s]) return 1;
        const u128 xs = x * kPow10.v[s];
        return xs < y ? -1 : (xs > y ? 1 : 0);
      }
      const std::int64_t s = b.exp_ - a.exp_;
      if (s > 38 || y > kMulLimit.v[s]) return -1;
      const u128 ys = y * kPow10.v[s];
      return x < ys ? -1 : (x > ys ? 1 : 0);
    }
    const std::int64_t aa = a.exp_ + digits(a), ab = b.exp_ + digits(b);
    if (aa != ab) return aa < ab ? -1 : 1;
    View va(a), vb(b);
    Z x;
    if (a.exp_ > b.exp_) {
      mpz_set(x.get(), va.z);
      mul_pow10(x.get(), a.exp_ - b.exp_);
      const int c = mpz_cmp(x.get(), vb.z);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    mpz_set(x.get(), vb.z);
    mul_pow10(x.get(), b.exp_ - a.exp_);
    const int c = mpz_cmp(va.z, x.get());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  static int cmp_finite(const Decimal& a, const Decimal& b) {
    const bool za = a.is_zero(), zb = b.is_zero();
    if (za && zb) return 0;
    if (za) return b.neg_ ? 1 : -1;
    if (zb) return a.neg_ ? -1 : 1;
    if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
    const int m = cmp_abs(a, b);
    return a.neg_ ? -m : m;
  }

  static Decimal add(const Decimal& a, const Decimal& b, bool negate_b, Context& ctx) {
    const bool sb = b.neg_ != negate_b;
    if (a.is_nan() || b.is_nan()) return nan_result(a, &b, ctx);
    if (a.kind_ == Kind::kInf) {
      if (b.kind_ == Kind::kInf && a.neg_ != sb) return invalid(ctx);
      return special(Kind::kInf, a.neg_);
    }
    if (b.kind_ == Kind::kInf) return special(Kind::kInf, sb);

    const bool za = a.is_zero(), zb = b.is_zero();
    if (za && zb) {
      const bool neg = (a.neg_ && sb) || (a.neg_ != sb && ctx.rounding == Rounding::Floor);
      Z c;
      return finish(neg, c.get(), std::min(a.exp_, b.exp_), ctx);
    }
    // Fast path: equal exponents (or small alignment) with short coefficients and
    // an exact result within precision and range.
    if (!a.is_big_ && !b.is_big_ && short_paths()) {
      u128 ca = coef(a), cb = coef(b);
      std::int64_t e = std::min(a.exp_, b.exp_);
      const std::int64_t sa = a.exp_ - e, sbb = b.exp_ - e;
      constexpr u128 kLimit = pow10_u128(37);
      bool ok = sa <= 36 && sbb <= 36 && ca < kLimit && cb < kLimit;
      if (ok) {
        if (sa) {
          if (ca >= kPow10.v[37 - sa]) ok = false; else ca *= kPow10.v[sa];
        }
        if (sbb) {
          if (cb >= kPow10.v[37 - sbb]) ok = false; else cb *= kPow10.v[sbb];
        }
        if (ok) {
          u128 c;
          bool neg;
          if (a.neg_ == sb) {
            c = ca + cb;
            neg = a.neg_;
          } else if (ca >= cb) {
            c = ca - cb;
            neg = a.neg_;
          } else {
            c = cb - ca;
            neg = sb;
          }
          if (c == 0) neg = ctx.rounding == Rounding::Floor;
          if (auto r = finish_small(neg, c, e, ctx)) return std::move(*r);
        }
      }
      if (!ok && sa < 77 && sbb < 77) {
        // Wider alignments in limbs on the stack.
        mp_limb_t xa[8], xb[8], r[9];
        const mp_size_t na = aligned_limbs(coef(a), sa, xa), nb = aligned_limbs(coef(b), sbb, xb);
        const int cmp = cmp_limbs(xa, na, xb, nb);
        const mp_limb_t* big = cmp >= 0 ? xa : xb;
        const mp_limb_t* small = cmp >= 0 ? xb : xa;
        const mp_size_t bn = cmp >= 0 ? na : nb, sn = cmp >= 0 ? nb : na;
        mp_size_t rn = bn;
        bool neg;
        if (a.neg_ == sb) {
          r[bn] = add_limbs(big, bn, small, sn, r);
          rn = bn + 1;
          neg = a.neg_;
        } else {
          sub_limbs(big, bn, small, sn, r);
          neg = cmp >= 0 ? a.neg_ : sb;
        }
        while (rn > 0 && r[rn - 1] == 0) --rn;
        if (rn == 0) neg = ctx.rounding == Rounding::Floor;
        if (rn <= kPowLimbs) {
          if (auto res = finish_limbs(neg, r, rn, e, ctx)) return std::move(*res);
        }
      }
    }

    View va(a), vb(b);
    // x is the operand with the larger exponent.
    const Decimal* x = &a;
    const Decimal* y = &b;
    mpz_srcptr cx = va.z;
    mpz_srcptr cy = vb.z;
    bool nx = a.neg_, ny = sb;
    if (b.exp_ > a.exp_) {
      std::swap(x, y);
      std::swap(cx, cy);
      std::swap(nx, ny);
    }
    const bool zx = x->is_zero(), zy = y->is_zero();
    Z r;
    if (zx) {  // the nonzero operand has the smaller exponent: the result is that operand
      mpz_set(r.get(), cy);
      return finish(ny, r.get(), y->exp_, ctx);
    }
    const std::int64_t dx = digits_of(cx);
    std::int64_t shift = x->exp_ - y->exp_;
    if (zy) {
      // Padding beyond one digit past the precision would only be rounded away.
      shift = std::min<std::int64_t>(shift, std::max<std::int64_t>(ctx.precision - dx, 0) + 1);
      mpz_set(r.get(), cx);
      mul_pow10(r.get(), shift);
      return finish(nx, r.get(), x->exp_ - shift, ctx);
    }
    const std::int64_t adjx = x->exp_ + dx - 1;
    const std::int64_t adjy = y->exp_ + digits_of(cy) - 1;
    const std::int64_t t = std::min(x->exp_, adjx - ctx.precision - 1);
    Z yy;
    std::int64_t ey = y->exp_;
    if (adjy < t) {
      // y lies wholly below the rounding point: any nonzero stand-in rounds the same.
      mpz_set_ui(yy.get(), 1);
      ey = t - 1;
    } else {
      mpz_set(yy.get(), cy);
    }
    shift = x->exp_ - ey;
    mpz_set(r.get(), cx);
    mul_pow10(r.get(), shift);
    bool neg;
    if (nx == ny) {
      mpz_add(r.get(), r.get(), yy.get());
      neg = nx;
    } else {
      const int c = mpz_cmp(r.get(), yy.get());
      if (c >= 0) {
        mpz_sub(r.get(), r.get(), yy.get());
        neg = nx;
      } else {
        mpz_sub(r.get(), yy.get(), r.get());
        neg = ny;
      }
      if (c == 0) neg = ctx.rounding == Rounding::Floor;
    }
    return finish(neg, r.get(), ey, ctx);
  }

  static Decimal multiply(const Decimal& a, const Decimal& b, Context& ctx) {
    if (a.is_nan() || b.is_nan()) return nan_result(a, &b, ctx);
    const bool neg = a.neg_ != b.neg_;
    if (a.kind_ == Kind::kInf || b.kind_ == Kind::kInf) {
      if (a.is_zero() || b.is_zero()) return invalid(ctx);
      return special(Kind::kInf, neg);
    }
    const std::int64_t e = a.exp_ + b.exp_;
    if (!a.is_big_ && !b.is_big_ && short_paths()) {
      if (a.small_.hi == 0 && b.small_.hi == 0) {
        if (auto r = finish_small(neg, static_cast<u128>(a.small_.lo) * b.small_.lo, e, ctx)) return std::move(*r);
      } else {
        // 128 x 128 bits in four limb products.
        const u128 x = coef(a), y = coef(b);
        const u128 x0 = static_cast<std::uint64_t>(x), x1 = x >> 64, y0 = static_cast<std::uint64_t>(y), y1 = y >> 64;
        const u128 low = x0 * y0, m1 = x1 * y0, m2 = x0 * y1, high = x1 * y1;
        const u128 mid = (low >> 64) + static_cast<std::uint64_t>(m1) + static_cast<std::uint64_t>(m2);
        const u128 top = high + (m1 >> 64) + (m2 >> 64) + (mid >> 64);
        const mp_limb_t p[4] = {static_cast<mp_limb_t>(low), static_cast<mp_limb_t>(mid), static_cast<mp_limb_t>(top),
                                static_cast<mp_limb_t>(top >> 64)};
        const mp_size_t pn = trimmed(p, 4);
        if (pn) {
          if (auto r = finish_limbs(neg, p, pn, e, ctx)) return std::move(*r);
        }
      }
    }
    View va(a), vb(b);
    Z r;
    mpz_mul(r.get(), va.z, vb.z);
    return finish(neg, r.get(), e, ctx);
  }

  static Decimal divide(const Decimal& a, const Decimal& b, Context& ctx) {
    if (a.is_nan() || b.is_nan()) return nan_result(a, &b, ctx);
    const bool neg = a.neg_ != b.neg_;
    if (a.kind_ == Kind::kInf) {
      if (b.kind_ == Kind::kInf) return invalid(ctx);
      return special(Kind::kInf, neg);
    }
    if (b.kind_ == Kind::kInf) {
      ctx.raise(cond::Clamped);
      return make_small(neg, 0, ctx.etiny());
    }
    if (b.is_zero()) {
      if (a.is_zero()) return invalid(ctx, cond::DivisionUndefined);
      ctx.raise(cond::DivisionByZero);
      return special(Kind::kInf, neg);
    }
    const std::int64_t ideal = a.exp_ - b.exp_;
    if (!a.is_big_ && !b.is_big_ && !a.is_zero() && ctx.precision <= 36 && short_paths()) {
      if (auto r = divide_small(neg, coef(a), coef(b), ideal, ctx)) return std::move(*r);
    }
    Z q;
    if (a.is_zero()) return finish(neg, q.get(), ideal, ctx);
    View va(a), vb(b);
    const std::int64_t na = digits_of(va.z), nb = digits_of(vb.z);
    const std::int64_t k = std::max<std::int64_t>(0, ctx.precision + nb - na + 1);
    Z num, rem;
    mpz_set(num.get(), va.z);
    mul_pow10(num.get(), k);
    mpz_tdiv_qr(q.get(), rem.get(), num.get(), vb.z);
    std::int64_t e = ideal - k;
    if (rem.zero()) {
      // Exact: strip trailing zeros down to the ideal exponent.
      while (e < ideal && mpz_divisible_ui_p(q.get(), 10)) {
        mpz_divexact_ui(q.get(), q.get(), 10);
        ++e;
      }
      return finish(neg, q.get(), e, ctx);
    }
    return finish(neg, q.get(), e, ctx, true);
  }

  // The process-context kernels: false sends the operator to the general
  // operation, which gives the same digits by the longer way.
  static bool quick(const Decimal& a, const Decimal& b) {
    return (a.kind_ | b.kind_) == Kind::kFinite && !(a.is_big_ | b.is_big_) && short_paths();
  }
  static void set(Decimal& r, bool neg, u128 c, std::int64_t e) {
    set_coef(r, c);
    r.exp_ = e;
    r.neg_ = neg;
  }

  // Numeric order of two short finite values.
  static int quick_cmp(const Decimal& a, const Decimal& b) {
    const u128 x = coef(a), y = coef(b);
    if (x == 0 || y == 0) {
      if (x == y) return 0;
      return x == 0 ? (b.neg_ ? 1 : -1) : (a.neg_ ? -1 : 1);
    }
    if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
    int m;
    if (a.exp_ == b.exp_) {
      m = (x > y) - (x < y);
    } else if (a.exp_ > b.exp_) {
      // A scaled product of 2^128 or more exceeds the other coefficient.
      const std::int64_t s = a.exp_ - b.exp_;
      if (s > 38 || x > kMulLimit.v[s]) {
        m = 1;
      } else {
        const u128 xs = x * kPow10.v[s];
        m = (xs > y) - (xs < y);
      }
    } else {
      const std::int64_t s = b.exp_ - a.exp_;
      if (s > 38 || y > kMulLimit.v[s]) {
        m = -1;
      } else {
        const u128 ys = y * kPow10.v[s];
        m = (x > ys) - (x < ys);
      }
    }
    return a.neg_ ? -m : m;
  }

  static bool quick_add(const Decimal& a, const Decimal& b, bool negate_b, Decimal& r) {
    if (!quick(a, b)) return false;
    u128 x = coef(a), y = coef(b);
    if (x == 0 || y == 0) return false;
    bool nx = a.neg_, ny = b.neg_ != negate_b;
    std::int64_t ex = a.exp_, ey = b.exp_;
    if (ex < ey) {
      std::swap(x, y);
      std::swap(nx, ny);
      std::swap(ex, ey);
    }
    const std::int64_t s = ex - ey;
    if (s > 38 || x > kMulLimit.v[s]) return false;
    x *= kPow10.v[s];
    u128 c;
    bool neg = nx;
    if (nx == ny) {
      c = x + y;
      if (c < x) return false;
    } else if (x >= y) {
      c = x - y;
      if (c == 0) neg = false;  // an exact zero sum is positive under half-even
    } else {
      c = y - x;
      neg = ny;
    }
    std::int64_t e = ey;
    if (!round_process(c, e, false)) return false;
    set(r, neg, c, e);
    return true;
  }

  static bool quick_multiply(const Decimal& a, const Decimal& b, Decimal& r) {
    if (!quick(a, b)) return false;
    std::int64_t e = a.exp_ + b.exp_;
    u128 hi = 0, c;
    if ((a.small_.hi | b.small_.hi) == 0) {
      c = static_cast<u128>(a.small_.lo) * b.small_.lo;
    } else {
      c = mul_full(coef(a), coef(b), hi);
    }
    if (hi == 0) {
      if (!round_process(c, e, false)) return false;
    } else {
      const int d = digits_u256(hi, c) - kPrec;
      u128 q = 0, rem = 0;
      if (d > kRecipMax || !div_pow10(hi, c, d, q, rem)) return false;
      c = round_half_even(q, rem, d, false);
      e += d;
      if (c == kPow10.v[kPrec]) {
        c = kPow10.v[kPrec - 1];
        ++e;
      }
      if (!in_process_range(e)) return false;
    }
    set(r, a.neg_ != b.neg_, c, e);
    return true;
  }

  // Kept out of line: inlined into operator/ it runs slower (its many paths
  // crowd the registers of the common one).
  [[gnu::noinline]] static bool quick_divide(const Decimal& a, const Decimal& b, Decimal& r) {
    if (!quick(a, b)) return false;
    const u128 x = coef(a), y = coef(b);
    if (x == 0 || y == 0) return false;
    const std::int64_t ideal = a.exp_ - b.exp_;
    // Enough digits for kPrec + 1 in the quotient (its remainder says the rest).
    const int k = std::max(0, kPrec + 1 + digits_u128(y) - digits_u128(x));
    if (k > 38) return false;
    u128 hi, q = 0, rem = 0;
    const u128 lo = mul_full(x, kPow10.v[k], hi);
    divmod_u256(hi, lo, y, q, rem);
    std::int64_t e = ideal - k;
    if (rem == 0) {
      // Exact: trailing zeros go down to the ideal exponent, up to 16 at a time.
      for (int step = 16; step > 0; step /= 2) {
        while (e + step <= ideal) {
          const u128 shorter = div_pow10(q, step, rem);
          if (rem != 0) break;
          q = shorter;
          e += step;
        }
      }
      if (!round_process(q, e, false)) return false;
    } else if (!round_process(q, e, true)) {
      return false;
    }
    set(r, a.neg_ != b.neg_, q, e);
    return true;
  }

  static std::optional<Decimal> divide_small(bool neg, u128 ca, u128 cb, std::int64_t ideal, Context& ctx) {
    const int na = digits_u128(ca), nb = digits_u128(cb);
    const std::int64_t k = std::max<std::int64_t>(0, ctx.precision + nb - na + 1);
    if (k >= kPowLimbsMax) return std::nullopt;
    mp_limb_t x[2], num[kPowLimbs + 2];
    const mp_size_t xn = limbs_of(ca, x);
    const mp_size_t pn = kPowL.n[k];
    mul_limbs(kPowL.v[k], pn, x, xn, num);
    u128 c, rem;
    if (!divmod_limbs(num, pn + xn, cb, c, rem)) return std::nullopt;
    std::int64_t e = ideal - k;
    if (rem == 0) {
      while (e < ideal && last_digit(c) == 0) {
        c = div_pow10(c, 1, rem);
        ++e;
      }
      return finish_small(neg, c, e, ctx);
    }
    return finish_small(neg, c, e, ctx, true);
  }

  static Decimal quantize(const Decimal& a, const Decimal& b, Context& ctx) {
    if (a.is_nan() || b.is_nan()) return nan_result(a, &b, ctx);
    if (a.kind_ == Kind::kInf || b.kind_ == Kind::kInf) {
      if (a.kind_ == Kind::kInf && b.kind_ == Kind::kInf) return special(Kind::kInf, a.neg_);
      return invalid(ctx);
    }
    const std::int64_t target = b.exp_;
    if (target > ctx.emax || target < ctx.etiny()) return invalid(ctx);
    if (!a.is_big_ && ctx.precision <= 38 && short_paths()) {
      u128 c = coef(a);
      std::uint32_t flags = 0;
      bool ok = true;
      if (a.exp_ >= target) {
        const std::int64_t s = a.exp_ - target;
        if (c != 0) {
          if (s > 38 || c >= kPow10.v[38 - s]) {
            ok = false;
          } else {
            c *= kPow10.v[s];
          }
        }
      } else if (c != 0) {
        flags |= cond::Rounded;
        if (round_off_small(c, target - a.exp_, false, a.neg_, ctx.rounding)) flags |= cond::Inexact;
      }
      if (ok) {
        if (c != 0) {
          const std::int64_t n = digits_u128(c);
          if (n > ctx.precision || target + n - 1 > ctx.emax) return invalid(ctx);
          if (target + n - 1 < ctx.emin) flags |= cond::Subnormal;
        }
        if (flags) ctx.raise(flags);
        return make_small(a.neg_, c, target);
      }
    }
    View va(a);
    Z c;
    mpz_set(c.get(), va.z);
    std::uint32_t flags = 0;
    if (a.exp_ >= target) {
      if (mpz_sgn(c.get()) != 0) {
        if (digits_of(c.get()) + (a.exp_ - target) > ctx.precision) return invalid(ctx);
        mul_pow10(c.get(), a.exp_ - target);
      }
    } else if (mpz_sgn(c.get()) != 0) {
      flags |= cond::Rounded;
      if (round_off(c.get(), target - a.exp_, false, a.neg_, ctx.rounding)) flags |= cond::Inexact;
      if (digits_of(c.get()) > ctx.precision) return invalid(ctx);
    }
    if (mpz_sgn(c.get()) != 0) {
      const std::int64_t adj = target + digits_of(c.get()) - 1;
      if (adj > ctx.emax) return invalid(ctx);
      if (adj < ctx.emin) flags |= cond::Subnormal;
    }
    ctx.raise(flags);
    return make(a.neg_, c.get(), target);
  }

  static Decimal to_integral(const Decimal& a, Context& ctx, bool exact_flags) {
    if (a.is_nan()) return nan_result(a, nullptr, ctx);
    if (a.kind_ == Kind::kInf || a.exp_ >= 0) return a;
    if (!a.is_big_ && short_paths()) {
      u128 c = coef(a);
      const bool inexact = round_off_small(c, -a.exp_, false, a.neg_, ctx.rounding);
      if (exact_flags && !a.is_zero()) ctx.raise(cond::Rounded | (inexact ? cond::Inexact : 0));
      return make_small(a.neg_, c, 0);
    }
    View va(a);
    Z c;
    mpz_set(c.get(), va.z);
    const bool inexact = round_off(c.get(), -a.exp_, false, a.neg_, ctx.rounding);
    if (exact_flags && !a.is_zero()) ctx.raise(cond::Rounded | (inexact ? cond::Inexact : 0));
    return make(a.neg_, c.get(), 0);
  }

  static Decimal compare(const Decimal& a, const Decimal& b, Context& ctx) {
    if (a.is_nan() || b.is_nan()) return nan_result(a, &b, ctx);
    int c;
    if (a.kind_ == Kind::kInf || b.kind_ == Kind::kInf) {
      auto rank = [](const Decimal& d) { return d.kind_ == Kind::kInf ? (d.neg_ ? -1 : 1) : 0; };
      const int ra = rank(a), rb = rank(b);
      c = ra < rb ? -1 : (ra > rb ? 1 : 0);
    } else {
      c = cmp_finite(a, b);
    }
    return Decimal(c);
  }

  // The unary operations are 0 + a and 0 - a with the zero taking a's exponent.
  static Decimal unary(const Decimal& a, bool negate, Context& ctx) {
    if (a.is_nan()) return nan_result(a, nullptr, ctx);
    Decimal zero = make_small(false, 0, a.is_finite() ? a.exp_ : 0);
    return add(zero, a, negate, ctx);
  }

  static std::optional<Decimal> power_integral(const Decimal& a, const Decimal& b, Context& ctx) {
    if (!a.is_finite() || !b.is_finite() || a.is_zero()) return std::nullopt;
    Context big = ctx;
    big.emax = kExpLimit;
    big.emin = -kExpLimit;
    big.traps = 0;
    const Decimal whole = to_integral(b, big, false);
    if (cmp_finite(whole, b) != 0 || whole.is_big_ || digits(whole) + whole.exp_ > 4) return std::nullopt;  // at most 9999
    std::int64_t n = static_cast<std::int64_t>(whole.small_.lo);
    for (std::int64_t i = 0; i < whole.exp_; ++i) n *= 10;
    const bool neg_exp = whole.neg_;
    if (n == 0) return Decimal(1);
    View va(a);
    Z p;
    mpz_pow_ui(p.get(), va.z, static_cast<unsigned long>(n));
    const bool neg = a.neg_ && (n & 1);
    if (!neg_exp) return finish(neg, p.get(), a.exp_ * n, ctx);
    const Decimal denom = make(neg, p.get(), a.exp_ * n);
    return divide(Decimal(1), denom, ctx);
  }
};

using A = DecimalAccess;

void detail::set_short_paths(bool enabled) { g_short_paths.store(enabled); }

void Context::raise(std::uint32_t conditions) {
  flags |= conditions;
  std::uint32_t trapped = conditions & traps;
  if ((conditions & cond::AnyInvalid) && (traps & cond::InvalidOperation)) trapped |= cond::InvalidOperation;
  if (!trapped) return;
  if (trapped & cond::DivisionByZero) throw ArithmeticError("Ошибка десятичной арифметики: деление на ноль.");
  if (trapped & cond::Overflow) throw ArithmeticError("Ошибка десятичной арифметики: переполнение.");
  if (conditions & cond::DivisionUndefined) throw ArithmeticError("Ошибка десятичной арифметики: неопределённое деление 0/0.");
  if (conditions & cond::ConversionSyntax) throw ArithmeticError("Ошибка десятичной арифметики: некорректная запись числа.");
  throw ArithmeticError("Ошибка десятичной арифметики: недопустимая операция.");
}

// ---------------------------------------------------------------------------
// Representation

Decimal::Decimal(const Decimal& o) : small_{0, 0}, exp_(o.exp_), kind_(o.kind_), neg_(o.neg_) {
  if (o.is_big_) {
    big_ = new detail::BigCoef;
    is_big_ = true;
    mpz_set(big_->z, o.big_->z);
  } else {
    small_ = o.small_;
  }
}

Decimal::Decimal(Decimal&& o) noexcept : small_(o.small_), exp_(o.exp_), kind_(o.kind_), neg_(o.neg_), is_big_(o.is_big_) {
  o.is_big_ = false;
  o.small_ = {0, 0};
}

Decimal& Decimal::operator=(const Decimal& o) {
  if (this == &o) return *this;
  if (o.is_big_) {
    if (!is_big_) {
      big_ = new detail::BigCoef;
      is_big_ = true;
    }
    mpz_set(big_->z, o.big_->z);
  } else {
    if (is_big_) release();
    small_ = o.small_;
  }
  exp_ = o.exp_;
  kind_ = o.kind_;
  neg_ = o.neg_;
  return *this;
}

Decimal& Decimal::operator=(Decimal&& o) noexcept {
  if (this == &o) return *this;
  if (is_big_) release();
  small_ = o.small_;
  is_big_ = o.is_big_;
  exp_ = o.exp_;
  kind_ = o.kind_;
  neg_ = o.neg_;
  o.is_big_ = false;
  o.small_ = {0, 0};
  return *this;
}

void Decimal::release() {
  delete big_;
  is_big_ = false;
  small_ = {0, 0};
}

Decimal Decimal::infinity(bool negative) { return A::special(kInf, negative); }
Decimal Decimal::nan() { return A::special(kNaN, false); }

std::int64_t Decimal::digits() const { return A::digits(*this); }

std::int64_t Decimal::adjusted() const { return kind_ == kFinite ? exp_ + A::digits(*this) - 1 : 0; }

namespace {

// Where the parts of a short coefficient's scientific text go.
struct TextPlan {
  u128 c;
  int n;                  // digits
  int first;              // where the first digit goes
  int point = 64;         // digits before the point; 64: no point
  bool fraction = false;  // 0.00123: "0." and zeros before the digits
  bool neg;
  int exp_digits = 0;     // 0: no exponent
  std::int64_t adjusted = 0;
  std::size_t len;
};

[[gnu::always_inline]] inline void write_text(char* out, const TextPlan& p) {
  if (p.fraction) std::memcpy(out + p.neg, "0.000000", 8);
  write_digits(out + p.first, p.c, p.n, p.point);
  if (p.point < p.n) out[p.first + p.point] = '.';
  if (p.exp_digits != 0) {
    char* e = out + p.len - p.exp_digits;
    e[-2] = 'E';
    e[-1] = p.adjusted < 0 ? '-' : '+';
    write_u64(out + p.len, static_cast<std::uint64_t>(p.adjusted < 0 ? -p.adjusted : p.adjusted));
  }
  if (p.neg) out[0] = '-';
}

// The scientific text of a short coefficient, written in one pass into the
// string's own buffer (or, for a text short enough to live inside the
// string, a local one): the digit blocks go straight to their places, so
// nothing is copied or moved afterwards.
[[gnu::noinline]] std::string planned_text(bool neg, u128 c, int digits, std::int64_t exp) {
  TextPlan p;
  p.c = c;
  p.n = digits;
  p.neg = neg;
  p.first = neg;
  const int n = p.n;
  if (exp == 0) {
    p.len = static_cast<std::size_t>(neg + n);
  } else if (exp < 0 && exp > -n) {
    p.point = n + static_cast<int>(exp);
    p.len = static_cast<std::size_t>(neg + n + 1);
  } else if (exp < 0 && exp + n >= -5) {
    p.fraction = true;
    p.first = neg + 2 - static_cast<int>(exp + n);
    p.len = static_cast<std::size_t>(p.first + n);
  } else {
    p.adjusted = exp + n - 1;
    p.exp_digits = digits_u128(static_cast<u128>(p.adjusted < 0 ? -p.adjusted : p.adjusted));
    if (n > 1) p.point = 1;
    p.len = static_cast<std::size_t>(neg + n + (n > 1) + 2 + p.exp_digits);
  }
  if (p.len < 16 && p.exp_digits == 0) {
    // 12.5, 0.0012: for a single block the pair table's shorter chain of
    // multiplications beats the vector steps; laid out in place around it.
    char buf[32];
    char* const end = buf + 32;
    const auto v = static_cast<std::uint64_t>(c);
    write_8(end - 16, static_cast<std::uint32_t>(v / 100'000'000));
    write_8(end - 8, static_cast<std::uint32_t>(v % 100'000'000));
    char* start = end - n;
    if (p.point < n) {
      std::memmove(start - 1, start, static_cast<std::size_t>(p.point));
      --start;
      start[p.point] = '.';
    } else if (p.fraction) {
      std::memcpy(start - 8, "00000000", 8);
      start -= p.first - neg;
      start[1] = '.';
    }
    if (neg) *--start = '-';
    return std::string(start, end);
  }
  if (p.len < 16) {
    char buf[text_room(1)];
    write_text(buf, p);
    return std::string(buf, p.len);
  }
  // Constant sizes, so that the string's zero fill is a few stores.
  if (n <= 32) {
    std::string s(text_room(2), '\0');
    write_text(s.data(), p);
    s.resize(p.len);
    return s;
  }
  std::string s(text_room(3), '\0');
  write_text(s.data(), p);
  s.resize(p.len);
  return s;
}

#if QV_DECIMAL_SSE2
// The text of c's n digits (17 to 32) with `point` of them before the point
// (point == n: no point): both blocks straight into the string.
[[gnu::always_inline]] inline std::string plain_two_blocks(bool neg, u128 c, int n, int point) {
  // The string first: what is computed after the allocation need not be
  // kept across it.
  std::string s(text_room(2), '\0');
  char* const out = s.data() + neg;
  std::uint64_t low;
  const std::uint64_t q = div_pow10_64(static_cast<std::uint64_t>(c >> 64), static_cast<std::uint64_t>(c), 16, low);
  const int m = n - 16;  // digits of the first block
  store_block(out, ascii_16(q * static_cast<std::uint64_t>(kPow10.v[32 - n])), point);
  store_block(out + m, ascii_16(low), point - m);
  if (point < n) out[point] = '.';
  if (neg) s.data()[0] = '-';
  s.resize(static_cast<std::size_t>(neg + n + (point < n)));
  return s;
}
#endif

}  // namespace

std::string Decimal::coefficient() const {
  if (!is_big_ && short_paths()) {
    const u128 c = A::coef(*this);
    return planned_text(false, c, digits_u128(c), 0);
  }
  const A::View v(*this);
  std::string s(mpz_sizeinbase(v.z, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, v.z);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

enum class ParseStatus { Ok, Syntax, Saturated };

bool eq_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

struct DecimalParser {
  // Standard numeric string grammar, exact; exponents beyond kExpLimit saturate.
  static ParseStatus parse(std::string_view s, Decimal& out) {
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    const std::string_view rest = s.substr(i);
    if (rest.empty()) return ParseStatus::Syntax;
    const char first = rest[0];
    if (!(first >= '0' && first <= '9') && first != '.') return special(rest, neg, out);
    // Coefficient digits, with at most one point, gathered in 19-digit words
    // as they are scanned: one pass, no allocation, few wide multiplications.
    // Past 38 digits the words wrap and GMP reads the digits again.
    u128 c = 0;
    std::uint64_t word = 0;
    int in_word = 0;
    auto scan = [&] {
      for (; i < s.size(); ++i) {
        const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
        if (d > 9) break;
        word = word * 10 + d;
        if (++in_word == 19) {
          c = c * kPow10.v[19] + word;
          word = 0;
          in_word = 0;
        }
      }
    };
    const std::size_t int_start = i;
    scan();
    const std::size_t int_end = i;
    std::size_t frac_start = i, frac_end = i;
    if (i < s.size() && s[i] == '.') {
      frac_start = ++i;
      scan();
      frac_end = i;
    }
    const std::size_t ndig = (int_end - int_start) + (frac_end - frac_start);
    if (ndig == 0) return ParseStatus::Syntax;
    std::int64_t exp = 0;
    bool saturated = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      bool eneg = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        eneg = s[i] == '-';
        ++i;
      }
      const std::size_t es = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        exp = exp <= (kExpLimit - 9) / 10 ? exp * 10 + (s[i] - '0') : kExpLimit;
        ++i;
      }
      if (i == es) return ParseStatus::Syntax;
      if (exp >= kExpLimit) {
        exp = kExpLimit;
        saturated = true;
      }
      if (eneg) exp = -exp;
    }
    if (i != s.size()) return ParseStatus::Syntax;
    exp -= static_cast<std::int64_t>(frac_end - frac_start);

    if (ndig <= 38) {
      c = c == 0 ? word : c * kPow10.v[in_word] + word;  // short texts skip the wide multiplication
      A::assign_small(out, neg, c, exp);
    } else {
      long_coefficient(neg, s.substr(int_start, int_end - int_start), s.substr(frac_start, frac_end - frac_start),
                       exp, out);
    }
    return saturated ? ParseStatus::Saturated : ParseStatus::Ok;
  }

  // The rare forms live apart so that the usual short text's path keeps a
  // small frame.
  [[gnu::noinline]] static ParseStatus special(std::string_view rest, bool neg, Decimal& out) {
    if (eq_nocase(rest, "inf") || eq_nocase(rest, "infinity")) {
      out = A::special(Decimal::kInf, neg);
      return ParseStatus::Ok;
    }
    Decimal::Kind kind;
    std::string_view digits;
    if (rest.size() >= 3 && eq_nocase(rest.substr(0, 3), "nan")) {
      kind = Decimal::kNaN;
      digits = rest.substr(3);
    } else if (rest.size() >= 4 && eq_nocase(rest.substr(0, 4), "snan")) {
      kind = Decimal::kSNaN;
      digits = rest.substr(4);
    } else {
      return ParseStatus::Syntax;
    }
    for (char c : digits)
      if (c < '0' || c > '9') return ParseStatus::Syntax;
    while (!digits.empty() && digits[0] == '0') digits.remove_prefix(1);
    Z p;
    if (!digits.empty()) {
      std::string d(digits);
      mpz_set_str(p.get(), d.c_str(), 10);
    }
    out = A::nan_with(kind, neg, p.get());
    return ParseStatus::Ok;
  }

  [[gnu::noinline]] static void long_coefficient(bool neg, std::string_view int_digits, std::string_view frac_digits,
                                                 std::int64_t exp, Decimal& out) {
    std::string d;
    d.reserve(int_digits.size() + frac_digits.size());
    d.append(int_digits);
    d.append(frac_digits);
    Z c;
    mpz_set_str(c.get(), d.c_str(), 10);
    out = A::make(neg, c.get(), exp);
  }
};

std::optional<Decimal> Decimal::parse(std::string_view text) {
  Decimal d;
  if (DecimalParser::parse(text, d) != ParseStatus::Ok) return std::nullopt;
  return d;
}

bool Decimal::parse(std::string_view text, Decimal& out) { return DecimalParser::parse(text, out) == ParseStatus::Ok; }

Decimal::Decimal(std::string_view text) : small_{0, 0} {
  if (DecimalParser::parse(text, *this) != ParseStatus::Ok)
    throw ArithmeticError("Некорректная запись десятичного числа: " + std::string(text.substr(0, 64)));
}

Decimal Decimal::from_string(std::string_view text, Context& ctx) {
  Decimal d;
  if (DecimalParser::parse(text, d) == ParseStatus::Syntax) return A::invalid(ctx, cond::ConversionSyntax);
  if (d.is_nan()) {
    if (!(A::small(d) && A::small_coef(d) == 0) && d.digits() > A::payload_room(ctx))
      return A::invalid(ctx, cond::ConversionSyntax);
    return d;
  }
  if (d.is_infinite()) return d;
  A::View v(d);
  Z c;
  mpz_set(c.get(), v.z);
  return A::finish(d.neg_, c.get(), d.exp_, ctx);
}

// ---------------------------------------------------------------------------
// Text forms

namespace {

// Lays out coefficient digits with exponent e in scientific or engineering form.
std::string layout(bool neg, std::string_view digits, std::int64_t exp, bool eng) {
  std::string out;
  const auto n = static_cast<std::int64_t>(digits.size());
  out.reserve(digits.size() + 12);
  if (neg) out.push_back('-');
  const bool zero = digits == "0";
  std::int64_t pre = n + exp;  // digits before the point
  std::int64_t e = 0;
  if (exp > 0 || pre < -5) {
    e = exp + n - 1;
    pre = 1;
    if (eng && e != 0) {
      std::int64_t adj = e < 0 ? (-e) % 3 : e % 3;
      if (e < 0 && adj != 0) adj = 3 - adj;
      e -= adj;
      if (!zero) {
        pre += adj;
      } else if (adj != 0) {
        e += 3;
        pre = -(2 - adj);
      }
    }
  }
  if (pre > 0) {
    if (pre >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(pre - n), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(pre));
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(pre));
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-pre), '0');
    out += digits;
  }
  if (e != 0) {
    out.push_back('E');
    out.push_back(e < 0 ? '-' : '+');
    char buf[24];
    char* start = write_u64(buf + 24, static_cast<std::uint64_t>(e < 0 ? -e : e));
    out.append(start, buf + 24);
  }
  return out;
}

}  // namespace

std::string Decimal::str() const {
  if (kind_ != kFinite || is_big_ || !short_paths()) [[unlikely]] return rare_str();
  const u128 c = A::coef(*this);
  const int n = digits_u128(c);
#if QV_DECIMAL_SSE2
  // The text of most full-precision results, written here so that nothing
  // else stands between the tests and the digits.
  if (n > 16 && n <= 32 && exp_ <= 0 && exp_ > -n) return plain_two_blocks(neg_, c, n, n + static_cast<int>(exp_));
#endif
  return planned_text(neg_, c, n, exp_);
}

// Out of line, so that str() itself stays a test and a jump.
[[gnu::noinline]] std::string Decimal::rare_str() const {
  if (kind_ == kInf) return neg_ ? "-Infinity" : "Infinity";
  if (is_nan()) {
    std::string s = neg_ ? "-" : "";
    s += kind_ == kSNaN ? "sNaN" : "NaN";
    if (is_big_ || (small_.lo | small_.hi) != 0) s += coefficient();
    return s;
  }
  return layout(neg_, coefficient(), exp_, false);
}

std::string Decimal::eng() const {
  if (!is_finite()) return str();
  return layout(neg_, coefficient(), exp_, true);
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) { return out << value.str(); }

// ---------------------------------------------------------------------------
// Context operations

Decimal Decimal::add(const Decimal& a, const Decimal& b, Context& ctx) { return A::add(a, b, false, ctx); }
Decimal Decimal::subtract(const Decimal& a, const Decimal& b, Context& ctx) { return A::add(a, b, true, ctx); }
Decimal Decimal::multiply(const Decimal& a, const Decimal& b, Context& ctx) { return A::multiply(a, b, ctx); }
Decimal Decimal::divide(const Decimal& a, const Decimal& b, Context& ctx) { return A::divide(a, b, ctx); }
Decimal Decimal::compare(const Decimal& a, const Decimal& b, Context& ctx) { return A::compare(a, b, ctx); }
Decimal Decimal::minus(const Decimal& a, Context& ctx) { return A::unary(a, true, ctx); }
Decimal Decimal::plus(const Decimal& a, Context& ctx) { return A::unary(a, false, ctx); }
Decimal Decimal::abs(const Decimal& a, Context& ctx) {
  if (a.is_nan()) return A::nan_result(a, nullptr, ctx);
  return A::unary(a, a.neg_, ctx);
}
Decimal Decimal::quantize(const Decimal& a, const Decimal& b, Context& ctx) { return A::quantize(a, b, ctx); }
Decimal Decimal::to_integral(const Decimal& a, Context& ctx, bool exact_flags) {
  return A::to_integral(a, ctx, exact_flags);
}
std::optional<Decimal> Decimal::power_integral(const Decimal& a, const Decimal& b, Context& ctx) {
  return A::power_integral(a, b, ctx);
}

// ---------------------------------------------------------------------------
// Process context

Decimal operator+(const Decimal& a, const Decimal& b) {
  Decimal r;
  if (!A::quick_add(a, b, false, r)) {
    Context ctx;
    r = A::add(a, b, false, ctx);
  }
  return r;
}
Decimal operator-(const Decimal& a, const Decimal& b) {
  Decimal r;
  if (!A::quick_add(a, b, true, r)) {
    Context ctx;
    r = A::add(a, b, true, ctx);
  }
  return r;
}
Decimal operator*(const Decimal& a, const Decimal& b) {
  Decimal r;
  if (!A::quick_multiply(a, b, r)) {
    Context ctx;
    r = A::multiply(a, b, ctx);
  }
  return r;
}
Decimal operator/(const Decimal& a, const Decimal& b) {
  Decimal r;
  if (!A::quick_divide(a, b, r)) {
    Context ctx;
    r = A::divide(a, b, ctx);
  }
  return r;
}
Decimal Decimal::operator-() const {
  Context ctx;
  return A::unary(*this, true, ctx);
}
Decimal Decimal::abs() const {
  Context ctx;
  return abs(*this, ctx);
}

bool operator==(const Decimal& a, const Decimal& b) {
  if (A::quick(a, b)) return A::quick_cmp(a, b) == 0;
  if (a.is_nan() || b.is_nan()) return false;
  if (a.is_infinite() || b.is_infinite()) return a.is_infinite() && b.is_infinite() && a.neg_ == b.neg_;
  return A::cmp_finite(a, b) == 0;
}

std::partial_ordering operator<=>(const Decimal& a, const Decimal& b) {
  int c;
  if (A::quick(a, b)) {
    c = A::quick_cmp(a, b);
  } else if (a.is_nan() || b.is_nan()) {
    return std::partial_ordering::unordered;
  } else if (a.is_infinite() || b.is_infinite()) {
    auto rank = [](const Decimal& d) { return d.is_infinite() ? (d.neg_ ? -1 : 1) : 0; };
    c = rank(a) - rank(b);
  } else {
    c = A::cmp_finite(a, b);
  }
  return c < 0 ? std::partial_ordering::less : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

Decimal Decimal::to_integral(Rounding r) const {
  Context ctx;
  ctx.rounding = r;
  return A::to_integral(*this, ctx, false);
}

Decimal Decimal::quantize(const Decimal& exp_like, Rounding r) const {
  Context ctx;
  ctx.rounding = r;
  return A::quantize(*this, exp_like, ctx);
}

std::int64_t Decimal::to_int64() const {
  if (!is_finite()) throw ArithmeticError("Ошибка десятичной арифметики: число не конечно.");
  Context ctx;
  ctx.rounding = Rounding::Down;
  ctx.emax = kExpLimit;
  ctx.emin = -kExpLimit;
  const Decimal whole = exp_ < 0 ? A::to_integral(*this, ctx, false) : *this;
  if (whole.is_zero()) return 0;
  if (whole.exp_ + whole.digits() > 19) throw ArithmeticError("Ошибка десятичной арифметики: целое вне 64-битного диапазона.");
  A::View v(whole);
  Z c;
  mpz_set(c.get(), v.z);
  mul_pow10(c.get(), whole.exp_);
  const u128 mag = to_u128(c.get());
  if (!fits_u128(c.get())) throw ArithmeticError("Ошибка десятичной арифметики: целое вне 64-битного диапазона.");
  constexpr u128 kMax = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  if (neg_) {
    if (mag > kMax + 1) throw ArithmeticError("Ошибка десятичной арифметики: целое вне 64-битного диапазона.");
    return mag == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
  }
  if (mag > kMax) throw ArithmeticError("Ошибка десятичной арифметики: целое вне 64-битного диапазона.");
  return static_cast<std::int64_t>(mag);
}

double Decimal::approx_double() const {
  // Exact powers of ten as doubles: 10^22 is the last one.
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (kind_ != kFinite || is_big_ || exp_ > 22 || exp_ < -22) return to_double();
  const double c = static_cast<double>(A::coef(*this));  // correctly rounded
  const double v = exp_ >= 0 ? c * kExact[exp_] : c / kExact[-exp_];
  return neg_ ? -v : v;
}

double Decimal::to_double() const {
  if (is_nan()) return std::numeric_limits<double>::quiet_NaN();
  if (is_infinite()) return neg_ ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  const std::string s = str();
  return std::strtod(s.c_str(), nullptr);
}

}  // namespace qv
