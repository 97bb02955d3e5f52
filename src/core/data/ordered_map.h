#pragma once

// Maps and sets keyed by text that keep insertion order: replacing a value keeps its place,
// removal keeps the order of the rest. Lookups are by hash; removal leaves a hole that is
// compacted later, so removing many keys one by one stays cheap.

#include <QHash>
#include <QString>
#include <QStringList>

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

template <class V> class OrderedMap {
    struct Slot {
        QString key;
        std::optional<V> value; // empty: removed
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = V;
        using pointer = const V*;
        using reference = const V&;
        const_iterator() = default;
        const_iterator(const std::vector<Slot>* slots, std::size_t index)
            : m_slots(slots), m_index(index) {
            skip();
        }
        [[nodiscard]] const QString& key() const { return (*m_slots)[m_index].key; }
        [[nodiscard]] const V& value() const { return *(*m_slots)[m_index].value; }
        // Iterating gives the values; key() and value() are there for the pairs.
        const V& operator*() const { return value(); }
        const V* operator->() const { return &value(); }
        const_iterator& operator++() {
            ++m_index;
            skip();
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

    private:
        void skip() {
            while (m_index < m_slots->size() && !(*m_slots)[m_index].value)
                ++m_index;
        }
        const std::vector<Slot>* m_slots = nullptr;
        std::size_t m_index = 0;
    };

    [[nodiscard]] const_iterator begin() const { return const_iterator(&m_slots, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(&m_slots, m_slots.size()); }

    [[nodiscard]] qsizetype size() const { return m_index.size(); }
    [[nodiscard]] bool isEmpty() const { return m_index.isEmpty(); }
    [[nodiscard]] bool contains(const QString& key) const { return m_index.contains(key); }

    // The value under key, or null. The pointer stays valid until the map is next changed.
    [[nodiscard]] const V* find(const QString& key) const {
        const auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &*m_slots[std::size_t(*it)].value;
    }
    [[nodiscard]] V* find(const QString& key) {
        const auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &*m_slots[std::size_t(*it)].value;
    }
    [[nodiscard]] V value(const QString& key, const V& fallback = V()) const {
        const V* found = find(key);
        return found ? *found : fallback;
    }

    // Adds at the end, or replaces the value in place when the key is already there.
    void insert(const QString& key, V value) {
        const auto it = m_index.constFind(key);
        if (it != m_index.constEnd()) {
            m_slots[std::size_t(*it)].value = std::move(value);
            return;
        }
        m_index.insert(key, qsizetype(m_slots.size()));
        m_slots.push_back(Slot{key, std::move(value)});
    }

    bool remove(const QString& key) {
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd())
            return false;
        m_slots[std::size_t(*it)].value.reset();
        m_index.erase(it);
        compactIfSparse();
        return true;
    }

    // Removes every entry whose value satisfies pred; answers how many.
    template <class Pred> qsizetype removeIf(Pred pred) {
        qsizetype removed = 0;
        for (Slot& slot : m_slots) {
            if (slot.value && pred(std::as_const(*slot.value))) {
                m_index.remove(slot.key);
                slot.value.reset();
                ++removed;
            }
        }
        compactIfSparse();
        return removed;
    }

    void clear() {
        m_slots.clear();
        m_index.clear();
    }

    [[nodiscard]] QStringList keys() const {
        QStringList out;
        out.reserve(size());
        for (auto it = begin(); it != end(); ++it)
            out.append(it.key());
        return out;
    }
    [[nodiscard]] std::vector<V> values() const { return std::vector<V>(begin(), end()); }

    void reserve(qsizetype n) {
        m_slots.reserve(std::size_t(n));
        m_index.reserve(n);
    }

private:
    void compactIfSparse() {
        const auto live = std::size_t(m_index.size());
        if (m_slots.size() - live <= 32 || m_slots.size() - live < live)
            return;
        std::vector<Slot> kept;
        kept.reserve(live);
        for (Slot& slot : m_slots) {
            if (slot.value) {
                m_index[slot.key] = qsizetype(kept.size());
                kept.push_back(std::move(slot));
            }
        }
        m_slots = std::move(kept);
    }

    std::vector<Slot> m_slots;
    QHash<QString, qsizetype> m_index;
};

// A set of texts in insertion order (adding an element that is there keeps its place).
class OrderedSet {
public:
    using const_iterator = OrderedMap<char>::const_iterator;

    // Iteration gives the texts.
    class Iterator {
    public:
        explicit Iterator(const_iterator it) : m_it(it) {}
        const QString& operator*() const { return m_it.key(); }
        Iterator& operator++() {
            ++m_it;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_it != other.m_it; }
        bool operator==(const Iterator& other) const { return m_it == other.m_it; }

    private:
        const_iterator m_it;
    };

    OrderedSet() = default;
    OrderedSet(std::initializer_list<QString> items) {
        for (const QString& item : items)
            insert(item);
    }

    [[nodiscard]] Iterator begin() const { return Iterator(m_map.begin()); }
    [[nodiscard]] Iterator end() const { return Iterator(m_map.end()); }
    [[nodiscard]] qsizetype size() const { return m_map.size(); }
    [[nodiscard]] bool isEmpty() const { return m_map.isEmpty(); }
    [[nodiscard]] bool contains(const QString& item) const { return m_map.contains(item); }
    // Answers whether the item was new.
    bool insert(const QString& item) {
        if (m_map.contains(item))
            return false;
        m_map.insert(item, 0);
        return true;
    }
    bool remove(const QString& item) { return m_map.remove(item); }
    void clear() { m_map.clear(); }
    [[nodiscard]] QStringList values() const { return m_map.keys(); }
    bool operator==(const OrderedSet& other) const { return values() == other.values(); }

private:
    OrderedMap<char> m_map;
};
