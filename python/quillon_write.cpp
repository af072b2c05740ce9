// Writing a data set from arrays: the staged write of the data-file library
// (built in a work folder beside its final place, moved there whole by the
// all-or-nothing replace), as the programs do.
#include "python/quillon_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"

namespace {

write_result failure(int status, const std::string& path, int err_no, const std::string& what)
{
    write_result r;
    r.status = status;
    r.path = path;
    r.err_no = err_no;
    r.reason = err_no != 0 ? what + ": " + std::strerror(err_no) : what;
    return r;
}

} // namespace

std::string write_base_name(const std::string& path)
{
    ibvx names;
    names.bvxfile(path);
    const std::size_t cut = names.file.rfind('/');
    return cut == std::string::npos ? names.file : names.file.substr(cut + 1);
}

write_result write_dataset(const std::string& path, const write_header& info,
                           const std::vector<write_channel>& channels)
{
    bvxstage stage;
    bvx ds;
    // What stands in the way of every writer of the data set (a lock file
    // that cannot be opened, something not a regular file where a lock file
    // or a list goes), named; else `what` of the file that failed.
    auto stage_failure = [&](int e, const std::string& what) {
        if (stage.failure() == bvx_failed_not_regular) {
            write_result r = failure(write_no_status, stage.failed_path(), 0, "not a regular file");
            r.err_no = ENODEV;
            return r;
        }
        if (stage.failure() == bvx_failed_lock)
            return failure(write_no_status, stage.failed_path(), e, "cannot open the lock file");
        return failure(write_no_status, stage.failed_path(), e, what);
    };
    if (const int e = stage.create(ds, path); e != 0) {
        if (stage.failure() == bvx_failed_work)
            return failure(write_no_status, stage.failed_path().empty() ? "." : stage.failed_path(),
                           e, "no work folder can be made there");
        if (stage.failure() == bvx_failed_create)
            return failure(ds.status, stage.path() + ibvx::ext, e, "cannot be created");
        return stage_failure(e, "");
    }
    const std::string& final_path = stage.path(); // without ".bvx"
    const std::string header = final_path + ibvx::ext;
    // Abandons the data set: no header is written, the built files go.
    auto abandon = [&](write_result r) {
        stage.abandon(ds);
        return r;
    };
    ds.date = info.date;
    ds.sampling = info.sampling;
    ds.site = info.site;
    ds.latitude = info.latitude;
    ds.longitude = info.longitude;
    ds.height = info.height;
    ds.comment = info.comment;
    std::int64_t length = 0;
    for (const write_channel& c : channels) length = std::max(length, c.count);
    ds.length = static_cast<int>(length);

    int number = 0;
    for (const write_channel& c : channels) {
        ++number;
        const std::string data_file = final_path + "." + std::to_string(number);
        chan* ch = ds.add(number, c.code, 0);
        if (ch == nullptr)
            return abandon(failure(ds.status, data_file, 0, "channel cannot be added"));
        ch->name = c.name;
        ch->unit = c.unit;
        ch->scale = c.scale;
        ch->sensitivity = c.sensitivity;
        ch->base = c.base;
        if (c.count == 0) continue;
        errno = 0;
        if (const int st = ds.write(number, static_cast<int>(c.count), c.values); st != 0)
            return abandon(failure(st, data_file, errno, "cannot be written"));
        // Hand the samples to the file now, so that a failure names this file.
        if (!ch->stream.flush()) {
            const int e = errno;
            ch->status = 14;
            return abandon(failure(14, data_file, e, "cannot be written"));
        }
    }
    errno = 0;
    if (!ds.close(0)) {
        std::string at = header;
        for (const chan* ch : ds.chans)
            if (ch != nullptr && ch->status == 14) {
                at = final_path + "." + std::to_string(ch->channel);
                break;
            }
        return abandon(failure(ds.status, at, errno, "cannot be written"));
    }

    if (const int e = stage.publish(); e != 0) {
        write_result r = stage_failure(e, "the data set cannot be put in place");
        if (r.path.empty()) r.path = header;
        return r;
    }
    return {};
}
