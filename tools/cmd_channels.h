// Choosing channels by name: the --channels list of export and plot, the
// field element a channel name stands for, and the magnetic channels that
// plot draws by default.
#ifndef QUILLON_TOOLS_CMD_CHANNELS_H
#define QUILLON_TOOLS_CMD_CHANNELS_H

#include <string>
#include <vector>

#include "datafile/bvx.h"
#include "datafile/bvx_series.h"

namespace bt {

// The field element a channel name stands for: X, Y, Z, F, H, D, E or G for
// a name that is that letter in any case, optionally after a "B" ("Bx");
// 0 for every other name (TE, E1, battery, "Z, total" ...). Blanks around the
// name do not count.
char field_element(const std::string& name);

// The channel a --channels item names: a channel name (exactly), else the
// header's channel number; nullptr when none fits.
chan* find_channel(const ibvx& h, const std::string& item);

// Parses a comma-separated --channels list into channels, in the order
// given. False with a message (naming the item) for an empty item, an
// unknown name or number, or a channel given twice.
bool pick_channels(const ibvx& h, const std::string& list, std::vector<chan*>& out,
                   std::string& reason);

// The channels with samples (types u2, u3, u4, f4), in header order.
std::vector<chan*> sample_channels(const ibvx& h);

// The magnetic field channels X, Y and Z (in that order) when all three are
// present among the channels with samples; otherwise every channel with samples.
std::vector<chan*> field_or_all(const ibvx& h);

// The same among the channels of a series (bvx_series::channels()), by their
// index there: a channel's name, else its number (the header's, in the
// earliest data set that holds it); -1 when none fits.
int find_channel(const bvx_series& s, const std::string& item);
bool pick_channels(const bvx_series& s, const std::string& list, std::vector<std::size_t>& out,
                   std::string& reason);
std::vector<std::size_t> field_or_all(const bvx_series& s);

} // namespace bt

#endif
