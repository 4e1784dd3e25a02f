#pragma once

// The INI form of a WireGuard or AmneziaWG configuration, read as leniently as the tools that
// write it: sections and keys without regard to letter case, a key given twice keeps both values,
// and the profile's name may stand in a comment ("# Name = Офис").

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/format_error.h"

namespace ostrevane::app {

class IniSection {
 public:
  // Appends a value to the key's list; the key is stored lower-cased.
  void add(std::string_view key, std::string value);
  // Every value of the key in file order, empty when absent.
  const std::vector<std::string>& values(std::string_view key) const;
  // The first value of the key, or none.
  std::optional<std::string> first(std::string_view key) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

struct IniDocument {
  std::optional<IniSection> interface;
  std::vector<IniSection> peers;  // in file order
  std::optional<std::string> name;

  // Fails only with "Раздел [Interface] указан дважды". Keys before the first header or inside an
  // unknown section, and lines without a key, are dropped.
  static Parsed<IniDocument> parse(std::string_view text);
};

// The text split at line feeds, carriage-return and line-feed pairs and lone carriage returns.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace ostrevane::app
