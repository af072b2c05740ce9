// The computations of bvxtool filter, on arrays: one-minute values from
// one-second values (a Gaussian filter centred on the minute), and hourly and
// daily means of one-minute values. Missing samples are NaN; every value is
// computed in double precision and never rounded here.
//
// One-minute values. The value of minute T weighs the 91 samples from T-45 s
// to T+45 s with w_k = exp(-(k - 45)^2 / (2 x 15.90^2)), normalised to sum 1
// (tap k applies to the sample at T-45 s + k s: the peak lies on T). With S
// the sum of the weights of the present samples, the value is missing when
// S < 0.9 (a tolerance of 1e-9 lets exactly 90 % count as enough), else
// sum(w_k x_k) / S over the present samples.
//
// Means. The hourly mean of hh:00 .. hh:59 needs at least 54 of the 60
// minutes present, the daily mean of 00:00 .. 23:59 at least 1296 of 1440;
// else it is missing. Daily means come from the minutes, not the hours.
//
// Edges. A product value exists only where its whole window lies inside the
// input span, the times from the first to the last sample of the input (a
// stored sample that is missing still counts): product_periods() gives
// which.
#ifndef QUILLON_TOOLS_CMD_FILTER_CORE_H
#define QUILLON_TOOLS_CMD_FILTER_CORE_H

#include <cstdint>

namespace bt {

// The Gaussian of the one-minute values.
constexpr int minute_taps = 91;
constexpr int minute_half = 45;
constexpr double minute_sigma_s = 15.90;
constexpr double minute_min_weight = 0.9;
constexpr double minute_weight_tolerance = 1e-9;
// The 91 normalised weights.
const double* minute_weights();

// The one-minute value of the 91 samples x[0..90] (x[45] at the minute).
double minute_value(const double* x);
// The mean of the present values among x[0..n), or NaN when fewer than
// `need` are present.
double mean_value(const double* x, int n, int need);

// The three products.
enum class product_kind { minute, hour, day };

struct product_rule {
    product_kind kind;
    const char* name;          // "minute", "hour", "day"
    std::int64_t input_us;     // the input's sampling: 1 s or 60 s
    std::int64_t period_us;    // the product's sampling: 60 s, 1 h, 1 day
    std::int64_t lead_us;      // the window's first input sample, from the period's start
    int count;                 // input samples in a window
    int need;                  // for means: the fewest present values
    std::int64_t stamp_us;     // the value's time stamp, from the period's start
    const char* interval_type; // IAGA-2002 Data Interval Type of the product
};
const product_rule& rule_of(product_kind k);

// The value of a product over a window of rule.count input samples.
double product_value(const product_rule& rule, const double* window);

// The periods with a value (their start is period x rule.period_us, DT
// microseconds) for an input span [first_us, last_us] of input sample times:
// [first, last], empty when first > last.
struct period_range {
    std::int64_t first = 0, last = -1;
};
period_range product_periods(const product_rule& rule, std::int64_t first_us, std::int64_t last_us);

// out[p] = the value of period p0 + p for p in [0, n), from input samples
// x[0 ..] where x[0] is the sample at period p0's window start (the input
// of period p0 + p starts at x[p x period_us / input_us]).
void product_values(const product_rule& rule, const double* x, std::int64_t n, double* out);

} // namespace bt

#endif
