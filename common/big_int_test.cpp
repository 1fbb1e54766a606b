/*
 * Checks BigInt's arithmetic against three references. The oracle tests take operands and expected
 * results from a fixture table, pick rows by their first word and compare hexadecimal text. One
 * test feeds pseudo-random operands to ModPow and compares it with a plain loop over Multiply and
 * Mod, so its verdict rests on those two being right. The remaining tests use small values worked
 * out by hand for signs, shifts, limb access, division edges and copies.
 */
#include "common/big_int.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_paths.h"

namespace {

// Hex text with an optional leading '-', as the fixture table writes it.
BigInt FromSignedHex(const std::string& text) {
    // The text constructor would read '-' as a digit 0 and lose the sign, so the sign is skipped
    // here and put back with Negate.
    if (!text.empty() && text[0] == '-') return BigInt(text.c_str() + 1).Negate();
    return BigInt(text.c_str());
}

// Returns the rows whose first word is op, split into words: field 0 is op itself and operands
// start at field 1. The tests index the fields directly, so a row must hold all the words its
// operation uses.
std::vector<std::vector<std::string>> LoadCases(const std::string& op) {
    std::vector<std::vector<std::string>> cases;
    FILE* f = std::fopen(TEST_FIXTURES_DIR "\\bigint\\cases.txt", "rb");
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that has a result.
    EXPECT_NE(f, nullptr);
    if (!f) return cases;
    std::string content;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, got);
    std::fclose(f);
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // Binary mode leaves any carriage return at the end of the line; >> skips it as white
        // space, so it does not stick to the last field.
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string w;
        while (words >> w) fields.push_back(w);
        if (!fields.empty() && fields[0] == op) cases.push_back(fields);
    }
    // Without this check an op that matches no row would let the caller's loop run zero times and
    // pass.
    EXPECT_FALSE(cases.empty()) << op;
    return cases;
}

TEST(BigIntOracle, AddAndSubtract) {
    for (const auto& c : LoadCases("add"))
        EXPECT_EQ(FromSignedHex(c[1]).Add(FromSignedHex(c[2])).ToHexString(), c[3]) << c[1] << " + " << c[2];
    for (const auto& c : LoadCases("sub"))
        EXPECT_EQ(FromSignedHex(c[1]).Subtract(FromSignedHex(c[2])).ToHexString(), c[3]) << c[1] << " - " << c[2];
}

TEST(BigIntOracle, Multiply) {
    for (const auto& c : LoadCases("mul")) {
        // These operands bypass FromSignedHex, so the "mul" rows must be unsigned.
        BigInt a(c[1].c_str()), b(c[2].c_str());
        EXPECT_EQ(a.Multiply(b).ToHexString(), c[3]) << c[1] << " * " << c[2];
        EXPECT_EQ(b.Multiply(a).ToHexString(), c[3]);
    }
}

TEST(BigIntOracle, DivMod) {
    for (const auto& c : LoadCases("divmod")) {
        BigInt q, r;
        FromSignedHex(c[1]).DivMod(FromSignedHex(c[2]), q, r);
        EXPECT_EQ(q.ToHexString(), c[3]) << c[1] << " / " << c[2];
        EXPECT_EQ(r.ToHexString(), c[4]) << c[1] << " % " << c[2];
        // Mod must agree with DivMod's remainder, sign included.
        EXPECT_EQ(FromSignedHex(c[1]).Mod(FromSignedHex(c[2])).ToHexString(), c[4]);
    }
}

TEST(BigIntOracle, ModPow) {
    for (const auto& c : LoadCases("modpow"))
        EXPECT_EQ(BigInt(c[1].c_str()).ModPow(BigInt(c[2].c_str()), BigInt(c[3].c_str())).ToHexString(), c[4])
            << c[1] << " ^ " << c[2] << " mod " << c[3];
}

// The square-and-multiply result with every product reduced by long division.
BigInt ModPowByDivision(const BigInt& base, const BigInt& exponent, const BigInt& modulus) {
    // Walks the exponent from its top bit down: square for each bit, then multiply by the base
    // where the bit is set. For 4^13 mod 497 the bits 1101 give 4, 64, 120 and finally 445.
    BigInt result(1), b = base.Mod(modulus);
    for (int bit = exponent.GetBitLength() - 1; bit >= 0; --bit) {
        result = result.Multiply(result).Mod(modulus);
        if (exponent.TestBit(bit)) result = result.Multiply(b).Mod(modulus);
    }
    // With a zero exponent the loop does not run, and this is the only reduction the starting 1
    // gets.
    return result.Mod(modulus);
}

// Advances the caller's seed twice per limb, so a fixed starting seed repeats the same operands on
// every run. Zero limbs at the top are trimmed, so the result can be shorter than asked; a count
// of 0 gives zero.
BigInt RandomLimbs(uint32_t& seed, int limbs) {
    BigInt v;
    for (int i = 0; i < limbs; ++i) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t limb = seed;
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly, so the high half of the next state is
        // mixed into them.
        limb ^= seed >> 16;
        // Some all-ones and zero limbs, where carries run furthest.
        if ((seed & 0x70000u) == 0) limb = 0xFFFFFFFFu;
        if ((seed & 0x70000u) == 0x10000u) limb = 0;
        v.SetLimb(i, limb);
    }
    return v;
}

TEST(BigIntOracle, ModPowMatchesLongDivisionOnRandomOperands) {
    uint32_t seed = 20261219;
    const BigInt e65537(65537);
    for (int round = 0; round < 120; ++round) {
        // Lengths run from 1 to 12 limbs, with 90 more in every seventh round: round 0 uses 91
        // limbs, round 1 uses 2.
        const int limbs = 1 + round % 12 + (round % 7 == 0 ? 90 : 0);
        BigInt m = RandomLimbs(seed, limbs);
        if (round % 5 != 4) m.SetLimb(0, m.GetLimb(0) | 1u);  // every fifth modulus is even
        // A non-zero top limb keeps the modulus at exactly the chosen length. Every third round
        // also sets its highest bit, so the top limb is completely filled.
        m.SetLimb(limbs - 1, m.GetLimb(limbs - 1) | (round % 3 == 0 ? 0x80000000u : 1u));
        // A one-limb modulus can come out as 1; that case is tested in DivisionAndPowerEdges.
        if (m.GetBitLength() < 2) continue;
        // Bases below, around and above the modulus; small and large exponents.
        BigInt base = RandomLimbs(seed, limbs + round % 3 - 1);
        // The largest reduced base, equal to -1 modulo m: its even powers are 1 and its odd powers
        // m - 1.
        if (round % 11 == 0) base = m.Subtract(BigInt(1));
        // 65537 is 2^16 + 1, with just two bits set; even rounds take a random exponent of up to
        // three limbs.
        BigInt exponent = round % 2 ? e65537 : RandomLimbs(seed, 1 + round % 3);
        EXPECT_EQ(base.ModPow(exponent, m).ToHexString(), ModPowByDivision(base, exponent, m).ToHexString())
            << base.ToHexString() << " ^ " << exponent.ToHexString() << " mod " << m.ToHexString();
    }
}

TEST(BigInt, HexTextForms) {
    EXPECT_TRUE(BigInt("1g0").Equals(BigInt(256)));  // a non-digit counts as 0
    BigInt v(7);
    EXPECT_FALSE(ParseHexBigInt(v, L"1g0"));
    EXPECT_TRUE(v.Equals(BigInt(1)));  // the digits before the bad character
    EXPECT_TRUE(ParseHexBigInt(v, L""));
    EXPECT_TRUE(v.IsZero());
    EXPECT_TRUE(ParseHexBigInt(v, L"00aBcDeF0123456789"));
    EXPECT_EQ(v.ToHexString(), "ABCDEF0123456789");
    EXPECT_FALSE(ParseHexBigInt(v, L"12 "));
    EXPECT_FALSE(ParseHexBigInt(v, L"-12"));
    // U+0661 is a decimal digit in Unicode, so a locale-aware digit test could accept it.
    EXPECT_FALSE(ParseHexBigInt(v, std::wstring(L"1\x0661")));  // only ASCII digits count
    EXPECT_EQ(BigInt("").ToHexString(), "0");
}

TEST(BigInt, SignsAndComparison) {
    EXPECT_TRUE(BigInt(-5).Equals(BigInt(5)));  // Equals compares magnitudes
    // Ordering does respect the sign, so -5 both Equals 5 and is less than 5.
    EXPECT_TRUE(BigInt(-5).LessThan(BigInt(5)));
    EXPECT_TRUE(BigInt(-7).LessThan(BigInt(-5)));
    EXPECT_FALSE(BigInt(-5).LessThan(BigInt(-7)));
    EXPECT_TRUE(BigInt(5).GreaterThan(BigInt(-7)));
    EXPECT_TRUE(BigInt(5).GreaterOrEqual(BigInt(5)));
    EXPECT_FALSE(BigInt(0).LessThan(BigInt(0).Negate()));  // there is no negative zero
    EXPECT_EQ(BigInt(3).Subtract(BigInt(5)).ToHexString(), "-2");
    EXPECT_EQ(BigInt(-2).Add(BigInt(5)).ToHexString(), "3");
    EXPECT_EQ(BigInt(5).Subtract(BigInt(5)).IsNegative(), false);
    EXPECT_EQ(BigInt(-3).Multiply(BigInt(4)).ToHexString(), "-C");
    // The magnitude 2^31 does not fit an int, so negating the argument as an int would overflow.
    EXPECT_EQ(BigInt(INT32_MIN).ToHexString(), "-80000000");
}

TEST(BigInt, BitsLimbsAndShifts) {
    EXPECT_EQ(BigInt(1).GetBitLength(), 1);
    EXPECT_EQ(BigInt(65536).GetBitLength(), 17);
    EXPECT_EQ(BigInt(0).GetBitLength(), 0);
    EXPECT_TRUE(BigInt(0x12345678).ShiftRight(40).IsZero());
    EXPECT_EQ(BigInt("FFFFFFFFFFFF").ShiftRight(4).ToHexString(), "FFFFFFFFFFF");
    // 100 bits are three whole limbs and 4 bits, or 25 zero hex digits after the 1.
    EXPECT_EQ(BigInt("1").ShiftLeft(100).ToHexString(), "10000000000000000000000000");
    EXPECT_EQ(BigInt("ABCDEF").ShiftLeft(68).ShiftRight(68).ToHexString(), "ABCDEF");
    EXPECT_EQ(BigInt("F0F0").Or(BigInt("0F0F0000000000000000")).ToHexString(), "F0F000000000000F0F0");
    EXPECT_FALSE(BigInt(-1).Or(BigInt(2)).IsNegative());
    BigInt v;
    // Writing past the end extends the number and fills the gap with zeros: 5 * 2^64 is a 5
    // followed by 16 hex zeros.
    v.SetLimb(2, 5);
    EXPECT_EQ(v.GetLength(), 3);
    EXPECT_EQ(v.ToHexString(), "50000000000000000");
    EXPECT_EQ(v.GetLimb(1), 0u);
    EXPECT_EQ(v.GetLimb(9), 0u);
    EXPECT_EQ(v.GetTopLimb(), 5u);
    v.SetLimb(2, 0);  // the top limb cleared: the value stays normalised
    EXPECT_TRUE(v.IsZero());
    EXPECT_TRUE(BigInt(3).IsOdd());
    EXPECT_FALSE(BigInt(0).IsOdd());
    BigInt w(1);
    // The value goes from 200000000 to 200000001 and 200000002 in hex, then halves to 100000001.
    w.ShiftLeftAssign(33);
    w.OrAssign(BigInt(1));
    w.AddAssign(BigInt(1));
    w.ShiftRightAssign(1);
    EXPECT_EQ(w.ToHexString(), "100000001");
}

TEST(BigInt, DivisionAndPowerEdges) {
    BigInt q, r;
    BigInt(5).DivMod(BigInt(7), q, r);
    EXPECT_EQ(q.ToHexString(), "0");
    EXPECT_EQ(r.ToHexString(), "5");
    BigInt(65536).DivMod(BigInt(3), q, r);
    EXPECT_EQ(q.ToHexString(), "5555");  // 21845
    EXPECT_EQ(r.ToHexString(), "1");
    BigInt(-10).DivMod(BigInt(3), q, r);  // truncated: -3 rest -1
    EXPECT_EQ(q.ToHexString(), "-3");
    EXPECT_EQ(r.ToHexString(), "-1");
    BigInt(10).DivMod(BigInt(0), q, r);  // outside the contract, but defined
    EXPECT_TRUE(q.IsZero());
    EXPECT_EQ(r.ToHexString(), "A");
    // The quotient and remainder may be the object divided.
    BigInt a(100);
    // 100 = 14 * 7 + 2, so a must end as E although it is also the dividend being read.
    a.DivMod(BigInt(7), a, r);
    EXPECT_EQ(a.ToHexString(), "E");
    EXPECT_EQ(BigInt(4).ModPow(BigInt(13), BigInt(497)).ToHexString(), "1BD");  // 445
    EXPECT_EQ(BigInt(123).ModPow(BigInt(0), BigInt(497)).ToHexString(), "1");
    EXPECT_EQ(BigInt(123).ModPow(BigInt(5), BigInt(1)).ToHexString(), "0");
    EXPECT_EQ(BigInt(2).ModPow(BigInt(10), BigInt(0)).ToHexString(), "0");
}

TEST(BigInt, CopiesAreDeep) {
    BigInt a("123456789ABCDEF0123");
    BigInt b(a);
    // Changing the copy must leave the source alone; the Assign below is checked the other way
    // round, by changing the source.
    b.SetLimb(0, 0);
    EXPECT_EQ(a.ToHexString(), "123456789ABCDEF0123");
    BigInt c;
    c.Assign(a);
    a = BigInt(1);
    EXPECT_EQ(c.ToHexString(), "123456789ABCDEF0123");
    BigInt moved(std::move(c));
    EXPECT_EQ(moved.ToHexString(), "123456789ABCDEF0123");
    c = moved;  // a moved-from value is usable again
    EXPECT_EQ(c.ToHexString(), "123456789ABCDEF0123");
}

}  // namespace
