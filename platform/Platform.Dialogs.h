#pragma once
// The kinds of message dialogs: what a dialog says about its message (its icon and its sound).
#include <cstdint>

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
