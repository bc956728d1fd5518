// The allowed VSAN and VLAN sets, as the bit-set facility makes them and the daemon takes
// them: the size word BMP_TEMPLATE_BITS, bit n for identifier n.
#include "olkd_cmi_helpers.h"

#include <cstring>

namespace {

static_assert(VSAN_MAX_ID == VLAN_MAX_ID, "one range of identifiers for both kinds of set");
static_assert(VSAN_MAX_ID < BMP_TEMPLATE_BITS, "every identifier has its bit");

constexpr uint32 kIdMax = VSAN_MAX_ID;

template <typename Set> void init(Set *set)
{
    if (set == nullptr)
        return;
    std::memset(set, 0, sizeof *set);
    set->size = BMP_TEMPLATE_BITS;
}

template <typename Set> bool made_by_init(const Set *set)
{
    return set != nullptr && set->size == BMP_TEMPLATE_BITS;
}

bool valid_range(uint32 first, uint32 last)
{
    return OLKD_CMI_SET_ID_MIN <= first && first <= last && last <= kIdMax;
}

// Sets (on) or clears the bits of identifiers first to last, after the checks.
template <typename Set> int change(Set *set, uint32 first, uint32 last, bool on)
{
    if (!made_by_init(set) || !valid_range(first, last))
        return -1;
    for (uint32 id = first; id <= last; ++id) {
        const auto bit = static_cast<unsigned char>(1u << (id % 8));
        unsigned char &byte = set->bits[id / 8];
        byte = static_cast<unsigned char>(on ? byte | bit : byte & ~bit);
    }
    return 0;
}

template <typename Set> int has(const Set *set, uint32 id)
{
    if (!made_by_init(set) || !valid_range(id, id))
        return 0;
    return static_cast<int>((set->bits[id / 8] >> (id % 8)) & 1u);
}

} // namespace

// The four functions of one kind of set, NAME##_t of bmp_template.h.
#define OLKD_CMI_BITSET_FUNCTIONS(NAME)                                                    \
    void olkd_cmi_##NAME##_init(NAME##_t *set) { init(set); }                              \
    int olkd_cmi_##NAME##_add(NAME##_t *set, uint32 first, uint32 last)                    \
    {                                                                                      \
        return change(set, first, last, true);                                             \
    }                                                                                      \
    int olkd_cmi_##NAME##_remove(NAME##_t *set, uint32 first, uint32 last)                 \
    {                                                                                      \
        return change(set, first, last, false);                                            \
    }                                                                                      \
    int olkd_cmi_##NAME##_has(const NAME##_t *set, uint32 id) { return has(set, id); }

OLKD_CMI_BITSET_FUNCTIONS(vsan_bitset)
OLKD_CMI_BITSET_FUNCTIONS(vlan_bitset)
