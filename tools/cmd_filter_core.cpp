/*
 * Turns arrays of input samples into minute, hour or day values, guided by one rule per product. A
 * caller takes the rule from rule_of, asks product_periods which periods have their window inside
 * the input, then hands the samples to product_values, which goes window by window through
 * minute_value or mean_value. The Gaussian weights are computed once at program start; nothing
 * else is kept between calls.
 */
#include "tools/cmd_filter_core.h"

#include <array>
#include <cmath>

namespace bt {

namespace {

std::array<double, minute_taps> make_weights()
{
    std::array<double, minute_taps> w{};
    double sum = 0;
    for (int k = 0; k < minute_taps; ++k) {
        const double d = k - minute_half;
        w[static_cast<std::size_t>(k)] = std::exp(-d * d / (2 * minute_sigma_s * minute_sigma_s));
        sum += w[static_cast<std::size_t>(k)];
    }
    // With a sum of 1, the weight found present in minute_value is directly the fraction compared
    // with 0.9.
    for (double& v : w) v /= sum;
    return w;
}

const std::array<double, minute_taps> weights = make_weights();

constexpr std::int64_t second = 1000000;

// Entries must stay in the order of product_kind, since rule_of uses the kind as index.
const product_rule rules[3] = {
    {product_kind::minute, "minute", second, 60 * second, -minute_half* second, minute_taps, 0, 0,
     "Filtered 1-minute (00:15-01:45)"},
    {product_kind::hour, "hour", 60 * second, 3600 * second, 0, 60, 54, (29 * 60 + 30) * second,
     "1-hour (00-59)"},
    {product_kind::day, "day", 60 * second, 86400 * second, 0, 1440, 1296,
     (11 * 3600 + 59 * 60 + 30) * second, "1-day (00:00-23:59)"},
};

// Floor and ceiling of a / b for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b < 0);
}
std::int64_t ceil_div(std::int64_t a, std::int64_t b)
{
    return a / b + (a % b > 0);
}

} // namespace

const double* minute_weights()
{
    return weights.data();
}

double minute_value(const double* x)
{
    double s = 0, v = 0;
    for (int k = 0; k < minute_taps; ++k) {
        const double xk = x[k];
        if (std::isnan(xk)) continue;
        const double w = weights[static_cast<std::size_t>(k)];
        s += w;
        v += w * xk;
    }
    // Also catches a window without samples, where v / s would be 0 / 0.
    if (s < minute_min_weight - minute_weight_tolerance) return std::nan("");
    return v / s;
}

double mean_value(const double* x, int n, int need)
{
    double sum = 0;
    int present = 0;
    for (int i = 0; i < n; ++i)
        if (!std::isnan(x[i])) {
            sum += x[i];
            ++present;
        }
    // The test for zero matters when need is 0.
    if (present < need || present == 0) return std::nan("");
    return sum / present;
}

const product_rule& rule_of(product_kind k)
{
    return rules[static_cast<int>(k)];
}

double product_value(const product_rule& rule, const double* window)
{
    if (rule.kind == product_kind::minute) return minute_value(window);
    return mean_value(window, rule.count, rule.need);
}

period_range product_periods(const product_rule& rule, std::int64_t first_us, std::int64_t last_us)
{
    period_range r;
    if (last_us < first_us) return r;
    // The window of period p covers p x period + lead up to that plus
    // (count - 1) input samples.
    const std::int64_t reach = rule.lead_us + (rule.count - 1) * rule.input_us;
    // For hours from input 10:20 to 14:10, first is 10:20 rounded up to 11 and last is 14:10 less
    // 59 minutes, 13:11, rounded down to 13.
    r.first = ceil_div(first_us - rule.lead_us, rule.period_us);
    r.last = floor_div(last_us - reach, rule.period_us);
    return r;
}

void product_values(const product_rule& rule, const double* x, std::int64_t n, double* out)
{
    // Minute windows hold 91 samples but start 60 apart, so neighbours share 31; x must hold (n -
    // 1) x step + count samples.
    const std::int64_t step = rule.period_us / rule.input_us;
    for (std::int64_t p = 0; p < n; ++p) out[p] = product_value(rule, x + p * step);
}

} // namespace bt
