// Choosing channels by name or number (see cmd_channels.h).
#include "tools/cmd_channels.h"

#include <algorithm>

namespace bt {

namespace {

std::string trimmed(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool all_digits(const std::string& s)
{
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

char field_element(const std::string& name)
{
    std::string n = trimmed(name);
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

chan* find_channel(const ibvx& h, const std::string& item)
{
    for (chan* c : h.chans)
        if (c->name == item) return c;
    if (all_digits(item)) {
        const int number = std::stoi(item);
        for (chan* c : h.chans)
            if (c->channel == number) return c;
    }
    return nullptr;
}

bool pick_channels(const ibvx& h, const std::string& list, std::vector<chan*>& out,
                   std::string& reason)
{
    out.clear();
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? comma : comma - at);
        if (item.empty()) {
            reason = "--channels: an empty item in \"" + list + "\"";
            return false;
        }
        chan* c = find_channel(h, item);
        if (c == nullptr) {
            reason = "--channels: no channel named or numbered \"" + item + "\"";
            return false;
        }
        if (std::find(out.begin(), out.end(), c) != out.end()) {
            reason = "--channels: channel \"" + item + "\" is given twice";
            return false;
        }
        out.push_back(c);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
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
    std::vector<chan*> all = sample_channels(h), xyz;
    for (const char e : {'X', 'Y', 'Z'})
        for (chan* c : all)
            if (field_element(c->name) == e) {
                xyz.push_back(c);
                break;
            }
    return xyz.size() == 3 ? xyz : all;
}

} // namespace bt
