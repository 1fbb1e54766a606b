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

XMLAttributeMap::~XMLAttributeMap()
{
    for (value_type* entry : mEntries)
        delete static_cast<Entry*>(entry);
}

XMLAttributeMap& XMLAttributeMap::operator=(const XMLAttributeMap& other)
{
    if (this == &other)
        return *this;
    clear();
    for (size_t i = 0; i < other.mCount; ++i)
        Append(other.mEntries[i]->first, other.mEntries[i]->second);
    FinishAppend();
    return *this;
}

void XMLAttributeMap::AddEntry()
{
    std::unique_ptr<Entry> fresh(new Entry);
    mEntries.push_back(fresh.get());
    fresh.release();
}

void XMLAttributeMap::clear()
{
    if (mCount == 0)
        return;  // keeps the order of the last fill
    mSize = 0;
    mKeptCount = mPending ? 0 : mCount;
    mPending = false;
    mCount = 0;
    if (mEntries.size() > kMaxKept) {
        for (size_t i = kMaxKept; i < mEntries.size(); ++i)
            delete static_cast<Entry*>(mEntries[i]);
        mEntries.resize(kMaxKept);
        mSorted.clear();
        mKeptCount = 0;
    }
}

void XMLAttributeMap::ForgetSources(uint64_t source)
{
    for (value_type* entry : mEntries)
        static_cast<Entry*>(entry)->from = kNoSource;
    mSource = source;
}

void XMLAttributeMap::FinishAppend()
{
    if (!mPending)
        return;  // in order already; the order of the last fill stays for the next
    if (mKeptCount != 0 && mCount == mKeptCount)
        mSize = mCount;
    else
        SortAndDropRepeats();
    mKeptCount = 0;
    mPending = false;
}

void XMLAttributeMap::SortAndDropRepeats()
{
    mSize = 0;
    mSorted.assign(mEntries.begin(), mEntries.begin() + static_cast<std::ptrdiff_t>(mCount));
    mSize = mCount;
    auto less = [](const value_type* a, const value_type* b) { return XMLText::Less(a->first, b->first); };
    const size_t n = mSorted.size();
    // Both sorts are stable: of a repeated name, the entry added last comes last.
    if (n <= 16) {
        for (size_t i = 1; i < n; ++i) {
            value_type* moving = mSorted[i];
            size_t j = i;
            for (; j > 0 && less(moving, mSorted[j - 1]); --j)
                mSorted[j] = mSorted[j - 1];
            mSorted[j] = moving;
        }
    } else {
        std::stable_sort(mSorted.begin(), mSorted.end(), less);
    }
    size_t i = 1;
    while (i < n && !XMLText::Same(mSorted[i - 1]->first, mSorted[i]->first))
        ++i;
    if (i >= n)
        return;
    std::vector<value_type*> dropped;
    size_t kept = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k + 1 < n && XMLText::Same(mSorted[k]->first, mSorted[k + 1]->first))
            dropped.push_back(mSorted[k]);
        else
            mSorted[kept++] = mSorted[k];
    }
    mSorted.resize(kept);
    mSize = kept;
    std::sort(dropped.begin(), dropped.end(), std::less<value_type*>());
    size_t live = 0;
    for (size_t k = 0; k < mCount; ++k)
        if (!std::binary_search(dropped.begin(), dropped.end(), mEntries[k], std::less<value_type*>()))
            std::swap(mEntries[live++], mEntries[k]);
    mCount = live;
}

XMLAttributeMap::value_type* const* XMLAttributeMap::Find(const std::wstring& name) const
{
    value_type* const* first = mSorted.data();
    value_type* const* last = first + mSize;
    value_type* const* at = std::lower_bound(
        first, last, name, [](const value_type* entry, const std::wstring& key) { return XMLText::Less(entry->first, key); });
    return at != last && XMLText::Same((*at)->first, name) ? at : last;
}

std::wstring& XMLAttributeMap::at(const std::wstring& name)
{
    value_type* const* found = Find(name);
    if (found == mSorted.data() + mSize)
        throw std::out_of_range("XMLAttributeMap::at");
    return (*found)->second;
}

const std::wstring& XMLAttributeMap::at(const std::wstring& name) const
{
    return const_cast<XMLAttributeMap*>(this)->at(name);
}

std::pair<XMLAttributeMap::iterator, bool> XMLAttributeMap::Insert(const std::wstring& name, const std::wstring* value)
{
    DropKept();
    auto at = std::lower_bound(mSorted.begin(), mSorted.end(), name,
                               [](const value_type* entry, const std::wstring& key) { return XMLText::Less(entry->first, key); });
    if (at != mSorted.end() && XMLText::Same((*at)->first, name))
        return {iterator(&*at), false};
    size_t place = static_cast<size_t>(at - mSorted.begin());
    mKeptCount = 0;
    if (mCount == mEntries.size())
        AddEntry();
    mSorted.reserve(mSorted.size() + 1);  // before the entry is taken: nothing half done on a throw
    Entry* entry = static_cast<Entry*>(mEntries[mCount]);
    entry->first.assign(name);
    entry->from = kNoSource;
    if (value)
        entry->second.assign(*value);
    else
        entry->second.clear();
    ++mCount;
    mSorted.insert(mSorted.begin() + static_cast<std::ptrdiff_t>(place), entry);
    ++mSize;
    return {iterator(mSorted.data() + place), true};
}

size_t XMLAttributeMap::erase(const std::wstring& name)
{
    const_iterator at = find(name);
    if (at == end())
        return 0;
    erase(at);
    return 1;
}

XMLAttributeMap::iterator XMLAttributeMap::erase(const_iterator at)
{
    size_t place = static_cast<size_t>(at.Base() - mSorted.data());
    DropKept();
    mKeptCount = 0;
    value_type* entry = mSorted[place];
    mSorted.erase(mSorted.begin() + static_cast<std::ptrdiff_t>(place));
    --mSize;
    auto live = mEntries.begin() + static_cast<std::ptrdiff_t>(mCount);
    auto it = std::find(mEntries.begin(), live, entry);
    std::rotate(it, it + 1, live);  // the others keep the order they were added in
    --mCount;
    return iterator(mSorted.data() + place);
}

}  // namespace ZestCommon
