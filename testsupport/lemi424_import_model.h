// A plain model of how import-lemi424 places records from several files, for
// the ordering tests and the fuzz target: every record lands in the second of
// its own time; of several records for one second the one from the file
// ranked last (files by first record time, then path) and, within a file,
// from the later line stays; an equal record again is merged, a different
// one is a conflict. The result is checked by reading the data sets back.
#ifndef QUILLON_TESTSUPPORT_LEMI424_IMPORT_MODEL_H
#define QUILLON_TESTSUPPORT_LEMI424_IMPORT_MODEL_H

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datafile/bvx.h"

namespace import_model {

constexpr std::int64_t day_seconds = 86400;

struct line_spec {
    bool record = true; // false: a junk line that no record parses from
    std::int64_t t = 0; // seconds since 1970
    int v = 0;          // the values are v + channel / 1000
};

struct file_spec {
    std::string name; // file name in the input folder
    std::vector<line_spec> lines;
};

inline std::int64_t day_of(std::int64_t t)
{
    return t >= 0 ? t / day_seconds : -((-t + day_seconds - 1) / day_seconds);
}

// "YYYYMMDD" of a day number, by <chrono>.
inline std::string stamp(std::int64_t day)
{
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
    char b[16];
    std::snprintf(b, sizeof b, "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return b;
}

// The logger's 16-field line for a record, or a junk line.
inline std::string text_of(const line_spec& l)
{
    if (!l.record) return "junk " + std::to_string(l.v) + "\n";
    const std::int64_t d = day_of(l.t);
    const std::int64_t s = l.t - d * day_seconds;
    std::string date = stamp(d);
    char b[256];
    int n = std::snprintf(b, sizeof b, "%s %s %s %02d %02d %02d", date.substr(0, 4).c_str(),
                          date.substr(4, 2).c_str(), date.substr(6, 2).c_str(),
                          static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                          static_cast<int>(s % 60));
    for (int c = 0; c < 10; ++c)
        n +=
            std::snprintf(b + n, sizeof b - static_cast<std::size_t>(n), " %.3f", l.v + c / 1000.0);
    return std::string(b, static_cast<std::size_t>(n)) + "\n";
}

struct expectation {
    std::map<std::int64_t, int> value;   // second -> v of the record that stays
    std::map<std::int64_t, int> per_day; // day -> seconds with a record
    std::int64_t lines = 0, merged = 0, conflicts = 0;
};

inline expectation expect(const std::vector<file_spec>& files)
{
    expectation e;
    std::vector<std::pair<std::int64_t, std::string>> ranked; // (first time, name)
    std::vector<const file_spec*> order;
    for (const file_spec& f : files) {
        e.lines += static_cast<std::int64_t>(f.lines.size());
        for (const line_spec& l : f.lines) {
            if (l.record) {
                ranked.emplace_back(l.t, f.name);
                break;
            }
        }
    }
    std::sort(ranked.begin(), ranked.end());
    for (const auto& [t, name] : ranked) {
        for (const file_spec& f : files) {
            if (f.name != name) continue;
            for (const line_spec& l : f.lines) {
                if (!l.record) continue;
                auto it = e.value.find(l.t);
                if (it == e.value.end()) {
                    e.value.emplace(l.t, l.v);
                    ++e.per_day[day_of(l.t)];
                } else if (it->second == l.v) {
                    ++e.merged;
                } else {
                    ++e.conflicts;
                    it->second = l.v;
                }
            }
        }
    }
    return e;
}

// Reads the data sets in out_dir back and compares them with e: "" when they
// agree, else what differs. With span, one data set over all records.
inline std::string check(const std::string& out_dir, const std::string& station,
                         const expectation& e, bool span)
{
    if (e.value.empty()) return "";
    struct set {
        std::string name;
        std::int64_t from, to; // first and last second
    };
    std::vector<set> sets;
    if (span) {
        const std::int64_t a = e.value.begin()->first, b = e.value.rbegin()->first;
        std::string name = station + "_" + stamp(day_of(a));
        if (day_of(a) != day_of(b)) name += "-" + stamp(day_of(b));
        sets.push_back({name, a, b});
    } else {
        for (const auto& [day, n] : e.per_day) {
            auto lo = e.value.lower_bound(day * day_seconds);
            auto hi = std::prev(e.value.lower_bound((day + 1) * day_seconds));
            sets.push_back({station + "_" + stamp(day), lo->first, hi->first});
        }
    }
    for (const set& s : sets) {
        ibvx h;
        if (!h.open(out_dir + "/" + s.name + ".bvx"))
            return s.name + ": does not open (" + std::to_string(h.status) + ")";
        if (h.length != s.to - s.from + 1)
            return s.name + ": length " + std::to_string(h.length) + ", expected " +
                   std::to_string(s.to - s.from + 1);
        if (h.chans.size() != 10) return s.name + ": not 10 channels";
        for (int c : {0, 9}) {
            chan* ch = h.chans[static_cast<std::size_t>(c)];
            std::vector<double> x(static_cast<std::size_t>(h.length));
            if (ch->read(h.length, x.data(), 0) != 0) return s.name + ": channel does not read";
            for (std::int64_t k = 0; k < h.length; ++k) {
                auto it = e.value.find(s.from + k);
                const double got = x[static_cast<std::size_t>(k)];
                if (it == e.value.end()) {
                    if (!std::isnan(got))
                        return s.name + ": second " + std::to_string(k) + " should be missing";
                } else {
                    // The text of the line, correctly rounded to single precision.
                    char t[64];
                    const int n = std::snprintf(t, sizeof t, "%.3f", it->second + c / 1000.0);
                    float f = 0;
                    std::from_chars(t, t + n, f);
                    const auto want = static_cast<double>(f);
                    if (got != want)
                        return s.name + ": second " + std::to_string(k) + " holds " +
                               std::to_string(got) + ", expected " + std::to_string(want);
                }
            }
        }
    }
    return "";
}

} // namespace import_model

#endif
