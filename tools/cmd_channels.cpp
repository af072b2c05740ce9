// Choosing channels by name or number (see cmd_channels.h).
#include "tools/cmd_channels.h"

#include <algorithm>
#include <vector>

namespace bt {

namespace {

std::string trimmed(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t");
    // For a blank or empty string the start would be npos, and substr would throw.
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool all_digits(const std::string& s)
{
    // At most 9 digits, so that std::stoi in find_in cannot overflow a 32-bit int: 999999999 is
    // below 2147483647. A longer number can still match as a name.
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

char field_element(const std::string& name)
{
    std::string n = trimmed(name);
    // Only a name of two characters loses its B: "Bx" becomes "x" and then gives X, while "B"
    // alone stays and gives 0.
    if (n.size() == 2 && (n[0] == 'B' || n[0] == 'b')) n.erase(0, 1);
    if (n.size() != 1) return 0;
    char c = n[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    switch (c) {
    case 'X':
    case 'Y':
    case 'Z':
    case 'F':
    case 'H':
    case 'D':
    case 'E':
    case 'G':
        return c;
    default:
        return 0;
    }
}

namespace {

// What the choices look at: each channel's name, header number and whether
// its type holds samples, by index.
struct channel_view {
    // Pointers to strings the view does not own, so it must not outlive them. The three vectors
    // run in parallel: index k is the same channel in each.
    std::vector<const std::string*> names;
    std::vector<int> numbers;
    std::vector<bool> samples;
};

channel_view view_of(const ibvx& h)
{
    channel_view v;
    for (const chan* c : h.chans) {
        v.names.push_back(&c->name);
        v.numbers.push_back(c->channel);
        // The same range of codes as in sample_channels; the two must agree on which channels hold
        // samples.
        v.samples.push_back(c->code >= 0 && c->code <= 3);
    }
    return v;
}

channel_view view_of(const bvx_series& s)
{
    channel_view v;
    for (const bvx_series::channel& c : s.channels()) {
        v.names.push_back(&c.name);
        v.numbers.push_back(c.number);
        v.samples.push_back(c.samples);
    }
    return v;
}

int find_in(const channel_view& v, const std::string& item)
{
    // All names are tried before any number, so a channel named "2" wins over one numbered 2.
    // Among equal names or numbers the first is taken.
    for (std::size_t k = 0; k < v.names.size(); ++k)
        if (*v.names[k] == item) return static_cast<int>(k);
    if (all_digits(item)) {
        const int number = std::stoi(item);
        for (std::size_t k = 0; k < v.numbers.size(); ++k)
            if (v.numbers[k] == number) return static_cast<int>(k);
    }
    return -1;
}

// Stops at the first bad item; out then still holds the channels picked before it. Items are not
// trimmed, so "X, Y" looks for a channel named " Y".
bool pick_in(const channel_view& v, const std::string& list, std::vector<std::size_t>& out,
             std::string& reason)
{
    out.clear();
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? comma : comma - at);
        // Catches an empty list, a doubled comma and a trailing one: after "X," at equals the
        // list's size, where substr still returns an empty string.
        if (item.empty()) {
            reason = "--channels: an empty item in \"" + list + "\"";
            return false;
        }
        const int k = find_in(v, item);
        if (k < 0) {
            reason = "--channels: no channel named or numbered \"" + item + "\"";
            return false;
        }
        // Compared by index and not by text, so a channel given once by its name and once by its
        // number is caught too.
        if (std::find(out.begin(), out.end(), static_cast<std::size_t>(k)) != out.end()) {
            reason = "--channels: channel \"" + item + "\" is given twice";
            return false;
        }
        out.push_back(static_cast<std::size_t>(k));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

std::vector<std::size_t> field_or_all_in(const channel_view& v)
{
    std::vector<std::size_t> all, xyz;
    for (std::size_t k = 0; k < v.samples.size(); ++k)
        if (v.samples[k]) all.push_back(k);
    for (const char e : {'X', 'Y', 'Z'})
        for (const std::size_t k : all)
            if (field_element(*v.names[k]) == e) {
                // Leaving at the first match adds at most one channel per letter, so a size of 3
                // below means that X, Y and Z were all found. Channels named Z, Y, X, T give the
                // indexes 2, 1, 0; without the Y, all three that remain are returned in their own
                // order.
                xyz.push_back(k);
                break;
            }
    return xyz.size() == 3 ? xyz : all;
}

std::vector<chan*> chans_at(const ibvx& h, const std::vector<std::size_t>& ks)
{
    std::vector<chan*> r;
    for (const std::size_t k : ks) r.push_back(h.chans[k]);
    return r;
}

} // namespace

chan* find_channel(const ibvx& h, const std::string& item)
{
    const int k = find_in(view_of(h), item);
    return k < 0 ? nullptr : h.chans[static_cast<std::size_t>(k)];
}

bool pick_channels(const ibvx& h, const std::string& list, std::vector<chan*>& out,
                   std::string& reason)
{
    std::vector<std::size_t> ks;
    const bool ok = pick_in(view_of(h), list, ks, reason);
    // Filled on failure as well, with the channels before the bad item, so the return value
    // decides whether out is the whole list.
    out = chans_at(h, ks);
    return ok;
}

std::vector<chan*> sample_channels(const ibvx& h)
{
    std::vector<chan*> r;
    for (chan* c : h.chans)
        if (c->code >= 0 && c->code <= 3) r.push_back(c);
    return r;
}

std::vector<chan*> field_or_all(const ibvx& h)
{
    return chans_at(h, field_or_all_in(view_of(h)));
}

int find_channel(const bvx_series& s, const std::string& item)
{
    return find_in(view_of(s), item);
}

bool pick_channels(const bvx_series& s, const std::string& list, std::vector<std::size_t>& out,
                   std::string& reason)
{
    return pick_in(view_of(s), list, out, reason);
}

std::vector<std::size_t> field_or_all(const bvx_series& s)
{
    // The view ends with this call; what comes back are indexes, which do not depend on it.
    return field_or_all_in(view_of(s));
}

} // namespace bt
