"""BVX data sets as NumPy arrays.

A thin binding of the quillon data-file library: data sets are listed,
headers read, samples decoded and data sets written by the library itself
(the compiled module quillon._quillon); this file only turns arguments into
sample indices and wraps the results.

    import quillon
    ds = quillon.open("out/STN_20200309")
    x = ds.read("X")                 # float64, physical units, NaN = missing
    t = ds.times()                   # datetime64[us], UTC
    s = quillon.open_series("out", start="2020-03-01", stop="2020-04-01")
    x = s.read("X")                  # the month, across the day data sets
"""

import datetime as _datetime
import importlib.util as _importlib_util
import os as _os
import numbers as _numbers

import numpy as _np

try:
    from . import _quillon
except ImportError as _e:
    # Only a missing compiled part gets its own message (otherwise Python
    # calls it a circular import); one that is there but does not load keeps
    # the loader's reason.
    if _importlib_util.find_spec(__name__ + "._quillon") is not None:
        raise
    raise ImportError(
        f"the compiled part of quillon (quillon._quillon) is not built: run `cmake --build "
        f"--preset release --target _quillon` and import quillon from build/release/python "
        f"(PYTHONPATH=build/release/python), or install the package with `python3 -m pip "
        f"install --no-build-isolation .`; this is {_os.path.dirname(__file__)}",
        name=__name__) from None
from ._quillon import Error, __version__

__all__ = ["open", "open_series", "write", "DataSet", "Series", "Channel", "SeriesChannel",
           "Error"]

_US = _np.timedelta64(1, "us")


def _text_in(s, what):
    """A str (or bytes) header text as the bytes the library stores."""
    if isinstance(s, bytes):
        return s
    if not isinstance(s, str):
        raise TypeError(f"{what} must be a str, not {type(s).__name__}")
    return s.encode("utf-8", "surrogateescape")


def _float_or_none(text):
    if text.strip() == "":
        return None
    try:
        v = float(text)
    except ValueError:
        return None
    return v if _np.isfinite(v) else None


def _datetime64(t, what):
    """t as numpy.datetime64 (naive datetimes and strings are UTC)."""
    if isinstance(t, _np.datetime64):
        pass
    elif isinstance(t, _datetime.datetime):
        if t.tzinfo is not None:
            t = t.astimezone(_datetime.timezone.utc).replace(tzinfo=None)
        t = _np.datetime64(t, "us")
    elif isinstance(t, str):
        try:
            t = _np.datetime64(t.rstrip("Zz"))
        except ValueError:
            raise ValueError(f"{what}: not a date and time: {t!r}") from None
    else:
        raise TypeError(f"{what} must be a sample index (int) or a time "
                        f"(numpy.datetime64), not {type(t).__name__}")
    if _np.isnat(t):
        raise ValueError(f"{what} is NaT")
    return t


def _timedelta64(d, what):
    """d as numpy.timedelta64 in microseconds; numbers are seconds."""
    if isinstance(d, _np.timedelta64):
        us = d.astype("timedelta64[us]")
        if us != d:
            raise ValueError(f"{what} must be a whole number of microseconds")
        return us
    if isinstance(d, _datetime.timedelta):
        return _np.timedelta64(d, "us")
    if isinstance(d, _numbers.Real) and not isinstance(d, bool):
        us = round(float(d) * 1e6)
        if abs(us - float(d) * 1e6) > 1e-6 * max(1.0, abs(us)):
            raise ValueError(f"{what} must be a whole number of microseconds")
        return _np.timedelta64(int(us), "us")
    raise TypeError(f"{what} must be a numpy.timedelta64, datetime.timedelta or "
                    f"a number of seconds, not {type(d).__name__}")


class Channel:
    """One channel of a data set, as its header describes it.

    name, unit, code ("u2", "u3", "u4", "f4" or "txt"), offset (data-set
    sample index of the first stored sample), length (stored samples),
    scale, sensitivity, base, number (the header's channel value), rotation,
    delay (numpy.timedelta64), comment and file (the data file's path).
    """

    __slots__ = ("name", "unit", "code", "offset", "length", "scale", "sensitivity",
                 "base", "number", "rotation", "delay", "comment", "file", "_index")

    def __init__(self, index, d):
        self._index = index
        self.name = d["name"]
        self.unit = d["unit"]
        self.code = d["code"]
        self.offset = d["offset"]
        self.length = d["length"]
        self.scale = d["scale"]
        self.sensitivity = d["sensitivity"]
        self.base = d["base"]
        self.number = d["number"]
        self.rotation = d["rotation"]
        self.delay = _np.timedelta64(d["delay_us"], "us")
        self.comment = d["comment"]
        self.file = d["file"]

    def __repr__(self):
        return (f"Channel(number={self.number}, name={self.name!r}, unit={self.unit!r}, "
                f"code={self.code!r}, offset={self.offset}, length={self.length}, "
                f"scale={self.scale!r}, sensitivity={self.sensitivity!r}, base={self.base!r})")


class _Reading:
    """What DataSet and Series share: the library's reader in self._ds,
    channels found by name or number, and reading on the indices that the
    class's _span gives."""

    _channel_type = None
    _name_attr = "name"      # what a str names
    _stale_attr = "number"   # how a channel object of another opening is found

    def close(self):
        """Closes the data files; the object cannot read afterwards."""
        self._ds.close()
        self.channels = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def channel(self, channel):
        """The channel for a name (str) or a channel number (int, the first
        channel of that number)."""
        if isinstance(channel, self._channel_type):
            if channel._index < len(self.channels) and self.channels[channel._index] is channel:
                return channel
            channel = getattr(channel, self._stale_attr)
        if isinstance(channel, str):
            for c in self.channels:
                if getattr(c, self._name_attr) == channel:
                    return c
            raise KeyError(f"{self._where()}: no channel named {channel!r}")
        if isinstance(channel, (int, _np.integer)) and not isinstance(channel, bool):
            for c in self.channels:
                if c.number == channel:
                    return c
            raise KeyError(f"{self._where()}: no channel number {channel}")
        raise TypeError(f"channel must be a name (str) or a channel number (int), "
                        f"not {type(channel).__name__}")

    def index(self, t):
        """Sample index of time t, rounded down to a sample."""
        if _np.isnat(self.start):
            raise ValueError("there are no samples")
        t = _datetime64(t, "time")
        return int((t - self.start) // self.sampling)

    def _index_of(self, v, what):
        if isinstance(v, (int, _np.integer)) and not isinstance(v, (bool, _np.bool_)):
            return int(v)
        return self.index(_datetime64(v, what))

    def read(self, channel, start=None, stop=None):
        """Physical values (numpy.float64) of one channel, NaN where missing.

        channel: a name (str) or a channel number (int).
        start, stop: sample indices (stop exclusive), or times
        (numpy.datetime64, datetime, ISO text in UTC) rounded down to a
        sample. Defaults: first and length.
        """
        c = self.channel(channel)
        a, b = self._span(start, stop)
        return self._ds.read([c._index], a, b)[0]

    def times(self, start=None, stop=None):
        """Time stamps (numpy.datetime64[us], UTC) of the same samples; by
        default the last one is the last sample's time, start + (length - 1)
        * sampling, the end that bvxtool info gives as "(last sample)"."""
        a, b = self._span(start, stop)
        return self._ds.times(a, b)

    def to_dict(self, start=None, stop=None):
        """{"time": times, name: values, ...} for every channel with samples.

        A channel without a name is keyed by its number (an int).
        """
        a, b = self._span(start, stop)
        chosen = self._channels_with_samples()
        keys = []
        for c in chosen:
            key = c.name if c.name else c.number
            if key in keys or key == "time":
                raise ValueError(f"{self._where()}: two channels are named {key!r}")
            keys.append(key)
        out = {"time": self._ds.times(a, b)}
        out.update(zip(keys, self._ds.read([c._index for c in chosen], a, b)))
        return out

    def to_pandas(self, start=None, stop=None):
        """A pandas.DataFrame: one column per channel with samples, indexed
        by a UTC DatetimeIndex named "time"."""
        try:
            import pandas as pd
        except ImportError as e:
            raise ImportError(f"quillon.{type(self).__name__}.to_pandas needs pandas, which "
                              "is not installed (Debian: apt install python3-pandas)") from e
        d = self.to_dict(start, stop)
        index = pd.DatetimeIndex(d.pop("time"), name="time").tz_localize("UTC")
        return pd.DataFrame(d, index=index)


class DataSet(_Reading):
    """A BVX data set opened for reading: see quillon.open."""

    _channel_type = Channel

    def __init__(self, path):
        self._ds = _quillon._Reader(_os.fsencode(path))
        info = self._ds.info()
        self.path = info["header"]
        self.site = info["site"]
        self.latitude = _float_or_none(info["latitude"])
        self.longitude = _float_or_none(info["longitude"])
        self.height = _float_or_none(info["height"])
        self.comment = info["comment"]
        self.version = info["version"]
        self.start = _np.datetime64(info["start_us"], "us")
        self.sampling = _np.timedelta64(info["sampling_us"], "us")
        self.length = info["length"]
        self._sampling_text = info["sampling_text"]
        self.channels = [Channel(i, d) for i, d in enumerate(self._ds.header_channels())]
        # First sample index any channel holds (0 at the latest), as the
        # default start of read and times.
        self.first = min([0] + [c.offset for c in self.channels if c.length > 0])

    def __repr__(self):
        names = ", ".join(c.name or str(c.number) for c in self.channels)
        return (f"<quillon.DataSet {self.path!r} site={self.site!r} start={self.start} "
                f"sampling={self._sampling_text} length={self.length} channels=[{names}]>")

    def _where(self):
        return self.path

    def _span(self, start, stop):
        def one(v, default, what):
            i = default if v is None else self._index_of(v, what)
            if not -2**31 <= i <= 2**31:
                raise ValueError(f"{what} ({i}) lies outside the 32-bit sample indices "
                                 f"of a data set")
            return i
        return one(start, self.first, "start"), one(stop, self.length, "stop")

    def _channels_with_samples(self):
        return [c for c in self.channels if c.length > 0 and c.code in ("u2", "u3", "u4", "f4")]


def open(path):
    """Opens a data set for reading: path is NAME.bvx or NAME.

    Raises quillon.Error (an OSError) naming the file and the reason when the
    header cannot be read; its .status holds the library's status.
    """
    return DataSet(path)


class SeriesChannel:
    """One channel of a series, matched by name across its data sets.

    name, unit (every data set gives it that unit), number (its header
    number in the earliest data set holding it), code (the sample type its
    data sets share, or None when they differ), label (the name, or
    "channel N" for a channel without one) and stored (whether a data set
    of the series stores samples of it).
    """

    __slots__ = ("name", "unit", "number", "code", "label", "stored", "_index")

    def __init__(self, index, d):
        self._index = index
        self.name = d["name"]
        self.unit = d["unit"]
        self.number = d["number"]
        self.code = d["code"]
        self.label = d["label"]
        self.stored = d["stored"]

    def __repr__(self):
        return (f"SeriesChannel(number={self.number}, name={self.name!r}, unit={self.unit!r}, "
                f"code={self.code!r})")


def _range_end(t, what):
    """A range end as microseconds since 1970, rounded up to a microsecond
    (the samples of [start, stop) on a microsecond grid are the same)."""
    if t is None:
        return None
    if isinstance(t, (int, _np.integer)) and not isinstance(t, (bool, _np.bool_)):
        raise TypeError(f"{what} must be a time (numpy.datetime64, datetime or ISO text), "
                        f"not a sample index")
    t = _datetime64(t, what)
    us = t.astype("datetime64[us]")
    if us < t:
        us = us + _US
    return int(us.astype(_np.int64))


class Series(_Reading):
    """Data sets of one site and sampling read as one time series: see
    quillon.open_series."""

    _channel_type = SeriesChannel
    _name_attr = "label"
    _stale_attr = "label"

    def __init__(self, sources, site=None, start=None, stop=None, sampling=None,
                 recursive=False):
        if isinstance(sources, (str, bytes, _os.PathLike)):
            sources = [sources]
        paths = [_os.fsencode(p) for p in sources]
        if not paths:
            raise ValueError("no source given")
        site_bytes = None if site is None else _text_in(site, "site")
        sampling_us = None
        if sampling is not None:
            sampling_us = int(_timedelta64(sampling, "sampling").astype(_np.int64))
            if sampling_us <= 0:
                raise ValueError("sampling must be a positive duration")
        a, b = _range_end(start, "start"), _range_end(stop, "stop")
        if a is not None and b is not None and b <= a:
            raise ValueError("stop must lie after start")
        self._ds = _quillon._Reader(paths, bool(recursive), site_bytes, sampling_us, a, b)
        info = self._ds.series_info()
        self.datasets = info["datasets"]
        self.site = info["site"]
        self.sampling = _np.timedelta64(info["sampling_us"], "us")
        self._sampling_text = info["sampling_text"]
        self._first = info["first"]
        self.length = info["end"] - info["first"]
        self.first = 0
        origin = _np.datetime64(info["origin_us"], "us")
        if self.datasets or self.length > 0:
            self.start = origin + self._first * self.sampling
        else:
            self.start = origin if a is not None else _np.datetime64("NaT", "us")
        self.channels = [SeriesChannel(i, d) for i, d in enumerate(self._ds.series_channels())]

    def __repr__(self):
        names = ", ".join(c.label for c in self.channels)
        return (f"<quillon.Series site={self.site!r} start={self.start} "
                f"sampling={self._sampling_text} length={self.length} "
                f"datasets={len(self.datasets)} channels=[{names}]>")

    def _where(self):
        return "the series" + ("" if self.datasets else
                               " (no data set holds samples in the range)")

    def _span(self, start, stop):
        def one(v, default, what):
            i = default if v is None else self._index_of(v, what)
            if not 0 <= i <= self.length:
                raise ValueError(f"{what} ({i}) lies outside the series' samples [0, "
                                 f"{self.length}]; open a series over a wider range")
            return i
        a, b = one(start, 0, "start"), one(stop, self.length, "stop")
        if b < a:
            raise ValueError(f"stop ({b}) lies before start ({a})")
        return a + self._first, b + self._first

    def _channels_with_samples(self):
        return [c for c in self.channels if c.stored]


def open_series(sources, site=None, start=None, stop=None, sampling=None, recursive=False):
    """Opens the data sets of one site and sampling as one time series.

    sources: a data set (NAME or NAME.bvx) or a folder (its data sets; with
    recursive=True those of its subfolders too), or a list of them.
    site, sampling: which series, when the sources hold several.
    start, stop: the time range [start, stop) (numpy.datetime64, datetime,
    ISO text; UTC); by default the whole span of the data sets' samples.

    Raises quillon.Error (an OSError) for sources that hold no data set or
    several series without a choice, an interrupted replace among them, a
    header that cannot be read, and data sets that do not fit together.
    """
    return Series(sources, site, start, stop, sampling, recursive)


def _per_channel(value, names, what):
    if isinstance(value, dict):
        unknown = set(value) - set(names)
        if unknown:
            raise KeyError(f"{what}: no channel named {sorted(unknown)[0]!r}")
        return value.get
    return lambda name, default: value


def write(path, start, sampling, channels, *, site="", latitude=None, longitude=None,
          height=None, comment="", units=None, code="f4", scale=1.0, sensitivity=1.0,
          base=0.0):
    """Writes a data set from arrays: path is NAME or NAME.bvx.

    start: the time of sample 0 (numpy.datetime64, datetime, ISO text; UTC).
    sampling: numpy.timedelta64, datetime.timedelta or seconds.
    channels: {name: array, ...}; channels 1, 2, ... in that order, each
    array's element i at sample i, NaN for a missing sample.
    units, code, scale, sensitivity, base: one value for every channel or a
    dict by channel name (units default to ""; code "u2", "u3", "u4" or "f4").
    The data set appears whole or not at all; one of the same name is
    replaced. A value the sample type cannot hold raises ValueError before
    anything is written.
    """
    given = _datetime64(start, "start")
    start = given.astype("datetime64[us]")
    if start != given:
        raise ValueError("start must be a whole number of microseconds")
    sampling = _timedelta64(sampling, "sampling")
    if not isinstance(channels, dict):
        raise TypeError("channels must be a dict {name: array}")
    names = list(channels)
    unit_of = _per_channel(units if units is not None else "", names, "units")
    code_of = _per_channel(code, names, "code")
    scale_of = _per_channel(scale, names, "scale")
    sens_of = _per_channel(sensitivity, names, "sensitivity")
    base_of = _per_channel(base, names, "base")

    def number_text(v, what):
        if v is None:
            return b""
        if isinstance(v, (str, bytes)):
            return _text_in(v, what)
        return repr(float(v)).encode()

    specs = []
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"channel names must be str, not {type(name).__name__}")
        c = code_of(name, "f4")
        if c not in ("u2", "u3", "u4", "f4"):
            raise ValueError(f"channel {name!r}: sample type must be u2, u3, u4 or f4, not {c!r}")
        values = _np.asarray(channels[name], dtype=_np.float64)
        specs.append(_quillon._ChannelSpec(
            _text_in(name, "name"), _text_in(unit_of(name, ""), "unit"),
            _quillon.codes.index(c), float(scale_of(name, 1.0)), float(sens_of(name, 1.0)),
            float(base_of(name, 0.0)), _np.ascontiguousarray(values)))
    _quillon.write(_os.fsencode(path), int(start.astype(_np.int64)),
                   int(sampling.astype(_np.int64)), _text_in(site, "site"),
                   number_text(latitude, "latitude"), number_text(longitude, "longitude"),
                   number_text(height, "height"), _text_in(comment, "comment"), specs)
