// The allowed VSAN and VLAN sets: the empty set of the full size, identifiers and ranges
// added and removed at the edges (0, 1, 4094, 4095, across bytes, the full set), and
// the sets the helpers refuse to change. Bit n is bits[n / 8] & (1 << (n % 8)).
#include "olkd_cmi_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// The functions of one kind of set, for the typed tests.
#define OLKD_TEST_KIND(NAME)                                                               \
    struct NAME##_kind {                                                                   \
        using set_t = NAME##_t;                                                            \
        static void init(set_t *s) { olkd_cmi_##NAME##_init(s); }                          \
        static int add(set_t *s, uint32 a, uint32 b) { return olkd_cmi_##NAME##_add(s, a, b); } \
        static int remove(set_t *s, uint32 a, uint32 b)                                    \
        {                                                                                  \
            return olkd_cmi_##NAME##_remove(s, a, b);                                      \
        }                                                                                  \
        static int has(const set_t *s, uint32 id) { return olkd_cmi_##NAME##_has(s, id); } \
    };
OLKD_TEST_KIND(vsan_bitset)
OLKD_TEST_KIND(vlan_bitset)
#undef OLKD_TEST_KIND

template <typename Kind> class Bitset : public ::testing::Test {};
using Kinds = ::testing::Types<vsan_bitset_kind, vlan_bitset_kind>;
TYPED_TEST_SUITE(Bitset, Kinds);

// The 516 bytes of a set: the size word 4096 in the host's order, then the bytes of
// `bits` that are not zero.
template <typename Set> void expect_set(const Set &set, const std::map<size_t, unsigned char> &bits)
{
    int size = 0;
    std::memcpy(&size, &set, 4);
    EXPECT_EQ(size, 4096);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&set) + 4;
    for (size_t i = 0; i < 512; ++i) {
        const auto it = bits.find(i);
        EXPECT_EQ(bytes[i], it == bits.end() ? 0u : it->second) << "bits[" << i << "]";
    }
}

// A set with every bit of identifiers 1 to 4094.
const std::map<size_t, unsigned char> kFull = [] {
    std::map<size_t, unsigned char> m;
    m[0] = 0xFE;
    for (size_t i = 1; i < 511; ++i)
        m[i] = 0xFF;
    m[511] = 0x7F;
    return m;
}();

TYPED_TEST(Bitset, InitMakesTheEmptySetOfTheFullSize)
{
    typename TypeParam::set_t set;
    std::memset(&set, 0xA5, sizeof set);
    TypeParam::init(&set);
    expect_set(set, {});
    TypeParam::init(nullptr); // nothing to make
}

TYPED_TEST(Bitset, AddsAnIdentifierOrARange)
{
    const struct {
        uint32 first, last;
        std::map<size_t, unsigned char> bits;
    } cases[] = {
        {1, 1, {{0, 0x02}}},
        {7, 7, {{0, 0x80}}},
        {8, 8, {{1, 0x01}}},
        {4094, 4094, {{511, 0x40}}},
        {6, 17, {{0, 0xC0}, {1, 0xFF}, {2, 0x03}}}, // across three bytes
        {4088, 4094, {{511, 0x7F}}},
        {1, 4094, kFull},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        typename TypeParam::set_t set;
        TypeParam::init(&set);
        EXPECT_EQ(TypeParam::add(&set, c.first, c.last), 0);
        expect_set(set, c.bits);
        EXPECT_EQ(TypeParam::has(&set, c.first), 1);
        EXPECT_EQ(TypeParam::has(&set, c.last), 1);
        EXPECT_EQ(TypeParam::has(&set, c.first - 1), 0);
        EXPECT_EQ(TypeParam::has(&set, c.last + 1), 0);
    }
}

TYPED_TEST(Bitset, TheFullSetHoldsOneTo4094)
{
    typename TypeParam::set_t set;
    TypeParam::init(&set);
    ASSERT_EQ(TypeParam::add(&set, 1, 4094), 0);
    const struct {
        uint32 id;
        int held;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {2047, 1}, {4093, 1}, {4094, 1}, {4095, 0},
                 {4096, 0}, {0xFFFFFFFFu, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(TypeParam::has(&set, c.id), c.held) << c.id;
}

TYPED_TEST(Bitset, RemovesAnIdentifierOrARange)
{
    const struct {
        uint32 first, last;
        std::map<size_t, unsigned char> changed; // the bytes that differ from the full set
    } cases[] = {
        {1, 1, {{0, 0xFC}}},
        {4094, 4094, {{511, 0x3F}}},
        {6, 17, {{0, 0x3E}, {1, 0x00}, {2, 0xFC}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        typename TypeParam::set_t set;
        TypeParam::init(&set);
        ASSERT_EQ(TypeParam::add(&set, 1, 4094), 0);
        EXPECT_EQ(TypeParam::remove(&set, c.first, c.last), 0);
        std::map<size_t, unsigned char> bits = kFull;
        for (const auto &[at, byte] : c.changed)
            bits[at] = byte;
        expect_set(set, bits);
        EXPECT_EQ(TypeParam::has(&set, c.first), 0);
        EXPECT_EQ(TypeParam::has(&set, c.last), 0);
    }

    typename TypeParam::set_t set;
    TypeParam::init(&set);
    ASSERT_EQ(TypeParam::add(&set, 1, 4094), 0);
    // All but the ends: 1 and 4094 stay.
    EXPECT_EQ(TypeParam::remove(&set, 2, 4093), 0);
    expect_set(set, {{0, 0x02}, {511, 0x40}});
    // An identifier the set does not hold: no error, nothing changes.
    EXPECT_EQ(TypeParam::remove(&set, 10, 12), 0);
    expect_set(set, {{0, 0x02}, {511, 0x40}});
    // All of it: the empty set, of the full size still.
    EXPECT_EQ(TypeParam::remove(&set, 1, 4094), 0);
    expect_set(set, {});
}

// A range with an identifier outside 1 to 4094, or upside down, changes nothing.
TYPED_TEST(Bitset, RefusesIdentifiersOutsideOneTo4094)
{
    const struct {
        uint32 first, last;
    } cases[] = {{0, 0}, {0, 5}, {4095, 4095}, {4090, 4095}, {0, 4095}, {4096, 4096},
                 {5000, 6000}, {1, 0xFFFFFFFFu}, {9, 8}, {4094, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        typename TypeParam::set_t set;
        TypeParam::init(&set);
        EXPECT_EQ(TypeParam::add(&set, c.first, c.last), -1);
        expect_set(set, {});
        ASSERT_EQ(TypeParam::add(&set, 1, 4094), 0);
        EXPECT_EQ(TypeParam::remove(&set, c.first, c.last), -1);
        expect_set(set, kFull);
    }
}

// A set whose size word is not the full size was not made by init: it is not changed,
// and holds nothing. Bits 0 and 4095 name no identifier, whatever they hold.
TYPED_TEST(Bitset, SetsNotMadeByInit)
{
    for (const int size : {0, 4095, 4097, 512, -1}) {
        SCOPED_TRACE(size);
        typename TypeParam::set_t set;
        std::memset(&set, 0, sizeof set);
        set.size = size;
        set.bits[0] = 0x02; // identifier 1
        EXPECT_EQ(TypeParam::add(&set, 2, 2), -1);
        EXPECT_EQ(TypeParam::remove(&set, 1, 1), -1);
        EXPECT_EQ(set.bits[0], 0x02);
        EXPECT_EQ(TypeParam::has(&set, 1), 0);
    }
    typename TypeParam::set_t set;
    TypeParam::init(&set);
    set.bits[0] = 0x01;
    set.bits[511] = 0x80;
    EXPECT_EQ(TypeParam::has(&set, 0), 0);
    EXPECT_EQ(TypeParam::has(&set, 4095), 0);

    EXPECT_EQ(TypeParam::add(nullptr, 1, 1), -1);
    EXPECT_EQ(TypeParam::remove(nullptr, 1, 1), -1);
    EXPECT_EQ(TypeParam::has(nullptr, 1), 0);
}

} // namespace
