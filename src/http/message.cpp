/*
 * Looks up and edits headers on Request and Response, comparing every name with IEquals, a
 * byte-by-byte match that ignores case.
 */
#include "http/message.hpp"

#include <algorithm>
#include <cctype>

namespace http {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  // The size check comes first; each byte goes to std::tolower as unsigned char, since a negative
  // char is undefined for it.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) { return IEquals(a, b); }

// Empty both when the header is absent and when its value is empty; HasHeader tells the two apart.
// The view points into headers.
std::string_view Request::HeaderValue(std::string_view name) const {
  for (const auto& h : headers) {
    if (IEquals(h.name, name)) return h.value;
  }
  return {};
}

std::vector<std::string_view> Request::HeaderValues(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : headers) {
    if (IEquals(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

bool Request::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return IEquals(h.name, name); });
}

// The first match keeps its place and its spelling of the name and takes the new value, and later
// duplicates go: [A:1, B:x, a:2] with SetHeader("A","3") becomes [A:3, B:x].
void Response::SetHeader(std::string_view name, std::string_view value) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (IEquals(it->name, name)) {
      it->value.assign(value);
      headers.erase(std::remove_if(it + 1, headers.end(), [&](const Header& h) { return IEquals(h.name, name); }),
                    headers.end());
      return;
    }
  }
  // Only when no header of that name exists is a new one appended at the end.
  headers.push_back(Header{std::string(name), std::string(value)});
}

void Response::RemoveHeader(std::string_view name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const Header& h) { return IEquals(h.name, name); }),
                headers.end());
}

std::string_view Response::HeaderValue(std::string_view name) const {
  for (const auto& h : headers) {
    if (IEquals(h.name, name)) return h.value;
  }
  return {};
}

}  // namespace http
