/*
 * Signed integers of arbitrary size, kept as a sign flag and a magnitude of 32-bit limbs, lowest
 * limb first. The public arithmetic works out the sign and leaves the limbs to the static
 * magnitude helpers. Values are kept trimmed: the top limb is non-zero, and zero is an empty
 * vector without a sign, which comparison, bit length and long division rely on. ModPow reduces
 * its base first, then takes the Montgomery route for odd moduli above one and plain
 * multiply-and-divide for the rest. Hex text is converted digit by digit, without multiplications
 * or divisions.
 */
#include "common/big_int.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// Takes a full unsigned int so that a wide character is tested before any narrowing: U+0141, whose
// low byte is 'A', gives -1 and not 10.
int HexValue(unsigned int c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// __builtin_clz is undefined for 0, hence the separate answer of 32.
int LeadingZeros(uint32_t v) {
    return v == 0 ? 32 : __builtin_clz(v);
}

// Limbs from hex digit values, most significant first.
template <typename DigitAt>
void LimbsFromDigits(size_t count, DigitAt digitAt, std::vector<uint32_t>& limbs) {
    // Eight digits fill a limb, counted from the last digit. For "123456789" two limbs are made:
    // the '1' has fromLow 8 and lands in the lowest nibble of limbs[1], and the others make
    // limbs[0] = 0x23456789.
    limbs.assign((count + 7) / 8, 0u);
    for (size_t i = 0; i < count; ++i) {
        size_t fromLow = count - 1 - i;
        limbs[fromLow / 8] |= static_cast<uint32_t>(digitAt(i)) << (4 * (fromLow % 8));
    }
}

}  // namespace

BigInt::BigInt() = default;

BigInt::BigInt(int value) {
    mLimbs.reserve(8);
    // Negating after the cast keeps INT_MIN defined: 0u - 0x80000000 is 0x80000000, whereas -value
    // would overflow int.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (magnitude != 0) {
        mLimbs.push_back(magnitude);
        mNegative = value < 0;
    }
}

// Null or empty text gives zero. A character that is no hex digit still takes up a place as a 0,
// so "1G2" reads as 0x102.
BigInt::BigInt(const char* hexText) {
    if (hexText == nullptr) return;
    size_t count = 0;
    while (hexText[count] != '\0') ++count;
    LimbsFromDigits(count, [&](size_t i) {
        int v = HexValue(static_cast<unsigned char>(hexText[i]));
        return v < 0 ? 0 : v;
    }, mLimbs);
    Trim(mLimbs);
}

BigInt::BigInt(const BigInt& other) = default;
BigInt::BigInt(BigInt&& other) noexcept : mNegative(other.mNegative), mLimbs(std::move(other.mLimbs)) {
    // Moving the limbs does not touch the source's sign; without the reset a moved-from negative
    // number would be a negative zero.
    other.SetZero();
}
BigInt& BigInt::operator=(const BigInt& other) = default;
BigInt& BigInt::operator=(BigInt&& other) noexcept {
    mNegative = other.mNegative;
    mLimbs = std::move(other.mLimbs);
    if (this != &other) other.SetZero();
    return *this;
}
BigInt::~BigInt() = default;

void BigInt::Assign(const BigInt& other) { *this = other; }

void BigInt::SetCapacity(int limbs) {
    if (limbs > 0 && static_cast<size_t>(limbs) > mLimbs.size()) mLimbs.reserve(static_cast<size_t>(limbs));
}

void BigInt::Grow() {
    mLimbs.reserve(mLimbs.capacity() == 0 ? 8 : mLimbs.capacity() * 2);
}

// To be called after any direct change to mLimbs. It drops zero limbs from the top and clears the
// sign of zero, so that zero has a single form.
void BigInt::Normalize() {
    Trim(mLimbs);
    if (mLimbs.empty()) mNegative = false;
}

void BigInt::SetZero() {
    mLimbs.clear();
    mNegative = false;
}

void BigInt::Trim(Limbs& limbs) {
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

// Counts the lower limbs as full and measures the top one, which must be non-zero. Limbs {0, 1}
// give 32 + (32 - 31) = 33 bits.
int BigInt::GetBitLength() const {
    if (mLimbs.empty()) return 0;
    return static_cast<int>(mLimbs.size() - 1) * 32 + (32 - LeadingZeros(mLimbs.back()));
}

bool BigInt::TestBit(int bit) const {
    if (bit < 0) return false;
    return ((GetLimb(bit / 32) >> (bit % 32)) & 1u) != 0;
}

// Reading past the top gives 0, as if the magnitude had endless leading zeros; TestBit depends on
// this for bits above the length.
uint32_t BigInt::GetLimb(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= mLimbs.size()) return 0;
    return mLimbs[static_cast<size_t>(index)];
}

// Writing above the top fills the gap with zero limbs. Writing 0 to the top limb shortens the
// number to the next non-zero limb below.
void BigInt::SetLimb(int index, uint32_t value) {
    if (index < 0) return;
    size_t i = static_cast<size_t>(index);
    if (i >= mLimbs.size()) {
        if (value == 0) return;
        mLimbs.resize(i + 1, 0u);
    }
    mLimbs[i] = value;
    Normalize();
}

// Comparing sizes first is valid only for trimmed limbs; a leading zero limb would make the
// smaller number look larger.
int BigInt::CompareMagnitude(const Limbs& a, const Limbs& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

bool BigInt::Equals(const BigInt& b) const { return mLimbs == b.mLimbs; }

// With different signs the negative side is the smaller. With two negatives the larger magnitude
// is the smaller number: -7 < -5 because 7 > 5.
bool BigInt::LessThan(const BigInt& b) const {
    if (mNegative != b.mNegative) return mNegative;
    int c = CompareMagnitude(mLimbs, b.mLimbs);
    return mNegative ? c > 0 : c < 0;
}

bool BigInt::GreaterThan(const BigInt& b) const {
    if (mNegative != b.mNegative) return b.mNegative;
    int c = CompareMagnitude(mLimbs, b.mLimbs);
    return mNegative ? c < 0 : c > 0;
}

bool BigInt::GreaterOrEqual(const BigInt& b) const { return !LessThan(b); }

BigInt BigInt::Negate() const {
    BigInt r(*this);
    if (!r.mLimbs.empty()) r.mNegative = !r.mNegative;
    return r;
}

void BigInt::AddMagnitude(const Limbs& a, const Limbs& b, Limbs& out) {
    const Limbs& longer = a.size() >= b.size() ? a : b;
    const Limbs& shorter = a.size() >= b.size() ? b : a;
    // One spare limb takes the final carry. Working in a local vector lets out be the same object
    // as a or b.
    Limbs r(longer.size() + 1, 0u);
    uint64_t carry = 0;
    for (size_t i = 0; i < longer.size(); ++i) {
        uint64_t s = static_cast<uint64_t>(longer[i]) + (i < shorter.size() ? shorter[i] : 0u) + carry;
        r[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    r[longer.size()] = static_cast<uint32_t>(carry);
    Trim(r);
    out.swap(r);
}

// Needs a >= b in magnitude: a borrow left after the top limb is dropped, so a smaller a would
// wrap round. Add compares first to keep to this.
void BigInt::SubtractMagnitude(const Limbs& a, const Limbs& b, Limbs& out) {
    Limbs r(a.size(), 0u);
    uint32_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t sub = static_cast<uint64_t>(i < b.size() ? b[i] : 0u) + borrow;
        uint64_t ai = a[i];
        r[i] = static_cast<uint32_t>(ai - sub);
        borrow = ai < sub ? 1u : 0u;
    }
    Trim(r);
    out.swap(r);
}

// Equal signs add the magnitudes; otherwise the smaller is taken from the larger, whose sign wins.
// For 5 + (-7) the second subtraction gives 2 with b's sign, so -2.
BigInt BigInt::Add(const BigInt& b) const {
    BigInt r;
    if (mNegative == b.mNegative) {
        AddMagnitude(mLimbs, b.mLimbs, r.mLimbs);
        r.mNegative = mNegative;
    } else if (CompareMagnitude(mLimbs, b.mLimbs) >= 0) {
        SubtractMagnitude(mLimbs, b.mLimbs, r.mLimbs);
        r.mNegative = mNegative;
    } else {
        SubtractMagnitude(b.mLimbs, mLimbs, r.mLimbs);
        r.mNegative = b.mNegative;
    }
    r.Normalize();
    return r;
}

BigInt BigInt::Subtract(const BigInt& b) const { return Add(b.Negate()); }

void BigInt::AddAssign(const BigInt& b) { *this = Add(b); }

void BigInt::MultiplyMagnitude(const Limbs& a, const Limbs& b, Limbs& out) {
    if (a.empty() || b.empty()) {
        out.clear();
        return;
    }
    Limbs r(a.size() + b.size(), 0u);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t ai = a[i];
        if (ai == 0) continue;
        uint64_t carry = 0;
        uint32_t* row = &r[i];
        for (size_t j = 0; j < b.size(); ++j) {
            // Cannot overflow: (2^32-1)² + 2·(2^32-1) is exactly 2^64-1.
            uint64_t t = ai * b[j] + row[j] + carry;
            row[j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // Earlier rows end one limb lower, so this limb is still zero and can be assigned rather
        // than added to.
        row[b.size()] = static_cast<uint32_t>(carry);
    }
    Trim(r);
    out.swap(r);
}

BigInt BigInt::Multiply(const BigInt& b) const {
    BigInt r;
    MultiplyMagnitude(mLimbs, b.mLimbs, r.mLimbs);
    r.mNegative = mNegative != b.mNegative;
    r.Normalize();
    return r;
}

// Long division in base 2^32 (Knuth's algorithm D). d must be non-zero.
void BigInt::DivModMagnitude(const Limbs& a, const Limbs& d, Limbs* q, Limbs& r) {
    // The quotient is cleared before a is copied, so q must not be the vector passed as a.
    if (CompareMagnitude(a, d) < 0) {
        if (q) q->clear();
        r = a;
        return;
    }
    const size_t n = d.size();
    const size_t m = a.size() - n;
    if (n == 1) {
        Limbs quot(a.size(), 0u);
        uint64_t rem = 0;
        const uint64_t div = d[0];
        // rem stays below div, so cur / div fits in 32 bits.
        for (size_t i = a.size(); i-- > 0;) {
            uint64_t cur = (rem << 32) | a[i];
            quot[i] = static_cast<uint32_t>(cur / div);
            rem = cur % div;
        }
        Trim(quot);
        if (q) q->swap(quot);
        r.assign(1, static_cast<uint32_t>(rem));
        Trim(r);
        return;
    }

    // Shifting both numbers until the divisor's top bit is set keeps the quotient estimates close;
    // the quotient is unchanged and the remainder is shifted back at the end. The tests on s avoid
    // a shift by 32, which is undefined.
    const int s = LeadingZeros(d.back());
    Limbs vn(n), un(a.size() + 1);
    for (size_t i = n - 1; i > 0; --i)
        vn[i] = s ? (d[i] << s) | (d[i - 1] >> (32 - s)) : d[i];
    vn[0] = d[0] << s;
    un[a.size()] = s ? a.back() >> (32 - s) : 0u;
    for (size_t i = a.size() - 1; i > 0; --i)
        un[i] = s ? (a[i] << s) | (a[i - 1] >> (32 - s)) : a[i];
    un[0] = a[0] << s;

    Limbs quot(m + 1, 0u);
    const uint64_t base = 1ull << 32;
    const uint64_t vTop = vn[n - 1], vNext = vn[n - 2];
    for (size_t j = m + 1; j-- > 0;) {
        uint64_t num = (static_cast<uint64_t>(un[j + n]) << 32) | un[j + n - 1];
        // Estimates a quotient limb from the top two limbs of the running remainder and the top
        // limb of the divisor. The estimate can be too large but not too small, so corrections
        // only go down.
        uint64_t qhat = num / vTop;
        uint64_t rhat = num - qhat * vTop;
        // Checks the estimate against the divisor's second limb. Once rhat reaches 2^32 the test
        // can no longer succeed and rhat << 32 would overflow, so the loop stops.
        while (qhat >= base || qhat * vNext > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vTop;
            if (rhat >= base) break;
        }
        // un[j..j+n] -= qhat * vn
        int64_t k = 0;
        int64_t t;
        for (size_t i = 0; i < n; ++i) {
            uint64_t p = qhat * vn[i];
            t = static_cast<int64_t>(un[i + j]) - k - static_cast<int64_t>(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<uint32_t>(t);
            // k carries the high half of the product plus the borrow. A negative t has t >> 32 =
            // -1, which raises k by one.
            k = static_cast<int64_t>(p >> 32) - (t >> 32);
        }
        t = static_cast<int64_t>(un[j + n]) - k;
        un[j + n] = static_cast<uint32_t>(t);
        if (t < 0) {
            // qhat was one too large: add the divisor back.
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < n; ++i) {
                uint64_t sum = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<uint32_t>(sum);
                c = sum >> 32;
            }
            // The carry cancels the borrow of the subtraction; the wrap modulo 2^32 is intended.
            un[j + n] += static_cast<uint32_t>(c);
        }
        quot[j] = static_cast<uint32_t>(qhat);
    }

    Limbs rem(n);
    for (size_t i = 0; i < n; ++i)
        rem[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
    Trim(rem);
    r.swap(rem);
    if (q) {
        Trim(quot);
        q->swap(quot);
    }
}

// Truncating division: the remainder takes the dividend's sign, so -7 by 2 gives -3 and -1. A zero
// divisor gives quotient 0 and the dividend as remainder, copied first because quotient may be
// this object.
void BigInt::DivMod(const BigInt& d, BigInt& quotient, BigInt& remainder) const {
    if (d.mLimbs.empty()) {
        BigInt a(*this);
        quotient.SetZero();
        remainder = std::move(a);
        return;
    }
    Limbs q, r;
    DivModMagnitude(mLimbs, d.mLimbs, &q, r);
    bool qNegative = mNegative != d.mNegative;
    bool rNegative = mNegative;
    quotient.mLimbs.swap(q);
    quotient.mNegative = qNegative;
    quotient.Normalize();
    remainder.mLimbs.swap(r);
    remainder.mNegative = rNegative;
    remainder.Normalize();
}

// The result has the sign of this number, not of b: -7 mod 3 is -1. A zero b returns the number
// unchanged.
BigInt BigInt::Mod(const BigInt& b) const {
    BigInt r;
    if (b.mLimbs.empty()) return *this;
    DivModMagnitude(mLimbs, b.mLimbs, nullptr, r.mLimbs);
    r.mNegative = mNegative;
    r.Normalize();
    return r;
}

BigInt BigInt::ShiftLeft(int bits) const {
    if (bits <= 0 || mLimbs.empty()) return *this;
    const size_t whole = static_cast<size_t>(bits) / 32;
    const int part = bits % 32;
    BigInt r;
    r.mLimbs.assign(mLimbs.size() + whole + 1, 0u);
    for (size_t i = 0; i < mLimbs.size(); ++i) {
        // The low part is or-ed in because the limb below may already have put its high bits here.
        // A shift by 36 moves one whole limb and 4 bits.
        r.mLimbs[i + whole] |= mLimbs[i] << part;
        if (part) r.mLimbs[i + whole + 1] = mLimbs[i] >> (32 - part);
    }
    r.mNegative = mNegative;
    r.Normalize();
    return r;
}

// Shifts the magnitude and keeps the sign, so negative numbers round towards zero: -5 shifted by 1
// gives -2, not -3.
BigInt BigInt::ShiftRight(int bits) const {
    if (bits <= 0) return *this;
    const size_t whole = static_cast<size_t>(bits) / 32;
    if (whole >= mLimbs.size()) return BigInt();
    const int part = bits % 32;
    BigInt r;
    const size_t len = mLimbs.size() - whole;
    r.mLimbs.assign(len, 0u);
    for (size_t i = 0; i < len; ++i) {
        uint32_t lo = mLimbs[i + whole] >> part;
        uint32_t hi = (part && i + whole + 1 < mLimbs.size()) ? mLimbs[i + whole + 1] << (32 - part) : 0u;
        r.mLimbs[i] = lo | hi;
    }
    r.mNegative = mNegative;
    r.Normalize();
    return r;
}

BigInt BigInt::Or(const BigInt& b) const {
    BigInt r;
    r.mLimbs.assign(std::max(mLimbs.size(), b.mLimbs.size()), 0u);
    for (size_t i = 0; i < r.mLimbs.size(); ++i)
        r.mLimbs[i] = (i < mLimbs.size() ? mLimbs[i] : 0u) | (i < b.mLimbs.size() ? b.mLimbs[i] : 0u);
    r.Normalize();
    return r;
}

void BigInt::ShiftLeftAssign(int bits) { *this = ShiftLeft(bits); }
void BigInt::ShiftRightAssign(int bits) { *this = ShiftRight(bits); }
void BigInt::OrAssign(const BigInt& b) { *this = Or(b); }

namespace {

// row[0..n) += a·b[0..n); returns the carry out of row[n-1].
inline uint32_t MultiplyAddRow(uint32_t* row, const uint32_t* b, size_t n, uint32_t a) {
#if defined(__GNUC__) && defined(__i386__)
    // gcc widens every step of the portable loop to 64-bit pairs; this keeps one carry word.
    uint32_t carry = 0;
    // The assembly loop tests its counter after the body, so a count of 0 would wrap and run on
    // far past the row.
    if (n == 0) return 0;
    // Pointers, count and carry are in-out operands because the loop changes them. The multiplier
    // stays in memory, since the loop already takes six registers, and the "memory" clobber tells
    // the compiler that row is written.
    __asm__ volatile(
        "1:\n\t"
        "movl (%%esi), %%eax\n\t"
        "mull %[a]\n\t"
        "addl %%ebx, %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "addl (%%edi), %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "movl %%eax, (%%edi)\n\t"
        "movl %%edx, %%ebx\n\t"
        "leal 4(%%esi), %%esi\n\t"
        "leal 4(%%edi), %%edi\n\t"
        "decl %%ecx\n\t"
        "jnz 1b\n\t"
        : "+S"(b), "+D"(row), "+c"(n), "+b"(carry)
        : [a] "m"(a)
        : "eax", "edx", "cc", "memory");
    return carry;
#else
    uint64_t carry = 0;
    for (size_t j = 0; j < n; ++j) {
        const uint64_t s = static_cast<uint64_t>(a) * b[j] + row[j] + carry;
        row[j] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    return static_cast<uint32_t>(carry);
#endif
}

// Montgomery arithmetic modulo an odd m of k limbs, R = 2^(32k): products are reduced by
// adding multiples of m, so the exponentiation needs no division after its set-up.
class Montgomery {
public:
    Montgomery(const uint32_t* m, size_t k) : mM(m), mK(k), mWide(2 * k + 1) {
        // -m^-1 mod 2^32 by Newton's iteration (m·m ≡ 1 mod 8 gives the first 3 bits).
        uint32_t x = m[0];
        // Each step doubles the number of correct low bits: 3, 6, 12, 24, 48, so four cover the
        // limb. For m[0] = 3 the first step gives -21, and 3·(-21) = -63 is 1 mod 64.
        for (int i = 0; i < 4; ++i) x *= 2u - m[0] * x;
        mInverse = 0u - x;
    }

    // out := a·b/R mod m, for a, b < m; out may alias a or b.
    void Multiply(const uint32_t* a, const uint32_t* b, uint32_t* out) {
        uint32_t* t = mWide.data();
        std::fill(mWide.begin(), mWide.end(), 0u);
        // Row i leaves its carry in limb i + k, which no earlier row has reached.
        for (size_t i = 0; i < mK; ++i) t[i + mK] = MultiplyAddRow(t + i, b, mK, a[i]);
        Reduce(out);
    }

    // out := a·a/R mod m; the cross products are computed once and doubled.
    void Square(const uint32_t* a, uint32_t* out) {
        uint32_t* t = mWide.data();
        const size_t k = mK;
        std::fill(mWide.begin(), mWide.end(), 0u);
        // Adds only the products a[i]·a[j] with j > i, whose first limb is 2i + 1. For limbs {3,
        // 5} this puts 15 in t[1]; doubling makes it 30, and the squares 9 and 25 then go to t[0]
        // and t[2].
        for (size_t i = 0; i + 1 < k; ++i) t[i + k] = MultiplyAddRow(t + 2 * i + 1, a + i + 1, k - i - 1, a[i]);
        uint32_t top = 0;
        // Doubles the cross products. Twice their sum is at most a², which fits in 2k limbs, so no
        // bit is lost at the top.
        for (size_t i = 0; i < 2 * k; ++i) {
            const uint32_t v = t[i];
            t[i] = (v << 1) | top;
            top = v >> 31;
        }
        uint64_t carry = 0;
        for (size_t i = 0; i < k; ++i) {
            const uint64_t sq = static_cast<uint64_t>(a[i]) * a[i];
            const uint64_t lo = static_cast<uint64_t>(t[2 * i]) + static_cast<uint32_t>(sq) + carry;
            t[2 * i] = static_cast<uint32_t>(lo);
            const uint64_t hi = static_cast<uint64_t>(t[2 * i + 1]) + (sq >> 32) + (lo >> 32);
            t[2 * i + 1] = static_cast<uint32_t>(hi);
            carry = hi >> 32;
        }
        Reduce(out);
    }

    // out := a/R mod m (leaves the Montgomery form).
    void Leave(const uint32_t* a, uint32_t* out) {
        std::fill(mWide.begin(), mWide.end(), 0u);
        std::copy(a, a + mK, mWide.begin());
        Reduce(out);
    }

private:
    // out := t/R mod m for the 2k-limb t in mWide, t < m·R.
    void Reduce(uint32_t* out) {
        uint32_t* t = mWide.data();
        const size_t k = mK;
        for (size_t i = 0; i < k; ++i) {
            // The factor makes limb i zero after the addition, so k rounds clear the low half and
            // the answer is left above it. It must use t[i] as changed by the earlier rounds. With
            // m = 3 and t = 1 the factor is 0x55555555, the sum is 2^32, and the result is 1.
            uint64_t carry = MultiplyAddRow(t + i, mM, k, t[i] * mInverse);
            for (size_t j = i + k; carry != 0 && j <= 2 * k; ++j) {
                const uint64_t s = static_cast<uint64_t>(t[j]) + carry;
                t[j] = static_cast<uint32_t>(s);
                carry = s >> 32;
            }
        }
        // t/R < 2m: one subtraction at most.
        const uint32_t* r = t + k;
        // A set limb 2k means the value is at least R and so above m. Otherwise the limbs are
        // compared from the top; equality also subtracts, giving 0.
        bool subtract = r[k] != 0;
        if (!subtract) {
            subtract = true;
            for (size_t i = k; i-- > 0;) {
                if (r[i] != mM[i]) {
                    subtract = r[i] > mM[i];
                    break;
                }
            }
        }
        if (subtract) {
            uint32_t borrow = 0;
            for (size_t i = 0; i < k; ++i) {
                const uint64_t d = static_cast<uint64_t>(r[i]) - mM[i] - borrow;
                out[i] = static_cast<uint32_t>(d);
                // A negative difference wraps and sets bit 63, which becomes the next borrow. The
                // last borrow is dropped, as it cancels against r[k].
                borrow = static_cast<uint32_t>(d >> 63);
            }
        } else {
            std::copy(r, r + k, out);
        }
    }

    // Borrowed, not copied: the modulus limbs must outlive this object.
    const uint32_t* mM;
    size_t mK;
    uint32_t mInverse = 0;
    // Work area for the products, with one limb beyond 2k for the carry out of Reduce. The methods
    // share it, so one object cannot serve two threads at once.
    std::vector<uint32_t> mWide;
};

}  // namespace

// Works on magnitudes and sets the sign at the end: an odd power of a negative base is negative.
// The modulus's own sign plays no part.
BigInt BigInt::ModPow(const BigInt& exponent, const BigInt& modulus) const {
    if (exponent.mNegative || exponent.mLimbs.empty()) return BigInt(1);
    if (modulus.mLimbs.empty()) return BigInt();
    const Limbs& m = modulus.mLimbs;

    Limbs base;
    DivModMagnitude(mLimbs, m, nullptr, base);
    Limbs result;
    if ((m[0] & 1u) != 0 && CompareMagnitude(m, Limbs(1, 1u)) > 0) {
        const size_t k = m.size();
        // R^2 mod m takes the only division (kept for the last modulus: the keys are fixed);
        // R·x mod m enters the Montgomery form.
        Limbs r2;
        {
            // The cached pair is shared by all threads, so it is compared, replaced and copied out
            // under the lock; the division for a new modulus also runs while it is held.
            static std::mutex lock;
            static Limbs lastModulus, lastR2;
            std::lock_guard<std::mutex> hold(lock);
            if (lastModulus != m) {
                Limbs rSquared(2 * k + 1, 0u);
                rSquared[2 * k] = 1u;
                DivModMagnitude(rSquared, m, nullptr, r2);
                r2.resize(k, 0u);
                // Never a modulus matched with another's R^2, also when a copy fails.
                lastModulus.clear();
                lastR2 = r2;
                lastModulus = m;
            } else {
                r2 = lastR2;
            }
        }
        // The division trimmed the base, but Montgomery reads exactly k limbs, so the zeros at the
        // top are put back.
        base.resize(k, 0u);
        Montgomery mont(m.data(), k);
        Limbs b(k), x(k);
        mont.Multiply(base.data(), r2.data(), b.data());
        x = b;
        result.resize(k);
        bool left = false;
        // x starts as the base, which accounts for the top bit, so the loop begins one below it.
        // For exponent 5 (101b), bit 1 squares to x² and bit 0 squares to x⁴ and multiplies by the
        // base to x⁵.
        for (int bit = exponent.GetBitLength() - 2; bit >= 0; --bit) {
            mont.Square(x.data(), x.data());
            if (!exponent.TestBit(bit)) continue;
            if (bit > 0) {
                mont.Multiply(x.data(), b.data(), x.data());
            } else {
                // x·R times the plain base, over R: the last step also leaves the form.
                mont.Multiply(x.data(), base.data(), result.data());
                left = true;
            }
        }
        // Needed when bit 0 did not end the loop with the plain base: for even exponents, and for
        // exponent 1, where the loop does not run.
        if (!left) mont.Leave(x.data(), result.data());
    } else {
        // Even moduli have no inverse modulo 2^32, so Montgomery reduction cannot serve them.
        // Modulus 1 also comes here, where the first division leaves zero.
        result.assign(1, 1u);
        Limbs product;
        // Left to right over the exponent's bits.
        for (int bit = exponent.GetBitLength() - 1; bit >= 0; --bit) {
            MultiplyMagnitude(result, result, product);
            DivModMagnitude(product, m, nullptr, result);
            if (exponent.TestBit(bit)) {
                MultiplyMagnitude(result, base, product);
                DivModMagnitude(product, m, nullptr, result);
            }
        }
    }
    BigInt r;
    r.mLimbs.swap(result);
    // The remainder of each product keeps its sign, as with Mod.
    r.mNegative = mNegative && exponent.IsOdd();
    // The Montgomery route returns k limbs that may have zeros on top, and a zero result must lose
    // its sign.
    r.Normalize();
    return r;
}

std::string BigInt::ToHexString() const {
    if (mLimbs.empty()) return "0";
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    if (mNegative) s += '-';
    bool started = false;
    for (size_t i = mLimbs.size(); i-- > 0;) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            unsigned v = (mLimbs[i] >> shift) & 0xFu;
            // Only zeros before the first non-zero digit are skipped; later ones hold their place.
            // Limbs {0x1F, 2} print as "20000001F".
            if (!started && v == 0) continue;
            started = true;
            s += kDigits[v];
        }
    }
    return s;
}

// Reads the longest run of hex digits from the start and returns whether that was the whole text.
// On false, out still holds the value of that run: "12x4" gives 0x12. Empty text gives zero and
// true.
bool ParseHexBigInt(BigInt& out, const std::wstring& text) {
    size_t count = 0;
    while (count < text.size() && HexValue(static_cast<unsigned int>(text[count])) >= 0) ++count;
    // Build the value from the digits directly: one pass, not a multiply per digit.
    std::string digits;
    digits.reserve(count);
    // Narrowing to char loses nothing, since only ASCII hex digits were counted.
    for (size_t i = 0; i < count; ++i) digits += static_cast<char>(text[i]);
    out = BigInt(digits.c_str());
    return count == text.size();
}
