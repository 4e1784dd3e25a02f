/*
 * Runs the import screen. Each user action (edit, submit, paste, pickFile) ends in a chain of
 * coroutines. The chain sorts the text, parses a configuration when that is allowed, passes the
 * result to the onImport port, and turns any failure into the single error line. busy_ stops a
 * second import from starting while one runs. Each coroutine that touches the model after a wait
 * checks its watch first. lastActivationCode_ remembers the last code that succeeded, so that code
 * is not handed over again.
 */
#include "app/client_core/import_screen/import_screen_model.h"

#include "app/client_core/config_parser.h"
#include "app/client_core/import_screen/import_recognisers.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace {

// User-visible texts of the error and progress lines. The tests compare them word for word.
constexpr const char* kEmptyField = "Введите ссылку подписки";
constexpr const char* kBrokenLink = "Ссылка подписки повреждена или скопирована не полностью";
constexpr const char* kUnsupported =
    "Этот формат подписки пока не поддерживается. Загрузите файл .conf или вставьте готовую конфигурацию из буфера.";
constexpr const char* kClipboardUnreadable = "Не удалось прочитать буфер обмена. Вставьте ссылку в поле.";
constexpr const char* kClipboardEmpty = "В буфере обмена нет конфигурации";
constexpr const char* kFileNotOpened = "Не удалось открыть файл";
constexpr const char* kConfigNotRecognised = "Конфигурация не распознана";
constexpr const char* kActivationFailed = "Не удалось добавить подписку. Попробуйте ещё раз.";
constexpr const char* kProgressFallback = "Подключаем подписку…";

// Wraps a message as a FormatError, so failWith shows it exactly as written.
ImportOutcome formatFailure(std::string message) { return std::unexpected(ImportFailure(FormatError{std::move(message)})); }

// The parser receives the current time of the screen's clock port, so a fake clock gives it a
// fixed instant.
Instant instantOf(const AppClock& clock) { return Instant(std::chrono::microseconds(clock.NowMicros())); }

}  // namespace

ImportScreenModel::ImportScreenModel(ImportScreenPorts ports, bool popOnSuccess, QObject* parent)
    : QObject(parent), ports_(std::move(ports)), popOnSuccess_(popOnSuccess) {}

// Stops the pending timer first, then disposes the lifetime. After that, every watch held by a
// coroutine that is still running reads false.
ImportScreenModel::~ImportScreenModel() {
  cancelAutoSubmit();
  lifetime_.Dispose();
}

// Emits changed only when the text actually differs.
void ImportScreenModel::setProgress(std::optional<std::string> progress) {
  if (progress == progress_) return;
  progress_ = std::move(progress);
  emit changed();
}

void ImportScreenModel::setSubscriptionBusy(bool busy) {
  if (busy == externalBusy_) return;
  externalBusy_ = busy;
  emit changed();
}

// Derived afresh from the raw field text on each call; no result is cached.
std::optional<std::string> ImportScreenModel::activationCode() const { return parseAwg2ActivationInput(linkText_); }

// An absent or whitespace-only progress text falls back to the default line.
QString ImportScreenModel::progressText() const {
  if (!progress_ || trimText(*progress_).empty()) return QString::fromUtf8(kProgressFallback);
  return QString::fromStdString(*progress_);
}

// The order of checks decides the label. An activation in flight shows "Добавляем подписку…",
// while a file import (activating_ false) shows "Добавляем профиль…". An error outranks a
// recognised code.
QString ImportScreenModel::primaryLabel() const {
  if (showProgress()) return QStringLiteral("Добавляем подписку…");
  if (controlsBusy()) return QStringLiteral("Добавляем профиль…");
  if (error_) return QStringLiteral("Повторить");
  if (activationCode()) return QStringLiteral("Активировать подписку");
  return QStringLiteral("Добавить подписку");
}

QString ImportScreenModel::primaryIcon() const {
  if (controlsBusy()) return QStringLiteral("progress");
  return activationCode() ? QStringLiteral("verified") : QStringLiteral("addLink");
}

void ImportScreenModel::cancelAutoSubmit() {
  // Clears the member and stops the timer together, so the callback does not run and later calls
  // do nothing.
  if (autoSubmit_) std::exchange(autoSubmit_, nullptr)->Stop();
}

void ImportScreenModel::setError(std::string message) {
  error_ = std::move(message);
  emit changed();
}

// Every keystroke cancels the pending submission. While an import runs, only the text is stored
// and a redraw is requested; the error line stays. Only a newly recognised code that differs from
// the last accepted one starts the timer.
void ImportScreenModel::edit(const QString& text) {
  cancelAutoSubmit();
  linkText_ = text.toStdString();
  if (busy_) return emit changed();
  error_.reset();
  emit changed();
  const std::optional<std::string> code = activationCode();
  if (!code || code == lastActivationCode_) return;
  // Typing or pasting a whole link submits it; an edit within the delay starts the wait afresh.
  autoSubmit_ = ports_.clock->Start(kAutoSubmitDelay, [this, watch = lifetime_.watch(), code] {
    if (!watch || busy_) return;
    autoSubmit_.reset();
    if (activationCode() == code) submit();
  });
}

// Always passes subscriptionOnly, so a configuration typed into the field is rejected as
// unsupported instead of parsed. Empty or blank input gets kEmptyField.
void ImportScreenModel::submit() {
  cancelAutoSubmit();
  if (busy_) return;
  const std::string_view trimmed = trimText(linkText_);
  if (trimmed.empty()) return setError(kEmptyField);
  consumeInput(this, lifetime_.watch(), std::string(trimmed), /*subscriptionOnly=*/true);
}

// The shared path for submit and paste. A repeat of the last accepted code returns silently, with
// no error. busy_ and activating_ are set before the wait so the labels switch at once. Success is
// settled inside finish, and only a failure comes back here.
Task<Done> ImportScreenModel::consumeInput(ImportScreenModel* self, Watch watch, std::string text, bool subscriptionOnly) {
  self->cancelAutoSubmit();
  if (self->busy_) co_return Done{};
  const std::optional<std::string> code = parseAwg2ActivationInput(text);
  // The same code is never handed over twice.
  if (code && code == self->lastActivationCode_) co_return Done{};
  self->busy_ = true;
  self->activating_ = code.has_value();
  self->error_.reset();
  emit self->changed();
  const ImportOutcome outcome = co_await importText(self, watch, std::move(text), code, subscriptionOnly);
  // If the model is gone or the import succeeded, nothing more is done here.
  if (!watch || outcome) co_return Done{};
  self->failWith(outcome.error(), code.has_value());
  co_return Done{};
}

Task<ImportOutcome> ImportScreenModel::importText(ImportScreenModel* self, Watch watch, std::string text,
                                                  std::optional<std::string> code, bool subscriptionOnly) {
  // Results are named before they are returned: g++ 12 mishandles `co_return co_await`.
  if (code) {
    ImportResult activation = Awg2ActivationImport{*code};
    ImportOutcome outcome = co_await finish(self, watch, std::move(activation));
    co_return outcome;
  }
  if (looksLikeActivation(text)) co_return formatFailure(kBrokenLink);
  if (!subscriptionOnly && !looksLikeUrl(text)) {
    ImportOutcome outcome = co_await completeConfig(self, watch, std::move(text), std::string());
    co_return outcome;
  }
  co_return formatFailure(kUnsupported);
}

Task<ImportOutcome> ImportScreenModel::completeConfig(ImportScreenModel* self, Watch watch, std::string text,
                                                      std::string preferredName) {
  // A parse error travels back as a FormatError, so its own text, for example "Не найден раздел
  // [Peer]", reaches the error line. preferredName is empty for pasted text.
  Parsed<AwgClientProfile> profile = AwgConfigParser::parse(text, preferredName, instantOf(*self->ports_.clock));
  if (!profile) co_return std::unexpected(ImportFailure(profile.error()));
  ImportResult result = std::move(*profile);
  ImportOutcome outcome = co_await finish(self, watch, std::move(result));
  co_return outcome;
}

// On success with a live model, either requests closing, leaving busy_ set, or clears the busy
// flags. On failure the flags are left for failWith.
Task<ImportOutcome> ImportScreenModel::finish(ImportScreenModel* self, Watch watch, ImportResult result) {
  const ImportOutcome outcome = co_await self->ports_.onImport(result);
  if (!outcome || !watch) co_return outcome;
  // Only a successful activation is remembered. Profiles can be imported again, and a failed code
  // can be retried at once.
  if (const auto* activation = std::get_if<Awg2ActivationImport>(&result)) self->lastActivationCode_ = activation->code;
  if (self->popOnSuccess_) {
    emit self->closeRequested();
  } else {
    self->busy_ = false;
    self->activating_ = false;
    emit self->changed();
  }
  co_return outcome;
}

// Service errors show their public message and format errors show their own text. Any other
// failure gets a generic line chosen by whether an activation was attempted.
void ImportScreenModel::failWith(const ImportFailure& failure, bool activation) {
  busy_ = false;
  if (const auto* service = std::get_if<Awg2ApiException>(&failure)) return setError(service->publicMessage());
  if (const auto* format = std::get_if<FormatError>(&failure)) return setError(format->message);
  setError(activation ? kActivationFailed : kConfigNotRecognised);
}

void ImportScreenModel::paste() {
  // pasting_ is set only around the clipboard read, so a paste that arrives during that read
  // returns at once.
  if (busy_ || pasting_) return;
  cancelAutoSubmit();
  pasting_ = true;
  const ClipboardRead read = ports_.readClipboard();
  pasting_ = false;
  if (read.failed) return setError(kClipboardUnreadable);
  // A clipboard with no text is treated as empty text, which then gets kClipboardEmpty.
  pasteFrom(this, lifetime_.watch(), read.text.value_or(std::string()));
}

Task<Done> ImportScreenModel::pasteFrom(ImportScreenModel* self, Watch watch, std::string text) {
  if (trimText(text).empty()) {
    self->setError(kClipboardEmpty);
    co_return Done{};
  }
  // A code, a link or an address is shown in the field as it was copied; a configuration is not.
  if (parseAwg2ActivationInput(text) || looksLikeActivation(text) || looksLikeUrl(text)) {
    // The field is set directly and announced through linkTextReplaced, so edit does not run and
    // no auto-submit timer starts.
    self->linkText_ = text;
    emit self->linkTextReplaced(QString::fromStdString(text));
    emit self->changed();
  }
  // Pasted text may also be a configuration, so subscriptionOnly is false.
  co_await consumeInput(self, watch, std::move(text), /*subscriptionOnly=*/false);
  co_return Done{};
}

void ImportScreenModel::pickFile() {
  if (busy_) return;
  pickAndImport(this, lifetime_.watch());
}

// busy_ is set before the picker opens, so a second pick cannot start meanwhile. activating_ false
// selects the profile label.
Task<Done> ImportScreenModel::pickAndImport(ImportScreenModel* self, Watch watch) {
  self->cancelAutoSubmit();
  self->busy_ = true;
  self->activating_ = false;
  self->error_.reset();
  emit self->changed();
  const ConfigPickResult picked = co_await self->ports_.pickFile();
  if (!watch) co_return Done{};
  if (!picked) {
    self->busy_ = false;
    const ConfigPickError& error = picked.error();
    // A missing handler, or an error without its own text, gets the generic file message.
    const bool ownMessage = error.kind != ConfigPickError::Kind::kMissingHandler && !error.message.empty();
    self->setError(ownMessage ? error.message : kFileNotOpened);
    co_return Done{};
  }
  // An empty selection means the user cancelled: the controls unlock and no error is shown.
  if (!picked->has_value()) {
    self->busy_ = false;
    emit self->changed();
    co_return Done{};
  }
  const ConfigFileSelection& file = **picked;
  std::string content = file.content;
  // The file name minus ".conf" becomes the preferred profile name; "Офис.CONF" becomes "Офис".
  std::string preferredName(withoutConfSuffix(file.name));
  const ImportOutcome outcome = co_await completeConfig(self, watch, std::move(content), std::move(preferredName));
  // A profile that parsed but could not be stored shows the controller's reason, as a pasted one
  // does: "not recognised" would send the user looking for a fault in a sound file.
  if (watch && !outcome) self->failWith(outcome.error(), /*activation=*/false);
  co_return Done{};
}

}  // namespace ostrevane::app
