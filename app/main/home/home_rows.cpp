/*
 * Builds the home screen's group and location rows from the location groups and the screen state,
 * then serves them to QML through a list model. buildHomeRows settles every text and flag by
 * calling the presentation functions. HomeGroupsModel::setRows installs the result: it resets the
 * model when the sequence of group ids changes, and otherwise signals only the rows whose values
 * differ. Location rows reach QML as a list of maps under a single role, and the tooltip and
 * remove-label texts are composed on each read.
 */
#include "app/main/home/home_rows.h"

#include <algorithm>

#include "app/main/home/home_presentation.h"
#include "app/support/qt_text.h"

namespace ostrevane::app {

namespace {

// The row is selected only when a selected profile id is given and equals this location's id. The
// tone travels as its enum's integer value.
HomeLocationRow locationRow(const LocationModel& l, const HomeRowInputs& in) {
  const LatencyText latency = latencyTextFor(l, in.pingBusy, in.now);
  return {l.profileId,
          l.countryName,
          l.countryCode,
          l.onlineLabel(in.now),
          l.recommended,
          in.selectedProfileId && *in.selectedProfileId == l.profileId,
          l.isAvailable,
          latency.value,
          latency.label,
          static_cast<int>(latency.tone)};
}

// These keys are the names under which each location's fields appear in the locations role's list.
QVariantMap locationValue(const HomeLocationRow& r) {
  return {{"profileId", toQString(r.profileId)},       {"title", toQString(r.title)},
          {"countryCode", toQString(r.countryCode)},   {"loadLine", toQString(r.loadLine)},
          {"recommended", r.recommended},      {"selected", r.selected},
          {"available", r.available},          {"latencyValue", toQString(r.latencyValue)},
          {"latencyLabel", toQString(r.latencyLabel)}, {"latencyTone", r.latencyTone}};
}

}  // namespace

// groups and collapsed must be non-null; both are dereferenced without a check. A group is
// expanded unless its id is listed in collapsed, and it can be removed only when it is removable
// and the inputs allow removal. Rows keep the groups' order.
std::vector<HomeGroupRow> buildHomeRows(const HomeRowInputs& in) {
  std::vector<HomeGroupRow> rows;
  for (const auto& g : *in.groups) {
    HomeGroupRow row;
    row.id = g.id;
    row.title = g.title;
    row.isSubscription = g.isSubscription;
    row.removing = in.removingGroupId && *in.removingGroupId == g.id;
    row.canRemove = g.removable && in.removalAllowed;
    row.expanded = std::find(in.collapsed->begin(), in.collapsed->end(), g.id) == in.collapsed->end();
    const ExpiryLine expiry = expiryLineFor(g, in.now);
    row.expiryText = expiry.text;
    row.expiryExpired = expiry.expired;
    for (const auto& l : g.locations) row.locations.push_back(locationRow(l, in));
    rows.push_back(std::move(row));
  }
  return rows;
}

// As a flat list, only the invisible root has children.
int HomeGroupsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant HomeGroupsModel::data(const QModelIndex& index, int role) const {
  // Invalid indexes and rows past the end get an empty variant, as unknown roles do.
  if (!index.isValid() || index.row() >= count()) return {};
  const HomeGroupRow& r = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case GroupIdRole: return toQString(r.id);
    case TitleRole: return toQString(r.title);
    case IsSubscriptionRole: return r.isSubscription;
    case CanRemoveRole: return r.canRemove;
    case RemovingRole: return r.removing;
    case ExpandedRole: return r.expanded;
    case ExpiryTextRole: return toQString(r.expiryText);
    case ExpiryExpiredRole: return r.expiryExpired;
    // The whole location list is rebuilt as maps on every read of this role.
    case LocationsRole: {
      QVariantList list;
      for (const auto& l : r.locations) list.push_back(locationValue(l));
      return list;
    }
    // The toggle tip follows the current expanded flag, so it changes wording when a group
    // collapses.
    case ToggleTipRole: return toQString((r.expanded ? "Свернуть " : "Развернуть ") + r.title);
    case MenuTipRole: return toQString("Действия " + r.title);
    case RemovingTipRole: return toQString("Удаление " + r.title);
    case RemoveLabelRole: return QString::fromUtf8(r.isSubscription ? "Удалить подписку" : "Удалить конфигурацию");
    default: return {};
  }
}

// Every role that data answers has a name here; a role missing from this table cannot be read from
// QML.
QHash<int, QByteArray> HomeGroupsModel::roleNames() const {
  return {{GroupIdRole, "groupId"},     {TitleRole, "title"},           {IsSubscriptionRole, "isSubscription"},
          {CanRemoveRole, "canRemove"}, {RemovingRole, "removing"},     {ExpandedRole, "expanded"},
          {ExpiryTextRole, "expiryText"}, {ExpiryExpiredRole, "expiryExpired"}, {LocationsRole, "locations"},
          {ToggleTipRole, "toggleTip"}, {MenuTipRole, "menuTip"},       {RemovingTipRole, "removingTip"},
          {RemoveLabelRole, "removeLabel"}};
}

void HomeGroupsModel::setRows(std::vector<HomeGroupRow> rows) {
  // Same shape means the same count and the same group id at every position. Anything else, such
  // as a group added, removed or reordered, resets the model.
  const bool sameShape = rows.size() == rows_.size() &&
                         std::equal(rows.begin(), rows.end(), rows_.begin(),
                                    [](const HomeGroupRow& a, const HomeGroupRow& b) { return a.id == b.id; });
  if (!sameShape) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    // The count changes only on this reset path; the in-place path keeps the same number of rows.
    emit countChanged();
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows equal under the defaulted operator== emit nothing. A changed row is replaced and
    // announced alone, which keeps its delegate alive. Example: if only one group's expiry text
    // changed, a single dataChanged is emitted for that index.
    if (rows[i] == rows_[i]) continue;
    rows_[i] = std::move(rows[i]);
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at);
  }
}

}  // namespace ostrevane::app
