// Writing a data set from arrays: built by bvx in a work folder beside its
// final place and moved there whole by the all-or-nothing replace, as the
// programs do.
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
    ibvx names;
    names.bvxfile(path);
    const std::string final_path = names.file; // without ".bvx"
    const std::size_t cut = final_path.rfind('/');
    const std::string folder = cut == std::string::npos ? "" : final_path.substr(0, cut + 1);
    const std::string name = final_path.substr(cut == std::string::npos ? 0 : cut + 1);
    const std::string header = final_path + ibvx::ext;

    bvxwork work;
    if (const int e = work.open(folder); e != 0)
        return failure(write_no_status, folder.empty() ? "." : folder, e,
                       "no work folder can be made there");

    bvx ds;
    // Abandons the data set: no header is written, the built files go.
    auto abandon = [&](write_result r) {
        ds.close(1);
        ds.clear_chans();
        work.discard(name);
        return r;
    };
    errno = 0;
    if (!ds.create(work.place(name))) {
        const int e = errno != 0 ? errno : EIO;
        return abandon(failure(ds.status, header, e, "cannot be created"));
    }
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

    if (const int e = work.publish(name); e != 0) {
        const std::string at = work.failed_path().empty() ? header : work.failed_path();
        work.discard(name);
        return failure(write_no_status, at, e, "the data set cannot be put in place");
    }
    return {};
}
