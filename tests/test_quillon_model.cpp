// Seeded random day files through the converter, compared with a second,
// deliberately plain model of the record rules: lines split one character at
// a time, tokens and numbers read with string streams, every record time
// parsed from its joined text, the series assembled slot by slot.
#include <gtest/gtest.h>

#include <climits>
#include <iterator>

#include <cmath>
#include <cstdio>
#include <locale>
#include <random>
#include <regex>
#include <sstream>

#include "converter/quillon.h"
#include "quillon_testing.h"

namespace {

// What one conversion should leave behind. status, out and err hold for each outcome; n, date and
// channel are compared with the files only when written is true, and n may already be set on a run
// that then stops.
struct expectation {
    int status = 0;
    std::string out, err;
    bool written = false;
    int n = 0;
    std::string date;
    // The bytes of the files .1, .2 and .3: one stored sample after the other, one for each
    // second.
    std::string channel[3];
};

// A value token that is a number as a whole; anything else is stored as
// missing and counted.
bool is_number(const std::string& s)
{
    // Digits are needed on at least one side of the point, and an exponent needs digits of its
    // own: "+7" and ".5" match, while "1.5e", "nan", "0x10" and "1,5" do not. regex_match takes
    // the token as a whole, so "12abc" fails too.
    static const std::regex number("[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?");
    return std::regex_match(s, number);
}

// One sample as an "f4" channel stores it.
std::string stored(double x)
{
    // Two limits with one result: 1.2e38 passes this line and becomes missing two lines below,
    // while 9.99e37 passes both and is stored.
    if (std::isnan(x) || x >= static_cast<double>(1.5e38f)) return qt::f4_missing;
    const double v = x + 0.0; // -0 becomes +0
    if (!(v <= static_cast<double>(1e38f))) return qt::f4_missing;
    return qt::f4(static_cast<float>(v));
}

// Works out the messages in the order in which the converter prints them, so each stop returns
// with the text gathered so far. in_dir and out_dir must end with a slash, because names are
// simply appended to them.
expectation model(const std::string& content, const std::string& name, const std::string& in_dir,
                  const std::string& out_dir, const std::string& station)
{
    expectation e;
    const std::string path = in_dir + name;
    e.out = "0% ..........\nReading: " + path + "\n";

    // Starting with one empty line means that a final line end leaves an empty last line, which
    // has no tokens and is dropped below. A carriage return stays in its line and goes as white
    // space when the tokens are read.
    std::vector<std::string> lines(1);
    for (char c : content) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    struct record {
        std::string h, m, s;
        double v[3];
        bool number[3];
        std::size_t line; // 1-based
    };
    std::vector<record> records;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::istringstream ls(lines[i]);
        ls.imbue(std::locale::classic());
        std::vector<std::string> tok;
        std::string t;
        while (ls >> t) tok.push_back(t);
        // Five or seven tokens make a line no record at all: it is neither counted nor reported.
        // With six, whatever they hold, it is one, and bad times or values are dealt with later.
        if (tok.size() != 6) continue;
        records.push_back(
            {tok[0],
             tok[1],
             tok[2],
             {qt::stream_double(tok[3]), qt::stream_double(tok[4]), qt::stream_double(tok[5])},
             {is_number(tok[3]), is_number(tok[4]), is_number(tok[5])},
             i + 1});
    }
    e.out += "20% ..........\nReading done!\n";
    if (records.empty()) {
        e.status = 1;
        e.err = "No LEMI-424 record in " + path + "\n";
        return e;
    }
    // The date comes from fixed places in the name: 20200309.dat gives 2020, 03 and 09.
    const std::string year = name.substr(0, 4), month = name.substr(4, 2), day = name.substr(6, 2);
    // The result of set() is not looked at here; the tests below take us == -1 as the sign of a
    // text that did not parse.
    auto when = [&](const record& r) {
        DT::date d;
        d.set(day + "." + month + "." + year + " " + r.h + ":" + r.m + ":" + r.s);
        return d;
    };
    // First and last in file order, not earliest and latest, so swapped lines at either end change
    // the span.
    const DT::date start = when(records.front()), end = when(records.back());
    e.err = "--- Start time : " + start.getstr(3) + "\n--- End time: " + end.getstr(3) + "\n";
    // This must come before the comparison of the two times: an unreadable start of -1 is less
    // than a valid end and would pass as a very long span.
    if (start.us < 0 && end.us >= 0) {
        e.status = 1;
        e.err += "The time of the first record does not parse in " + path + "\n";
        return e;
    }
    // A bad date in the name also ends up here, since both times are then -1 and so equal. The
    // date is parsed once more with midnight to tell that case from bad times in the records, and
    // it is asked first because it explains the others.
    if (start.us >= end.us) {
        e.status = 1;
        e.err += "End time <= start time!\n";
        DT::date midnight;
        const bool date_ok = midnight.set(day + "." + month + "." + year + " 00:00:00");
        std::string why;
        if (!date_ok)
            why = "the file name's date does not parse";
        else if (start.us == -1 && end.us == -1)
            why = "the times of the first and the last record do not parse";
        else if (end.us == -1)
            why = "the time of the last record does not parse";
        else if (start.us == -1)
            why = "the time of the first record does not parse";
        else if (start.us > end.us)
            why = "the first record is later than the last one";
        else if (records.size() == 1)
            why = "only one record";
        else
            why = "the first and the last record have the same time";
        e.err += why + " in " + path + "\n";
        return e;
    }
    e.out += "Sampling: 1s\n";
    // Both ends count: from 12:00:00 to 12:00:02 is 2000000 microseconds, so 2 + 1 = 3 samples. A
    // part of a second is cut off.
    const std::int64_t n = (end.us - start.us) / 1000000 + 1;
    // Repeated times can cause this: records at seconds 0, 0 and 1 are three, but the span has two
    // slots.
    if (n < static_cast<std::int64_t>(records.size())) {
        e.status = 1;
        e.err += "The number of samples > than EndTime-StartTime\n";
        e.err += "more records (" + std::to_string(records.size()) +
                 ") than seconds from the first record to the last (" + std::to_string(n) +
                 ") in " + path + "\n";
        return e;
    }
    e.n = static_cast<int>(n);
    e.out += "Number of samples: " + std::to_string(n) + "\n";
    // The header's date must read back: from 1 March of year 0 to the end
    // of the 32-bit minute count.
    if (start.us < 0 || start.us / 60000000 > INT32_MAX) {
        // A negative start seen here has a negative end as well, as the mixed case stopped
        // earlier. The sample count is already printed by now, but no "Output:" line follows.
        e.status = 1;
        e.err += "the date of " + path + " is outside the range of a data set\n";
        return e;
    }
    e.out += "Output: " + out_dir + station + "_" + name.substr(0, name.size() - 4) + "\nDone!\n";
    std::vector<std::string> slots[3];
    // Each slot starts as missing, so seconds without a record need no further step.
    for (auto& s : slots) s.assign(static_cast<std::size_t>(n), qt::f4_missing);
    std::size_t not_numbers = 0, not_number_line = 0, left_out = 0, left_out_line = 0;
    for (const record& r : records) {
        const DT::date t = when(r);
        // A time that does not parse is -1 and start is not negative here, so it falls out by the
        // same test as a time outside the span. The values of such a record are not checked, so
        // they do not add to not_numbers.
        if (t.us < start.us || t.us > end.us) {
            if (left_out++ == 0) left_out_line = r.line;
            continue;
        }
        // The slot is the whole seconds since the start: 2.5 seconds after it gives slot 2. As t
        // is not past the end, k stays below n. Of two records for one slot the later wins, even
        // where its value is missing.
        const auto k = static_cast<std::size_t>((t.us - start.us) / 1000000);
        for (int c = 0; c < 3; ++c) {
            slots[c][k] = r.number[c] ? stored(r.v[c]) : qt::f4_missing;
            // Counts values, not lines or slots: three bad values in one record add three, and one
            // that a later record overwrites still counts.
            if (!r.number[c] && not_numbers++ == 0) not_number_line = r.line;
        }
    }
    if (not_numbers > 0)
        e.err += std::to_string(not_numbers) +
                 " values that are not numbers stored as missing in " + path + " (first: line " +
                 std::to_string(not_number_line) + ")\n";
    if (left_out > 0)
        e.err += std::to_string(left_out) + " records left out of " + path +
                 ": time outside the span or not readable (first: line " +
                 std::to_string(left_out_line) + ")\n";
    for (int c = 0; c < 3; ++c)
        for (const auto& s : slots[c]) e.channel[c] += s;
    e.written = true;
    e.date = start.getstr(6);
    return e;
}

// A random day file: a run of seconds with gaps, repeats, swaps, odd
// spellings of times and values, junk lines, and now and then something
// that stops the run.
std::string random_day_file(std::mt19937_64& rng)
{
    // Gives 0 to n - 1; n must be above zero.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    const std::string eol = pick(3) == 0 ? "\r\n" : "\n";
    const std::string sep[] = {" ", "  ", "\t", " \t "};
    const std::string odd_values[] = {"-0",    "1e39",   "1.5e",   "+7",      ".5",        "nan",
                                      "12abc", "-1e400", "1.2e38", "3.4e38",  "-3.5e38",   "1e-50",
                                      "inf",   "0x10",   "1,5",    "9.99e37", "1.4999e38", "-"};
    // One value in twelve is an odd spelling, the others are plain decimals with up to nine
    // places.
    auto value = [&]() -> std::string {
        if (pick(12) == 0) return odd_values[pick(sizeof odd_values / sizeof *odd_values)];
        char b[48];
        if (pick(6) == 0) // long whole parts and fractions, around the quick path's limits
            std::snprintf(b, sizeof b, "%.*f", pick(10),
                          (static_cast<double>(rng() % 2000000000) - 1e9) / (1 + pick(1000)));
        else
            std::snprintf(b, sizeof b, "%.*f", pick(5),
                          (static_cast<double>(rng() % 2000000) - 1e6) / 7);
        return b;
    };
    auto two = [&](int v) {
        char b[16];
        std::snprintf(b, sizeof b, pick(4) == 0 ? "%d" : "%02d", v);
        return std::string(b);
    };
    const std::string odd_times[] = {"24", "60", "x", "-1", "1.5", "", "99", "007", "0:0"};

    // Half of the headers look like a record, to show that the first line is skipped whatever it
    // holds.
    std::string text = pick(2) ? "LEMI-424 header" + eol : "00 00 00 1 2 3" + eol;
    const int shape = pick(40);
    if (shape == 0) return "";
    if (shape == 1) return text.substr(0, text.size() - eol.size());

    const int first = pick(86400);
    // A quarter of the files span at most three seconds, which makes single records and other
    // stops likely.
    const int length = 1 + pick(pick(4) == 0 ? 3 : 300);
    std::vector<int> times;
    // Leaving out one second in ten makes the gaps; the run ends at midnight because a file covers
    // one day.
    for (int t = first; t < first + length && t < 86400; ++t)
        if (pick(10) != 0) times.push_back(t);
    for (int k = pick(4); k > 0 && !times.empty(); --k) { // repeats
        const auto i = static_cast<std::size_t>(pick(static_cast<int>(times.size())));
        // The copy goes right beside its original. Inserting an element of the same vector is
        // allowed: insert has to work even when its argument moves.
        times.insert(times.begin() + static_cast<std::ptrdiff_t>(i), times[i]);
    }
    for (int k = pick(4); k > 0 && times.size() > 1; --k) { // swaps
        const auto i = static_cast<std::size_t>(pick(static_cast<int>(times.size()) - 1));
        std::swap(times[i], times[i + 1]);
    }
    for (int t : times) {
        // Up to eight tokens; with exactly six the junk is a record by the rules, most likely with
        // an unreadable time.
        if (pick(15) == 0) { // junk: any number of tokens
            std::string j;
            for (int k = pick(9); k > 0; --k) j += sep[pick(4)] + value();
            text += j + eol;
        }
        // Second 45296 becomes 12, 34 and 56, each at times without its leading zero.
        std::string h = two(t / 3600), m = two(t / 60 % 60), s = two(t % 60);
        if (pick(20) == 0) s += pick(2) ? ".5" : ".9999996";
        // The nested choice yields the string itself, not a copy, so the assignment replaces the
        // hour, minute or second, each with a chance of one in three.
        if (pick(40) == 0) (pick(3) == 0 ? h : pick(2) ? m : s) = odd_times[pick(9)];
        std::string line = pick(8) == 0 ? sep[pick(4)] : "";
        line += h + sep[pick(4)] + m + sep[pick(4)] + s;
        for (int c = 0; c < 3; ++c) line += sep[pick(4)] + value();
        if (pick(10) == 0) line += sep[pick(4)];
        text += line + eol;
    }
    // Six tokens here make a new last record, which then sets the end of the span.
    for (int k = pick(4) == 0 ? 1 + pick(3) : 0; k > 0; --k) { // lines after the last record
        std::string j;
        for (int t = pick(9); t > 0; --t) j += sep[pick(4)] + value();
        text += j + eol;
    }
    if (pick(3) == 0 && text.size() >= eol.size()) text.resize(text.size() - eol.size());
    return text;
}

// A day file in the logger's own column layout ("hh mm ss" and three values
// of "%10.3f" after one blank each), every so often one character or one
// value spoilt, near the layout's limits: six and seven digit whole parts,
// signs, other blanks, other numbers of decimals.
std::string random_logger_file(std::mt19937_64& rng)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    const std::string eol = pick(4) == 0 ? "\r\n" : "\n";
    // The array has no closing zero of its own, so sizeof counts exactly the characters listed,
    // the zero byte included.
    const char spoilers[] = {'+', '-', '.', 'x', 'e', '\t', ' ', '0', '9', '\xff', '\x80', '\0'};
    std::string text = "LEMI-424 header" + eol;
    const int first = pick(86400);
    const int length = 1 + pick(200);
    for (int t = first; t < first + length && t < 86400; ++t) {
        if (pick(10) == 0) continue;
        char line[128];
        int n = std::snprintf(line, sizeof line, "%02d %02d %02d", t / 3600, t / 60 % 60, t % 60);
        for (int c = 0; c < 3; ++c) {
            // 1e7 gives numbers wider than the ten columns, which push the rest of the line to the
            // right; 1e-3 gives values that round to 0.000, -0.000 or 0.001 either way.
            const double scale[] = {1e5, 1e6, 1e7, 1e2, 1e-3};
            double v = (static_cast<double>(rng() % 2000001) - 1e6) / 1e6 * scale[pick(5)];
            if (pick(30) == 0) v = pick(2) ? -0.0 : 0.0;
            const char* format = pick(25) == 0 ? (pick(2) ? " %10.2f" : " %10.4f") : " %10.3f";
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), format, v);
        }
        std::string l(line, static_cast<std::size_t>(n));
        // The spoilt place lies within the first n characters, so the line end is never hit. A
        // zero byte survives, as the string keeps its own length.
        if (pick(8) == 0) l[static_cast<std::size_t>(pick(n))] = spoilers[pick(sizeof spoilers)];
        if (pick(30) == 0) l += pick(3) == 0 ? "5" : pick(2) ? " " : " 7";
        text += l + eol;
    }
    if (pick(3) == 0 && text.size() >= eol.size()) text.resize(text.size() - eol.size());
    return text;
}

// Converts `files` day files made by make(rng) with one converter (its
// buffers carry over from file to file) and compares every outcome with the
// model. Counts the files written and the runs stopped.
template <class Make>
void convert_against_model(std::uint64_t seed, int files, Make make, int& written, int& stopped)
{
    // The counts come back through references because ASSERT needs a function that returns void. A
    // failed one leaves this function only, and the calling test goes on with the counts reached
    // so far.
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    qt::fs::create_directory(d / "out");
    const std::string in_dir = (d / "in/").string(), out_dir = (d / "out/").string();
    qt::capture out, err;
    quillon::converter conv(in_dir, out_dir, "S", out.file(), err.file());
    const std::string names[] = {"20200309.dat", "20200229.dat", "19000229.DAT", "00000301.dat",
                                 "00000228.dat", "40830324.dat", "40840101.dat", "2020x309.dat",
                                 "20201301.dat", "20201232.dat", "abcdefgh.dat"};
    std::mt19937_64 rng(seed);
    written = 0;
    stopped = 0;
    // The captured streams grow over the whole run, so these mark where the text of the current
    // file begins.
    std::size_t out_seen = 0, err_seen = 0;
    for (int i = 0; i < files; ++i) {
        // Two files in three use the plain first name; the others draw from the whole list, with
        // leap days, dates near the range's ends and names that are no date.
        const std::string name = names[i % 3 == 0 ? rng() % std::size(names) : 0];
        const std::string content = make(rng);
        qt::write_file(d / "in" / name, content);
        const expectation e = model(content, name, in_dir, out_dir, "S");

        const int status = conv.convert(name);
        const std::string o = out.text(), r = err.text();
        ASSERT_EQ(status, e.status) << i << "\n" << content << err.text();
        ASSERT_EQ(o.substr(out_seen), e.out) << i << "\n" << content;
        ASSERT_EQ(r.substr(err_seen), e.err) << i << "\n" << content;
        out_seen = o.size();
        err_seen = r.size();

        const std::string base = out_dir + "S_" + name.substr(0, 8);
        if (e.written) {
            ++written;
            ASSERT_EQ(qt::read_file(base + ".bvx"),
                      qt::header_text("S_" + name.substr(0, 8), "S", e.date, e.n))
                << i;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(qt::read_file(base + "." + std::to_string(c + 1)), e.channel[c])
                    << i << " channel " << c + 1 << "\n"
                    << content;
        } else {
            ++stopped;
        }
        // Besides the data set, only the converter's work folder, which holds
        // nothing but its lock between files.
        for (const auto& f : qt::fs::directory_iterator(d / "out")) {
            // rfind with position 0 can match at the start only, so this tests for the prefix.
            if (f.path().filename().string().rfind(".quillon-work-", 0) == 0) {
                ASSERT_EQ(std::distance(qt::fs::directory_iterator(f.path()),
                                        qt::fs::directory_iterator()),
                          1)
                    << i;
                continue;
            }
            // A stopped run must leave no data file. What a good run wrote is removed, so that the
            // next file, often of the same name, is not judged by old output.
            ASSERT_TRUE(e.written) << i << " " << f.path();
            qt::fs::remove(f.path());
        }
    }
}

} // namespace

TEST(Model, RandomDayFilesConvertAsTheRulesSay)
{
    int written = 0, stopped = 0;
    convert_against_model(1403, 600, random_day_file, written, stopped);
    // Both kinds of outcome were exercised.
    EXPECT_GT(written, 200);
    // Without such minimums a generator that made nearly all files stop, or none, would pass
    // unnoticed.
    EXPECT_GT(stopped, 50);
}

TEST(Model, LoggerColumnsConvertAsTheRulesSay)
{
    int written = 0, stopped = 0;
    convert_against_model(2718, 300, random_logger_file, written, stopped);
    // At least half of the 300 files must convert, or the column layout would hardly be tested.
    EXPECT_GT(written, 150);
}
