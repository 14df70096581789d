// What every command of the library shares: the result shapes (the text
// helpers are vsl's, from commands.h).
#pragma once

#include <string>
#include <vector>

#include "VslSdkCommon/errors.h"
#include "commands.h"
#include "vslemu/control.h"

namespace vsl::commands {

using vslemu::control::kFailed;
using vslemu::control::kOk;
using vslemu::control::kUsage;
using vslemu::control::Result;
using Args = std::vector<std::string>;

inline Result Usage(const std::string &text) { return {kUsage, "", "vsl: " + text + "\n"}; }
inline Result Failed(const std::string &text) { return {kFailed, "", "vsl: " + text + "\n"}; }

// A library call's failure, with its code's own text.
inline Result Failure(const std::string &what, SdkErrorCode code) {
  char details[VSL_ERROR_DETAILS_SIZE] = {0};
  vslsdkerrors_getErrorDetails(code, details);
  return Failed(what + ": " + Hex(code, 8) + " " + details);
}

}  // namespace vsl::commands
