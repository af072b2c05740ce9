// A small reader of IAGA-2002 text for tests: header records, column names
// and the rows of a file, each row's time in seconds since 1970 worked out
// here (not by the date library), values NaN where the file writes 88888 or
// 99999. The public observatory files in tests/data/iaga2002 are read with
// it.
#ifndef QUILLON_TESTS_IAGA_TEXT_TESTING_H
#define QUILLON_TESTS_IAGA_TEXT_TESTING_H

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace itt {

// Turns IAGA-2002 text into header records, column names and rows keyed by time, and converts
// between dates and seconds since 1970 in integer arithmetic. read_case takes its paths from
// case_files and hands each to read_iaga, which goes through the header, the DATE line and then
// the data. Row times come from unix_time, join_rows merges the rows of several files, and dt_text
// turns seconds back into a date. A file that does not open or a time that does not parse aborts
// the test program.
const char* const observatory = QUILLON_SOURCE_DIR "/tests/data/iaga2002";

// Days from 1970-01-01 of a proleptic Gregorian date.
inline std::int64_t days_from_civil(int y, int m, int d)
{
    // Years run from March, so that a leap day falls at the end of its year.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down: year -1
    // gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    // Day of the March-based year: 0 for 1 March, 306 for 1 January.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 has era 4 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Seconds since 1970 of "YYYY-MM-DD hh:mm:ss".
inline std::int64_t unix_time(const std::string& text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) std::abort();
    return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// "DD.MM.YYYY hh:mm:ss" of seconds since 1970, for DT::date::set.
inline std::string dt_text(std::int64_t t)
{
    std::int64_t days = t / 86400, s = t % 86400;
    // The remainder is negative before 1970: t = -1 becomes day -1, second 86399, printed as
    // 31.12.1969 23:59:59.
    if (s < 0) {
        s += 86400;
        --days;
    }
    // civil_from_days
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing. The last term keeps the final day of an era, doe
    // 146096, in year 399 instead of 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", d, m, y,
                  static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

struct iaga_file {
    std::vector<std::pair<std::string, std::string>> records; // label, value (trimmed)
    std::vector<std::string> comments;
    std::vector<std::string> columns;
    // The four values stand in the order of the file's data columns.
    std::map<std::int64_t, std::array<double, 4>> rows; // by time, seconds since 1970
};

inline std::string trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

inline iaga_file read_iaga(const std::string& path)
{
    iaga_file f;
    std::ifstream in(path);
    if (!in) std::abort();
    bool data = false;
    for (std::string l; std::getline(in, l);) {
        // The DATE line ends the header; lines after it are read as data only.
        if (!data && l.rfind("DATE", 0) == 0) {
            std::size_t i = 0;
            int word = 0;
            while (i < l.size()) {
                while (i < l.size() && l[i] == ' ') ++i;
                std::size_t j = l.find_first_of(" |", i);
                if (j == std::string::npos) j = l.size();
                // The first three words (date, time, day of year) are not value columns.
                if (j > i && ++word > 3) f.columns.push_back(l.substr(i, j - i));
                i = j;
                if (i < l.size() && l[i] == '|') break;
            }
            data = true;
        } else if (!data) {
            // Drops the leading blank and, in a full 70-character line, the closing bar.
            const std::string body = l.size() >= 69 ? l.substr(1, 68) : l.substr(1);
            if (trim(body).rfind('#', 0) == 0)
                f.comments.push_back(trim(trim(body).substr(1)));
            else
                f.records.emplace_back(trim(body.substr(0, 23)),
                                       body.size() > 23 ? trim(body.substr(23)) : "");
        } else if (l.size() >= 70) {
            std::array<double, 4> v{};
            for (int k = 0; k < 4; ++k) {
                // Values are 10 wide from offset 30, so the fourth ends at 70, the least length
                // accepted above.
                const double x = std::strtod(
                    l.substr(30 + 10 * static_cast<std::size_t>(k), 10).c_str(), nullptr);
                v[static_cast<std::size_t>(k)] =
                    std::fabs(x) >= 88888 ? std::numeric_limits<double>::quiet_NaN() : x;
            }
            // The key stops at whole seconds; a later row with the same time replaces the earlier
            // one.
            f.rows[unix_time(l.substr(0, 19))] = v;
        }
    }
    return f;
}

// The rows of several files (consecutive days) as one.
inline std::map<std::int64_t, std::array<double, 4>> join_rows(const std::vector<iaga_file>& fs)
{
    std::map<std::int64_t, std::array<double, 4>> r;
    // insert keeps existing keys, so for a time in two files the earlier file wins.
    for (const iaga_file& f : fs) r.insert(f.rows.begin(), f.rows.end());
    return r;
}

// Every file of one input case (inputs/NAME), in name order.
inline std::vector<std::string> case_files(const std::string& name)
{
    static const std::map<std::string, std::vector<std::string>> cases = {
        {"g1-gaps-sec", {"bou20181010vsec.sec"}},
        {"m1-llo-sec", {"llo20200106vsec.sec"}},
        {"m2-bou-sec", {"bou20181010vsec.sec"}},
        {"m3-bou-sec-offset", {"bou20200101vsec.sec"}},
        {"h1-bou-min", {"bou20200831vmin.min"}},
        {"d1-bou-min",
         {"bou20200827vmin.min", "bou20200828vmin.min", "bou20200829vmin.min",
          "bou20200830vmin.min"}},
        {"g2-gaps-min",
         {"bou20200827vmin.min", "bou20200828vmin.min", "bou20200829vmin.min",
          "bou20200830vmin.min"}},
    };
    std::vector<std::string> r;
    // An unknown case name throws std::out_of_range.
    for (const std::string& f : cases.at(name))
        r.push_back(std::string(observatory) + "/inputs/" + name + "/" + f);
    return r;
}

inline std::vector<iaga_file> read_case(const std::string& name)
{
    std::vector<iaga_file> r;
    for (const std::string& p : case_files(name)) r.push_back(read_iaga(p));
    return r;
}

} // namespace itt

#endif
