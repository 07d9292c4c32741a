// The close-to-tray and tray handlers, called the way the framework calls
// them. The App has no window here, so these prove the decisions and the
// flag; the real window's hiding and showing is left to the window tests.
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/assets.h"
#include "shell/flags.h"
#include "shell/setup.h"

namespace velmo {
namespace {

class WindowHandlers : public testing::Test {
 protected:
  void SetUp() override {
    shell::WINDOW_HIDDEN = false;
    shell::TRAY_HOST_PRESENT = true;
  }

  AssetTable no_assets{nullptr, {}, {}};
  App app{AppConfig{}, no_assets};
};

TEST_F(WindowHandlers, CloseRequestIsCancelledAndHidesToTheTray) {
  WindowEvent close{WindowEventKind::CloseRequested};
  shell::on_main_window_event(app, close);
  EXPECT_TRUE(close.prevent_default);
  EXPECT_TRUE(shell::WINDOW_HIDDEN);
}

// Hidden without a tray icon, the window could only come back by a new start.
TEST_F(WindowHandlers, WithoutATrayHostACloseIsCancelledAndDoesNotHide) {
  shell::TRAY_HOST_PRESENT = false;
  WindowEvent close{WindowEventKind::CloseRequested};
  shell::on_main_window_event(app, close);
  EXPECT_TRUE(close.prevent_default);
  EXPECT_FALSE(shell::WINDOW_HIDDEN);
}

TEST_F(WindowHandlers, OtherWindowEventsChangeNothing) {
  for (WindowEventKind kind : {WindowEventKind::Focused, WindowEventKind::Unfocused}) {
    WindowEvent event{kind};
    shell::on_main_window_event(app, event);
    EXPECT_FALSE(event.prevent_default);
    EXPECT_FALSE(shell::WINDOW_HIDDEN);
  }
}

TEST_F(WindowHandlers, ThePagesShowAndHideCountAsTheTrays) {
  WindowEvent hidden{WindowEventKind::Hidden};
  shell::on_main_window_event(app, hidden);
  EXPECT_TRUE(shell::WINDOW_HIDDEN);
  WindowEvent shown{WindowEventKind::Shown};
  shell::on_main_window_event(app, shown);
  EXPECT_FALSE(shell::WINDOW_HIDDEN);
  EXPECT_FALSE(hidden.prevent_default || shown.prevent_default);
}

TEST_F(WindowHandlers, OnlyShowAndALeftClickBringTheWindowBack) {
  const struct {
    const char* name;
    void (*act)(App&);
    bool shown;
  } cases[] = {
      {"menu show", [](App& a) { shell::on_tray_menu_event(a, "show"); }, true},
      {"menu id in other case", [](App& a) { shell::on_tray_menu_event(a, "Show"); }, false},
      {"unknown menu id", [](App& a) { shell::on_tray_menu_event(a, "settings"); }, false},
      {"left button up", [](App& a) { shell::on_tray_icon_event(a, TrayIconEventKind::LeftButtonUp); }, true},
      {"left button down", [](App& a) { shell::on_tray_icon_event(a, TrayIconEventKind::LeftButtonDown); }, false},
      {"right button up", [](App& a) { shell::on_tray_icon_event(a, TrayIconEventKind::RightButtonUp); }, false},
      {"double click", [](App& a) { shell::on_tray_icon_event(a, TrayIconEventKind::DoubleClick); }, false},
  };
  for (const auto& c : cases) {
    shell::WINDOW_HIDDEN = true;
    c.act(app);
    EXPECT_EQ(shell::WINDOW_HIDDEN, !c.shown) << c.name;
  }
}

TEST_F(WindowHandlers, QuitEndsTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shell::on_tray_menu_event(app, "quit"), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmo
