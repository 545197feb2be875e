/*
 * Maps a path's last extension to a media type by case-insensitive table lookup, and otherwise
 * guesses a type from up to 512 leading bytes of a body. The guess checks known HTML opening tags
 * first, then the PNG, PDF and gzip signatures, then scans for control bytes to tell plain text
 * from binary.
 */
#include "http/content_type.hpp"

#include <cctype>
#include <string>
#include <utility>

#include "http/message.hpp"

namespace http {

std::string_view TypeByExtension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // Only the last path segment is searched, so with "a.d/readme" the dot sits in a directory name
  // and the result is empty.
  const auto slash = name.rfind('/');
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  // The extension keeps its dot and is compared case-insensitively, so "photo.PNG" matches ".png",
  // while "archive.tar.gz" yields ".gz", which the table lacks.
  const auto ext = base.substr(dot);
  for (const auto& [e, type] : kTypes) {
    if (EqualFold(e, ext)) return type;
  }
  return {};
}

std::string_view DetectContentType(std::string_view data) {
  data = data.substr(0, 512);
  const auto start = data.find_first_not_of("\t\n\f\r ");
  const auto s = start == std::string_view::npos ? std::string_view{} : data.substr(start);
  // Leading whitespace is skipped first, and a tag counts only when a space or '>' follows it:
  // "<p>" matches "<P", but "<Pre>" does not.
  for (std::string_view tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<BODY", "<SCRIPT", "<TITLE", "<P"}) {
    if (s.size() > tag.size() && EqualFold(s.substr(0, tag.size()), tag) &&
        (s[tag.size()] == ' ' || s[tag.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (data.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (data.starts_with("%PDF-")) return "application/pdf";
  if (data.starts_with("\x1f\x8b\x08")) return "application/x-gzip";
  for (unsigned char c : data) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != 0x1B) || c == 0x7F) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace http
