#pragma once
// Attribute map of the XML readers: the part of std::map's interface the launcher uses, iterated
// by name, over entries that outlive clear() with their string capacity, so that refilling an
// element copies characters into buffers it already has. Entries never move: a pointer to one
// stays valid until it is erased or the map cleared. Names are keys, as const as std::map's:
// only the map writes them, which lets an entry remember where its name came from. No Win32 here.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ZestCommon {

namespace XMLText {

// Names are short: a loop beats the library compare's call.
inline bool Same(const std::wstring& a, const wchar_t* q, size_t n)
{
    if (n != a.size())
        return false;
    const wchar_t* p = a.data();
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i])
            return false;
    return true;
}

inline bool Same(const std::wstring& a, const std::wstring& b) { return Same(a, b.data(), b.size()); }

// std::wstring's order (by character value).
inline bool Less(const std::wstring& a, const std::wstring& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    const wchar_t *p = a.data(), *q = b.data();
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i])
            return p[i] < q[i];
    return a.size() < b.size();
}

// The short texts of a document within the capacity a string already has, without a call into
// the library (whose copies call the C library's).
const size_t kShortText = 16;

// Two characters a step: most texts are a few words long.
inline void CopyChars(wchar_t* to, const wchar_t* from, size_t n)
{
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        char pair[2 * sizeof(wchar_t)];  // one load and one store
        memcpy(pair, from + i, sizeof pair);
        memcpy(to + i, pair, sizeof pair);
    }
    if (i < n)
        to[i] = from[i];
}

inline void Append(std::wstring& to, const wchar_t* from, size_t n)
{
    if (n > kShortText || to.size() + n > to.capacity()) {
        to.append(from, n);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        to.push_back(from[i]);
}

void AssignOther(std::wstring& to, const wchar_t* from, size_t n);

// A refill mostly keeps the length: that case inline, the others apart.
inline void Assign(std::wstring& to, const wchar_t* from, size_t n)
{
    if (n != to.size())
        AssignOther(to, from, n);
    else if (n != 0)
        CopyChars(&to[0], from, n);
}

inline void Assign(std::wstring& to, const std::wstring& from) { Assign(to, from.data(), from.size()); }

}  // namespace XMLText

class XMLAttributeMap {
public:
    using key_type = std::wstring;
    using mapped_type = std::wstring;
    using value_type = std::pair<std::wstring, std::wstring>;
    using size_type = size_t;

    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = XMLAttributeMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = typename std::conditional<Const, const value_type*, value_type*>::type;
        using reference = typename std::conditional<Const, const value_type&, value_type&>::type;

        Iterator() = default;
        explicit Iterator(value_type* const* at) : mAt(at) {}
        template <bool C = Const, typename = typename std::enable_if<C>::type>
        Iterator(const Iterator<false>& other) : mAt(other.Base())
        {
        }
        reference operator*() const { return **mAt; }
        pointer operator->() const { return *mAt; }
        Iterator& operator++()
        {
            ++mAt;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator was = *this;
            ++mAt;
            return was;
        }
        Iterator& operator--()
        {
            --mAt;
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator was = *this;
            --mAt;
            return was;
        }
        value_type* const* Base() const { return mAt; }
        template <bool C>
        bool operator==(const Iterator<C>& other) const
        {
            return mAt == other.Base();
        }
        template <bool C>
        bool operator!=(const Iterator<C>& other) const
        {
            return mAt != other.Base();
        }

    private:
        value_type* const* mAt = nullptr;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    XMLAttributeMap() = default;
    ~XMLAttributeMap();
    XMLAttributeMap(const XMLAttributeMap& other) { *this = other; }
    XMLAttributeMap& operator=(const XMLAttributeMap& other);
    XMLAttributeMap(XMLAttributeMap&& other) noexcept { swap(other); }  // leaves it the empty state
    XMLAttributeMap& operator=(XMLAttributeMap&& other) noexcept
    {
        XMLAttributeMap gone(std::move(other));
        swap(gone);
        return *this;
    }

    // What gives write access to an entry (non-const begin, end, find, at, operator[], emplace,
    // insert, erase) makes the entries forget where their texts came from.
    iterator begin()
    {
        Expose();
        return iterator(mS->sorted.data());
    }
    iterator end()
    {
        Expose();
        return iterator(mS->sorted.data() + mS->size);
    }
    const_iterator begin() const { return const_iterator(mS->sorted.data()); }
    const_iterator end() const { return const_iterator(mS->sorted.data() + mS->size); }
    size_t size() const { return mS->size; }
    bool empty() const { return mS->size == 0; }

    iterator find(const std::wstring& name)
    {
        Expose();
        return iterator(Find(name));
    }
    const_iterator find(const std::wstring& name) const { return const_iterator(Find(name)); }
    size_t count(const std::wstring& name) const { return Find(name) != mS->sorted.data() + mS->size ? 1 : 0; }
    // Throws std::out_of_range for a name not in the map.
    std::wstring& at(const std::wstring& name);
    const std::wstring& at(const std::wstring& name) const;
    std::wstring& operator[](const std::wstring& name) { return Insert(name, nullptr).first->second; }
    std::pair<iterator, bool> emplace(const std::wstring& name, const std::wstring& value)
    {
        return Insert(name, &value);
    }
    std::pair<iterator, bool> insert(const value_type& entry) { return Insert(entry.first, &entry.second); }
    size_t erase(const std::wstring& name);
    iterator erase(const_iterator at);
    // Empties the map; its entries stay for the next fill.
    void clear()
    {
        if (mS->count != 0)  // else it keeps the order of the last fill
            ClearEntries();
    }
    void swap(XMLAttributeMap& other) noexcept { std::swap(mS, other.mS); }

    // For the readers: entries added in document order, then put in name order at once, which
    // keeps the last of each repeated name. Nothing else may touch the map in between.
    value_type* Append(const wchar_t* name, size_t nameLength, const wchar_t* value, size_t valueLength)
    {
        if (mS->count == mS->entries.size())
            AddEntry();
        Entry* entry = static_cast<Entry*>(mS->entries[mS->count]);
        // The same names in the same places as the last fill leave its name order valid.
        if (mS->count >= mS->keptCount || !XMLText::Same(entry->first, name, nameLength)) {
            entry->first.assign(name, nameLength);
            entry->from = kNoSource;
            mS->keptCount = 0;
        }
        XMLText::Assign(entry->second, value, valueLength);
        entry->valueFrom = kNoSource;
        ++mS->count;
        mS->pending = true;
        return entry;
    }
    value_type* Append(const std::wstring& name, const std::wstring& value)
    {
        return Append(name.data(), name.size(), value.data(), value.size());
    }
    // Append for a reader whose texts are entries of a table: `from` and `valueFrom` say which,
    // within the table named by UseSource. An entry filled from the same ones before keeps its
    // texts as they are.
    void UseSource(uint64_t source)
    {
        if (source != mS->source || mS->exposed)
            ForgetSources(source);
    }
    value_type* Append(uint32_t from, const wchar_t* name, size_t nameLength, uint32_t valueFrom, const wchar_t* value,
                       size_t valueLength)
    {
        if (mS->count == mS->entries.size())
            AddEntry();
        Entry* entry = static_cast<Entry*>(mS->entries[mS->count]);
        if (entry->from != from) {
            if (mS->count >= mS->keptCount || !XMLText::Same(entry->first, name, nameLength)) {
                entry->first.assign(name, nameLength);
                mS->keptCount = 0;
            }
            entry->from = from;
        } else if (mS->count >= mS->keptCount) {
            mS->keptCount = 0;
        }
        if (entry->valueFrom != valueFrom) {
            XMLText::Assign(entry->second, value, valueLength);
            entry->valueFrom = valueFrom;
        }
        ++mS->count;
        mS->pending = true;
        return entry;
    }
    void FinishAppend();
    // No entry, finished or not.
    bool Untouched() const { return mS->count == 0; }
    // Live entries in the order they were added.
    const value_type* const* Entries() const { return mS->entries.data(); }

private:
    static const uint32_t kNoSource = 0xFFFFFFFFu;
    struct Entry : value_type {
        uint32_t from = kNoSource;       // the table entry its name was last taken from
        uint32_t valueFrom = kNoSource;  // and its value
    };
    void ForgetSources(uint64_t source);
    void ClearEntries();
    value_type* const* Find(const std::wstring& name) const;
    std::pair<iterator, bool> Insert(const std::wstring& name, const std::wstring* value);
    void SortAndDropRepeats();
    void AddEntry();
    // Insert and erase work on the live order only.
    void DropKept()
    {
        if (mS->sorted.size() != mS->size)
            mS->sorted.resize(mS->size);
    }

    // The map's state lives apart, so that swapping two maps (the readers park theirs) swaps a
    // pointer. A map with nothing in it shares one empty state, never written: Own() first.
    struct State {
        // Owned: [0, count) live in the order added, the rest kept for reuse; each an Entry.
        std::vector<value_type*> entries;
        size_t count = 0;
        // The live entries by name, its first `size`; emptied by clear, it holds on to the name
        // order of the last fill, valid again while a refill repeats its first keptCount names
        // in place.
        std::vector<value_type*> sorted;
        size_t size = 0;
        size_t keptCount = 0;
        bool pending = false;  // appended to since FinishAppend
        uint64_t source = 0;   // the table the entries' `from` refer to; 0 none
        bool exposed = false;  // an entry may have been written from outside since
    };
    static State sEmpty;
    void Expose()
    {
        if (mS != &sEmpty)
            mS->exposed = true;
    }
    void Own()
    {
        if (mS == &sEmpty)
            mS = new State;
    }
    State* mS = &sEmpty;
};

inline void swap(XMLAttributeMap& a, XMLAttributeMap& b) noexcept { a.swap(b); }

}  // namespace ZestCommon
