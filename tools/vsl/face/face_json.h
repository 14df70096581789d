// The JSON the face reads: a page's command request and the owner's answer
// to changes-wait. Both are outside data, read with bounds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vslemu/changes.h"
#include "vslemu/control.h"

namespace vsl::face {

constexpr size_t kMaxArgs = 64;
constexpr size_t kMaxArg = 4096;

struct CommandRequest {
  std::vector<std::string> args;
  bool json = false;  // the command's output as JSON
};

// {"args":[TEXT...],"json":BOOL}: 1..kMaxArgs texts of at most kMaxArg
// bytes. Nothing, with the reason in `why`, for anything else.
std::optional<CommandRequest> ParseCommandRequest(const std::string &body, std::string *why);

// The owner's answer to a batch of `count` commands; nothing when it is not
// one.
std::optional<std::vector<vslemu::control::Result>> ParseBatchAnswer(const std::string &text, size_t count);

// The owner's changes-wait answer; false when it is not one.
bool ParseChanges(const std::string &text, vslemu::changes::Batch *batch);

}  // namespace vsl::face
