/*
 * Renders a PoolTable as one JSON object: the schema version and gather time, then the lease-file
 * facts, the failover peers and the pool rows. The Field overloads each write one "name":value
 * pair, and callers place the commas between pairs themselves. A number that is not finite, or an
 * optional with no value, is written as null, so the output stays valid JSON. Each pool object
 * starts on a line of its own.
 */
#include <cmath>

#include <fmt/format.h>

#include "http/json.hpp"
#include "pools/data_forms.hpp"

namespace pools {
namespace {

void Field(std::string& out, std::string_view name, std::string_view text) {
  http::AppendJSONString(out, name);
  out.push_back(':');
  http::AppendJSONString(out, text);
}

void Field(std::string& out, std::string_view name, double value) {
  http::AppendJSONString(out, name);
  out.push_back(':');
  // ExactNumber uses fmt's "{}" form, the shortest text that reads back to the same double (0.25
  // gives "0.25"). NaN and infinity have no JSON literal, so they become null.
  out.append(std::isfinite(value) ? ExactNumber(value) : "null");
}

void Field(std::string& out, std::string_view name, const std::optional<double>& value) {
  // A present value goes through the double overload, so the finite check applies to it as well.
  if (value) return Field(out, name, *value);
  http::AppendJSONString(out, name);
  out.append(":null");
}

}  // namespace

std::string ExactNumber(double value) { return fmt::format("{}", value); }

std::string RenderJson(const PoolTable& table) {
  std::string out;
  // A size estimate from the row count, so the appends below rarely have to grow the buffer.
  out.reserve(512 + table.rows.size() * 384);
  out.append("{\"schema\":").append(std::to_string(kSchemaVersion)).push_back(',');
  Field(out, "time", table.now);
  out.append(",\"lease_file\":{");
  Field(out, "changed", table.lease_file_time);
  out.push_back(',');
  // This is null when the lease file time is not known.
  Field(out, "age_seconds", table.LeaseFileAge());
  out.push_back(',');
  Field(out, "read_errors", table.read_errors);
  // The bool is written as a bare JSON literal rather than through Field, which has no bool
  // overload.
  out.append(",\"last_read_failed\":").append(table.last_read_failed ? "true" : "false");
  out.append("},\"failover\":[");
  for (std::size_t i = 0; i < table.failover.size(); ++i) {
    const FailoverRow& p = table.failover[i];
    // Only the first element has no leading comma.
    out.append(i == 0 ? "{" : ",{");
    Field(out, "peer", p.peer);
    out.push_back(',');
    Field(out, "role", p.role);
    out.push_back(',');
    Field(out, "state", p.my_state);
    out.push_back(',');
    Field(out, "partner_state", p.partner_state);
    out.push_back('}');
  }
  out.append("],\"pools\":[");
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const PoolRow& r = table.rows[i];
    // A newline before each pool object keeps one pool per line, and JSON readers ignore it.
    out.append(i == 0 ? "\n{" : ",\n{");
    Field(out, "pool", r.pool);
    out.push_back(',');
    Field(out, "shared_network", r.shared_network);
    out.push_back(',');
    Field(out, "type", r.type);
    out.push_back(',');
    Field(out, "subnet", r.subnet);
    out.push_back(',');
    Field(out, "ranges", r.ranges);
    out.push_back(',');
    Field(out, "failover_peer", r.failover_peer);
    out.push_back(',');
    Field(out, "size", r.size);
    out.push_back(',');
    Field(out, "used", r.used);
    out.push_back(',');
    Field(out, "free", r.free);
    out.push_back(',');
    Field(out, "peer_free", r.peer_free);
    out.push_back(',');
    Field(out, "backup", r.backup);
    out.push_back(',');
    Field(out, "abandoned", r.abandoned);
    out.push_back(',');
    Field(out, "touched", r.touched);
    out.push_back(',');
    Field(out, "used_ratio", r.used_ratio);
    out.push_back('}');
  }
  // This closes both the pools array and the top-level object.
  out.append("]}\n");
  return out;
}

}  // namespace pools
