// miniSEED without libmseed: nothing can be packed.
#include "tools/mseed.h"

namespace bt {

namespace {
// Has static storage because error() returns a reference to it, which therefore outlives the
// packer it came from.
const std::string not_built = "this bvxtool was built without libmseed";
}

// Defined though empty, so that the destructor's delete sees a complete type; p_ is null
// throughout.
struct mseed_packer::impl {};

bool miniseed_built()
{
    return false;
}

mseed_packer::mseed_packer(int, sink_fn, void*) : p_(nullptr) {}
mseed_packer::~mseed_packer()
{
    delete p_;
}
bool mseed_packer::start(const mseed_ids&, char, int, std::int64_t, std::int64_t)
{
    return false;
}
bool mseed_packer::add(const void*, int)
{
    return false;
}
bool mseed_packer::finish()
{
    return false;
}
const std::string& mseed_packer::error() const
{
    return not_built;
}

} // namespace bt
