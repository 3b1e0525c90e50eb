// Open-addressing tables for the tally's hot path: texts to small ids, and sets of id pairs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Gives each distinct text a number from 0 up, in order of first sight.
class TextIds {
  public:
    TextIds() : slots_(kInitialSlots, kEmpty) {}

    // The id of `text`, which is added when new; `added` tells which.
    uint32_t Find(std::string_view text, bool& added) {
        const std::size_t hash = std::hash<std::string_view>{}(text);
        std::size_t slot = hash & (slots_.size() - 1);
        while (slots_[slot] != kEmpty) {
            const uint32_t id = slots_[slot];
            if (hashes_[id] == hash && texts_[id] == text) {
                added = false;
                return id;
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        const auto id = static_cast<uint32_t>(texts_.size());
        texts_.emplace_back(text);
        hashes_.push_back(hash);
        slots_[slot] = id;
        added = true;
        if (texts_.size() * 2 > slots_.size()) Grow();
        return id;
    }

    const std::string& Text(uint32_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }

  private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static constexpr std::size_t kInitialSlots = 64;

    void Grow() {
        std::vector<uint32_t> grown(slots_.size() * 2, kEmpty);
        for (uint32_t id = 0; id < texts_.size(); ++id) {
            std::size_t slot = hashes_[id] & (grown.size() - 1);
            while (grown[slot] != kEmpty) slot = (slot + 1) & (grown.size() - 1);
            grown[slot] = id;
        }
        slots_.swap(grown);
    }

    std::vector<uint32_t> slots_;
    std::vector<std::string> texts_;
    std::vector<std::size_t> hashes_;
};

// A set of (row, address) pairs, to count the distinct addresses of each row.
class PairSet {
  public:
    PairSet() : slots_(kInitialSlots, kEmpty) {}

    // Adds the pair; returns whether it was new.
    bool Insert(uint32_t row, uint32_t address) {
        const uint64_t key = (uint64_t{row} << 32) | address;
        // A multiplicative hash spreads the pairs of one row over the table.
        std::size_t slot =
            static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
        while (slots_[slot] != kEmpty) {
            if (slots_[slot] == key) return false;
            slot = (slot + 1) & (slots_.size() - 1);
        }
        slots_[slot] = key;
        if (++count_ * 2 > slots_.size()) Grow();
        return true;
    }

    // Calls `visit(row, address)` for every pair, in no particular order.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (const uint64_t key : slots_) {
            if (key != kEmpty) visit(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key));
        }
    }

  private:
    static constexpr uint64_t kEmpty = UINT64_MAX;

    // MurmurHash3's finaliser: every bit of the pair moves every bit of the slot, so the pairs of
    // neighbouring rows do not pile up in one run of slots.
    static uint64_t Mix(uint64_t key) {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        key *= 0xc4ceb9fe1a85ec53ULL;
        key ^= key >> 33;
        return key;
    }
    static constexpr std::size_t kInitialSlots = 64;

    void Grow() {
        std::vector<uint64_t> old(slots_.size() * 2, kEmpty);
        old.swap(slots_);
        count_ = 0;
        for (const uint64_t key : old) {
            if (key != kEmpty) Insert(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key));
        }
    }

    std::vector<uint64_t> slots_;
    std::size_t count_ = 0;
};

}  // namespace qv
