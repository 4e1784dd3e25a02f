#pragma once

// The licences the application ships with, read when they are first asked for (nothing shows
// them yet; the font's licence must still travel with the font).

#include <QString>

#include <functional>
#include <vector>

namespace ostrevane::app {

struct LicenseEntry {
  QString package;
  std::function<QString()> text;  // read on demand
};

class LicenseRegistry {
 public:
  void add(LicenseEntry entry) { entries_.push_back(std::move(entry)); }
  const std::vector<LicenseEntry>& entries() const { return entries_; }

 private:
  std::vector<LicenseEntry> entries_;
};

// Roboto's licence from "<dataDirectory>/assets/fonts/roboto_license.txt", line breaks kept.
LicenseEntry robotoLicense(const QString& dataDirectory);

}  // namespace ostrevane::app
