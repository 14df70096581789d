// Terminal profiles: the built-in default, errors with file and line, unknown
// keys as warnings, and the terminal folder's profile file.
#include <gtest/gtest.h>

#include <filesystem>

#include "emulator_fixture.h"
#include "vslemu/profile.h"

namespace {

using vslemu::Profile;

TEST(ProfileTest, BuiltInDefaultParsesWithoutWarnings) {
  Profile p;
  std::string error;
  ASSERT_TRUE(Profile::Parse(Profile::BuiltInText(), "builtin.toml", p, error)) << error;
  // The message after `<<` is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(p.warnings().empty()) << p.warnings().front();

  Profile def;  // the default constructor is the same profile
  // Both ways of getting the default go through the same checks, so the constructor cannot drift
  // from the built-in text unnoticed.
  for (const Profile *q : {&p, &def}) {
    EXPECT_EQ(q->model(), "VT6400");
    EXPECT_EQ(q->platform(), "WindowsCE");
    EXPECT_FALSE(q->oemInfo().empty());
    ASSERT_TRUE(q->hasTrigger());
    const vslemu::TriggerSource *scan = q->FindTriggerSource(0x1);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->name, u"Scan");
    EXPECT_FALSE(scan->doubleClickTime.has_value());
    // A lower bound, so the built-in profile may gain trigger sources without breaking this test.
    EXPECT_GE(q->triggerSources().size(), 3u);
    EXPECT_EQ(q->SectionCount("battery"), 2u);
    EXPECT_EQ(q->SectionCount("scanner"), 1u);
    EXPECT_TRUE(q->HasSection("led"));
    EXPECT_TRUE(q->HasSection("port"));
    EXPECT_TRUE(q->HasSection("adapter"));
  }
  // The constructor sets its own label, whereas Parse takes the name it is given, here
  // "builtin.toml".
  EXPECT_EQ(def.source(), "<built-in>");
}

// The section's 250 and the source's 900 are kept apart, and neither overwrites the other.
// 0xFFFFFFFF is the largest id that fits in 32 bits. The name has letters outside ASCII to check
// the conversion from UTF-8 to UTF-16.
TEST(ProfileTest, TriggerSourcesKeepOrderNamesAndOverrides) {
  Profile p = emutest::ParseOrDie(R"(
[trigger]
double_click_time = 250
[[trigger.source]]
id = 0x170
name = "F1 ünï"
double_click_time = 900
[[trigger.source]]
id = 0xFFFFFFFF
)");
  EXPECT_EQ(p.triggerDoubleClickTime(), 250u);
  ASSERT_EQ(p.triggerSources().size(), 2u);
  EXPECT_EQ(p.triggerSources()[0].id, 0x170u);
  EXPECT_EQ(p.triggerSources()[0].name, u"F1 \u00fcn\u00ef");
  EXPECT_EQ(p.triggerSources()[0].doubleClickTime, 900u);
  EXPECT_EQ(p.triggerSources()[1].id, 0xFFFFFFFFu);
  // A source without a name is accepted and keeps an empty one; only the id is required.
  EXPECT_TRUE(p.triggerSources()[1].name.empty());
}

// Single keys fall back to their defaults, but whole sections do not: the built-in profile has two
// batteries, while a profile that lists none has none.
TEST(ProfileTest, MissingKeysTakeTheDefaults) {
  Profile p = emutest::ParseOrDie("[terminal]\nmodel = \"VT1000\"\n");
  EXPECT_EQ(p.model(), "VT1000");
  EXPECT_EQ(p.platform(), "WindowsCE");
  EXPECT_FALSE(p.hasTrigger());
  EXPECT_TRUE(p.triggerSources().empty());
  EXPECT_FALSE(p.HasSection("scanner"));
  EXPECT_EQ(p.SectionCount("battery"), 0u);
}

TEST(ProfileTest, StoresDefaultToTempAndFlashDiskAndAListReplacesThem) {
  EXPECT_EQ(Profile().stores(), (std::vector<std::string>{"Temp", "Flash Disk"}));
  EXPECT_EQ(emutest::ParseOrDie("[terminal]\nstores = [\"Temp\", \"SD Card\"]\n").stores(),
            (std::vector<std::string>{"Temp", "SD Card"}));
  // An empty list is a choice of its own and means no stores, not the default two.
  EXPECT_TRUE(emutest::ParseOrDie("[terminal]\nstores = []\n").stores().empty());
}

struct BadCase {
  // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char *name;
  const char *text;
  const char *expected;  // fragment of the error, "file:line:column: ..." included
};

class ProfileErrorTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(ProfileErrorTest, IsRefusedWithFileAndLine) {
  const BadCase &c = GetParam();
  // Starts from a known profile, so a Parse that wrote to the output before failing would be
  // noticed.
  Profile p = emutest::ParseOrDie("[terminal]\nmodel = \"Kept\"\n");
  std::string error;
  EXPECT_FALSE(Profile::Parse(c.text, "test.toml", p, error));
  EXPECT_NE(error.find(c.expected), std::string::npos) << "error was: " << error;
  EXPECT_EQ(p.model(), "Kept") << "a refused profile must leave the output alone";
}

// Columns count from 1 and point at the offending value: in `model = 5` the 5 is at column 9, and
// in the store list the second entry is at column 19. Where a key is missing, the position is that
// of the table header. Limits are tested one step outside: 0x100000000 is one above the largest
// id, and 260 characters one above the longest name. Ids 1 and 0x1 are equal, so they count as
// duplicates. The four backslashes reach the profile as a store name with a single one.
const BadCase kBadCases[] = {
    {"MalformedToml", "[terminal]\nmodel = \"VT6400\n", "test.toml:2:"},
    {"UnclosedTable", "[terminal\n", "test.toml:1:"},
    {"DuplicateKey", "[terminal]\nmodel = \"a\"\nmodel = \"b\"\n", "test.toml:3:"},
    {"ModelNotString", "[terminal]\nmodel = 5\n", "test.toml:2:9: model in [terminal] must be a string, not an integer"},
    {"TerminalNotTable", "terminal = \"VT\"\n", "test.toml:1:12: [terminal] must be a table"},
    {"BatteryNotArrayOfTables", "battery = 3\n", "test.toml:1:11: [[battery]] must be an array of tables"},
    {"PortArrayOfValues", "port = [1, 2]\n", "[[port]] must be an array of tables, not an array of values"},
    {"ScannerNotTable", "scanner = [1]\n", "[scanner] must be a table"},
    {"SourceWithoutId", "[[trigger.source]]\nname = \"Scan\"\n", "test.toml:1:1: [[trigger.source]] #1 needs id"},
    {"SourceIdNegative", "[[trigger.source]]\nid = -1\n", "test.toml:2:6: id in [[trigger.source]] #1 is -1, outside 0..4294967295"},
    {"SourceIdTooBig", "[[trigger.source]]\nid = 0x100000000\n", "outside 0..4294967295"},
    {"SourceIdIsText", "[[trigger.source]]\nid = \"1\"\n", "id in [[trigger.source]] #1 must be an integer, not a string"},
    {"DuplicateSource", "[[trigger.source]]\nid = 1\n[[trigger.source]]\nid = 0x1\n", "test.toml:4:6: trigger source 0x1 is listed twice"},
    {"SourcesNotTables", "[trigger]\nsource = [1]\n", "[[trigger.source]] #1 must be a table"},
    {"DoubleClickTimeText", "[trigger]\ndouble_click_time = \"fast\"\n", "test.toml:2:21: double_click_time in [trigger] must be an integer"},
    {"FriendlyNameTooLong", "[[trigger.source]]\nid = 1\nname = \"" /* 260 characters */
                            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n",
     "test.toml:3:8: name in [[trigger.source]] #1 is longer than 259 characters"},
    {"StoreWithSeparator", "[terminal]\nstores = [\"Temp\", \"a\\\\b\"]\n", "test.toml:2:19: stores in [terminal] must hold folder names"},
    {"StoreDotDot", "[terminal]\nstores = [\"..\"]\n", "stores in [terminal] must hold folder names"},
    {"StoreEmpty", "[terminal]\nstores = [\"\"]\n", "stores in [terminal] must hold folder names"},
    {"StoreNotText", "[terminal]\nstores = [1]\n", "stores in [terminal] must hold folder names"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileErrorTest, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

// Parsing goes on after the first bad value, so a user can correct everything in one pass. The
// leading newline in the second search shows that each error starts its own line.
TEST(ProfileTest, EveryErrorOfADocumentIsReported) {
  Profile p;
  std::string error;
  ASSERT_FALSE(Profile::Parse("[terminal]\nmodel = 1\nplatform = true\n", "test.toml", p, error));
  EXPECT_NE(error.find("test.toml:2:"), std::string::npos) << error;
  EXPECT_NE(error.find("\ntest.toml:3:"), std::string::npos) << error;
}

TEST(ProfileTest, UnknownKeysAreWarningsWithFileAndLine) {
  Profile p = emutest::ParseOrDie(
      "colour = \"red\"\n"
      "[terminal]\n"
      "model = \"VT6400\"\n"
      "serial = \"123\"\n"
      "[[trigger.source]]\n"
      "id = 1\n"
      "label = \"Scan\"\n");
  ASSERT_EQ(p.warnings().size(), 3u);
  EXPECT_EQ(p.warnings()[0], "test.toml:4:1: unknown key 'serial' in [terminal]");
  EXPECT_EQ(p.warnings()[1], "test.toml:7:1: unknown key 'label' in [[trigger.source]] #1");
  EXPECT_EQ(p.warnings()[2], "test.toml:1:1: unknown key 'colour' in the profile");
  EXPECT_EQ(p.model(), "VT6400");
  EXPECT_NE(p.FindTriggerSource(1), nullptr);
}

TEST(ProfileTest, LoadNamesTheFileInErrors) {
  vsltest::TempDir dir;
  const std::string path = dir.path() + "/terminal.toml";
  Profile p;
  std::string error;
  EXPECT_FALSE(Profile::Load(path, p, error));
  EXPECT_NE(error.find(path + ": cannot read"), std::string::npos) << error;

  // 2 << 20 is 2,097,152 bytes, all in one comment line. That is valid TOML, so the refusal does
  // not come from the syntax.
  emutest::WriteAll(path, std::string(2 << 20, '#'));
  EXPECT_FALSE(Profile::Load(path, p, error));
  EXPECT_NE(error.find("not a terminal profile"), std::string::npos) << error;

  emutest::WriteAll(path, "[terminal]\nplatform = 3\n");
  EXPECT_FALSE(Profile::Load(path, p, error));
  // Errors inside the file carry its full path with line and column; the value 3 is at column 12.
  EXPECT_NE(error.find(path + ":2:12: platform in [terminal] must be a string"), std::string::npos) << error;

  emutest::WriteAll(path, "[terminal]\nplatform = \"PocketPC\"\n");
  ASSERT_TRUE(Profile::Load(path, p, error)) << error;
  EXPECT_EQ(p.platform(), "PocketPC");
  // The source is the path it was loaded from, and the earlier failures on the same object leave
  // no trace.
  EXPECT_EQ(p.source(), path);
}

TEST(ProfileTest, FolderProfileIsCreatedFromTheDefaultOnFirstUse) {
  vsltest::TempDir dir;
  Profile p;
  std::string error;
  ASSERT_TRUE(vslemu::LoadTerminalFolderProfile(dir.path(), p, error)) << error;
  const std::string path = dir.path() + "/terminal.toml";
  // The file holds the built-in text byte for byte, comments included, so a user has a complete
  // profile to edit.
  EXPECT_EQ(emutest::ReadAll(path), std::string(Profile::BuiltInText()));
  EXPECT_EQ(p.source(), path);
  EXPECT_EQ(p.model(), "VT6400");
  // Nothing of the write is left behind, and the file is the owner's alone.
  int entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // Only terminal.toml may remain; a temporary file left by the write would make this 2.
  EXPECT_EQ(entries, 1);
  auto perms = std::filesystem::status(path).permissions();
  // Looks only at the bits for group and others, so the owner's own rights are not fixed here.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
}

// An existing file belongs to the user: it is read, and its text must be the same afterwards.
TEST(ProfileTest, FolderProfileThatExistsIsReadNotReplaced) {
  vsltest::TempDir dir;
  const std::string path = dir.path() + "/terminal.toml";
  emutest::WriteAll(path, "[terminal]\nmodel = \"Custom\"\n");
  Profile p;
  std::string error;
  ASSERT_TRUE(vslemu::LoadTerminalFolderProfile(dir.path(), p, error)) << error;
  EXPECT_EQ(p.model(), "Custom");
  EXPECT_EQ(emutest::ReadAll(path), "[terminal]\nmodel = \"Custom\"\n");
}

// Missing parent folders are not created. The error names the file that was wanted, not just the
// folder.
TEST(ProfileTest, FolderProfileInAMissingFolderFails) {
  vsltest::TempDir dir;
  Profile p;
  std::string error;
  EXPECT_FALSE(vslemu::LoadTerminalFolderProfile(dir.path() + "/no/such", p, error));
  EXPECT_NE(error.find("/no/such/terminal.toml"), std::string::npos) << error;
}


// --- nesting ------------------------------------------------------------------

std::string Repeat(const std::string &part, std::size_t n, const std::string &sep) {
  std::string s;
  // The separator goes before each part except the first, so n parts have n - 1 separators: three
  // times "k" with "." gives `k.k.k`. For n = 0 the result is empty.
  for (std::size_t i = 0; i < n; ++i) s += (i ? sep : "") + part;
  return s;
}

// Puts `inner` inside n levels: "{a=", "1", "}" and 2 give `{a={a=1}}`. An empty `close` makes a
// text whose levels are never closed.
std::string Nested(const std::string &open, const std::string &inner, const std::string &close, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < n; ++i) s += close;
  return s;
}

TEST(ProfileNestingTest, AHugeDottedKeyIsRefusedBeforeParsing) {
  // 150,000 parts, 300 KB: the parser would recurse once per part.
  const std::string text = "[terminal]\n" + Repeat("a", 150000, ".") + " = 1\n";
  // Guards the test itself: should the generated text turn out small, the refusal would no longer
  // show anything about huge keys.
  ASSERT_GT(text.size(), 299000u);
  Profile p;
  std::string error;
  EXPECT_FALSE(Profile::Parse(text, "deep.toml", p, error));
  // Only the start of the error is printed, since it could otherwise repeat a very long key.
  EXPECT_NE(error.find("deep.toml:2:"), std::string::npos) << error.substr(0, 200);
  EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error.substr(0, 200);
}

// The limit is 64 levels, however they come about, and the levels add up. A 64-part key passes
// alone but fails inside `[t]`, where it is 65 deep. The key `x` counts as one, so 63 arrays or
// inline tables under it are the most allowed. Forty mixed pairs of array and table make at least
// 80 levels. The last rows have brackets and dots in strings and comments, which must not count.
TEST(ProfileNestingTest, BoundHoldsForEveryWayOfNesting) {
  struct Case {
    const char *what;
    std::string text;
    bool accepted;
    // In the 65-part key, 64 letters and 63 dots fill columns 1 to 127, so column 128 is the dot
    // that opens the part too many. Other rows give only the line.
    const char *where;  // file:line:col of the refusal
  } cases[] = {
      {"key of 64 parts", Repeat("k", 64, ".") + " = 1\n", true, ""},
      {"key of 65 parts", Repeat("k", 65, ".") + " = 1\n", false, "t.toml:1:128:"},
      {"key of 64 parts in a table", "[t]\n" + Repeat("k", 64, ".") + " = 1\n", false, "t.toml:2:"},
      {"header of 64 parts", "[" + Repeat("h", 64, ".") + "]\n", true, ""},
      {"header of 65 parts", "\n[" + Repeat("h", 65, ".") + "]\n", false, "t.toml:2:"},
      {"array-of-tables header of 65 parts", "[[" + Repeat("h", 65, ".") + "]]\n", false, "t.toml:1:"},
      {"inline tables 63 deep", "x = " + Nested("{a=", "1", "}", 63) + "\n", true, ""},
      {"inline tables 200 deep", "x = " + Nested("{a=", "1", "}", 200) + "\n", false, "t.toml:1:"},
      {"arrays 63 deep", "x = " + Nested("[", "1", "]", 63) + "\n", true, ""},
      {"arrays 200 deep", "x = " + Nested("[", "1", "]", 200) + "\n", false, "t.toml:1:"},
      {"arrays and tables mixed", "x = " + Nested("[{a=", "1", "}]", 40) + "\n", false, "t.toml:1:"},
      {"unterminated nest", "x = " + Nested("[", "", "", 100000), false, "t.toml:1:"},
      // What only looks deep: strings, comments and multi-line strings.
      {"dots and brackets in strings", "x = \"" + Repeat("a", 500, ".") + "[[[{{{\"\ny = '" + Repeat("[", 500, "") +
                                           "'\n\"" + Repeat("q", 100, ".") + "\" = 1\n", true, ""},
      {"brackets in a comment", "x = 1 # " + Repeat("[", 500, ".") + "\n", true, ""},
      {"multi-line strings", "x = \"\"\"\n" + Repeat("[", 500, "") + "\n\\\"\"\" still in\n\"\"\"\ny = '''\n{{{{'''\n", true, ""},
  };
  for (const auto &c : cases) {
    // A new profile and error text for each row, so nothing carries over from the row before.
    Profile p;
    std::string error;
    const bool ok = Profile::Parse(c.text, "t.toml", p, error);
    if (c.accepted) {
      EXPECT_TRUE(ok) << c.what << ": " << error.substr(0, 200);
    } else {
      EXPECT_FALSE(ok) << c.what;
      // rfind with position 0 matches only at the start, so the error must begin with the
      // location.
      EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.what << ": " << error.substr(0, 200);
      // Shows that the depth limit refused the text and not the parser. This matters for the
      // unterminated nest, which is also invalid TOML and would fail in any case.
      EXPECT_NE(error.find("deeper than 64"), std::string::npos) << c.what << ": " << error.substr(0, 200);
    }
  }
}

}  // namespace
