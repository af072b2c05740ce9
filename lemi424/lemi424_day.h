// Inside the import: a day of records, a slot per second, and the exact
// median that gives a data set's position (lemi424.h tells the whole import).
#ifndef QUILLON_LEMI424_LEMI424_DAY_H
#define QUILLON_LEMI424_LEMI424_DAY_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "datafile/bvx.h"
#include "lemi424/lemi424.h"
#include "lemi424/lemi424_read.h"

namespace lemi424 {

// Missing-value marker of an "f4" channel.
constexpr float missing_value = bvx_missing_f4;

// What a second holds besides its measured values.
struct slot {
    int rank = -1; // file the record came from; -1: empty
    bool has_gps;
    int satellites, fix;
    double height, latitude, longitude, time_difference;
};

struct day_buffer {
    std::int64_t day = 0;
    // Measured values channel by channel (channel c, second k at
    // c * day_seconds + k), ready to be written out as runs.
    // A second without a record holds the missing-value marker in every
    // channel, so the values are written out as they stand.
    std::vector<float> values = std::vector<float>(lemi424::n_values * day_seconds, missing_value);
    std::vector<slot> slots = std::vector<slot>(day_seconds);
    int first = day_seconds, last = -1;
    int count = 0;
    std::vector<int> sources; // ranks of the files with records in it
    int last_source = -1;

    void reset(std::int64_t d)
    {
        for (int i = first; i <= last; ++i) slots[i].rank = -1;
        if (first <= last)
            for (int c = 0; c < lemi424::n_values; ++c)
                std::fill(&value(c, first), &value(c, last) + 1, missing_value);
        day = d;
        first = day_seconds;
        last = -1;
        count = 0;
        sources.clear();
        last_source = -1;
    }

    float& value(int c, int k) { return values[static_cast<std::size_t>(c) * day_seconds + k]; }
    float value(int c, int k) const
    {
        return values[static_cast<std::size_t>(c) * day_seconds + k];
    }

    bool same(int k, const record& r) const
    {
        const slot& s = slots[k];
        for (int c = 0; c < lemi424::n_values; ++c) {
            float v = value(c, k);
            if (std::memcmp(&v, &r.value[c], sizeof v) != 0) return false;
        }
        return s.has_gps == r.has_gps &&
               (!r.has_gps ||
                (s.satellites == r.satellites && s.fix == r.fix && s.height == r.height &&
                 s.latitude == r.latitude && s.longitude == r.longitude &&
                 s.time_difference == r.time_difference));
    }

    void put(const record& r, int rank, stats& st, const std::vector<source*>& by_rank)
    {
        int k = static_cast<int>(r.time - day * day_seconds);
        slot& s = slots[k];
        if (rank != last_source) {
            if (std::find(sources.begin(), sources.end(), rank) == sources.end())
                sources.push_back(rank);
            last_source = rank;
        }
        if (s.rank >= 0) {
            if (same(k, r)) {
                ++st.merged;
                return;
            }
            if (++st.conflicts <= 3) {
                const std::string& a = by_rank[s.rank]->name;
                const std::string& b = by_rank[rank]->name;
                st.conflict_examples.push_back(time_text(r.time) + " (" + a +
                                               (a == b ? "" : ", " + b) + ")");
            }
            if (rank < s.rank) return;
        } else {
            ++count;
            first = std::min(first, k);
            last = std::max(last, k);
        }
        for (int c = 0; c < lemi424::n_values; ++c) value(c, k) = r.value[c];
        s.rank = rank;
        s.has_gps = r.has_gps;
        s.satellites = r.satellites;
        s.fix = r.fix;
        s.height = r.height;
        s.latitude = r.latitude;
        s.longitude = r.longitude;
        s.time_difference = r.time_difference;
    }
};

// Exact median of many values with few distinct ones (a logger at rest): a
// count per distinct value in an open-addressing table, so memory grows with
// the number of distinct values, not with the number of records.
class median_count {
public:
    void add(double v)
    {
        v += 0.0; // -0 and +0 count as one value
        if (2 * (used_ + 1) > keys_.size()) grow();
        std::uint64_t k;
        std::memcpy(&k, &v, sizeof k);
        std::size_t i = slot_of(k);
        while (counts_[i] != 0 && keys_[i] != k) i = (i + 1) & (keys_.size() - 1);
        if (counts_[i] == 0) {
            keys_[i] = k;
            ++used_;
        }
        ++counts_[i];
        ++n_;
    }
    bool empty() const { return n_ == 0; }
    double median() const
    {
        std::vector<std::pair<double, std::uint64_t>> v;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (counts_[i] == 0) continue;
            double d;
            std::memcpy(&d, &keys_[i], sizeof d);
            v.emplace_back(d, counts_[i]);
        }
        std::sort(v.begin(), v.end());
        std::uint64_t lo = (n_ - 1) / 2, hi = n_ / 2, seen = 0;
        double a = 0, b = 0;
        for (auto& [value, c] : v) {
            if (seen <= lo && lo < seen + c) a = value;
            if (seen <= hi && hi < seen + c) {
                b = value;
                break;
            }
            seen += c;
        }
        return a == b ? a : (a + b) / 2;
    }

private:
    std::size_t slot_of(std::uint64_t k) const
    {
        return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15u) >> 40) & (keys_.size() - 1);
    }
    void grow()
    {
        std::vector<std::uint64_t> keys = std::move(keys_), counts = std::move(counts_);
        std::size_t n = keys.empty() ? 256 : keys.size() * 2;
        keys_.assign(n, 0);
        counts_.assign(n, 0);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (counts[j] == 0) continue;
            std::size_t i = slot_of(keys[j]);
            while (counts_[i] != 0) i = (i + 1) & (n - 1);
            keys_[i] = keys[j];
            counts_[i] = counts[j];
        }
    }

    std::vector<std::uint64_t> keys_, counts_; // count 0: free
    std::size_t used_ = 0;
    std::uint64_t n_ = 0;
};

inline std::string fixed(double v, int decimals, int min_decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    auto dot = s.find('.');
    while (s.size() > dot + 1 + static_cast<std::size_t>(min_decimals) && s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
    return s;
}

struct position {
    median_count lat, lon, height;
    void add(const day_buffer& d)
    {
        for (int i = d.first; i <= d.last; ++i) {
            const slot& s = d.slots[i];
            if (s.rank < 0 || !s.has_gps || s.fix < 1) continue;
            lat.add(s.latitude);
            lon.add(s.longitude);
            height.add(s.height);
        }
    }
    void put(ibvx& h) const
    {
        if (lat.empty()) return;
        h.latitude = fixed(lat.median() + 0.0, 6, 6);
        h.longitude = fixed(lon.median() + 0.0, 6, 6);
        h.height = fixed(height.median() + 0.0, 3, 1);
    }
};

} // namespace lemi424

#endif
