/*
 * Tests SiteRoutingScreenModel with fake native channels answering getSettings, normalizeDomain
 * and saveSettings through handlers each case can replace. A manual clock is settled after each
 * action so that replies land. The cases cover the body for each load outcome, what stays usable
 * with exclusions off, adding and saving a typed domain in one step, refused saves, and a save
 * blocking the way out. They also cover reload on resume, two-form international names, and
 * replies that arrive after the model is gone. open() counts finished emissions in `closed`.
 */
#include "app/main/profile/site_routing_screen_model.h"

#include <gtest/gtest.h>

#include "app/async/clock.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/lifecycle.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

constexpr char kChannel[] = "ostrevane/site_routing";
// The input error the controller shows for a name the host refuses.
constexpr char kFormatText[] =
    "Введите домен или ссылку http/https без логина и пароля. IP-адреса и маски не поддерживаются.";

// Settings in the reply shape, with the Russian-domains bypass on and lockdown off, so cases vary
// only the exclusions switch, the list and the tunnel state.
Json settingsJson(bool enabled, std::vector<std::string> domains, bool vpnActive = false) {
  return Json{{"enabled", enabled},  {"bypassRussianDomains", true}, {"excludedDomains", domains},
              {"isSupported", true}, {"vpnActive", vpnActive},       {"lockdownEnabled", false}};
}

// The native host's normalisation: a Cyrillic name gets its ASCII form; an address with a digit-only
// last label is refused as the host refuses it.
Task<ChannelReply> normalize(const Json& arguments) {
  const std::string input = arguments["input"];
  // Only this address is refused; any other input is echoed as both forms, except the one Cyrillic
  // name, which gets a fixed ascii form.
  if (input == "10.0.0.1") return Task<ChannelReply>::Ready(ChannelReply::Error("site_routing_domain_invalid", "invalid"));
  const std::string ascii = input == "пример.рф" ? "xn--e1afmkfd.xn--p1ai" : input;
  return Task<ChannelReply>::Ready(ChannelReply::Success(Json{{"ascii", ascii}, {"display", input}}));
}

class SiteRoutingScreenTest : public ::testing::Test {
 protected:
  SiteRoutingScreenTest() {
    toolkit::testing::EnsureApp();
    channels.Reply(kChannel, "getSettings", ChannelReply::Success(settingsJson(true, {"b.com"})));
    channels.On(kChannel, "normalizeDomain", normalize);
    // The default save stores exactly what it was sent and reports no reconnect, so lastSaved
    // shows the arguments the model built.
    channels.On(kChannel, "saveSettings", [](const Json& arguments) {
      Json stored = settingsJson(arguments["enabled"], arguments["excludedDomains"]);
      return Task<ChannelReply>::Ready(ChannelReply::Success(Json{{"settings", stored}, {"reconnecting", false}}));
    });
  }

  SiteRoutingScreenModel& open() {
    // Each call replaces the previous model, so a case can reopen the page under a new getSettings
    // reply.
    model = std::make_unique<SiteRoutingScreenModel>(channels, clock, &lifecycle);
    QObject::connect(model.get(), &SiteRoutingScreenModel::finished, [this](bool) { ++closed; });
    settle();
    return *model;
  }
  void settle() { clock.Advance(0us); }
  std::vector<std::string> rowsAscii() const {
    std::vector<std::string> list;
    for (const QVariant& row : model->rows()) list.push_back(row.toMap()["ascii"].toString().toStdString());
    return list;
  }
  // Arguments of the most recent saveSettings call; call it only after at least one save was sent.
  Json lastSaved() const { return channels.CallsOf(kChannel, "saveSettings").back().arguments; }

  FakeNativeChannels channels;
  FakeAppClock clock;
  toolkit::LifecycleNotifier lifecycle;
  std::unique_ptr<SiteRoutingScreenModel> model;
  int closed = 0;
};

// Each case sets the getSettings reply and opens a fresh model. A held reply stays loading, errors
// fail with a text chosen by the error code, a missing handler reads as unsupported, and stored
// settings are ready.
TEST_F(SiteRoutingScreenTest, TheBodyFollowsTheLoad) {
  struct Case {
    const char* name;
    std::optional<ChannelReply> reply;  // none: held
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {"held", std::nullopt, "loading", ""},
      {"refused", ChannelReply::Error("site_routing_storage", "x"), "failed", "Не удалось загрузить настройки сайтов. Повторите попытку."},
      {"busy", ChannelReply::Error("busy", "x"), "failed", "Дождитесь завершения подключения или проверки пинга и повторите."},
      {"no handler", ChannelReply::Missing(), "unsupported", ""},
      {"stored", ChannelReply::Success(settingsJson(false, {})), "ready", ""},
  };
  for (const Case& c : cases) {
    Pending<ChannelReply> held;
    if (c.reply) channels.Reply(kChannel, "getSettings", *c.reply);
    else channels.On(kChannel, "getSettings", [held](const Json&) { return held.task(); });
    open();
    EXPECT_EQ(model->body().toStdString(), c.body) << c.name;
    if (std::string(c.body) == "failed") {
      EXPECT_EQ(model->failureText().toStdString(), c.text) << c.name;
    }
  }
  // "Повторить" loads again.
  channels.Reply(kChannel, "getSettings", ChannelReply::Error("site_routing_storage", "x"));
  open();
  channels.Reply(kChannel, "getSettings", ChannelReply::Success(settingsJson(true, {})));
  // retry loads again and now gets stored settings.
  model->retry();
  settle();
  EXPECT_EQ(model->body().toStdString(), "ready");
}

// Typed text alone enables submit. Turning exclusions off makes the list read-only while the
// switch stays usable, and the switch change keeps submit on. The removal and the bypass change
// made while off have no effect, so b.com and the bypass remain.
TEST_F(SiteRoutingScreenTest, WithExclusionsOffOnlyTheSwitchAndAPendingSaveStayUsable) {
  open();
  model->setFieldText("c.com");
  EXPECT_TRUE(model->editable());
  EXPECT_TRUE(model->canSubmit());  // the typed domain
  model->controller()->setEnabled(false);
  EXPECT_FALSE(model->editable());
  EXPECT_TRUE(model->switchable());
  EXPECT_TRUE(model->canSubmit());  // the switch itself is an unsaved change
  model->controller()->removeDomain("b.com");
  model->controller()->setBypassRussianDomains(false);
  EXPECT_EQ(rowsAscii(), std::vector<std::string>{"b.com"});
  EXPECT_TRUE(model->controller()->bypassRussianDomains());

  // Saving with text left in the field saves without adding it.
  model->save();
  settle();
  // No normalizeDomain call: with exclusions off, the typed c.com is skipped.
  EXPECT_EQ(channels.CallsOf(kChannel, "normalizeDomain").size(), 0u);
  EXPECT_EQ(lastSaved()["enabled"], false);
  EXPECT_EQ(lastSaved()["excludedDomains"], Json::array({"b.com"}));
  EXPECT_EQ(closed, 1);
}

// Each refusal keeps the field text, shows its input error and sends no save. The Cyrillic name is
// then added, the field is cleared once, and the list is saved, closing the page with a result
// that does not reconnect.
TEST_F(SiteRoutingScreenTest, ATypedDomainIsAddedAndSavedInOneActionUnlessItIsRefused) {
  open();
  int cleared = 0;
  QObject::connect(model.get(), &SiteRoutingScreenModel::fieldCleared, [&] { ++cleared; });
  // Refused: a duplicate, then a name the host refuses. Nothing is saved; the field keeps its text.
  const std::pair<const char*, const char*> refusals[] = {{"b.com", "Этот домен уже есть в списке."}, {"10.0.0.1", kFormatText}};
  for (const auto& [typed, message] : refusals) {
    model->setFieldText(typed);
    model->save();
    settle();
    EXPECT_EQ(model->controller()->inputError().toStdString(), message) << typed;
    EXPECT_EQ(model->fieldText().toStdString(), typed);
    EXPECT_EQ(channels.CallsOf(kChannel, "saveSettings").size(), 0u);
    EXPECT_EQ(closed, 0);
  }
  // Editing the text clears the field's error.
  model->setFieldText("пример.рф");
  EXPECT_FALSE(model->controller()->hasInputError());
  model->save();
  settle();
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(model->fieldText(), "");
  // The saved list holds the ascii form, not the display form.
  EXPECT_EQ(lastSaved()["excludedDomains"], Json::array({"b.com", "xn--e1afmkfd.xn--p1ai"}));
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(model->result());
  EXPECT_FALSE(model->result()->reconnecting);
}

TEST_F(SiteRoutingScreenTest, AListTheHostRefusesStaysInTheEditorWithTheRefusalShown) {
  open();
  channels.Reply(kChannel, "saveSettings", ChannelReply::Error("site_routing_invalid", "invalid settings"));
  model->setFieldText("c.com");
  model->addDomain();
  settle();
  model->controller()->removeDomain("b.com");
  model->save();
  settle();
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(model->result());
  EXPECT_EQ(model->controller()->error().toStdString(),
            "Не удалось подтвердить сохранение. Ваш список остался на экране — повторите попытку.");
  EXPECT_EQ(rowsAscii(), std::vector<std::string>{"c.com"});
  EXPECT_TRUE(model->canSubmit());
  // A busy host gets its own text, and a later save of the same list goes through.
  channels.Reply(kChannel, "saveSettings", ChannelReply::Error("vpn_busy", "busy"));
  model->save();
  settle();
  EXPECT_EQ(model->controller()->error().toStdString(), "Дождитесь завершения подключения или проверки пинга и повторите.");
  channels.Reply(kChannel, "saveSettings",
                 ChannelReply::Success(Json{{"settings", settingsJson(true, {"c.com"}, true)}, {"reconnecting", true}}));
  model->save();
  settle();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(model->result()->reconnecting);
}

// While the save is held, leaving, submitting and switching are all off; completing it restores
// canLeave and closes the page once.
TEST_F(SiteRoutingScreenTest, ThePageCannotBeLeftWhileItSaves) {
  open();
  Pending<ChannelReply> held;
  channels.On(kChannel, "saveSettings", [held](const Json&) { return held.task(); });
  model->controller()->removeDomain("b.com");
  EXPECT_TRUE(model->canLeave());
  model->save();
  settle();
  EXPECT_FALSE(model->canLeave());
  EXPECT_FALSE(model->canSubmit());
  EXPECT_FALSE(model->switchable());
  held.Complete(ChannelReply::Success(Json{{"settings", settingsJson(true, {})}, {"reconnecting", false}}));
  settle();
  EXPECT_TRUE(model->canLeave());
  EXPECT_EQ(closed, 1);
}

// Hiding and resuming sends a second getSettings. Its reply lists b.com and d.com, yet the list
// stays empty and dirty, because unsaved edits survive the reload.
TEST_F(SiteRoutingScreenTest, ResumingReloadsAndKeepsUnsavedEdits) {
  open();
  model->controller()->removeDomain("b.com");
  channels.Reply(kChannel, "getSettings", ChannelReply::Success(settingsJson(true, {"b.com", "d.com"})));
  lifecycle.Report(toolkit::LifecycleState::kHidden);
  settle();
  lifecycle.Report(toolkit::LifecycleState::kResumed);
  settle();
  EXPECT_EQ(channels.CallsOf(kChannel, "getSettings").size(), 2u);
  EXPECT_TRUE(rowsAscii().empty());
  EXPECT_TRUE(model->controller()->isDirty());
}

TEST_F(SiteRoutingScreenTest, AnInternationalNameShowsBothFormsAndIsRemovedByItsAsciiForm) {
  // The tunnel is reported up, so the save button reads as apply and reconnect.
  channels.Reply(kChannel, "getSettings", ChannelReply::Success(settingsJson(true, {"b.com"}, true)));
  open();
  EXPECT_EQ(model->saveLabel().toStdString(), "Применить и переподключить");
  model->setFieldText("пример.рф");
  model->addDomain();
  settle();
  const QVariantList rows = model->rows();
  // Rows are sorted by ascii form, so b.com comes before the xn-- name.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap()["subtitle"].toString().toStdString(), "Домен и его поддомены");
  EXPECT_EQ(rows[1].toMap()["display"].toString().toStdString(), "пример.рф");
  EXPECT_EQ(rows[1].toMap()["subtitle"].toString().toStdString(), "xn--e1afmkfd.xn--p1ai\nДомен и его поддомены");
  // Removal takes the ascii form, not the display form.
  model->controller()->removeDomain(rows[1].toMap()["ascii"].toString());
  EXPECT_EQ(rowsAscii(), std::vector<std::string>{"b.com"});
}

// normalizeDomain is held, the model is destroyed, then the reply arrives; the guarded add stops
// on its dead lifetime, so no save is sent and finished never fires.
TEST_F(SiteRoutingScreenTest, LateAnswersAfterThePageClosedChangeNothing) {
  open();
  Pending<ChannelReply> held;
  channels.On(kChannel, "normalizeDomain", [held](const Json&) { return held.task(); });
  model->setFieldText("c.com");
  model->save();
  settle();
  model.reset();
  held.Complete(ChannelReply::Success(Json{{"ascii", "c.com"}, {"display", "c.com"}}));
  settle();
  EXPECT_EQ(channels.CallsOf(kChannel, "saveSettings").size(), 0u);
  EXPECT_EQ(closed, 0);
}

}  // namespace
}  // namespace ostrevane::app
