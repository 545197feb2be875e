/*
 * Renders the pools page as one HTML string. The page uses no script, and its only style sheet is
 * embedded and whitelisted by hash. PageSecurityPolicy hashes the exact kStyle bytes that
 * RenderPage places in the <style> element, so the policy and the page always agree. All text from
 * the table or the program name passes through EscapeHtml before it reaches the markup. The page
 * lists the failover and lease-file facts first, then one table row per pool in the table's order,
 * then a footer with the time and links to the JSON and CSV forms.
 */
#include "pools/html_page.hpp"

#include <openssl/evp.h>

#include <array>
#include <ctime>

#include <fmt/format.h>

#include "base/base64.hpp"

namespace pools {
namespace {

// No external asset and no inline style attribute: the whole look is this one sheet, which the
// policy admits by its hash. The bars are <meter> elements, drawn by the browser itself, with their
// figure as text inside for browsers that draw none.
constexpr std::string_view kStyle =
    "body{font:15px/1.4 system-ui,sans-serif;margin:0 auto;padding:.5em 1em;max-width:80em;color:#1b1b1b;"
    "background:#fff}"
    "h1{font-size:1.4em;margin:.3em 0}"
    "p,ul{margin:.3em 0}"
    ".bad{color:#b00020;font-weight:bold}"
    ".scroll{overflow-x:auto}"
    "table{border-collapse:collapse;min-width:100%}"
    "th,td{padding:.3em .5em;border-bottom:1px solid #ddd;text-align:left}"
    "thead th{position:sticky;top:0;background:#f3f3f3}"
    "tbody th{font-weight:normal;position:sticky;left:0;background:#fff}"
    "td.n{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}"
    "meter{width:6em;vertical-align:middle}"
    "footer{color:#666;font-size:.85em;margin-top:.6em}"
    "@media (prefers-color-scheme:dark){body,tbody th{color:#e6e6e6;background:#121212}"
    "thead th{background:#2a2a2a}th,td{border-color:#333}.bad{color:#ff6b81}}"
    "@media (max-width:40em){body{padding:.3em;font-size:14px}th,td{padding:.25em .3em}meter{width:3.5em}}";

// EVP_Digest writes SHA-256's 32 bytes into a buffer sized for any digest, and length says how
// many to encode; the function returns an empty string if the digest fails.
std::string Sha256Base64(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  return base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

// Fractional seconds are dropped. The text is 23 characters for a four-digit year, within the
// 32-byte buffer; if gmtime_r fails, it returns "?".
std::string UtcText(double unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "?";
  std::array<char, 32> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d %H:%M:%S UTC", &tm);
  return std::string(buf.data(), n);
}

// Integer division truncates. Example: 119 gives "119 s", 120 gives "2 min", 7199 gives "119 min",
// 7200 gives "2 h" and 172800 gives "2 days".
std::string AgeText(double seconds) {
  const auto s = static_cast<long long>(seconds);
  if (s < 120) return fmt::format("{} s", s);
  if (s < 7200) return fmt::format("{} min", s / 60);
  if (s < 172800) return fmt::format("{} h", s / 3600);
  return fmt::format("{} days", s / 86400);
}

// Any other type is shown as it stands.
std::string_view TypeText(std::string_view type) {
  if (type == "ipv4") return "v4";
  if (type == "na") return "NA";
  if (type == "ta") return "TA";
  if (type == "pd") return "PD";
  return type;
}

void Cell(std::string& out, double value) { out.append("<td class=\"n\">").append(CountText(value)).append("</td>"); }

}  // namespace

// Both quote kinds are replaced, so the output can also go inside the double-quoted title
// attribute of each row.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

const std::string& PageSecurityPolicy() {
  // The string is built once, on the first call. The hash covers kStyle byte for byte, so editing
  // the sheet updates the policy, but anything added to the <style> element besides kStyle would
  // be refused by the browser.
  static const std::string policy = "default-src 'none'; style-src 'sha256-" + Sha256Base64(kStyle) +
                                    "'; img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

std::string RenderPage(const PoolTable& table, std::string_view program) {
  const std::string name = EscapeHtml(program);
  std::string out;
  // This is only a size estimate; append grows the string past it as needed.
  out.reserve(2048 + table.rows.size() * 512);
  out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
      .append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n")
      .append("<title>")
      .append(name)
      .append(": pools</title>\n")
      .append("<style>")
      .append(kStyle)
      .append("</style>\n</head>\n<body>\n")
      .append("<h1>")
      .append(name)
      .append(": pools</h1>\n");

  // What is known about the peers and the lease file comes first: it says how far to trust the rows.
  out.append("<ul class=\"facts\">\n");
  for (const FailoverRow& p : table.failover) {
    out.append("<li class=\"failover\">Failover peer <b>")
        .append(EscapeHtml(p.peer))
        .append("</b>: this server is ")
        .append(p.role.empty() ? "of unknown role" : EscapeHtml(p.role));
    // A peer with no reported state is not marked; any state other than "normal" is shown in the
    // bad style.
    const bool normal = p.my_state.empty() || p.my_state == "normal";
    if (!p.my_state.empty()) {
      out.append(", state <span")
          .append(normal ? "" : " class=\"bad\"")
          .append(">")
          .append(EscapeHtml(p.my_state))
          .append("</span>");
    }
    if (!p.partner_state.empty()) out.append(", partner ").append(EscapeHtml(p.partner_state));
    out.append("</li>\n");
  }
  if (table.failover.empty()) out.append("<li class=\"failover\">No failover</li>\n");
  out.append("<li class=\"lease-file\">Lease file ");
  // With no age known, the file is reported as not read yet.
  if (const auto age = table.LeaseFileAge()) {
    out.append("changed ").append(UtcText(*table.lease_file_time)).append(" (").append(AgeText(*age)).append(" ago)");
  } else {
    out.append("<span class=\"bad\">not read yet</span>");
  }
  out.append("</li>\n<li class=\"read-errors\">");
  const std::string errors = fmt::format("Read errors since start: {}", CountText(table.read_errors));
  out.append(table.read_errors > 0 ? "<span class=\"bad\">" + errors + "</span>" : errors);
  if (table.last_read_failed) out.append(" <span class=\"bad\">(the last read failed)</span>");
  out.append("</li>\n</ul>\n");

  out.append("<div class=\"scroll\">\n<table>\n<thead><tr>")
      .append("<th scope=\"col\">Pool</th><th scope=\"col\">Used %</th><th scope=\"col\">Shared network</th>")
      .append("<th scope=\"col\">Type</th><th scope=\"col\">Size</th><th scope=\"col\">Used</th>")
      .append("<th scope=\"col\">Free</th><th scope=\"col\">Peer free</th><th scope=\"col\">Backup</th>")
      .append("<th scope=\"col\">Abandoned</th></tr></thead>\n<tbody>\n");
  for (const PoolRow& r : table.rows) {
    const double percent = UsedPercent(r);
    out.append("<tr><th scope=\"row\"");
    // The tooltip shows the subnet and the ranges, with a space between them only when there is a
    // subnet.
    if (!r.subnet.empty() || !r.ranges.empty()) {
      out.append(" title=\"")
          .append(EscapeHtml(r.subnet))
          .append(r.subnet.empty() ? "" : " ")
          .append(EscapeHtml(r.ranges))
          .append("\"");
    }
    // The used share next to the name: on a narrow screen it is what shows without scrolling.
    const std::string shown = fmt::format("{:.1f}", percent);
    out.append(">").append(EscapeHtml(r.pool)).append("</th>");
    // By the HTML meter rules, optimum 0 marks low values as good; values at or above 80 and 90
    // fall into the browser's worse bands. The value uses two decimals, while the text inside the
    // meter, for browsers that draw none, and the visible text after it use one.
    out.append(
        fmt::format("<td class=\"n\"><meter min=\"0\" max=\"100\" low=\"80\" high=\"90\" optimum=\"0\" "
                    "value=\"{:.2f}\">{}%</meter> {}</td>",
                    percent, shown, shown));
    out.append("<td>")
        .append(EscapeHtml(r.shared_network))
        .append("</td><td>")
        .append(EscapeHtml(TypeText(r.type)))
        .append("</td>");
    Cell(out, r.size);
    Cell(out, r.used);
    Cell(out, r.free);
    if (r.peer_free) {
      Cell(out, *r.peer_free);
    } else {
      // A pool with no peer figure shows a dash rather than 0.
      out.append("<td class=\"n\">-</td>");
    }
    Cell(out, r.backup);
    Cell(out, r.abandoned);
    out.append("</tr>\n");
  }
  // colspan 10 spans the ten header columns above.
  if (table.rows.empty()) out.append("<tr><td colspan=\"10\">No pools are counted.</td></tr>\n");
  out.append("</tbody>\n</table>\n</div>\n<footer>As of ")
      .append(UtcText(table.now))
      .append("; fullest first. The same figures as the dhcpd_leases_pool_* metrics; also as ")
      .append("<a href=\"pools.json\">JSON</a> and <a href=\"pools.csv\">CSV</a>.</footer>\n</body>\n</html>\n");
  return out;
}

}  // namespace pools
