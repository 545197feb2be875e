#include "pools/data_forms.hpp"

namespace pools {
namespace {

// A field is quoted when it holds a comma, a quote or a line break, its quotes doubled. Values are
// written as they are: the CSV says what the metrics say, so it is for scripts, and a spreadsheet
// should import it as text.
void Text(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string RenderCsv(const PoolTable& table) {
  std::string out =
      "pool,shared_network,type,subnet,ranges,failover_peer,size,used,free,peer_free,backup,abandoned,touched,"
      "used_ratio\r\n";
  for (const PoolRow& r : table.rows) {
    for (const std::string_view text : {r.pool, r.shared_network, r.type, r.subnet, r.ranges, r.failover_peer}) {
      Text(out, text);
      out.push_back(',');
    }
    out.append(ExactNumber(r.size)).push_back(',');
    out.append(ExactNumber(r.used)).push_back(',');
    out.append(ExactNumber(r.free)).push_back(',');
    if (r.peer_free) out.append(ExactNumber(*r.peer_free));
    out.push_back(',');
    out.append(ExactNumber(r.backup)).push_back(',');
    out.append(ExactNumber(r.abandoned)).push_back(',');
    out.append(ExactNumber(r.touched)).push_back(',');
    out.append(ExactNumber(r.used_ratio)).append("\r\n");
  }
  return out;
}

}  // namespace pools
