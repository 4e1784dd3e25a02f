/*
 * Tests of the import screen model through a Harness with scripted ports. A fake clock drives the
 * auto-submit timer. onImport records each result and answers with a fixed outcome or a held gate,
 * and the clipboard and picker return preset values. Each test builds a fresh Harness, calls the
 * same invokables QML would, and then settles before checking error text, import count, busy state
 * and labels.
 */
#include "app/client_core/import_screen/import_screen_model.h"

#include <gtest/gtest.h>

#include "app/client_core/import_screen/import_recognisers.h"
#include "ostrevane/build_settings.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// A two-section profile the parser accepts. It is used both as pasted configuration and as text
// typed into the link field.
const std::string kConfig =
    "[Interface]\nPrivateKey = BxKcEumAMZZdcLxXf9U2jmup3u0KZCDjV7qNPvPKaBj=\nAddress = 10.0.0.2/32\n"
    "[Peer]\nPublicKey = DhsoNUJPXGl2g5CdqrfE0d7r+AUSHyw5RlNgbXqHlKE=\nAllowedIPs = 0.0.0.0/0\n"
    "Endpoint = 198.51.100.1:51820\n";

// A prefix plus 43 copies of fill, so different fills give distinct codes. link wraps the code in
// the activation URL on the link host.
std::string code(char fill) { return std::string(build::kActivationPrefix) + std::string(43, fill); }
std::string link(char fill) { return "https://" + std::string(build::kLinkHost) + "/connect?code=" + code(fill); }


// A screen with scriptable ports: the controller answers with `outcome` (or waits for `gate`).
struct Harness {
  FakeAppClock clock;
  std::vector<ImportResult> imports;
  ImportOutcome outcome = Done{};
  // When set, onImport returns this pending task, so a test can hold an import in flight and
  // complete it later.
  std::optional<Pending<ImportOutcome>> gate;
  ClipboardRead clipboard;
  // The default is an empty selection, which the model treats as a cancelled pick.
  ConfigPickResult picked = std::optional<ConfigFileSelection>();
  int picks = 0;
  // Held by pointer so a test can destroy the model while an import is still pending.
  std::unique_ptr<ImportScreenModel> model;

  explicit Harness(bool popOnSuccess = false) {
    toolkit::testing::EnsureApp();
    model = std::make_unique<ImportScreenModel>(
        ImportScreenPorts{
            .pickFile = [this] {
              ++picks;
              return Task<ConfigPickResult>::Ready(picked);
            },
            .onImport = [this](ImportResult result) {
              imports.push_back(result);
              if (gate) return gate->task();
              return Task<ImportOutcome>::Ready(outcome);
            },
            .readClipboard = [this] { return clipboard; },
            .clock = &clock},
        popOnSuccess);
  }
  // Runs the queued events, then advances the fake clock by zero so that callbacks already due
  // fire.
  void settle() {
    DrainEvents();
    clock.Advance(0us);
  }
  std::string error() const { return model->error().toStdString(); }
};

TEST(ImportRecognisers, PrefixCaseLinksAndAddresses) {
  std::string lowerPrefix(build::kActivationPrefix);
  // The lower-cased prefix checks that recognition ignores the case of the build's prefix.
  for (char& c : lowerPrefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool activation;
    bool url;
  } const cases[] = {
      {code('a'), true, false},
      // The prefix is compared in lower case on both sides, so a lower-cased code still looks like one.
      {lowerPrefix + "broken", true, false},
      {"  " + std::string(build::kActivationPrefix) + "x", true, false},
      {"https://" + std::string(build::kLinkHost) + "/connect?code=zz", true, true},
      {"OSTREVANE://CONNECT?code=1", true, false},
      {"https://example.org/page", false, true},
      {"ftp://example.org/", false, false},
      {"http://", false, false},
      {kConfig, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looksLikeActivation(c.text), c.activation) << c.text;
    EXPECT_EQ(looksLikeUrl(c.text), c.url) << c.text;
  }
  // The suffix is removed in any case, only at the very end, and may leave an empty name.
  EXPECT_EQ(withoutConfSuffix("Офис.CONF"), "Офис");
  EXPECT_EQ(withoutConfSuffix("a.conf.txt"), "a.conf.txt");
  EXPECT_EQ(withoutConfSuffix(".conf"), "");
}

// Each case edits and then submits at once. The errored cases expect "Повторить", and the
// successful code keeps "Активировать подписку" because the field still holds it.
TEST(ImportScreenModel, PrimaryActionOutcomes) {
  struct Case {
    std::string field;
    ImportOutcome outcome;
    std::string error;
    size_t imports;
  } const cases[] = {
      {"   ", Done{}, "Введите ссылку подписки", 0},
      {"https://example.org/x", Done{},
       "Этот формат подписки пока не поддерживается. Загрузите файл .conf или вставьте готовую конфигурацию из буфера.", 0},
      // A configuration typed into the link field is not a subscription.
      {kConfig, Done{}, "Этот формат подписки пока не поддерживается. Загрузите файл .conf или вставьте готовую конфигурацию из буфера.", 0},
      {std::string(build::kActivationPrefix) + "short", Done{}, "Ссылка подписки повреждена или скопирована не полностью", 0},
      {code('a'), Done{}, "", 1},
      {code('a'), std::unexpected(ImportFailure(Awg2ApiException("network_error", 0))),
       Awg2ApiException("network_error", 0).publicMessage(), 1},
      {code('a'), std::unexpected(ImportFailure(UnexpectedFailure{"boom"})), "Не удалось добавить подписку. Попробуйте ещё раз.", 1},
  };
  for (const auto& c : cases) {
    Harness h;
    h.outcome = c.outcome;
    // edit may start the auto-submit timer, but submit cancels it, so a code is handed over once
    // rather than twice.
    h.model->edit(QString::fromStdString(c.field));
    h.model->submit();
    h.settle();
    EXPECT_EQ(h.error(), c.error) << c.field;
    EXPECT_EQ(h.imports.size(), c.imports) << c.field;
    EXPECT_FALSE(h.model->busy()) << c.field;
    EXPECT_EQ(h.model->primaryLabel().toStdString(), c.error.empty() ? "Активировать подписку" : "Повторить") << c.field;
  }
}

// Timeline: nothing at 149 ms. The edit to code b restarts the wait, so 100 ms later (249 ms in
// all) there is still nothing. 50 ms more completes b's 150 ms and imports b only.
TEST(ImportScreenModel, ALinkSubmitsItselfAfter150msAndNotTwice) {
  Harness h;
  h.model->edit(QString::fromStdString(link('a')));
  h.clock.Advance(149ms);
  EXPECT_TRUE(h.imports.empty());
  // An edit to another code within the delay restarts the wait for that code.
  h.model->edit(QString::fromStdString(link('b')));
  h.clock.Advance(100ms);
  EXPECT_TRUE(h.imports.empty());
  h.clock.Advance(50ms);
  h.settle();
  ASSERT_EQ(h.imports.size(), 1u);
  EXPECT_EQ(std::get<Awg2ActivationImport>(h.imports[0]).code, code('b'));
  // The same code again: no timer, and the button does nothing.
  h.model->edit(QString::fromStdString(code('b')));
  // code('b') now equals the last accepted code, so edit starts no timer and submit adds no second
  // import.
  EXPECT_EQ(h.clock.PendingTimers(), 0u);
  h.model->submit();
  h.settle();
  EXPECT_EQ(h.imports.size(), 1u);
  // A different code is accepted.
  h.model->edit(QString::fromStdString(code('c')));
  h.clock.Advance(150ms);
  h.settle();
  EXPECT_EQ(h.imports.size(), 2u);
}

// A failed activation is not remembered, so the same code goes out again at once, and the success
// clears the error line.
TEST(ImportScreenModel, AFailedActivationCanBeRetriedAtOnce) {
  Harness h;
  h.outcome = std::unexpected(ImportFailure(Awg2ApiException("server_error", 500)));
  h.model->edit(QString::fromStdString(code('a')));
  h.model->submit();
  h.settle();
  h.outcome = Done{};
  h.model->submit();
  h.settle();
  EXPECT_EQ(h.imports.size(), 2u);
  EXPECT_FALSE(h.model->hasError());
}

TEST(ImportScreenModel, BusyStateLabelsAndLocks) {
  Harness h;
  // The gate keeps the import pending so the busy state can be inspected.
  h.gate.emplace();
  h.model->edit(QString::fromStdString(code('a')));
  h.model->submit();
  EXPECT_TRUE(h.model->controlsBusy());
  EXPECT_TRUE(h.model->showProgress());
  EXPECT_EQ(h.model->primaryLabel().toStdString(), "Добавляем подписку…");
  EXPECT_EQ(h.model->primaryIcon().toStdString(), "progress");
  EXPECT_EQ(h.model->progressText().toStdString(), "Подключаем подписку…");
  h.model->setProgress("Получаем серверы");
  EXPECT_EQ(h.model->progressText().toStdString(), "Получаем серверы");
  // A second import while one runs starts nothing.
  h.model->pickFile();
  h.model->paste();
  // pickFile and paste both return while busy, so the picker is never called.
  EXPECT_EQ(h.picks, 0);
  h.gate->Complete(Done{});
  h.settle();
  EXPECT_FALSE(h.model->busy());

  // A subscription task of the controller locks the controls and shows its progress.
  h.model->setSubscriptionBusy(true);
  EXPECT_TRUE(h.model->controlsBusy());
  EXPECT_TRUE(h.model->showProgress());
  EXPECT_EQ(h.model->primaryLabel().toStdString(), "Добавляем подписку…");
}

// field records the linkTextReplaced payload and stays empty when that signal never fires. A web
// address is shown untrimmed in the field and still rejected, while a link is imported.
TEST(ImportScreenModel, PasteOutcomes) {
  struct Case {
    const char* name;
    ClipboardRead clipboard;
    ImportOutcome outcome;
    std::string error;
    std::string field;  // what the link field shows afterwards
    size_t imports;
  } const cases[] = {
      {"unreadable", {true, {}}, Done{}, "Не удалось прочитать буфер обмена. Вставьте ссылку в поле.", "", 0},
      {"no text", {false, std::nullopt}, Done{}, "В буфере обмена нет конфигурации", "", 0},
      {"blank", {false, " \n"}, Done{}, "В буфере обмена нет конфигурации", "", 0},
      // A configuration is imported without touching the field.
      {"configuration", {false, kConfig}, Done{}, "", "", 1},
      {"configuration whose save fails", {false, kConfig},
       std::unexpected(ImportFailure(Awg2ApiException("storage_unavailable", 0))),
       Awg2ApiException("storage_unavailable", 0).publicMessage(), "", 1},
      {"broken configuration", {false, "[Interface]\n"}, Done{}, "Не найден раздел [Peer]", "", 0},
      {"web address", {false, " https://example.org/a "},
       Done{}, "Этот формат подписки пока не поддерживается. Загрузите файл .conf или вставьте готовую конфигурацию из буфера.",
       " https://example.org/a ", 0},
      {"link", {false, link('a') + "\n"}, Done{}, "", link('a') + "\n", 1},
  };
  for (const auto& c : cases) {
    Harness h;
    h.clipboard = c.clipboard;
    h.outcome = c.outcome;
    QString replaced;
    QObject::connect(h.model.get(), &ImportScreenModel::linkTextReplaced, [&](const QString& t) { replaced = t; });
    h.model->paste();
    h.settle();
    EXPECT_EQ(h.error(), c.error) << c.name;
    EXPECT_EQ(replaced.toStdString(), c.field) << c.name;
    EXPECT_EQ(h.imports.size(), c.imports) << c.name;
    EXPECT_FALSE(h.model->busy()) << c.name;
    // pasting must be false again after every path, the unreadable clipboard included.
    EXPECT_FALSE(h.model->pasting()) << c.name;
  }
}

// Covers the picker's results: cancel, errors with or without their own text, parse failures and
// controller failures. profileName is the name passed on from the file name.
TEST(ImportScreenModel, FileOutcomes) {
  struct Case {
    const char* name;
    ConfigPickResult picked;
    ImportOutcome outcome;
    std::string error;
    std::string profileName;  // of the import, when there is one
  } const cases[] = {
      {"cancelled", std::optional<ConfigFileSelection>(), Done{}, "", ""},
      {"capital suffix", ConfigFileSelection{"Офис.CONF", kConfig}, Done{}, "", "Офис"},
      {"no name", ConfigFileSelection{"VPN-профиль.conf", kConfig}, Done{}, "", "VPN-профиль"},
      {"empty file", std::unexpected(ConfigPickError{ConfigPickError::Kind::kEmptyFile, "empty_file", "Выбранный файл пуст"}),
       Done{}, "Выбранный файл пуст", ""},
      {"shell error", std::unexpected(ConfigPickError{ConfigPickError::Kind::kChannel, "file_too_large", "Файл слишком большой"}),
       Done{}, "Файл слишком большой", ""},
      {"shell error without text", std::unexpected(ConfigPickError{ConfigPickError::Kind::kChannel, "x", ""}), Done{},
       "Не удалось открыть файл", ""},
      {"broken file", ConfigFileSelection{"a.conf", "[Interface]\n"}, Done{}, "Не найден раздел [Peer]", ""},
      // A file that parses but cannot be stored says why, as a pasted profile does.
      {"save fails", ConfigFileSelection{"a.conf", kConfig},
       std::unexpected(ImportFailure(Awg2ApiException("storage_unavailable", 0))),
       Awg2ApiException("storage_unavailable", 0).publicMessage(), "a"},
      {"unexpected failure", ConfigFileSelection{"a.conf", kConfig}, std::unexpected(ImportFailure(UnexpectedFailure{})),
       "Конфигурация не распознана", "a"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.picked = c.picked;
    h.outcome = c.outcome;
    h.model->pickFile();
    h.settle();
    EXPECT_EQ(h.error(), c.error) << c.name;
    EXPECT_FALSE(h.model->busy()) << c.name;
    // Cancelled picks, picker errors and parse failures reach onImport zero times.
    ASSERT_EQ(h.imports.size(), c.profileName.empty() ? 0u : 1u) << c.name;
    if (!c.profileName.empty()) {
      EXPECT_EQ(std::get<AwgClientProfile>(h.imports[0]).name, c.profileName) << c.name;
    }
  }
}

// The first half checks that a pushed screen emits closeRequested once after a pasted profile
// imports.
TEST(ImportScreenModel, APushedScreenClosesAfterSuccessAndWorkAfterDisposalChangesNothing) {
  Harness pushed(/*popOnSuccess=*/true);
  int closes = 0;
  QObject::connect(pushed.model.get(), &ImportScreenModel::closeRequested, [&] { ++closes; });
  pushed.clipboard = {false, kConfig};
  pushed.model->paste();
  pushed.settle();
  EXPECT_EQ(closes, 1);

  Harness gone;
  gone.gate.emplace();
  gone.clipboard = {false, kConfig};
  gone.model->paste();
  // Destroying the model disposes its lifetime, so when the gate later fails, the watch reads
  // false and no step touches the model.
  gone.model.reset();
  gone.gate->Complete(std::unexpected(ImportFailure(UnexpectedFailure{})));
  gone.settle();  // nothing to crash into
  EXPECT_EQ(gone.imports.size(), 1u);
}

}  // namespace
}  // namespace ostrevane::app
