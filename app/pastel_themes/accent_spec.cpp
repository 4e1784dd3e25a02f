/*
 * Holds the fixed colour table of every accent theme and hands out its entries by theme. Each Row
 * lists a theme's optional material, label, four single colours and its colour lists as raw QRgb
 * values. makeSpec turns a row into an AppAccentSpec, filling in the dark background from the
 * light one and leaving the button colours absent when the row gives none. buildSpecs converts the
 * whole table once, on the first AccentSpecOf call, into a static vector indexed by the theme's
 * underlying value.
 */
#include "app/pastel_themes/accent_spec.h"

#include <initializer_list>
#include <utility>

namespace ostrevane::app {
namespace {

// QColor::fromRgba reads each value as alpha, red, green and blue, and the list keeps the input
// order.
QList<QColor> colors(std::initializer_list<QRgb> values) {
  QList<QColor> out;
  for (QRgb v : values) out.append(QColor::fromRgba(v));
  return out;
}

// Field order is the order of the values in each table row below.
struct Row {
  std::optional<TactileMaterial> material;
  const char* label;
  QRgb primary, secondary, tertiary, soft;
  std::initializer_list<QRgb> light;
  std::initializer_list<QRgb> dark;  // empty: same as light
  std::initializer_list<QRgb> hero;
  std::initializer_list<QRgb> buttons;  // empty: none
  bool mesh;
};

AppAccentSpec makeSpec(const Row& row) {
  AppAccentSpec spec;
  spec.material = row.material;
  spec.label = QString::fromUtf8(row.label);
  spec.primary = QColor::fromRgba(row.primary);
  spec.secondary = QColor::fromRgba(row.secondary);
  spec.tertiary = QColor::fromRgba(row.tertiary);
  spec.soft = QColor::fromRgba(row.soft);
  spec.lightBackground = colors(row.light);
  // Copies the already converted light list, so an empty dark list gives an identical background.
  spec.darkBackground = row.dark.size() == 0 ? spec.lightBackground : colors(row.dark);
  spec.heroGradient = colors(row.hero);
  // An empty list leaves buttonColors absent, which makes buttonGradient fall back to primary,
  // secondary and tertiary.
  if (row.buttons.size() != 0) spec.buttonColors = colors(row.buttons);
  spec.mesh = row.mesh;
  return spec;
}

std::vector<AppAccentSpec> buildSpecs() {
  using M = TactileMaterial;
  // Row order is the index order used by AccentSpecOf, so rows must follow the enumerator values
  // of AppAccentTheme. The first twelve rows have no material, and the four of them with mesh set
  // give four dark colours and their own button colours. The six material rows leave dark and
  // buttons empty, so they reuse their light background and take the three main colours for
  // buttons. Two rows carry the same colours and differ only in material and label.
  const Row rows[kAccentThemeCount] = {
      {{}, "Ostrevane", 0xFF087F75, 0xFF4C79FF, 0xFF7657DC, 0xFFDFF5EF, {0xFFE1F7F0, 0xFFFFF7E4, 0xFFF0E7FF},
       {0xFF020808, 0xFF07111A, 0xFF13071F}, {0xFF532A1A, 0xFF132522, 0xFF25499C}, {}, false},
      {{}, "Океан", 0xFF006DD2, 0xFF00B8C8, 0xFF55D7FF, 0xFFD9F4FF, {0xFFDDF8FF, 0xFFEAF1FF, 0xFFD7EBFF},
       {0xFF03111D, 0xFF082234, 0xFF003949}, {0xFF072B6D, 0xFF00496F, 0xFF00A99D}, {}, false},
      {{}, "Изумруд", 0xFF12834E, 0xFF43B86D, 0xFFB6C934, 0xFFE4F7E9, {0xFFE0F7E3, 0xFFF7F4D9, 0xFFDDF1D2},
       {0xFF04140A, 0xFF0E1F17, 0xFF21320C}, {0xFF27320D, 0xFF0C4E32, 0xFF0D7A55}, {}, false},
      {{}, "Графит", 0xFF374151, 0xFF0EA5E9, 0xFF94A3B8, 0xFFE6EDF5, {0xFFE3E8EF, 0xFFF7F7F2, 0xFFE1F2FF},
       {0xFF070A0F, 0xFF111827, 0xFF06283A}, {0xFF202631, 0xFF0F172A, 0xFF075985}, {}, false},
      {{}, "Закат", 0xFFDF5A3F, 0xFFB13D8B, 0xFFF4A51C, 0xFFFFECE7, {0xFFFFEBDD, 0xFFFFE5F0, 0xFFF0E3FF},
       {0xFF1D0804, 0xFF2B0E23, 0xFF321944}, {0xFF6E2114, 0xFF7D276C, 0xFF41235F}, {}, false},
      {{}, "Стимпанк", 0xFFC9782D, 0xFFE4B64F, 0xFF2F9A86, 0xFFFFE8C2, {0xFFFFE0B7, 0xFFFFF0D2, 0xFFE1F0E6},
       {0xFF130A04, 0xFF261409, 0xFF102B27}, {0xFF5B250D, 0xFF7C4A1A, 0xFF134A42}, {}, false},
      {{}, "Белый лазер", 0xFFF6FBFF, 0xFF8EA2C6, 0xFF101827, 0xFFF2F6FF, {0xFFF5F8FF, 0xFFFFFFFF, 0xFFE8EDF8},
       {0xFF000000, 0xFF050608, 0xFF0B0E13}, {0xFF050505, 0xFF151A22, 0xFFBFCBDF}, {}, false},
      {{}, "Хакер", 0xFF00F56A, 0xFF00D7A7, 0xFF69FF1F, 0xFFDFFFF0, {0xFFE2FFE9, 0xFFF5FFF1, 0xFFDDF7E4},
       {0xFF000603, 0xFF02140A, 0xFF001F0D}, {0xFF031007, 0xFF06451E, 0xFF00B85C}, {}, false},
      {{}, "Аврора", 0xFF6AD3C0, 0xFFACA0E6, 0xFF739CCB, 0xFFD6F6EF, {0xFFE8F5F2, 0xFFF3F4FA, 0xFFEDE9F6},
       {0xFF08131F, 0xFF163332, 0xFF151D33, 0xFF30243F}, {0xFF302742, 0xFF1B2440, 0xFF152D37},
       {0xFF267B79, 0xFF555A94, 0xFF695381}, true},
      {{}, "Сакура", 0xFFE6A5BB, 0xFFC1A2D9, 0xFFC18B9E, 0xFFF6DCE5, {0xFFFAECF0, 0xFFFFF4EF, 0xFFF1E7F2},
       {0xFF1C101C, 0xFF402438, 0xFF251C31, 0xFF4C303E}, {0xFF302538, 0xFF3D273C, 0xFF30212E},
       {0xFFA94D70, 0xFF895276, 0xFF75517D}, true},
      {{}, "Аметист", 0xFFC0A2F0, 0xFFD5A0D9, 0xFF92A1D8, 0xFFEBDDF8, {0xFFF1EAF9, 0xFFFAF2FD, 0xFFEAE7F6},
       {0xFF130E22, 0xFF322344, 0xFF211D38, 0xFF3D2C4B}, {0xFF28233F, 0xFF342647, 0xFF251C37},
       {0xFF7952B0, 0xFF88538F, 0xFF535D9D}, true},
      {{}, "Янтарь", 0xFFE3BD7A, 0xFFCAA0A1, 0xFFBB9872, 0xFFF4E7CF, {0xFFF7EFDF, 0xFFFFF9EF, 0xFFECE7DF},
       {0xFF18130F, 0xFF372B20, 0xFF242227, 0xFF48362C}, {0xFF2C2528, 0xFF382B26, 0xFF2D251C},
       {0xFF8B6331, 0xFF876047, 0xFF6C5261}, true},
      {M::plush, "Лавандовое облако", 0xFF63418C, 0xFF418A79, 0xFF9C75C4, 0xFFE9DCF7,
       {0xFFF4EFFA, 0xFFF0F7F3, 0xFFF3EAFB}, {}, {0xFFF1E8FA, 0xFFE8F4EE, 0xFFF4EAF8}, {}, false},
      {M::satin, "Розовый атлас", 0xFF9A2755, 0xFFAD5375, 0xFFC47695, 0xFFF8D7E5, {0xFFFFEEF3, 0xFFFFF5F5, 0xFFFBE1EA},
       {}, {0xFFFFE7EE, 0xFFFFF1F3, 0xFFF9D2E1}, {}, false},
      {M::crystal, "Хрустальное облако", 0xFF63418C, 0xFF418A79, 0xFF9C75C4, 0xFFE9DCF7,
       {0xFFF4EFFA, 0xFFF0F7F3, 0xFFF3EAFB}, {}, {0xFFF1E8FA, 0xFFE8F4EE, 0xFFF4EAF8}, {}, false},
      {M::nature, "Природное стекло", 0xFF45562C, 0xFF266846, 0xFFA0B17A, 0xFFE6E8CF, {0xFFF4EFDF, 0xFFE6E8CF}, {},
       {0xFFE6E8CF, 0xFFF4EFDF}, {}, false},
      {M::paper, "Рисованная пастель", 0xFF3D644B, 0xFFEAA487, 0xFFA7BCC7, 0xFFCAD4B8, {0xFFF8EBD1, 0xFFCAD4B8}, {},
       {0xFFCAD4B8, 0xFFF8EBD1}, {}, false},
      {M::leather, "Кожа и прострочка", 0xFFF6D7A3, 0xFF7BC99A, 0xFFDD9A39, 0xFF895027, {0xFF29140B, 0xFF895027}, {},
       {0xFF895027, 0xFF29140B}, {}, false},
  };
  std::vector<AppAccentSpec> specs;
  // One spec per row, in table order.
  for (const Row& row : rows) specs.push_back(makeSpec(row));
  return specs;
}

}  // namespace

QList<QColor> AppAccentSpec::buttonGradient() const {
  // Returns a copy of the stored list, or a new three-colour list.
  return buttonColors ? *buttonColors : QList<QColor>{primary, secondary, tertiary};
}

// Always two colours, both taken from this spec.
QList<QColor> AppAccentSpec::markGradient() const { return {primary, secondary}; }

const AppAccentSpec& AccentSpecOf(AppAccentTheme theme) {
  // Built on the first call only; C++ runs this initialisation once even when called from several
  // threads.
  static const std::vector<AppAccentSpec> specs = buildSpecs();
  // Returns a reference into the static vector, which stays valid while the program runs.
  return specs[std::to_underlying(theme)];
}

}  // namespace ostrevane::app
