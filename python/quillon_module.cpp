// The compiled half of the Python package "quillon": a thin binding of the
// BVX data-file library. Data sets are listed, their headers read and their
// samples decoded by the library's series reader (datafile/bvx_series.h),
// straight into NumPy buffers (the GIL released meanwhile), for one data set
// as for many; data sets are written by bvx. Nothing here reads or writes
// the file format itself.
//
// The Python half (quillon/__init__.py) turns the arguments into sample
// indices and plain values and wraps the results in the public classes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "datafile/bvx_readback.h"
#include "datafile/bvx_series.h"
#include "datafile/bvx_status.h"
#include "datetime/dts.h"
#include "python/quillon_write.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------
// Errors: quillon.Error(OSError) with the library's status.

PyObject* error_type = nullptr;
constexpr int no_status = write_no_status;

struct bvx_error {
    int status;          // the library's status; no_status for a bare errno failure
    std::string message; // "path: reason"
    int err_no;          // errno behind the reason, 0 when none
};

[[noreturn]] void fail(int status, const std::string& path, const std::string& reason,
                       int err_no = 0)
{
    throw bvx_error{status, path + ": " + reason, err_no};
}

// The same for a message that names its file already, as the series
// reader's do; status 0 (a refusal of two data sets) has no status.
[[noreturn]] void fail_with(int status, const std::string& message, int err_no)
{
    throw bvx_error{status == 0 ? no_status : status, message, err_no};
}

// ---------------------------------------------------------------------------
// Text: header strings are bytes; Python sees them through surrogateescape,
// so that any byte sequence goes out and comes back unchanged.

py::str text(const std::string& s)
{
    PyObject* o =
        PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// ---------------------------------------------------------------------------
// Time: DT counts microseconds from 1 March of year 0, NumPy from 1970.

std::int64_t unix_offset_us()
{
    return std::int64_t{DT::absDay(1, 1, 1970)} * 86400 * 1000000;
}

// Sample indices of a series lie well inside 64 bits (a data set's are
// 32-bit, its date and the sampling 64-bit microseconds).
void check_span(std::int64_t start, std::int64_t stop)
{
    constexpr std::int64_t bound = std::int64_t{1} << 62;
    if (start < -bound || start > bound || stop < -bound || stop > bound)
        throw py::value_error("sample index outside the range of a series");
    if (stop < start)
        throw py::value_error("stop (" + std::to_string(stop) + ") lies before start (" +
                              std::to_string(start) + ")");
}

// ---------------------------------------------------------------------------
// Reading: one data set, or data sets as one series, through the library's
// series reader. A data set is the series of that data set alone, so its
// sample indices are the series' indices.

// DT microseconds of a time given as microseconds since 1970 (None: an open
// end).
std::int64_t dt_time(const std::optional<std::int64_t>& unix_us)
{
    if (!unix_us) return bvx_series::open_end;
    std::int64_t t = 0;
    if (__builtin_add_overflow(*unix_us, unix_offset_us(), &t) || t == bvx_series::open_end)
        throw py::value_error("time beyond the 64-bit microsecond range");
    return t;
}

std::string duration_text(std::int64_t us)
{
    DT::time t;
    t.us = us;
    return t.get();
}

// "SITE at SAMPLING", as a message names a series.
std::string series_name(const bvx_catalog::key& k)
{
    return (k.site.empty() ? std::string("site \"\"") : k.site) + " at " +
           duration_text(k.sampling_us);
}

class reader {
public:
    // One data set (NAME or NAME.bvx).
    explicit reader(const std::string& path)
    {
        if (!cat_.add(path)) fail_with(cat_.status(), cat_.error(), cat_.err_no());
        series_.open(cat_, 0);
        const ibvx& h = cat_.header(0);
        site_ = h.site;
        t0_ = h.date.us;
        dt_ = h.sampling.us;
    }

    // The series that sources hold, of the site and sampling given (or the
    // only one), over [from, to) (times since 1970, None for an open end).
    reader(const std::vector<std::string>& sources, bool recursive,
           const std::optional<std::string>& site, const std::optional<std::int64_t>& sampling_us,
           const std::optional<std::int64_t>& from, const std::optional<std::int64_t>& to)
    {
        const std::int64_t from_us = dt_time(from), to_us = dt_time(to);
        if (sources.empty()) throw py::value_error("no source given");
        bvx_listing listing;
        std::string error;
        int err_no = 0;
        {
            py::gil_scoped_release nogil;
            if (bvx_list_sources(sources, recursive, listing, error, &err_no) &&
                listing.interrupted.empty() && !listing.datasets.empty() && !cat_.add(listing))
                err_no = -1;
        }
        if (!error.empty()) fail_with(no_status, error, err_no);
        if (!listing.interrupted.empty()) {
            const bvx_interruption& r = listing.interrupted.front();
            fail(no_status, r.dataset.empty() ? r.recovery : r.dataset + ibvx::ext,
                 bvx_interruption_text(r) +
                     "; run bvxtool check on it; the next write into its folder finishes or "
                     "undoes it");
        }
        if (listing.datasets.empty())
            fail(no_status, sources.front(), "a folder without any data set (NAME.bvx)");
        if (err_no == -1) fail_with(cat_.status(), cat_.error(), cat_.err_no());

        std::vector<bvx_catalog::key> keys;
        for (const bvx_catalog::key& k : cat_.keys())
            if ((!site || k.site == *site) && (!sampling_us || k.sampling_us == *sampling_us))
                keys.push_back(k);
        if (keys.empty()) {
            std::string what = "no data set";
            if (site) what += " of site " + *site;
            if (sampling_us) what += " at " + duration_text(*sampling_us);
            fail(no_status, sources.front(), what + " among the sources");
        }
        if (keys.size() > 1) {
            std::string list;
            for (const bvx_catalog::key& k : keys)
                list += (list.empty() ? "" : ", ") + series_name(k);
            fail(no_status, sources.front(),
                 "the sources hold several series (" + list +
                     "); choose one with site= and sampling=");
        }
        if (!series_.open(cat_, keys.front(), from_us, to_us))
            fail_with(series_.status(), series_.error(), series_.err_no());
        site_ = keys.front().site;
        t0_ = series_.origin_us();
        dt_ = series_.sampling_us();
    }

    // The header of a data set opened alone.
    py::dict info() const
    {
        const ibvx& h = cat_.header(0);
        py::dict d;
        d["file"] = text(h.file);
        d["header"] = text(h.file + ibvx::ext);
        d["site"] = text(h.site);
        d["latitude"] = text(h.latitude);
        d["longitude"] = text(h.longitude);
        d["height"] = text(h.height);
        d["comment"] = text(h.comment);
        d["version"] = h.version;
        d["start_us"] = h.date.us - unix_offset_us();
        d["sampling_us"] = h.sampling.us;
        d["sampling_text"] = h.sampling.get();
        d["length"] = h.length;
        return d;
    }

    py::list header_channels() const
    {
        py::list l;
        for (const chan* c : cat_.header(0).chans) {
            py::dict d;
            d["name"] = text(c->name);
            d["unit"] = text(c->unit);
            d["code"] = c->code >= 0 && c->code <= 4 ? chan::cod[c->code] : "";
            d["offset"] = c->offset;
            d["length"] = c->length;
            d["scale"] = c->scale;
            d["sensitivity"] = c->sensitivity;
            d["base"] = c->base;
            d["number"] = c->channel;
            d["rotation"] = c->rotation;
            d["delay_us"] = c->delay.us;
            d["comment"] = text(c->comment);
            d["file"] = text(c->file);
            l.append(d);
        }
        return l;
    }

    // The series: its site, sampling, index range and data sets.
    py::dict series_info() const
    {
        py::dict d;
        d["site"] = text(site_);
        d["sampling_us"] = series_.sampling_us();
        d["sampling_text"] = duration_text(series_.sampling_us());
        d["first"] = series_.first();
        d["end"] = series_.end();
        d["origin_us"] = series_.origin_us() - unix_offset_us();
        py::list sets;
        for (std::size_t j = 0; j < series_.set_count(); ++j)
            sets.append(text(series_.set(j).file + ibvx::ext));
        d["datasets"] = sets;
        return d;
    }

    py::list series_channels() const
    {
        py::list l;
        for (const bvx_series::channel& c : series_.channels()) {
            py::dict d;
            d["name"] = text(c.name);
            d["label"] = text(c.label);
            d["unit"] = text(c.unit);
            d["number"] = c.number;
            d["stored"] = c.stored;
            if (c.format != nullptr)
                d["code"] = chan::cod[c.format->code];
            else
                d["code"] = py::none();
            l.append(d);
        }
        return l;
    }

    // Physical values of the channels ks (series channel numbers; for a data
    // set alone its header order) at the indices [start, stop), one new
    // array each: NaN where a sample is missing or not stored. All of them
    // are read with the GIL released, each straight into its array.
    py::list read(const std::vector<std::size_t>& ks, std::int64_t start, std::int64_t stop)
    {
        check_span(start, stop);
        std::vector<py::array_t<double>> out;
        std::vector<double*> to;
        for (std::size_t i = 0; i < ks.size(); ++i) {
            out.emplace_back(static_cast<py::ssize_t>(stop - start));
            to.push_back(out.back().mutable_data());
        }
        bool found = true, ok = true;
        bvx_error failure{0, "", 0};
        {
            py::gil_scoped_release nogil;
            // Also against close() from another thread: the series is used
            // under the lock only.
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t i = 0; i < ks.size() && found && ok; ++i) {
                if (closed_ || ks[i] >= series_.channels().size()) {
                    found = false;
                    break;
                }
                ok = series_.read(ks[i], start, stop - start, to[i]);
                if (!ok)
                    failure = {series_.status() == 0 ? no_status : series_.status(),
                               series_.error(), series_.err_no()};
            }
        }
        if (!found) throw py::index_error("no such channel (or the data set is closed)");
        if (!ok) throw failure;
        py::list l;
        for (auto& a : out) l.append(a);
        return l;
    }

    // Time stamps (microseconds since 1970) of the indices [start, stop).
    py::array times(std::int64_t start, std::int64_t stop) const
    {
        check_span(start, stop);
        const std::int64_t dt = dt_;
        const std::int64_t t0 = t0_ - unix_offset_us(); // DT times are positive
        std::int64_t first, last;
        if (stop > start && (__builtin_mul_overflow(start, dt, &first) ||
                             __builtin_add_overflow(first, t0, &first) ||
                             __builtin_mul_overflow(stop - 1, dt, &last) ||
                             __builtin_add_overflow(last, t0, &last)))
            throw py::value_error("time stamps beyond the 64-bit microsecond range");
        py::array out(py::dtype("datetime64[us]"), static_cast<py::ssize_t>(stop - start));
        auto* p = static_cast<std::int64_t*>(out.mutable_data());
        {
            py::gil_scoped_release nogil;
            // Every product lies between the two checked above.
            for (std::int64_t k = start; k < stop; ++k) *p++ = t0 + k * dt;
        }
        return out;
    }

    void close()
    {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        closed_ = true;
        series_.open(empty_, bvx_catalog::key{}, bvx_series::open_end, bvx_series::open_end);
    }

    // Data files open now (for the tests of the bound on open files).
    std::size_t open_files() const { return series_.open_files(); }

private:
    bvx_catalog cat_;
    bvx_catalog empty_; // what a closed reader's series is opened on
    bvx_series series_;
    std::string site_;
    std::int64_t t0_ = 0; // DT time of index 0
    std::int64_t dt_ = 1; // sampling in microseconds
    bool closed_ = false;
    mutable std::mutex mutex_; // one reader of the series at a time
};

// ---------------------------------------------------------------------------
// Writing

// True when the text of the header gives back exactly v (doubles are written
// with 6 significant digits).
bool header_exact(double v)
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << v;
    std::istringstream is(os.str());
    is.imbue(std::locale::classic());
    double back = 0;
    is >> back;
    return !is.fail() && back == v;
}

// The first value of a run that the channel would store as a missing value
// although it is not NaN (out of the type's range, or infinite): its index,
// or -1 when every value is kept.
std::int64_t first_lost(int code, double k, double base, const double* v, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isnan(v[i]) && !bvx_holds(code, k, base, v[i])) return i;
    return -1;
}

struct channel_spec {
    std::string name;
    std::string unit;
    int code = 3;
    double scale = 1;
    double sensitivity = 1;
    double base = 0;
    py::array_t<double, py::array::c_style | py::array::forcecast> values;
};

void check_channel(const channel_spec& s)
{
    const std::string what = "channel '" + s.name + "'";
    if (s.code < 0 || s.code > 3)
        throw py::value_error(what + ": sample type must be u2, u3, u4 or f4");
    if (s.values.ndim() != 1) throw py::value_error(what + ": values must be one-dimensional");
    for (double v : {s.scale, s.sensitivity, s.base})
        if (!std::isfinite(v) || !header_exact(v))
            throw py::value_error(what +
                                  ": scale, sensitivity and base must be finite numbers that "
                                  "the header holds exactly (6 significant digits)");
    const double k = s.scale * s.sensitivity;
    if (k == 0 || !std::isfinite(k))
        throw py::value_error(what + ": scale x sensitivity must be a finite, non-zero number");
    for (const std::string* t : {&s.name, &s.unit})
        if (const char* why = bvx_text_problem(*t))
            throw py::value_error(what +
                                  ": name and unit may hold single spaces only between words (" +
                                  (t == &s.name ? "the name: " : "the unit: ") + why + ")");
    const std::int64_t n = s.values.shape(0);
    if (n * chan::lSize[s.code] > std::numeric_limits<std::int32_t>::max())
        throw py::value_error(what + ": too many samples for one data file (2 GiB)");
    const std::int64_t lost = first_lost(s.code, k, s.base, s.values.data(), n);
    if (lost >= 0) {
        std::ostringstream os;
        os.precision(17);
        os << what << ": value " << s.values.data()[lost] << " at sample " << lost
           << " does not fit sample type " << chan::cod[s.code] << " (scale " << s.scale
           << ", sensitivity " << s.sensitivity << ", base " << s.base << ")";
        throw py::value_error(os.str());
    }
}

void write_arrays(const std::string& path, std::int64_t start_us, std::int64_t sampling_us,
                  const std::string& site, const std::string& latitude,
                  const std::string& longitude, const std::string& height,
                  const std::string& comment, std::vector<channel_spec> channels)
{
    DT::date date;
    date.us = start_us + unix_offset_us();
    {
        DT::date back;
        if (start_us > std::numeric_limits<std::int64_t>::max() - unix_offset_us() ||
            !back.set(date.getstr(6)) || back.us != date.us)
            throw py::value_error("start lies outside the dates a header can hold "
                                  "(1 March of year 0 to 24 March 4083)");
    }
    if (const char* why = bvx_dataset_name_problem(write_base_name(path)))
        throw py::value_error("the data set's name would not read back from its header (" +
                              std::string(why) + "): " + path);
    if (sampling_us <= 0) throw py::value_error("sampling must be a positive duration");
    for (const std::string* s : {&site, &latitude, &longitude, &height})
        if (const char* why = bvx_text_problem(*s))
            throw py::value_error("site, latitude, longitude and height may hold single spaces "
                                  "only between words: " +
                                  std::string(why));
    for (const channel_spec& s : channels) check_channel(s);

    std::vector<write_channel> wanted;
    for (const channel_spec& s : channels)
        wanted.push_back({s.name, s.unit, s.code, s.scale, s.sensitivity, s.base, s.values.data(),
                          static_cast<std::int64_t>(s.values.shape(0))});
    write_header info{date, DT::time{}, site, latitude, longitude, height, comment};
    info.sampling.us = sampling_us;

    write_result r;
    {
        py::gil_scoped_release nogil;
        r = write_dataset(path, info, wanted);
    }
    if (r.status != 0) {
        int err_no = r.err_no;
        fail(r.status, r.path, r.reason, err_no);
    }
}

} // namespace

PYBIND11_MODULE(_quillon, m)
{
    m.doc() = "Compiled half of quillon: BVX data sets through the project's data-file library.";
    // The project's version, as the programs print it.
    m.attr("__version__") = QUILLON_VERSION;

    error_type = PyErr_NewExceptionWithDoc(
        "quillon.Error",
        "A data set or data file that cannot be read or written. The message names the file and "
        "the reason; .status holds the data-file library's status.",
        PyExc_OSError, nullptr);
    if (error_type == nullptr) throw py::error_already_set();
    m.add_object("Error", py::handle(error_type));

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const bvx_error& e) {
            py::object err = py::reinterpret_borrow<py::object>(error_type)(text(e.message));
            if (e.status == no_status)
                err.attr("status") = py::none();
            else
                err.attr("status") = e.status;
            if (e.err_no != 0) err.attr("errno") = e.err_no;
            PyErr_SetObject(error_type, err.ptr());
        }
    });

    py::class_<reader>(m, "_Reader")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def(py::init<const std::vector<std::string>&, bool, const std::optional<std::string>&,
                      const std::optional<std::int64_t>&, const std::optional<std::int64_t>&,
                      const std::optional<std::int64_t>&>(),
             py::arg("sources"), py::arg("recursive"), py::arg("site"), py::arg("sampling_us"),
             py::arg("from_us"), py::arg("to_us"))
        .def("info", &reader::info)
        .def("header_channels", &reader::header_channels)
        .def("series_info", &reader::series_info)
        .def("series_channels", &reader::series_channels)
        .def("read", &reader::read, py::arg("channels"), py::arg("start"), py::arg("stop"))
        .def("times", &reader::times, py::arg("start"), py::arg("stop"))
        .def("open_files", &reader::open_files)
        .def("close", &reader::close);

    py::class_<channel_spec>(m, "_ChannelSpec")
        .def(py::init([](std::string name, std::string unit, int code, double scale,
                         double sensitivity, double base,
                         py::array_t<double, py::array::c_style | py::array::forcecast> values) {
                 return channel_spec{
                     std::move(name),  std::move(unit), code, scale, sensitivity, base,
                     std::move(values)};
             }),
             py::arg("name"), py::arg("unit"), py::arg("code"), py::arg("scale"),
             py::arg("sensitivity"), py::arg("base"), py::arg("values"));

    m.def("write", &write_arrays, py::arg("path"), py::arg("start_us"), py::arg("sampling_us"),
          py::arg("site"), py::arg("latitude"), py::arg("longitude"), py::arg("height"),
          py::arg("comment"), py::arg("channels"));

    py::list codes;
    for (const char* c : chan::cod) codes.append(c);
    m.attr("codes") = codes;
}
