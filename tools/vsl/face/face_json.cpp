/*
 * Turns outside JSON texts into typed values: a page's command, a batch's results and a run of
 * change entries. Parsing runs with exceptions off, so a malformed text comes back as a discarded
 * value and is refused like one of the wrong shape. Each parser fills a local and hands it over
 * only once the whole text has passed, so a refusal leaves no half-filled result.
 */
#include "face/face_json.h"

#include <nlohmann/json.hpp>

namespace vsl::face {

using Json = nlohmann::json;

std::optional<CommandRequest> ParseCommandRequest(const std::string &body, std::string *why) {
  auto fail = [&](const std::string &text) -> std::optional<CommandRequest> {
    if (why != nullptr) *why = text;
    return std::nullopt;
  };
  const Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("the command is not a JSON object");
  const auto argsIt = j.find("args");
  // Refusing an empty list matters to the command handler, which reads args[0] without a check of
  // its own.
  if (argsIt == j.end() || !argsIt->is_array() || argsIt->empty() || argsIt->size() > kMaxArgs)
    return fail("\"args\" must be a list of 1 to " + std::to_string(kMaxArgs) + " texts");
  CommandRequest r;
  for (const auto &a : *argsIt) {
    if (!a.is_string() || a.get_ref<const std::string &>().size() > kMaxArg)
      return fail("every argument must be a text of at most " + std::to_string(kMaxArg) + " bytes");
    r.args.push_back(a.get<std::string>());
  }
  const auto jsonIt = j.find("json");
  if (jsonIt != j.end()) {
    if (!jsonIt->is_boolean()) return fail("\"json\" must be true or false");
    r.json = jsonIt->get<bool>();
  }
  return r;
}

namespace {

// An absent name succeeds and leaves *out alone, so the caller's default stands; a present value
// of the wrong type, null included, fails.
template <class T>
bool Take(const Json &o, const char *name, T *out) {
  const auto it = o.find(name);
  if (it == o.end()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  *out = it->get<T>();
  return true;
}

}  // namespace

std::optional<std::vector<vslemu::control::Result>> ParseBatchAnswer(const std::string &text, size_t count) {
  const Json j = Json::parse(text, nullptr, false);
  // Results carry no names and are matched to their commands by position, so a differing count
  // makes the whole answer useless.
  if (j.is_discarded() || !j.is_array() || j.size() != count) return std::nullopt;
  std::vector<vslemu::control::Result> out;
  for (const auto &r : j) {
    if (!r.is_object()) return std::nullopt;
    vslemu::control::Result one;
    // Set before Take, so a result without "exit" counts as failed.
    one.exit = vslemu::control::kFailed;
    if (!Take(r, "exit", &one.exit) || !Take(r, "out", &one.out) || !Take(r, "err", &one.err)) return std::nullopt;
    out.push_back(std::move(one));
  }
  return out;
}

bool ParseChanges(const std::string &text, vslemu::changes::Batch *batch) {
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  const auto seq = j.find("seq");
  const auto entries = j.find("entries");
  // Unlike the fields read through Take, these two are required: the hub waits for further changes
  // from "seq".
  if (seq == j.end() || !seq->is_number_unsigned() || entries == j.end() || !entries->is_array()) return false;
  if (entries->size() > vslemu::changes::kKept) return false;
  vslemu::changes::Batch b;
  b.seq = seq->get<uint64_t>();
  if (!Take(j, "missed", &b.missed)) return false;
  for (const auto &e : *entries) {
    if (!e.is_object()) return false;
    vslemu::changes::Entry entry;
    if (!Take(e, "seq", &entry.seq) || !Take(e, "source", &entry.source) || !Take(e, "text", &entry.text) ||
        !Take(e, "cause", &entry.cause) || !Take(e, "ms", &entry.timeMs))
      return false;
    b.entries.push_back(std::move(entry));
  }
  *batch = std::move(b);
  return true;
}

}  // namespace vsl::face
