// The display pieces the flat functions, the classes and the Java natives
// share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "VslSdkCommon/display.h"

namespace vsl::display {

using Properties = std::vector<std::pair<std::u16string, std::u16string>>;

bool IsTouchScreen();
bool IsColourDisplay();
int MaximumColours();
Properties DisplayProperties();
SdkErrorCode TouchscreenStatus(bool *enabled, bool *installed);
SdkErrorCode EnableTouchscreen(int enable);

}  // namespace vsl::display
