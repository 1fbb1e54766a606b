#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Signed arbitrary-precision integer for the RSA signature checks.
// Magnitude in 32-bit limbs, least significant first; zero has no limbs and is never negative.
// Division truncates towards zero: the remainder keeps the dividend's sign.
class BigInt {
public:
    BigInt();
    BigInt(int value);
    // Hexadecimal text; every character that is not a hex digit counts as the digit 0.
    explicit BigInt(const char* hexText);
    BigInt(const BigInt& other);
    BigInt(BigInt&& other) noexcept;
    BigInt& operator=(const BigInt& other);
    BigInt& operator=(BigInt&& other) noexcept;
    virtual ~BigInt();

    void Assign(const BigInt& other);
    void SetCapacity(int limbs);
    void Grow();
    void Normalize();
    void SetZero();

    bool IsZero() const { return mLimbs.empty(); }
    bool IsOdd() const { return !mLimbs.empty() && (mLimbs[0] & 1u) != 0; }
    bool IsNegative() const { return mNegative; }
    int GetLength() const { return static_cast<int>(mLimbs.size()); }
    uint32_t GetTopLimb() const { return mLimbs.empty() ? 0u : mLimbs.back(); }
    int GetBitLength() const;
    bool TestBit(int bit) const;
    uint32_t GetLimb(int index) const;
    void SetLimb(int index, uint32_t value);

    // Magnitudes only: -5 equals 5.
    bool Equals(const BigInt& b) const;
    bool LessThan(const BigInt& b) const;
    bool GreaterThan(const BigInt& b) const;
    bool GreaterOrEqual(const BigInt& b) const;

    BigInt Negate() const;
    BigInt Add(const BigInt& b) const;
    BigInt Subtract(const BigInt& b) const;
    BigInt Multiply(const BigInt& b) const;
    BigInt Mod(const BigInt& b) const;
    // A zero divisor gives quotient 0 and remainder = this.
    void DivMod(const BigInt& d, BigInt& quotient, BigInt& remainder) const;
    BigInt ShiftLeft(int bits) const;
    BigInt ShiftRight(int bits) const;
    BigInt Or(const BigInt& b) const;

    void AddAssign(const BigInt& b);
    void ShiftLeftAssign(int bits);
    void ShiftRightAssign(int bits);
    void OrAssign(const BigInt& b);

    // this^exponent mod modulus; an exponent of 0 (or below) gives 1, a zero modulus gives 0.
    BigInt ModPow(const BigInt& exponent, const BigInt& modulus) const;

    // Upper-case hexadecimal, "-" in front when negative, "0" for zero.
    std::string ToHexString() const;

private:
    using Limbs = std::vector<uint32_t>;
    static int CompareMagnitude(const Limbs& a, const Limbs& b);
    static void AddMagnitude(const Limbs& a, const Limbs& b, Limbs& out);
    static void SubtractMagnitude(const Limbs& a, const Limbs& b, Limbs& out);  // needs |a| >= |b|
    static void MultiplyMagnitude(const Limbs& a, const Limbs& b, Limbs& out);
    static void DivModMagnitude(const Limbs& a, const Limbs& d, Limbs* q, Limbs& r);
    static void Trim(Limbs& limbs);

    bool mNegative = false;
    Limbs mLimbs;
};

// out := the hexadecimal text's value. False at the first character that is not a hex digit
// (out then holds the digits before it); the empty text gives 0 and true.
bool ParseHexBigInt(BigInt& out, const std::wstring& text);
