/*
 * Keeps attributes in two orders over the same heap entries: the order added, which owns them, and
 * a name order of pointers that lookups search by halving. A reader clears the map, appends the
 * attributes and calls FinishAppend; until then lookups do not see the new entries. A refill that
 * repeats the last fill's names place by place takes over its name order without a sort, while
 * other refills are sorted and lose their repeated names. Insert and erase update both orders at
 * once.
 */
#include "common/xml_attribute_map.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ZestCommon {

namespace {

// Entries beyond this many are freed when the map is cleared: a hostile element must not pin
// its memory for the rest of the document.
const size_t kMaxKept = 256;

}  // namespace

namespace XMLText {

// Overwrites the shared length, then cuts or grows the tail: turning "abc" into "vwxyz" copies
// three characters and pushes two.
void AssignOther(std::wstring& to, const wchar_t* from, size_t n)
{
    const size_t have = to.size();
    // What passes this test fits the capacity, so the pushes below never reallocate.
    if (n > to.capacity() || (n > have && n - have > kShortText)) {
        to.assign(from, n);
        return;
    }
    const size_t common = n < have ? n : have;
    if (common != 0)
        CopyChars(&to[0], from, common);
    if (n < have)
        to.erase(n);
    else
        for (size_t i = have; i < n; ++i)
            to.push_back(from[i]);
}

}  // namespace XMLText

XMLAttributeMap::State XMLAttributeMap::sEmpty;

XMLAttributeMap::~XMLAttributeMap()
{
    if (mS == &sEmpty)
        return;
    // The pair base has no virtual destructor, so each pointer is deleted as the Entry it was
    // created as, spares past count included.
    for (value_type* entry : mS->entries)
        delete static_cast<Entry*>(entry);
    delete mS;
}

XMLAttributeMap& XMLAttributeMap::operator=(const XMLAttributeMap& other)
{
    // Clearing first would empty the source of a self-assignment.
    if (this == &other)
        return *this;
    clear();
    for (size_t i = 0; i < other.mS->count; ++i)
        Append(other.mS->entries[i]->first, other.mS->entries[i]->second);
    FinishAppend();
    return *this;
}

void XMLAttributeMap::AddEntry()
{
    Own();
    // Holds the entry until push_back has succeeded, so a throw there does not leak it.
    std::unique_ptr<Entry> fresh(new Entry);
    mS->entries.push_back(fresh.get());
    fresh.release();
}

void XMLAttributeMap::ClearEntries()
{
    mS->size = 0;
    // While appends are unfinished, sorted does not describe the entries, so no name order can be
    // carried over.
    mS->keptCount = mS->pending ? 0 : mS->count;
    mS->pending = false;
    mS->count = 0;
    if (mS->entries.size() > kMaxKept) {
        for (size_t i = kMaxKept; i < mS->entries.size(); ++i)
            delete static_cast<Entry*>(mS->entries[i]);
        mS->entries.resize(kMaxKept);
        // sorted may still point at entries just freed.
        mS->sorted.clear();
        mS->keptCount = 0;
    }
}

// A number counts only within its table: 5 in the old table would match 5 in the new one and keep
// the old text. Spares are reset too, since refills reuse them.
void XMLAttributeMap::ForgetSources(uint64_t source)
{
    Own();
    for (value_type* entry : mS->entries)
        static_cast<Entry*>(entry)->from = static_cast<Entry*>(entry)->valueFrom = kNoSource;
    mS->source = source;
    mS->exposed = false;
}

void XMLAttributeMap::FinishAppend()
{
    if (!mS->pending)
        return;  // in order already; the order of the last fill stays for the next
    // Append zeroes keptCount at the first differing name, so equal counts prove a full repeat.
    // With three kept names, a refill of two is sorted, as sorted still holds the third.
    if (mS->keptCount != 0 && mS->count == mS->keptCount)
        mS->size = mS->count;
    else
        SortAndDropRepeats();
    mS->keptCount = 0;
    mS->pending = false;
}

void XMLAttributeMap::SortAndDropRepeats()
{
    mS->size = 0;
    mS->sorted.assign(mS->entries.begin(), mS->entries.begin() + static_cast<std::ptrdiff_t>(mS->count));
    mS->size = mS->count;
    auto less = [](const value_type* a, const value_type* b) { return XMLText::Less(a->first, b->first); };
    const size_t n = mS->sorted.size();
    // Both sorts are stable: of a repeated name, the entry added last comes last.
    if (n <= 16) {
        for (size_t i = 1; i < n; ++i) {
            value_type* moving = mS->sorted[i];
            size_t j = i;
            for (; j > 0 && less(moving, mS->sorted[j - 1]); --j)
                mS->sorted[j] = mS->sorted[j - 1];
            mS->sorted[j] = moving;
        }
    } else {
        std::stable_sort(mS->sorted.begin(), mS->sorted.end(), less);
    }
    size_t i = 1;
    while (i < n && !XMLText::Same(mS->sorted[i - 1]->first, mS->sorted[i]->first))
        ++i;
    if (i >= n)
        return;
    std::vector<value_type*> dropped;
    size_t kept = 0;
    // Added as a=1, b=2, a=3, the sorted row is a=1, a=3, b=2: a=1 equals its right neighbour and
    // is dropped, leaving a=3, b=2.
    for (size_t k = 0; k < n; ++k) {
        if (k + 1 < n && XMLText::Same(mS->sorted[k]->first, mS->sorted[k + 1]->first))
            dropped.push_back(mS->sorted[k]);
        else
            mS->sorted[kept++] = mS->sorted[k];
    }
    mS->sorted.resize(kept);
    mS->size = kept;
    // Ordered by address for the binary search. The swaps keep the live entries in added order and
    // leave the dropped ones past count for reuse.
    std::sort(dropped.begin(), dropped.end(), std::less<value_type*>());
    size_t live = 0;
    for (size_t k = 0; k < mS->count; ++k)
        if (!std::binary_search(dropped.begin(), dropped.end(), mS->entries[k], std::less<value_type*>()))
            std::swap(mS->entries[live++], mS->entries[k]);
    mS->count = live;
}

// A miss returns the position after the first size pointers, not null, which is what end() holds.
XMLAttributeMap::value_type* const* XMLAttributeMap::Find(const std::wstring& name) const
{
    value_type* const* first = mS->sorted.data();
    value_type* const* last = first + mS->size;
    value_type* const* at = std::lower_bound(
        first, last, name, [](const value_type* entry, const std::wstring& key) { return XMLText::Less(entry->first, key); });
    return at != last && XMLText::Same((*at)->first, name) ? at : last;
}

std::wstring& XMLAttributeMap::at(const std::wstring& name)
{
    const std::wstring& found = static_cast<const XMLAttributeMap*>(this)->at(name);
    Expose();
    return const_cast<std::wstring&>(found);
}

const std::wstring& XMLAttributeMap::at(const std::wstring& name) const
{
    value_type* const* found = Find(name);
    if (found == mS->sorted.data() + mS->size)
        throw std::out_of_range("XMLAttributeMap::at");
    return (*found)->second;
}

std::pair<XMLAttributeMap::iterator, bool> XMLAttributeMap::Insert(const std::wstring& name, const std::wstring* value)
{
    Own();
    mS->exposed = true;
    // The search below runs to sorted.end(), so pointers held over from a cleared fill must go
    // first.
    DropKept();
    auto at = std::lower_bound(mS->sorted.begin(), mS->sorted.end(), name,
                               [](const value_type* entry, const std::wstring& key) { return XMLText::Less(entry->first, key); });
    if (at != mS->sorted.end() && XMLText::Same((*at)->first, name))
        return {iterator(&*at), false};
    // Kept as an index because the reserve below may reallocate sorted and invalidate the
    // iterator.
    size_t place = static_cast<size_t>(at - mS->sorted.begin());
    mS->keptCount = 0;
    if (mS->count == mS->entries.size())
        AddEntry();
    mS->sorted.reserve(mS->sorted.size() + 1);  // before the entry is taken: nothing half done on a throw
    Entry* entry = static_cast<Entry*>(mS->entries[mS->count]);
    entry->first.assign(name);
    entry->from = kNoSource;
    if (value)
        entry->second.assign(*value);
    else
        entry->second.clear();
    // Counted only once both texts are set, so a throw while copying them adds no live entry.
    ++mS->count;
    mS->sorted.insert(mS->sorted.begin() + static_cast<std::ptrdiff_t>(place), entry);
    ++mS->size;
    return {iterator(mS->sorted.data() + place), true};
}

size_t XMLAttributeMap::erase(const std::wstring& name)
{
    const_iterator at = find(name);
    if (at == end())
        return 0;
    erase(at);
    return 1;
}

// The iterator must point at a live entry, not end(); the result points at the next one by name.
XMLAttributeMap::iterator XMLAttributeMap::erase(const_iterator at)
{
    size_t place = static_cast<size_t>(at.Base() - mS->sorted.data());
    DropKept();
    mS->keptCount = 0;
    value_type* entry = mS->sorted[place];
    mS->sorted.erase(mS->sorted.begin() + static_cast<std::ptrdiff_t>(place));
    --mS->size;
    auto live = mS->entries.begin() + static_cast<std::ptrdiff_t>(mS->count);
    auto it = std::find(mS->entries.begin(), live, entry);
    // Erasing a from a, b, c gives b, c, a with count 2, so a becomes a spare.
    std::rotate(it, it + 1, live);  // the others keep the order they were added in
    --mS->count;
    return iterator(mS->sorted.data() + place);
}

}  // namespace ZestCommon
