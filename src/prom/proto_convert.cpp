/*
 * Builds one MetricFamily message from a gathered family, one Metric per sample with label pairs
 * and a value field chosen by the family's type.
 */
#include "prom/proto_convert.hpp"

namespace prom {

io::prometheus::client::MetricFamily ToProto(const Gathered& g, const Family& f) {
  namespace pb = io::prometheus::client;
  pb::MetricFamily out;
  out.set_name(f.name);
  out.set_help(f.help);
  out.set_type(static_cast<pb::MetricType>(f.type));
  out.mutable_metric()->Reserve(static_cast<int>(f.samples.size()));
  for (const Sample& s : f.samples) {
    pb::Metric* m = out.add_metric();
    // Next() is called once per label name, yielding the sample's values in that order, so names
    // and values pair up.
    LabelCursor labels = g.Labels(f, s);
    for (const auto& name : f.label_names) {
      pb::LabelPair* p = m->add_label();
      p->set_name(name);
      p->set_value(std::string(labels.Next()));
    }
    switch (f.type) {
      case ValueType::kCounter: m->mutable_counter()->set_value(s.value); break;
      case ValueType::kGauge: m->mutable_gauge()->set_value(s.value); break;
      case ValueType::kUntyped: m->mutable_untyped()->set_value(s.value); break;
    }
  }
  return out;
}

}  // namespace prom
