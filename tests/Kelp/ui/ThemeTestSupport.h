#pragma once
// A fixture whose cases force the application's theme light or dark (which reloads the root
// collection's skin) and follow the system's again at the end.
#include "Kelp.UI.Application.h"

#include <gtest/gtest.h>

class TForcedThemeTest : public testing::Test {
protected:
  void TearDown() override {
    TKelpApplication::SetThemeOverride(0);
    TKelpApplication::UpdateColorSettings();
  }
  static void SetDark(bool dark) {
    TKelpApplication::SetThemeOverride(dark ? 2 : 1);
    TKelpApplication::UpdateColorSettings();
    ASSERT_EQ(dark, TKelpApplication::IsDarkMode());
  }
};
