/*
 * Reads configuration text into an IniDocument: splitLines cuts it into lines, parse trims each
 * line and treats it as a comment, a section header or a key line, and IniSection gathers the key
 * lines of one section. A local marker records which section receives keys, and the profile name
 * comes from the first comment that nameComment accepts, wherever in the text it stands.
 */
#include "app/client_core/ini_document.h"

#include <QRegularExpression>
#include <QString>

#include "app/support/text.h"

namespace ostrevane::app {

namespace {

enum class Current { none, interface, peer };

// The keyword must follow the comment sign directly, so "# the name: x" gives no name, and at
// least one character must follow the colon or equals sign.
std::optional<std::string> nameComment(std::string_view line) {
  static const QRegularExpression kPattern(
      QStringLiteral(R"(^[#;]\s*(?:name|название)\s*[:=]\s*(.+)$)"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  const auto match = kPattern.match(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  if (!match.hasMatch()) return std::nullopt;
  const std::string captured = match.captured(1).toStdString();
  return std::string(trimText(captured));
}

}  // namespace

void IniSection::add(std::string_view key, std::string value) {
  const std::string lowered = asciiLower(key);
  // A repeated key, in any letter case, joins the existing list, so values keep their file order.
  auto it = values_.find(lowered);
  if (it == values_.end()) it = values_.emplace(lowered, std::vector<std::string>{}).first;
  it->second.push_back(std::move(value));
}

const std::vector<std::string>& IniSection::values(std::string_view key) const {
  static const std::vector<std::string> kNone;
  const auto it = values_.find(asciiLower(key));
  return it == values_.end() ? kNone : it->second;
}

std::optional<std::string> IniSection::first(std::string_view key) const {
  const auto& list = values(key);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // A carriage return followed by a line feed is one break, so "a\r\nb" gives two lines, not
    // three.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // The text after the last break is always pushed, so a trailing break yields a final empty line
  // and empty text yields one empty line.
  lines.push_back(text.substr(start));
  return lines;
}

Parsed<IniDocument> IniDocument::parse(std::string_view text) {
  IniDocument document;
  Current current = Current::none;
  for (const std::string_view rawLine : splitLines(text)) {
    const std::string_view line = trimText(rawLine);
    if (line.empty()) continue;
    if (line.front() == '#' || line.front() == ';') {
      // A comment that is not a name leaves the name unset, so a later comment can still supply
      // it.
      if (!document.name) document.name = nameComment(line);
      continue;
    }
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string section = asciiLower(trimText(line.substr(1, line.size() - 2)));
      if (section == "interface") {
        // Header names are trimmed and lower-cased first, so "[ interface ]" also counts as a
        // second Interface.
        if (document.interface) return formatError("Раздел [Interface] указан дважды");
        document.interface.emplace();
        current = Current::interface;
      } else if (section == "peer") {
        document.peers.emplace_back();
        current = Current::peer;
      } else {
        current = Current::none;
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    // Only the first equals sign splits the line, so "PrivateKey = abc==" keeps the value "abc==".
    if (equals == std::string_view::npos || equals == 0 || current == Current::none) continue;
    IniSection& section = current == Current::interface ? *document.interface : document.peers.back();
    section.add(trimText(line.substr(0, equals)), std::string(trimText(line.substr(equals + 1))));
  }
  return document;
}

}  // namespace ostrevane::app
