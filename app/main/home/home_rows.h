#pragma once

// The rows of the home screen's location list as the views read them: one per location group,
// each with its location rows, every text already decided.

#include <QAbstractListModel>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "app/main/gateways/locations.h"

namespace ostrevane::app {

struct HomeLocationRow {
  std::string profileId;
  std::string title;
  std::string countryCode;
  std::string loadLine;
  bool recommended = false;
  bool selected = false;
  bool available = true;
  std::string latencyValue;
  std::string latencyLabel;
  int latencyTone = 0;  // a LatencyTone
  bool operator==(const HomeLocationRow&) const = default;
};

struct HomeGroupRow {
  std::string id;
  std::string title;
  bool isSubscription = false;
  bool canRemove = false;  // removable, and no batch, own operation or removal runs
  bool removing = false;
  bool expanded = true;
  std::string expiryText;
  bool expiryExpired = false;
  std::vector<HomeLocationRow> locations;
  bool operator==(const HomeGroupRow&) const = default;
};

struct HomeRowInputs {
  const std::vector<LocationSubscriptionGroup>* groups = nullptr;
  std::optional<std::string> selectedProfileId;
  bool pingBusy = false;
  bool removalAllowed = false;
  std::optional<std::string> removingGroupId;
  const std::vector<std::string>* collapsed = nullptr;
  Instant now{};
};

std::vector<HomeGroupRow> buildHomeRows(const HomeRowInputs& inputs);

// The groups for QML; rows are replaced in place when only their values changed, so the views
// keep their delegates (and an open menu) across the once-a-second refreshes.
class HomeGroupsModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    GroupIdRole = Qt::UserRole + 1,
    TitleRole,
    IsSubscriptionRole,
    CanRemoveRole,
    RemovingRole,
    ExpandedRole,
    ExpiryTextRole,
    ExpiryExpiredRole,
    LocationsRole,
    ToggleTipRole,
    MenuTipRole,
    RemovingTipRole,
    RemoveLabelRole,
  };

  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }

  void setRows(std::vector<HomeGroupRow> rows);
  const std::vector<HomeGroupRow>& rows() const { return rows_; }

 signals:
  void countChanged();

 private:
  std::vector<HomeGroupRow> rows_;
};

}  // namespace ostrevane::app
