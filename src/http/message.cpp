#include "http/message.hpp"

#include <algorithm>
#include <cctype>

namespace http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) { return iequals(a, b); }

std::string_view Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return {};
}

std::vector<std::string_view> Request::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : headers) {
    if (iequals(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

void Response::set_header(std::string_view name, std::string_view value) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (iequals(it->name, name)) {
      it->value.assign(value);
      headers.erase(std::remove_if(it + 1, headers.end(), [&](const Header& h) { return iequals(h.name, name); }),
                    headers.end());
      return;
    }
  }
  headers.push_back(Header{std::string(name), std::string(value)});
}

void Response::remove_header(std::string_view name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); }),
                headers.end());
}

std::string_view Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return {};
}

}  // namespace http
