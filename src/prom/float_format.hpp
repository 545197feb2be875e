// Floating-point numbers in the text form Prometheus servers and clients exchange.
#pragma once

#include <string>

namespace prom {

// Appends v as Go's strconv.FormatFloat(v, 'g', -1, 64) writes it: the shortest digits that read
// back exactly, in exponent form ("1.234567e+06", "1e-05") when the decimal exponent is below -4
// or at least 6. Infinities and NaN come out as "+Inf", "-Inf" and "NaN".
void AppendFloat(std::string& out, double v);

// The same text as a new string.
[[nodiscard]] std::string FormatFloat(double v);

}  // namespace prom
