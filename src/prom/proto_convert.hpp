// Gathered families as messages of the generated data-model classes, for callers that want the
// message objects (one family at a time: a message per sample is costly for large families).
#pragma once

#include "prom/family.hpp"
#include "prom/metrics.pb.h"

namespace prom {

[[nodiscard]] io::prometheus::client::MetricFamily ToProto(const Gathered& g, const Family& f);

}  // namespace prom
