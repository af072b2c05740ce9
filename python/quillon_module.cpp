// The compiled half of the Python package "quillon": a thin binding of the
// BVX data-file library. Headers are read by ibvx, samples by chan::read
// straight into NumPy buffers (the GIL released meanwhile), and data sets are
// written by bvx; nothing here reads or writes the file format itself.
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
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "datafile/bvx.h"
#include "datafile/bvx_readback.h"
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

[[noreturn]] void header_failure(const ibvx& h)
{
    int err_no = 0;
    const std::string reason = bvx_header_failure(h, &err_no);
    fail(h.status, h.file + ibvx::ext, reason, err_no);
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

// Sample indices are 32-bit in the library.
constexpr std::int64_t index_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t index_end = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

void check_span(std::int64_t start, std::int64_t stop)
{
    if (start < index_min || start > index_end || stop < index_min || stop > index_end)
        throw py::value_error("sample index outside the 32-bit range of a data set");
    if (stop < start)
        throw py::value_error("stop (" + std::to_string(stop) + ") lies before start (" +
                              std::to_string(start) + ")");
}

// ---------------------------------------------------------------------------
// A data set opened for reading.

class dataset {
public:
    explicit dataset(const std::string& path)
    {
        if (!h_.open(path)) header_failure(h_);
    }

    py::dict info() const
    {
        py::dict d;
        d["file"] = text(h_.file);
        d["header"] = text(h_.file + ibvx::ext);
        d["site"] = text(h_.site);
        d["latitude"] = text(h_.latitude);
        d["longitude"] = text(h_.longitude);
        d["height"] = text(h_.height);
        d["comment"] = text(h_.comment);
        d["version"] = h_.version;
        d["start_us"] = h_.date.us - unix_offset_us();
        d["sampling_us"] = h_.sampling.us;
        d["sampling_text"] = h_.sampling.get();
        d["length"] = h_.length;
        return d;
    }

    py::list channels() const
    {
        py::list l;
        for (const chan* c : h_.chans) {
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

    // Physical values of channel i (position in header order) for the sample
    // indices [start, stop): NaN where a sample is missing or not stored.
    py::array_t<double> read(std::size_t i, std::int64_t start, std::int64_t stop)
    {
        check_span(start, stop);
        py::array_t<double> out(static_cast<py::ssize_t>(stop - start));
        double* p = out.mutable_data();
        bool found = false;
        int status = 0;
        std::string file, reason; // the data file and why, when the read failed
        int err_no = 0;
        {
            py::gil_scoped_release nogil;
            // Also against close() from another thread: the channel is
            // looked up and used under the lock only.
            std::lock_guard<std::mutex> lock(mutex_);
            if (i < h_.chans.size()) {
                found = true;
                chan& c = *h_.chans[i];
                // A failure of an earlier call is not kept: the file may have
                // been mended since, so it is opened afresh.
                if (c.status > 0) {
                    c.stream.close();
                    c.stream.clear();
                    c.status = -8;
                }
                for (std::int64_t at = start; at < stop && status <= 0;) {
                    const std::int64_t n =
                        std::min<std::int64_t>(stop - at, std::numeric_limits<int>::max());
                    status = c.read(static_cast<int>(n), p + (at - start), static_cast<int>(at));
                    at += n;
                }
                if (status > 0) {
                    file = c.file;
                    reason = bvx_channel_failure(c, &err_no);
                }
            }
        }
        if (!found) throw py::index_error("no such channel (or the data set is closed)");
        if (status > 0) fail(status, file, reason, err_no);
        return out;
    }

    // Time stamps (microseconds since 1970) of the sample indices [start, stop).
    py::array times(std::int64_t start, std::int64_t stop) const
    {
        check_span(start, stop);
        const std::int64_t t0 = h_.date.us - unix_offset_us();
        const std::int64_t dt = h_.sampling.us;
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
        std::lock_guard<std::mutex> lock(mutex_);
        h_.close();
    }

private:
    ibvx h_;
    std::mutex mutex_; // one reader of the channels' streams at a time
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

    py::class_<dataset>(m, "_DataSet")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def("info", &dataset::info)
        .def("channels", &dataset::channels)
        .def("read", &dataset::read, py::arg("index"), py::arg("start"), py::arg("stop"))
        .def("times", &dataset::times, py::arg("start"), py::arg("stop"))
        .def("close", &dataset::close);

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
