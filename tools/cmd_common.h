// Helpers shared by bvxtool's subcommands: argument parsing, messages, opening
// a data set, time stamps in ISO 8601, number texts that give back the stored
// sample exactly, escaping for XML and JSON, and buffered output.
#ifndef QUILLON_TOOLS_CMD_COMMON_H
#define QUILLON_TOOLS_CMD_COMMON_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/bvx.h"
#include "tools/bvxtool.h"

namespace bt {

// ---------------------------------------------------------------------------
// Arguments and messages

struct option_spec {
    const char* name; // "--format"
    bool has_value;   // takes the next argument (or "--name=value")
};

struct parsed_args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options; // in order given
    bool help = false;

    // The last value given for an option, or nullptr.
    const std::string* get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name) != nullptr; }
};

// Options may stand before or after positional arguments; "--" ends them.
// False with a message in err for an unknown option or a missing value.
bool parse_args(const bvxtool_args& args, const std::vector<option_spec>& known, parsed_args& out,
                std::string& err);

// Prints "bvxtool SUB: msg" and the usage text on standard error; returns 2.
int usage_error(const char* sub, const std::string& msg, const char* usage);
// Prints the usage text on standard output; returns 0 (or 1 when it cannot).
int print_help(const char* usage);
// Prints "bvxtool SUB: what: reason" on standard error; returns 1.
int fail(const char* sub, const std::string& what, const std::string& reason);

// ---------------------------------------------------------------------------
// Data sets

// The header file's path of an opened (or failed) header.
std::string header_path(const ibvx& h);
// Opens a header read-only from NAME.bvx or NAME. On failure reason tells why
// in words (the header's path is header_path(h)).
bool open_dataset(ibvx& h, const std::string& name, std::string& reason);
// Words for the failure status chan::read left in a channel.
std::string chan_problem(const chan& c);
// Channel label for columns and axes: the name, or "channel N" when empty.
std::string chan_label(const chan& c);

// Sample-index span covered by a data set: from the lowest channel offset
// (index 0 at the latest) to one past the highest stored index.
struct span {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t size() const { return end - first; }
};
span dataset_span(const ibvx& h);
// Time stamp (DT microseconds) of sample index i.
std::int64_t sample_time(const ibvx& h, std::int64_t i);

// ---------------------------------------------------------------------------
// Time stamps

struct civil {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, us = 0;
    int doy = 0; // day of the year, 1 = 1 January
};
constexpr std::int64_t us_per_day = 86400LL * 1000000LL;
// Breaks a DT time stamp down (values before day 0 clamp to it).
civil to_civil(std::int64_t us);
// Number of fraction digits (0, 3 or 6) that every time stamp of a data set
// needs: none when the start and the sampling are whole seconds.
int fraction_digits(const ibvx& h);
// Writes YYYY-MM-DD<sep>hh:mm:ss[.fff|.ffffff] into buf (at least 32 bytes);
// returns the number of characters.
int format_time(char* buf, std::int64_t us, char sep, int digits);
std::string iso_time(std::int64_t us, int digits); // with 'T' and a final 'Z'
// Reads YYYY-MM-DD[(T| )hh:mm[:ss[.f...]]][Z], or any text DT::date::set reads.
bool parse_time(const std::string& text, std::int64_t& us);

// ---------------------------------------------------------------------------
// Numbers

// The stored sample a physical value becomes in a channel (the writing rule):
// the stored number of an integer type, the bits of an "f4" sample.
struct encoder {
    int code = 3;
    double k = 1.0;
    double base = 0.0;
    explicit encoder(const chan& c) : code(c.code), k(c.scale * c.sensitivity), base(c.base) {}
    std::uint32_t stored(double x) const;
    // Shortest text (of 6..17 significant digits, or the shortest
    // single-precision form) that the writing rule turns back into the same
    // stored sample as x. Writes into buf (at least 32 bytes) and returns the
    // length.
    int format(char* buf, double x) const;
};
// Shortest text that reads back as the same double (finite x).
int format_double(char* buf, double x);

// ---------------------------------------------------------------------------
// Text escaping

std::string xml_escape(std::string_view s);  // also drops bytes XML cannot hold
std::string json_escape(std::string_view s); // without the quotes
std::string csv_field(std::string_view s);   // quoted when needed

// ---------------------------------------------------------------------------
// Output: a file by name ("-" standard output), buffered; errors are kept.
// A regular file or a new name is written under a temporary name in the same
// folder and renamed over the final name by a close() that succeeds, so a run
// that fails or is killed leaves no partial file under that name and keeps the
// file that was there. Standard output, devices and FIFOs are written
// directly.

class output {
public:
    output() = default;
    ~output();
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    // False with reason set when the file cannot be created.
    bool open(const std::string& path, std::string& reason);
    void write(const char* p, std::size_t n)
    {
        if (n > sizeof buf_ - used_) flush_buf();
        if (n > sizeof buf_) {
            raw(p, n);
            return;
        }
        std::copy(p, p + n, buf_ + used_);
        used_ += n;
    }
    void put(std::string_view s) { write(s.data(), s.size()); }
    void put(char c)
    {
        if (used_ == sizeof buf_) flush_buf();
        buf_[used_++] = c;
    }
    // Room for at least n bytes in one piece; commit(k) after writing k.
    char* reserve(std::size_t n)
    {
        if (n > sizeof buf_ - used_) flush_buf();
        return buf_ + used_;
    }
    void commit(std::size_t n) { used_ += n; }
    // Flushes and closes, then puts the file in place; false with reason set
    // on any write error (the temporary file is then removed).
    bool close(std::string& reason);
    // Closes and drops what was written to a temporary file (a failed run);
    // also done on destruction without a close().
    void discard();
    const std::string& name() const { return name_; }

private:
    void flush_buf();
    void raw(const char* p, std::size_t n);

    std::FILE* f_ = nullptr;
    bool own_ = false;
    int err_ = 0;
    std::string name_;
    std::string temp_, final_; // temporary and final path, when renamed at close
    std::size_t used_ = 0;
    char buf_[1 << 16];
};

bool is_directory(const std::string& path);
std::string path_join(const std::string& dir, const std::string& name);
std::string base_name(const std::string& path);

} // namespace bt

#endif
