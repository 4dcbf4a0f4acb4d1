#include "Kelp.UI.Services.h"

#include "Kelp.UI.Animation.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.FormBase.h"
#include "Kelp.UI.Insight.h"
#include "Kelp.UI.Menus.h"
#include "Kelp.UI.Menus.Windows.h"
#include "Kelp.UI.Resources.Collections.h"
#include "Kelp.UI.Resources.h"
#include "Platform.Forms.h"

#include <array>

namespace {

// The resource classes that skins name, in the order they are registered.
std::array<TClass, 5> ResourceClasses() {
  return {TKelpResourceColor::StaticClassType(), TKelpResourceFont::StaticClassType(),
          TKelpResourceMargins::StaticClassType(), TKelpResourceTexture::StaticClassType(),
          TKelpResourceInteger::StaticClassType()};
}

// The menu items that forms may name.
std::array<TClass, 3> MenuItemClasses() {
  return {TKelpMenuItem::StaticClassType(), TKelpMenuItemLink::StaticClassType(),
          TKelpMenuListItem::StaticClassType()};
}

}  // namespace

void kpStartUIServices() {
  for (TClass resourceClass : ResourceClasses())
    TKelpResourceClassRepository::Register(resourceClass);
  for (TClass itemClass : MenuItemClasses())
    kpRegisterClass(itemClass);
  kpRegisterMenuWindowClasses();
  kpStartApplicationSettings();
  kpStartUIInsight();
}

void kpStopUIServices() noexcept {
  kpStopUIInsight();
  kpStopFormHelpers();
  kpFreeAnimationManager();
  kpStopMouseTracker();
  // A skinned hint window holds a style that the root serves: switching hints off frees it first.
  if (TApplication* application = Application(); application != nullptr && application->ShowHint()) {
    try {
      application->SetShowHint(false);
    } catch (...) {
      // The window is gone all the same; nothing may leave the stop.
    }
    application->SetShowHint(true);
  }
  kpStopRootResourceCollection();
  kpStopApplicationSettings();
  for (TClass itemClass : MenuItemClasses())
    kpUnregisterClass(itemClass);
  const std::array<TClass, 5> classes = ResourceClasses();
  for (auto it = classes.rbegin(); it != classes.rend(); ++it)
    TKelpResourceClassRepository::Unregister(*it);
}
