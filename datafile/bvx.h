// The BVX data-file library.
//
// A data set is a text header file (NAME.bvx) and one headerless binary data
// file per channel (NAME.<channel>), holding little-endian samples of type
// "u2", "u3", "u4" or "f4" on a regular time axis. ibvx is the header model,
// chan one channel (header fields plus its data file), bvx a data set opened
// for writing, basic_val/val<T> the typed values through which header entries
// are read.
//
// Nothing here throws (except std::bad_alloc) or prints: every object reports
// through its int `status` (0 sound, 1 closed, > 0 a failure that stays, < 0 a
// remark after which the object stays usable).
#ifndef QUILLON_DATAFILE_BVX_H
#define QUILLON_DATAFILE_BVX_H

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>
#include <vector>

#include "datetime/dts.h"

// Header type ids, exactly 8 characters: [0] "#bvxTXT0" (the text header, the
// only one written), [1] "#bvxBZ20" (recognised and refused).
extern const char* const bvx_type_id[2];

// ---------------------------------------------------------------------------
// Typed header values

class basic_val {
public:
    std::string key;      // header key as written; a final '*' selects verbatim strings
    int read_status = -1; // -1 not read, 1 read and closed by the terminator, -2 failed

    explicit basic_val(const std::string& key);
    virtual ~basic_val();
    // Reads the value that follows '{' through the terminator.
    virtual bool set(std::istream& is, char term) = 0;
    // The value's text form, rebuilt from the target ("" when never read).
    virtual std::string& get() = 0;
};

// T is one of int, double, std::string, DT::date, DT::time.
template <class T> class val : public basic_val {
public:
    T* target; // not owned
    std::string text;

    val(const std::string& key, T* target);
    bool set(std::istream& is, char term) override;
    std::string& get() override;
};

extern template class val<int>;
extern template class val<double>;
extern template class val<std::string>;
extern template class val<DT::date>;
extern template class val<DT::time>;

// Writes *str with every '}' doubled.
struct wrstr {
    const std::string* str;
};

std::istream& operator>>(std::istream& is, basic_val& v);
std::istream& operator>>(std::istream& is, DT::date& d);
std::istream& operator>>(std::istream& is, DT::time& t);
std::ostream& operator<<(std::ostream& os, const DT::date& d);
std::ostream& operator<<(std::ostream& os, const DT::time& t);
std::ostream& operator<<(std::ostream& os, const wrstr& w);

// ---------------------------------------------------------------------------
// Stored values: what a physical value becomes in a data file.
//
// A value x of a channel with sample type `code` (0..3 of chan::cod) and the
// mapping k = scale * sensitivity and base is stored as the number
// (x - base) / k + chan::wBase[code], truncated for the integer types (which
// rounds halves upward) and rounded to single precision for "f4". NaN, every
// x not below bvx_missing_from and every number outside the type's range are
// stored as the type's missing-value code, which reads back as NaN.

// Values from here up (and NaN) are missing: the single-precision 1.5e38.
constexpr double bvx_missing_from = static_cast<double>(1.5e38f);
// The value writers mark a missing sample with, and the bits of the "f4"
// missing-value code (0x7F167699): the single-precision 2e38.
constexpr float bvx_missing_f4 = 2e38f;
// The missing-value code of sample type code 0..3: 0xFFFF, 0xFFFFFF,
// 0xFFFFFFFF, the bits of 2e38f.
std::uint32_t bvx_missing_code(int code);
// The stored number of x (the bits of an "f4" sample), exactly as the
// writers store it.
std::uint32_t bvx_stored(int code, double k, double base, double x);
// Whether x is stored as a sample that stands for it: false for NaN, for a
// value stored as the missing-value code, and for an "f4" value beyond the
// single-precision range (stored as the largest float or as an infinity).
bool bvx_holds(int code, double k, double base, double x);

// ---------------------------------------------------------------------------
// A channel's data file: a byte file with absolute positioning and a bounded
// write-back window, so that runs of small writes at nearby positions cost no
// system call. Bytes reach the file when the window is flushed: when a write
// falls outside it, at flush(), at close() and at destruction.
class chanfile {
public:
    chanfile();
    ~chanfile();
    chanfile(const chanfile&) = delete;
    chanfile& operator=(const chanfile&) = delete;

    // Opens path with one of chan::opm; false on failure (the file stays closed).
    // The modes that open an existing file (read only, update) take a regular
    // file only: anything else is refused without blocking (errno ENODEV, or
    // EISDIR for a folder).
    bool open(const std::string& path, std::ios_base::openmode mode);
    // Notes which file path names now (or that it names none), so that every
    // later read-only open() must find that very file (same device, inode and
    // modification time) or still none: otherwise it fails with errno ESTALE.
    // ibvx::open does this for every data file of the header it reads, so
    // that a reader never mixes two data sets (see ibvx::open).
    void remember(const std::string& path);
    bool is_open() const;
    // Writes n bytes at byte offset pos; false when the file is not open, not
    // writable, or a flush needed to make room fails. pos + n must stay below 2^31.
    bool write(std::int64_t pos, const unsigned char* data, std::size_t n);
    // Reads up to n bytes at byte offset pos (pending writes included); the
    // number of bytes read, or -1 on failure.
    std::int64_t read(std::int64_t pos, unsigned char* data, std::size_t n);
    // Hands the pending window to the file and flushes it; false on failure.
    bool flush();
    // flush() then close; false when either failed.
    bool close();
    // Current size of the file in bytes as this object sees it (pending
    // writes included), -1 when closed.
    std::int64_t size() const;
    // Sound: open, no failure seen.
    bool good() const;
    // Forget a failure state (as a stream's clear()).
    void clear();

private:
    // chan writes single samples straight into the window.
    friend class chan;
    struct impl;
    impl* p_;
};

// ---------------------------------------------------------------------------
// One channel: its header fields, then its data file.
class chan {
public:
    // Sample types by code: "u2", "u3", "u4", "f4", "txt".
    static const char* const cod[5];
    // Width in bytes of a stored sample, codes 0..3.
    static const int lSize[4];
    // Integer types 0..2: missing-value code and exclusive bound of valid numbers.
    static const std::uint32_t tValid[3];
    // Added to the scaled value before it is stored, codes 0..3.
    static const double wBase[4];
    // Stored number that stands for a value equal to `base`, codes 0..3.
    static const std::int32_t rBase[4];
    // Open modes by `mode`: 0 read only, 1 update, 2 create/truncate.
    static const std::ios_base::openmode opm[3];

    // Header fields, in header order.
    std::string file; // full path of the data file
    int code = -1;    // index into cod, -1 not set
    int offset = 0;   // data-set sample index of the first stored sample
    int length = 0;   // number of stored samples
    double scale = 1.0;
    double sensitivity = 1.0;
    double base = 0.0;
    DT::time delay;
    int channel = -1;
    std::string name;
    std::string unit;
    double rotation = 0.0;
    std::string comment;

    // Data file.
    chanfile stream;
    int status = 15;
    int mode = 0;
    int position = 0; // data-set sample index at which the stream stands

    // An empty channel (header defaults, closed stream), as the header reader
    // makes one before reading a [channel] section.
    chan();
    // A new channel of a data set with base path `base`: file = base + "." + channel.
    chan(const std::string& base, int channel, int code, int offset, int mode);
    // A new channel with the header fields of src (offset and length 0); its
    // number is `channel` when >= 0, else src's.
    chan(const std::string& base, const chan& src, int mode, int channel);
    ~chan();
    chan(const chan&) = delete;
    chan& operator=(const chan&) = delete;

    // Header fields to their defaults, position 0, status 15.
    void init();
    // Reads one [channel] section (after its marker) from is; folder is the
    // header's folder prefix. 0 on success, -1..-5 on failure.
    int init(std::istream& is, const std::string& folder);
    // Opens the data file as `mode` says; returns the new status.
    int open();
    // Writes count values at data-set sample index start; returns the new status.
    int rewrite(int count, const double* values, int start);
    // rewrite for float values: exactly what rewriting the same values as
    // doubles (static_cast<double>(v)) gives, bytes, status and fields, for
    // every sample code, without copying them into doubles first. An "f4"
    // channel with scale * sensitivity 1 and base 0 stores a float's bits as
    // they are (but a -0 as +0, NaN and values above 1e38 as the missing-value
    // code 2e38, as for doubles); other mappings and the integer codes go
    // through the double rule.
    int rewrite(int count, const float* values, int start);
    // Reads count samples from data-set sample index start into values, in
    // physical units; missing samples and those outside the data file are NaN.
    // Opens the data file at the first read. Returns the new status: 9 data
    // file missing or not a regular file (a FIFO or device is refused without
    // being read), 11 no binary samples, 14 file shorter than its length, 26
    // the data file is no longer the one the header named when ibvx::open
    // read it (the data set was replaced or changed since).
    int read(int count, double* values, int start);
    // Writes count missing-value codes at `position`; the outcome is in status.
    void wri(int count);
    // Empties the data file and restarts it at data-set sample index off.
    int errase(int off);
    // Writes this channel's [channel] section.
    void wrs(std::ostream& os) const;
};

// ---------------------------------------------------------------------------
// The header of one data set.
class ibvx {
public:
    static const char* const ext; // ".bvx"

    int status = 1;
    int mode = 0;     // index into chan::opm for channels made for this header
    std::string file; // data-set path without ".bvx"
    int length = 0;
    int version = 100;
    std::string comment;
    std::vector<chan*> chans; // owned; deleted only by clear_chans, last to first
    DT::date date;
    DT::time sampling;
    std::string site;
    std::string latitude;
    std::string longitude;
    std::string height;

    ibvx();
    ~ibvx();
    ibvx(const ibvx&) = delete;
    ibvx& operator=(const ibvx&) = delete;

    // [info] fields to their defaults, status 15; file, mode, chans kept.
    void init();
    // Reads a header's text (the stream stands after the type id).
    void init(std::istream& is);
    // Copies the description of src under the data-set path name; with
    // channels true also one new channel per channel of src.
    void init(const std::string& name, const ibvx& src, bool channels);
    // Deletes the channels, last to first; status 1.
    void clear_chans();
    void close();

    // Sets file from a header file name (a final ".bvx" in any case dropped).
    void bvxfile(const std::string& name);
    // Opens and reads a header read-only. It also notes which file each data
    // file of a channel with samples is (chanfile::remember) and checks that
    // the header file is still the one it read, so that the data files it
    // later opens are the ones this header named: a data set replaced by a
    // writer after this (a new header and new data files moved into place)
    // gives chan::read status BVX_REPLACED (26) instead of the new set's
    // samples under the old header's times. A header replaced while it was
    // being opened is read again (a few times at most, else status 26).
    bool open(const std::string& name);

    // Reads one section marker: its name's first character lowered, ' ' for
    // the end marker "[]", 0 when no marker can be read.
    char rds(std::istream& is);
    // Reads the entries of one section into the values of vals.
    static int rdkey(int n, basic_val** vals, std::istream& is);
};

// ---------------------------------------------------------------------------
// A data set opened for writing.
class bvx : public ibvx {
public:
    bvx();
    ~bvx();

    // Starts an empty data set at path (without ".bvx").
    bool create(const std::string& path);
    // Starts a data set at path with the description of a header in memory.
    bool create(const std::string& path, const ibvx& tmpl, bool channels);
    // ... or of a header file.
    bool create(const std::string& path, const std::string& tmpl, bool channels);
    // Opens an existing data set for update.
    bool open(const std::string& name);

    chan* add(int channel, int code, int offset);
    chan* add(const chan* src, int channel);
    int write(int channel, int count, const double* values);
    int rewrite(int channel, int count, const double* values, int start);
    // write and rewrite for float values (a logger's float32 readings, say):
    // the same bytes and status as the double forms give for the same values
    // as doubles (see chan::rewrite), without a copy of them as doubles.
    int write(int channel, int count, const float* values);
    int rewrite(int channel, int count, const float* values, int start);
    bool remove(int channel);
    bool close(int type = 0);

    // Writes the whole header text with type id bvx_type_id[type].
    void wrs(std::ostream& os, int type) const;
};

#endif
