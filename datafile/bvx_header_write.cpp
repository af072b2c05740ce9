// The header writer: the text of a data set's header, [info] and one
// [channel] section per channel.
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

#include "datafile/bvx.h"
#include "datafile/bvx_store.h"

namespace {

// Number formatting of the header text, independent of the caller's stream
// settings and of the global locale.
struct header_text {
    std::ostringstream os;
    // A new stream takes the global locale, which may group digits or use a decimal comma; the
    // classic one writes 48000 as 48000, not 48,000.
    header_text() { os.imbue(std::locale::classic()); }
};

} // namespace

// Sets no formatting of its own, so numbers come out as os is set up; both wrs methods pass the
// stream of a fresh header_text.
void bvx_detail::write_chan(std::ostream& os, const chan& c)
{
    os << "[channel]\n";
    os << " offset{" << c.offset << "}\n";
    os << " length{" << c.length << "}\n";
    os << " channel{" << c.channel << "}\n";
    os << " name{" << wrstr{&c.name} << "}\n";
    os << " unit{" << wrstr{&c.unit} << "}\n";
    os << " sensitivity{" << c.sensitivity << "}\n";
    os << " scale{" << c.scale << "}\n";
    os << " base{" << c.base << "}\n";
    os << " rotation{" << c.rotation << "}\n";
    os << " delay{" << c.delay << "}\n";
    // The range check guards the index into cod: code 4 is looked up, while 5 or -1 gives "***".
    os << " code{" << (c.code >= 0 && c.code <= 4 ? chan::cod[c.code] : "***") << "}\n";
    os << " comment*{" << wrstr{&c.comment} << "}\n";
    // A named local, because wrstr is given the address of the string.
    const std::string base = bvx_basename(c.file);
    os << " file{" << wrstr{&base} << "}\n";
}

namespace {

// Uses the unformatted write, so a width or fill set on the caller's stream pads nothing, as it
// could with <<.
void put_text(std::ostream& os, const std::ostringstream& text)
{
    const std::string s = text.str();
    os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

} // namespace

void chan::wrs(std::ostream& os) const
{
    header_text t;
    bvx_detail::write_chan(t.os, *this);
    put_text(os, t.os);
}

void bvx::wrs(std::ostream& os, int type) const
{
    header_text t;
    std::ostream& o = t.os;
    const std::size_t n = chans.size();
    // Any other type leaves the identification out, and the text then starts with the empty line
    // before [info].
    if (type == 0 || type == 1) o << bvx_type_id[type];
    o << "\n[info]\n";
    o << " version{" << version << "}\n";
    o << " date{" << date << "}\n";
    o << " sampling{" << sampling << "}\n";
    o << " length{" << length << "}\n";
    o << " channels{" << n << "}\n";
    o << " site{" << wrstr{&site} << "}\n";
    o << " latitude{" << wrstr{&latitude} << "}\n";
    o << " longitude{" << wrstr{&longitude} << "}\n";
    o << " height{" << wrstr{&height} << "}\n";
    o << " comment*{" << wrstr{&comment} << "}\n";
    const std::string base = bvx_basename(file);
    o << " file{" << wrstr{&base} << "}\n";
    for (const chan* c : chans)
        if (c) bvx_detail::write_chan(o, *c);
    // Written once after the last channel, also when there are none; chan::wrs alone does not
    // write it.
    o << "[]\n";
    put_text(os, t.os);
}
