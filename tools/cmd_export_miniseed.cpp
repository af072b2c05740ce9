// bvxtool export --format miniseed (see cmd_export_miniseed.h). This file
// chooses codes, encodings and record series; tools/mseed.h packs them.
#include "tools/cmd_export_miniseed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "datetime/dts.h"
#include "tools/cmd_channels.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_output.h"
#include "tools/cmd_series.h"
#include "tools/cmd_time.h"

namespace bt {

// Ends in nullptr, so a loop over the names needs no count.
const char* const miniseed_options[] = {"--float",    "--record-length", "--network", "--station",
                                        "--location", "--code",          nullptr};

namespace {

// Works on its own copy and changes only a to z, so digits, signs and bytes outside ASCII come
// back as they were, whatever the locale.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A SEED code: min..max characters A-Z or 0-9 (after upper-casing).
bool seed_code(const std::string& s, std::size_t min, std::size_t max)
{
    // With min 0 an empty text passes, which is how a blank --location is accepted; the other
    // callers ask for at least one character.
    if (s.size() < min || s.size() > max) return false;
    for (const char c : upper(s))
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Differences that a Steim-2 record can hold: 30-bit signed.
bool steim2_fits(std::int64_t d)
{
    // The range is -536870912 to 536870911. Callers subtract in 64 bits, as the difference of two
    // 32-bit samples can itself overflow 32 bits.
    return d >= -(std::int64_t{1} << 29) && d < (std::int64_t{1} << 29);
}

// Bridges the packer's plain function callback to the output object passed as ctx. It returns
// nothing, so a failed write cannot be reported to the packer from here and shows up when the
// output is closed.
struct output_sink {
    static void put(const char* record, int length, void* ctx)
    {
        static_cast<output*>(ctx)->write(record, static_cast<std::size_t>(length));
    }
};

// One channel's samples, series after series. Integer samples of type u4
// may hold differences that Steim-2 cannot; they go in chunks of one
// 32-bit-integer record's worth, each chunk as Steim-2 when every difference
// in it (and to the chunk before, when that was Steim-2 too) fits, else as
// 32-bit integers.
class channel_writer {
public:
    // With check_steim a chunk is what one record holds as 32-bit integers after 64 bytes: (4096 -
    // 64) / 4 = 1008 samples, or 48 for a record length of 256. Otherwise the chunk is just a
    // buffer size. The packer is held by reference and must outlive the writer.
    channel_writer(mseed_packer& packer, const mseed_ids& ids, char type, int encoding,
                   bool check_steim, int record_length, std::int64_t period)
        : packer_(packer), ids_(ids), type_(type), encoding_(encoding), check_steim_(check_steim),
          period_(period),
          chunk_(check_steim ? static_cast<std::size_t>((record_length - 64) / 4) : 4096)
    {
    }

    // Adds one sample at time t (microseconds since 1970); a missing sample
    // ends the series.
    bool sample(std::int64_t t, double v)
    {
        // NaN has no form in the integer types, so it never enters a buffer; the next real sample
        // starts a new series with its own start time.
        if (std::isnan(v)) return end_series();
        // A jump in time also splits the series, because a series states only its start and
        // period. With a period of 1 s, a sample at 10 s followed by one at 12 s closes the first
        // series and opens another at 12 s.
        if (!in_series_ || t != next_t_) {
            if (!end_series()) return false;
            in_series_ = true;
            pending_t0_ = t;
        }
        next_t_ = t + period_;
        if (type_ == 'd') {
            d_.push_back(v);
        } else if (type_ == 'f') {
            f_.push_back(static_cast<float>(v));
        } else {
            // The cast relies on the caller passing stored numbers that fit 32 bits; physical
            // values go the 'd' way.
            i_.push_back(static_cast<std::int32_t>(v));
        }
        return size() < chunk_ || flush_chunk();
    }

    bool end_series()
    {
        // The flush comes first because it may itself open the series that has to be finished.
        // Calling this with nothing pending and no series open does nothing and succeeds, so
        // repeated missing samples are harmless.
        if (!flush_chunk()) return false;
        in_series_ = false;
        if (series_open_) {
            series_open_ = false;
            return packer_.finish();
        }
        return true;
    }

private:
    std::size_t size() const
    {
        return type_ == 'd' ? d_.size() : type_ == 'f' ? f_.size() : i_.size();
    }

    // Hands the pending samples to the packer, opening a new series when they cannot continue the
    // open one, then empties the buffer. On an empty buffer it succeeds without opening anything.
    bool flush_chunk()
    {
        const std::size_t n = size();
        if (n == 0) return true;
        int enc = encoding_;
        bool joins = series_open_;
        if (check_steim_) {
            bool fits = true;
            // Compares neighbours within the chunk only, so a chunk of one sample fits. The pair
            // 0, 600000000 does not, and the whole chunk then goes out as 32-bit integers (3)
            // instead of Steim-2 (11).
            for (std::size_t k = 1; k < n && fits; ++k)
                fits = steim2_fits(std::int64_t{i_[k]} - i_[k - 1]);
            enc = fits ? 11 : 3;
            // A series has one encoding, so a change of encoding needs a new one even when time
            // runs on. Two Steim-2 chunks must also fit across their border: one ending in 0 and
            // one starting with 600000000 are split. Plain integers store no differences and need
            // no such test.
            joins = joins && enc == open_encoding_ &&
                    (enc == 3 || steim2_fits(std::int64_t{i_[0]} - last_));
        }
        if (!joins) {
            if (!packer_.start(ids_, type_, enc, pending_t0_, period_)) return false;
            series_open_ = true;
            open_encoding_ = enc;
        }
        bool ok;
        if (type_ == 'd') {
            ok = packer_.add(d_.data(), static_cast<int>(n));
            d_.clear();
        } else if (type_ == 'f') {
            ok = packer_.add(f_.data(), static_cast<int>(n));
            f_.clear();
        } else {
            // Kept before the buffer is cleared, since the next chunk's border test needs this
            // value.
            last_ = i_.back();
            ok = packer_.add(i_.data(), static_cast<int>(n));
            i_.clear();
        }
        // Moves the start time to the sample after this chunk, so that a split for encoding alone
        // still gets the right time: 1008 samples at 1 s move it by 1008 s.
        pending_t0_ += static_cast<std::int64_t>(n) * period_;
        return ok;
    }

    mseed_packer& packer_;
    mseed_ids ids_;
    char type_;
    int encoding_;
    bool check_steim_;
    std::int64_t period_;
    std::size_t chunk_;
    // Only the buffer that matches type_ is filled; the other two stay empty.
    std::vector<double> d_;
    std::vector<float> f_;
    std::vector<std::int32_t> i_;
    // True while next_t_ is valid for the continuity test. It differs from series_open_, which
    // says the packer has a started series to finish: after the first sample this is true, while
    // the packer is started only at the first flush.
    bool in_series_ = false;
    std::int64_t pending_t0_ = 0; // time of the first pending sample
    std::int64_t next_t_ = 0;     // time the next sample of the series has
    bool series_open_ = false;
    int open_encoding_ = 0;
    std::int32_t last_ = 0;
};

} // namespace

// Joins a band letter chosen by the sampling with two letters chosen by the channel name. BATTERY
// at 10 s gives "VEP". An unlisted sampling or name gives "", which makes the export ask for
// --code.
std::string default_seed_channel(const std::string& name, std::int64_t sampling_us)
{
    const char band = sampling_us == 1000000     ? 'L'
                      : sampling_us == 10000000  ? 'V'
                      : sampling_us == 100000000 ? 'U'
                                                 : 0;
    if (band == 0) return "";
    static const std::pair<const char*, const char*> by_name[] = {
        {"E1", "QN"}, {"E2", "QE"}, {"E3", "Q1"},     {"E4", "Q2"},
        {"TE", "KI"}, {"TH", "KO"}, {"BATTERY", "EP"}};
    const char e = field_element(name);
    const char* rest = e == 'X' ? "FN" : e == 'Y' ? "FE" : e == 'Z' ? "FZ" : nullptr;
    const std::string u = upper(name);
    // The exact names are looked up last, so they win over whatever field_element found in the
    // same name.
    for (const auto& p : by_name)
        if (u == p.first) rest = p.second;
    return rest != nullptr ? std::string(1, band) + rest : "";
}

bool miniseed_check_options(const parsed_args& a, std::string& reason)
{
    if (const std::string* r = a.get("--record-length")) {
        // At most five digits reach std::stol, so it can neither throw nor overflow.
        bool ok = !r->empty() && r->size() <= 5 &&
                  std::all_of(r->begin(), r->end(), [](char c) { return c >= '0' && c <= '9'; });
        const long n = ok ? std::stol(*r) : 0;
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 5000 &
        // 4999 is not.
        ok = ok && n >= 256 && n <= 65536 && (n & (n - 1)) == 0;
        if (!ok) {
            reason = "--record-length wants a power of two from 256 to 65536";
            return false;
        }
    }
    if (const std::string* v = a.get("--network"); v && !seed_code(*v, 1, 2)) {
        reason = "--network wants one or two letters or digits";
        return false;
    }
    if (const std::string* v = a.get("--station"); v && !seed_code(*v, 1, 5)) {
        reason = "--station wants one to five letters or digits";
        return false;
    }
    if (const std::string* v = a.get("--location"); v && !seed_code(*v, 0, 2)) {
        reason = "--location wants at most two letters or digits";
        return false;
    }
    for (const auto& o : a.options)
        if (o.first == "--code") {
            // Splits at the last '=', so a channel name may contain one: "A=B=LFN" means channel
            // "A=B" and code "LFN".
            const std::size_t eq = o.second.rfind('=');
            if (eq == std::string::npos || eq == 0 || !seed_code(o.second.substr(eq + 1), 3, 3)) {
                reason =
                    "--code wants NAME=CCC (a channel and three letters or digits): " + o.second;
                return false;
            }
        }
    return true;
}

// Settles channels, sampling, codes and time range before the output is opened, then writes one
// channel after another. It parses --record-length and --code without checks of its own, so
// miniseed_check_options must have passed first.
int export_miniseed(export_source& in, const parsed_args& a)
{
    bvx_series& s = in.series;
    const std::vector<bvx_series::channel>& ch = s.channels();
    std::string why;
    std::vector<std::size_t> chans;
    for (std::size_t k = 0; k < ch.size(); ++k)
        if (ch[k].samples) chans.push_back(k);
    if (const std::string* list = a.get("--channels"))
        if (!pick_channels(s, *list, chans, why)) return fail("export", in.subject, why);
    // The default choice holds only channels with samples; this catches a text channel named in
    // --channels.
    for (const std::size_t k : chans)
        if (!ch[k].samples)
            return fail("export", in.subject,
                        "channel " + ch[k].label + " holds no samples (type txt)");

    // A rate the fixed header can state exactly: whole samples per second
    // or whole seconds per sample.
    const std::int64_t period = s.sampling_us();
    DT::time sampling;
    sampling.us = period;
    // The test for a positive period must stay first, as it guards the division. 100 ms (10 per
    // second) and 60 s pass, 1.5 s does not; 32767 is the largest 16-bit signed number.
    if (!(period > 0 && ((1000000 % period == 0 && 1000000 / period <= 32767) ||
                         (period % 1000000 == 0 && period / 1000000 <= 32767))))
        return fail("export", in.subject,
                    "sampling " + sampling.get() +
                        " is no whole number of samples per second or seconds per sample, "
                        "which miniSEED needs");

    mseed_ids ids;
    ids.network = upper(a.get("--network") ? *a.get("--network") : "XX");
    ids.location = upper(a.get("--location") ? *a.get("--location") : "");
    if (const std::string* st = a.get("--station")) {
        // A site that is too long is refused rather than shortened, so two sites cannot silently
        // end up under one cut code.
        ids.station = upper(*st);
    } else if (seed_code(in.site, 1, 5)) {
        ids.station = upper(in.site);
    } else {
        return fail("export", in.subject,
                    "the site \"" + in.site +
                        "\" is no SEED station code (1 to 5 letters or digits); give one with "
                        "--station");
    }

    // Channel codes: --code, else by name and sampling.
    std::vector<std::string> codes;
    // codes runs parallel to chans: codes[k] belongs to chans[k].
    for (const std::size_t k : chans) codes.push_back(default_seed_channel(ch[k].name, period));
    for (const auto& o : a.options)
        if (o.first == "--code") {
            const std::size_t eq = o.second.rfind('=');
            const int c = find_channel(s, o.second.substr(0, eq));
            if (c < 0)
                return fail("export", in.subject,
                            "no channel named or numbered \"" + o.second.substr(0, eq) + "\"");
            // Options apply in order, so a later --code for the same channel wins. One for an
            // existing channel that is not exported changes nothing.
            for (std::size_t k = 0; k < chans.size(); ++k)
                if (chans[k] == static_cast<std::size_t>(c))
                    codes[k] = upper(o.second.substr(eq + 1));
        }
    for (std::size_t k = 0; k < chans.size(); ++k) {
        const bvx_series::channel& c = ch[chans[k]];
        if (codes[k].empty())
            return fail("export", in.subject,
                        "channel " + c.label + " has no SEED channel code at sampling " +
                            sampling.get() + "; give one with --code " +
                            (c.name.empty() ? std::to_string(c.number) : c.name) + "=CCC");
        // Records tell channels apart by their code alone here, as network, station and location
        // are shared; two channels with one code could not be separated again.
        for (std::size_t j = 0; j < k; ++j)
            if (codes[j] == codes[k])
                return fail("export", in.subject,
                            "channels " + ch[chans[j]].label + " and " + c.label +
                                " would both be " + codes[k] + "; give codes with --code");
    }

    // Times as libmseed counts them (microseconds since 1970); the records'
    // years must be ones readers accept.
    const std::int64_t unix_epoch = std::int64_t{DT::absDay(1, 1, 1970)} * us_per_day;
    const std::vector<bvx_series::run> runs = s.runs();
    if (const std::string bad = s.times_problem(); !bad.empty()) return fail("export", bad);
    if (!runs.empty()) {
        const civil c0 = to_civil(s.time_of(runs.front().first));
        // end is one past the last index, hence the - 1.
        const civil c1 = to_civil(s.time_of(runs.back().end - 1));
        if (c0.year < 1900 || c1.year > 2100)
            return fail("export", in.subject,
                        "lies outside the years 1900 to 2100 that miniSEED readers accept");
    }

    if (std::none_of(chans.begin(), chans.end(), [&](std::size_t k) { return ch[k].stored; }))
        return fail("export", in.subject, "holds no samples; no file written");

    std::string path = in.name + ".mseed";
    if (const std::string* o = a.get("--out")) {
        path = *o;
        if (is_directory(path)) path = path_join(path, in.name + ".mseed");
    }
    const int reclen = a.get("--record-length") ? std::stoi(*a.get("--record-length")) : 4096;
    const bool as_float = a.has("--float");

    output out;
    if (!out.open(path, why)) return fail("export", path, why);
    // All channels share this packer and write through it into out, which is declared first and so
    // outlives it.
    mseed_packer packer(reclen, output_sink::put, &out);
    constexpr std::int64_t block = 8192;
    std::vector<double> buf(block);
    for (std::size_t k = 0; k < chans.size(); ++k) {
        // The stored numbers (an integer's less the type's middle, an f4
        // sample as it is) where every data set stores the channel alike;
        // else, and with --float, 64-bit floats of the physical values.
        const chan* f = ch[chans[k]].format;
        char type = 'd';
        int encoding = 5;
        if (!as_float && f != nullptr && f->code < 3) {
            type = 'i';
            // Integers start from Steim-2; only those with code 2 are checked chunk by chunk in
            // channel_writer and may fall back to 32-bit integers.
            encoding = 11;
        } else if (!as_float && f != nullptr && f->code == 3 && f->scale * f->sensitivity == 1.0 &&
                   f->base == 0.0) {
            type = 'f';
            encoding = 4;
        }
        mseed_ids id = ids;
        id.channel = codes[k];
        // One writer serves all runs of a channel, so a run that follows the last without a gap in
        // time continues its series.
        channel_writer w(packer, id, type, encoding, type == 'i' && f->code == 2, reclen, period);
        bool ok = true;
        for (const bvx_series::run& r : runs)
            for (std::int64_t i = r.first; ok && i < r.end; i += block) {
                const std::int64_t n = std::min(block, r.end - i);
                if (!(type == 'd' ? s.read(chans[k], i, n, buf.data())
                                  : s.read_stored(chans[k], i, n, buf.data()))) {
                    out.discard();
                    return fail("export", s.error());
                }
                for (std::int64_t j = 0; ok && j < n; ++j)
                    ok = w.sample(s.time_of(i + j) - unix_epoch, buf[static_cast<std::size_t>(j)]);
            }
        // The last partial chunk is still in the writer, so end_series must succeed before the
        // channel counts as written. After a failure it is not called and the output is discarded.
        if (!(ok && w.end_series())) {
            out.discard();
            return fail("export", path, packer.error());
        }
    }
    if (!out.close(why)) return fail("export", out.name(), why);
    return 0;
}

} // namespace bt
