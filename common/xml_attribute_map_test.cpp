/*
 * Runs XMLAttributeMap beside a std::map and a plain list of names, so that contents, sorted
 * iteration and order of addition are checked independently of the map's own code. The random test
 * applies one operation per step to all three and then compares them through ExpectSame. The other
 * tests fix what random steps can't show: that a clear followed by a refill reuses entries and
 * buffers, that a swap carries them along, and that many repeats collapse to one entry. Appended
 * names are looked up only after FinishAppend, and the tests keep to that order.
 */
#include "common/xml_attribute_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using ZestCommon::XMLAttributeMap;

namespace {

// Takes raw engine output instead of a std distribution: the standard fixes the mt19937 sequence
// for a given seed, so a failing step number means the same operations on the next run.
struct Random {
    std::mt19937 engine;
    // n must not be zero, as it is the divisor; callers with a size that can be zero check it
    // first.
    size_t Below(size_t n) { return engine() % n; }
};

// The map against std::map, and its order of addition against a list kept beside it.
void ExpectSame(const XMLAttributeMap& map, const std::map<std::wstring, std::wstring>& oracle,
                const std::vector<std::wstring>& added, int step)
{
    // A failed ASSERT leaves only this helper, not the test, which is why the caller asks
    // HasFailure afterwards. Equal sizes are settled first so that the walk below compares like
    // with like.
    ASSERT_EQ(map.size(), oracle.size()) << step;
    EXPECT_EQ(map.empty(), oracle.empty()) << step;
    // Both containers are walked in step, so this checks the sorting by name as well as the
    // contents.
    auto it = map.begin();
    for (const auto& entry : oracle) {
        ASSERT_TRUE(it != map.end()) << step;
        EXPECT_EQ(it->first, entry.first) << step;
        EXPECT_EQ(it->second, entry.second) << step;
        ++it;
    }
    EXPECT_TRUE(it == map.end()) << step;
    ASSERT_EQ(added.size(), map.size()) << step;
    // Entries() is indexed by order of addition, not by name; the size check above keeps the index
    // in range.
    for (size_t i = 0; i < added.size(); ++i)
        EXPECT_EQ(map.Entries()[i]->first, added[i]) << step << " at " << i;
}

// Mirrors Append, where a repeated name moves to the end: a list of x, y that gets x again becomes
// y, x. The steps using operator[] and emplace don't call this, because there a name already
// present keeps its place.
void Added(std::vector<std::wstring>& added, const std::wstring& name)
{
    added.erase(std::remove(added.begin(), added.end(), name), added.end());
    added.push_back(name);
}

}  // namespace

// Random operations, refills of an element most often with the names of the fill before (the
// readers' case) and repeated names among them.
TEST(XMLAttributeMap, BehavesAsStdMapOverRandomOperations)
{
    // Includes an empty name, a pair differing only in case and one with an ampersand. The count
    // must match the Below(9) calls.
    static const wchar_t* const kNames[] = {L"id", L"x", L"y", L"w", L"image", L"a&b", L"", L"zz", L"Id"};
    Random r{std::mt19937(7)};
    XMLAttributeMap map;
    std::map<std::wstring, std::wstring> oracle;
    std::vector<std::wstring> added, lastFill;
    for (int step = 0; step < 3000; ++step) {
        std::wstring name = kNames[r.Below(9)], value = std::to_wstring(r.Below(1000));
        // Eleven outcomes, three of them refills, so about 3 steps in 11 clear and fill the map
        // again.
        switch (r.Below(11)) {
        case 0:
        case 1:
        case 2: {  // a reader's refill
            map.clear();
            oracle.clear();
            added.clear();
            std::vector<std::wstring> names = lastFill;
            // Two times in three the names of the fill before are used again, in the same order;
            // otherwise 0 to 6 names are drawn, possibly with repeats.
            if (names.empty() || r.Below(3) == 0) {
                names.clear();
                for (size_t n = r.Below(7); n > 0; --n)
                    names.push_back(kNames[r.Below(9)]);
            }
            for (const std::wstring& n : names) {
                std::wstring v = std::to_wstring(r.Below(100));
                map.Append(n, v);
                oracle[n] = v;
                Added(added, n);
            }
            map.FinishAppend();
            lastFill = names;
            break;
        }
        case 3: {  // more added to a finished map
            // The map is already finished and may hold this name; a second Append and FinishAppend
            // must merge it into what is there.
            map.Append(name, value);
            map.FinishAppend();
            oracle[name] = value;
            Added(added, name);
            break;
        }
        case 4:
            map[name] = value;
            // Has to be asked before the oracle is written below, or the name would always count
            // as present and never reach the list.
            if (!oracle.count(name))
                added.push_back(name);
            oracle[name] = value;
            break;
        case 5: {
            // An existing name keeps its old value and its place, so the list grows only when the
            // insertion reports a new entry.
            bool fresh = map.emplace(name, value).second;
            EXPECT_EQ(fresh, oracle.emplace(name, value).second) << step;
            if (fresh)
                added.push_back(name);
            break;
        }
        case 6:
            EXPECT_EQ(map.erase(name), oracle.erase(name)) << step;
            added.erase(std::remove(added.begin(), added.end(), name), added.end());
            break;
        case 7:
            if (!map.empty()) {
                auto at = map.begin();
                std::advance(at, r.Below(map.size()));
                // A copy, because the iterator and the entry it names are gone after the erase,
                // while the name is still needed for the oracle and the list.
                std::wstring gone = at->first;
                auto next = map.erase(at);
                oracle.erase(gone);
                // After the erase the next larger name is the element the returned iterator should
                // be at, or the end if the largest was removed.
                auto expected = oracle.upper_bound(gone);
                EXPECT_EQ(next == map.end() ? L"<end>" : next->first,
                          expected == oracle.end() ? L"<end>" : expected->first)
                    << step;
                added.erase(std::remove(added.begin(), added.end(), gone), added.end());
            }
            break;
        case 8: {  // copies and moves are whole maps of their own
            XMLAttributeMap copy(map);
            // Clearing the source before assigning back shows that the copy holds its own entries.
            // The name then added to the copy must not turn up in the map, which ExpectSame checks
            // after the switch.
            map.clear();
            map = copy;
            copy[L"only in the copy"] = L"1";
            XMLAttributeMap moved(std::move(copy));
            EXPECT_EQ(moved.size(), oracle.size() + (oracle.count(L"only in the copy") ? 0 : 1)) << step;
            break;
        }
        case 9:
            map.clear();
            oracle.clear();
            added.clear();
            break;
        default:
            // Lookups only: nothing may change here, and an absent name must throw from at()
            // rather than be inserted.
            EXPECT_EQ(map.count(name), oracle.count(name)) << step;
            EXPECT_EQ(map.find(name) == map.end(), oracle.find(name) == oracle.end()) << step;
            if (oracle.count(name))
                EXPECT_EQ(map.at(name), oracle.at(name)) << step;
            else
                EXPECT_THROW(map.at(name), std::out_of_range) << step;
            break;
        }
        ExpectSame(map, oracle, added, step);
        // Stops at the first step that differs, since later steps would only repeat the same
        // difference.
        if (HasFailure())
            return;
    }
}

TEST(XMLAttributeMap, RefillsReuseEntriesAndTheirBuffers)
{
    XMLAttributeMap map;
    // Forty characters give the value a buffer that the later values of 30 to 32 characters fit
    // into, so the data pointer can be expected to stay.
    const std::wstring longValue(40, L'v');
    map.Append(L"image", longValue);
    map.Append(L"id", L"a");
    map.FinishAppend();
    const XMLAttributeMap::value_type* first = map.Entries()[0];
    const wchar_t* buffer = first->second.data();
    for (int round = 0; round < 3; ++round) {
        map.clear();
        EXPECT_TRUE(map.empty());
        // The entry is kept for reuse after a clear, but a lookup must not see it.
        EXPECT_TRUE(map.find(L"id") == map.end());
        map.Append(L"image", std::wstring(30 + round, L'w'));
        map.Append(L"id", L"b");
        map.FinishAppend();
        EXPECT_EQ(map.Entries()[0], first);
        EXPECT_EQ(map.Entries()[0]->second.data(), buffer);  // no new allocation
        ASSERT_EQ(map.size(), 2u);
        // Iteration is by name, so id comes first although image was added before it.
        EXPECT_EQ(map.begin()->first, L"id");
        EXPECT_EQ(map.at(L"image"), std::wstring(30 + round, L'w'));
    }
    // Swapped away (as a tree reader takes an element's attributes), the entries go along.
    XMLAttributeMap taken;
    taken.swap(map);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(taken.Entries()[0], first);
    // A new fill of the emptied map must leave the taken entries alone; the 32 below is the value
    // length of the last round, 30 + 2.
    map.Append(L"x", L"1");
    map.FinishAppend();
    EXPECT_EQ(taken.at(L"image"), std::wstring(32, L'w'));
    EXPECT_EQ(map.at(L"x"), L"1");

    // A name put in by hand after a clear takes no part in the order of the fill before.
    XMLAttributeMap m;
    m.Append(L"a", L"1");
    m.Append(L"b", L"2");
    m.FinishAppend();
    m.clear();
    m[L"z"] = L"3";
    m.Append(L"b", L"4");
    m.FinishAppend();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->first, L"b");
    EXPECT_EQ(m.at(L"z"), L"3");
}

// A name written over and over keeps one entry with the last value, in linear time.
TEST(XMLAttributeMap, ManyRepeatsKeepTheLast)
{
    XMLAttributeMap map;
    for (int i = 0; i < 100000; ++i)
        map.Append(i % 2 ? L"b" : L"a", std::to_wstring(i));
    map.FinishAppend();
    ASSERT_EQ(map.size(), 2u);
    // Even numbers go to a and odd ones to b, so the last writes are 99998 and 99999, and the
    // order of addition follows those last writes.
    EXPECT_EQ(map.at(L"a"), L"99998");
    EXPECT_EQ(map.at(L"b"), L"99999");
    EXPECT_EQ(map.Entries()[0]->first, L"a");
    EXPECT_EQ(map.Entries()[1]->first, L"b");
    // A much smaller fill after the large one must not bring back any of the old names.
    map.clear();
    map.Append(L"c", L"1");
    map.FinishAppend();
    EXPECT_EQ(map.size(), 1u);
}
