// Helpers for the tests of the logger-file import (lemi424::import_files):
// its options for a station's inputs, and what a run gives back (its result,
// every field of it, and the output folder's bytes) as one text, so that
// runs are compared byte for byte.
#ifndef QUILLON_TESTS_LEMI424_IMPORT_TESTING_H
#define QUILLON_TESTS_LEMI424_IMPORT_TESTING_H

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lemi424/lemi424.h"
#include "testsupport/temp_folder.h"

namespace import_testing {

// An import of `inputs` into the folder `out` as station STN, one data set a
// day (span: one for the whole span), on `jobs` threads.
inline lemi424::import_options options(std::vector<std::string> inputs,
                                       const std::filesystem::path& out, bool span = false,
                                       int jobs = 1)
{
    lemi424::import_options opt;
    opt.inputs = std::move(inputs);
    opt.out = out.string();
    opt.station = "STN";
    opt.day_files = !span;
    opt.jobs = jobs;
    return opt;
}

// Every field of a result, a line each.
inline std::string describe(const lemi424::import_result& r)
{
    std::ostringstream o;
    o << "ok " << r.ok << ", no records " << r.no_records << ", files " << r.files << "\n";
    for (const std::string& e : r.errors) o << "error: " << e << "\n";
    const lemi424::stats& st = r.st;
    const auto tally = [&](const std::string& what, const lemi424::tally& t) {
        o << what << " " << t.count << " (first: " << t.first << ")\n";
    };
    o << "lines " << st.lines << "\n";
    for (int s = 0; s < 5; ++s) tally("skipped " + std::to_string(s), st.skipped[s]);
    tally("too long", st.too_long);
    tally("backwards", st.backwards);
    o << "merged " << st.merged << ", conflicts " << st.conflicts << "\n";
    for (const std::string& e : st.conflict_examples) o << "conflict " << e << "\n";
    for (const std::string& f : r.empty_files) o << "no records: " << f << "\n";
    for (const auto& [day, d] : r.days)
        o << "day " << day << ": " << d.records << " records from " << d.first << " to " << d.last
          << ", " << d.missing << " missing -> " << d.dataset << "\n";
    for (const std::string& w : r.written) o << "written " << w << "\n";
    o << "span samples " << r.span_samples << "\n";
    return o.str();
}

// A run as text: its result and every entry of the output folder with its
// bytes.
inline std::string describe(const lemi424::import_result& r, const std::filesystem::path& out)
{
    std::string all = describe(r);
    for (const auto& [name, bytes] : snapshot(out)) all += "== " + name + "\n" + bytes + "\n";
    return all;
}

} // namespace import_testing

#endif
