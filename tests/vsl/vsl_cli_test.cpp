// vsl as a user runs it: output (JSON that parses back), exit codes, persistence of the registry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "json_reader.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Json;
using vsltest::JsonReader;
using vsltest::RunResult;

// Runs the vsl binary as a child process and judges it by exit code, stdout and stderr, plus the
// files it leaves behind. The fixture gives each test a fresh temporary folder, and each Vsl()
// call is a new process pointed into it, so what a later call knows of an earlier one it finds by
// way of that folder. Order within a test therefore matters: a set comes before the get, list or
// export that reads it back. The tests tell failures apart by code: 2 for a command line vsl
// rejects, 1 for a command that failed, 3 for a terminal that could not start.
class VslCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vslcli-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, hence the writable string rather than a
    // literal. A fatal failure here makes gtest skip the test body.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Only named, not created: a test that puts files there before vsl runs has to create the
    // folder itself.
    terminal_ = root_ + "/terminal";
  }
  void TearDown() override {
    // The error_code overload does not throw on a failed removal. If SetUp failed, root_ is still
    // empty and nothing is removed.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // args is taken by value, so putting the program path in front leaves the caller's list alone.
  RunResult Vsl(std::vector<std::string> args) {
    args.insert(args.begin(), VSL_BINARY);
    return vsltest::Run(args, {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}});
  }
  std::string root_, terminal_;
};

TEST_F(VslCli, ErrorExplainsACodeOnEverySurface) {
  auto r = Vsl({"error", "0xE7010057"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("Message:The parameter is incorrect. (87) Source:VslSdkCommon.dll"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("java/lang/IllegalArgumentException"), std::string::npos);
  EXPECT_NE(r.out.find("System.ArgumentException"), std::string::npos);

  // The low 16 bits carry the Win32 code: 0x03F3 is 1011, as 0x0057 above is 87. Hexadecimal and
  // decimal input are both accepted.
  auto j = Vsl({"--json", "error", "3875800051"});  // 0xE70403F3 in decimal
  EXPECT_EQ(j.exit, 0);
  EXPECT_NE(j.out.find("\"win32\":1011"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"java\":\"java/io/IOException\""), std::string::npos);
  EXPECT_NE(j.out.find("\"dotnet\":\"System.IO.IOException\""), std::string::npos);
}

TEST_F(VslCli, UsageErrorsExitTwoWithUsageOnStderr) {
  // The number cases pin strict parsing: trailing letters, a leading space, a sign and a bare 0x
  // are refused, though strtoul would take a number from most of them. 4294967296 is 2^32, one
  // more than a dword holds, and 0x1FFFFFFFF needs 33 bits. The first case is vsl with no
  // arguments.
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{}}, {{"frobnicate"}}, {{"error"}}, {{"error", "banana"}}, {{"error", "0x1FFFFFFFF"}}, {{"registry"}},
      {{"registry", "get", "HKLM\\X"}}, {{"registry", "set", "HKLM\\X", "n", "dword", "12abc"}},
      {{"registry", "set", "HKLM\\X", "n", "dword", " 5"}}, {{"registry", "set", "HKLM\\X", "n", "dword", "+5"}},
      {{"registry", "set", "HKLM\\X", "n", "dword", "-1"}}, {{"registry", "set", "HKLM\\X", "n", "dword", "0x"}},
      {{"registry", "set", "HKLM\\X", "n", "dword", "4294967296"}},
      {{"registry", "set", "HKLM\\X", "n", "colour", "1"}}, {{"registry", "list", "HKXX\\Software"}},
  };
  for (const auto &c : cases) {
    auto r = Vsl(c.args);
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    EXPECT_EQ(r.exit, 2) << shown << "\n" << r.out << r.err;
    EXPECT_FALSE(r.err.empty()) << shown;
    // Nothing may reach stdout, so a script that captures it never mistakes a usage text for a
    // result.
    EXPECT_TRUE(r.out.empty()) << shown << r.out;
  }
}

TEST_F(VslCli, HelpOnEveryLevel) {
  // The first element names its type because the element type of the braced list is deduced from
  // it; the nested braces after it give the compiler nothing to deduce from.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"error", "--help"}, {"registry", "--help"},
                                         {"registry", "set", "--help"}, {"terminal", "--help"}, {"terminal", "init", "--help"},
                                         {"demo", "--help"}}) {
    auto r = Vsl(args);
    EXPECT_EQ(r.exit, 0) << args[0];
    // Help that was asked for goes to stdout with exit 0, the reverse of a usage error.
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
  }
}

TEST_F(VslCli, RegistrySurvivesRestartsOfVsl) {
  ASSERT_EQ(Vsl({"registry", "set", "HKLM\\Software\\Acme", "Count", "dword", "0x2a"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "set", "HKLM\\Software\\Acme", "Name", "sz", "Grüße"}).exit, 0);
  auto r = Vsl({"registry", "get", "HKLM\\Software\\Acme", "Count"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "0x0000002a (42)\n");
  // A leading zero is decimal, not octal.
  ASSERT_EQ(Vsl({"registry", "set", "HKLM\\Software\\Acme", "Ten", "dword", "010"}).exit, 0);
  // Read as octal, 010 would come back as 8.
  EXPECT_EQ(Vsl({"registry", "get", "HKLM\\Software\\Acme", "Ten"}).out, "0x0000000a (10)\n");
  // The long root name must reach the key that was written under HKLM.
  r = Vsl({"--json", "registry", "get", "HKEY_LOCAL_MACHINE\\Software\\Acme", "Name"});
  EXPECT_NE(r.out.find("\"value\":\"Grüße\""), std::string::npos) << r.out;
  EXPECT_EQ(Vsl({"registry", "delete", "HKLM\\Software\\Acme", "Count"}).exit, 0);
  r = Vsl({"registry", "get", "HKLM\\Software\\Acme", "Count"});
  // Exit 1, not 2: the command is well formed and only the value is gone.
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
}

// Exports a key, deletes it, imports the file and exports again; the two files must match byte for
// byte. A value dropped by the first export would be missing from both files, so the final list
// also looks at some of the restored data.
TEST_F(VslCli, ExportImportRoundTripIsLossless) {
  const std::string key = "HKLM\\Software\\RoundTrip";
  ASSERT_EQ(Vsl({"registry", "set", key, "D", "dword", "4294967295"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "set", key, "Q", "qword", "0x1122334455667788"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "set", key, "S", "sz", "a \"quoted\" \\ text"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "set", key, "E", "expand_sz", "%TEMP%\\x"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "set", key, "M", "multi_sz", "one", "two", "three"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "set", key, "B", "binary", "00,01,fe,ff"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "set", key, "@", "sz", "default"}).exit, 0);
  // Binary with no data is a valid, empty value. Placing it in a subkey makes the export descend
  // below the key it was given.
  ASSERT_EQ(Vsl({"registry", "set", key + "\\Sub", "Empty", "binary"}).exit, 0);
  const std::string first = root_ + "/first.reg", second = root_ + "/second.reg";
  auto ex = Vsl({"registry", "export", key, first});
  ASSERT_EQ(ex.exit, 0) << ex.err;
  ASSERT_EQ(Vsl({"registry", "delete", key}).exit, 0);
  // Proves that the delete took the whole key, so what is exported next can only come from the
  // import.
  EXPECT_EQ(Vsl({"registry", "list", key}).exit, 1);
  auto im = Vsl({"registry", "import", first});
  ASSERT_EQ(im.exit, 0) << im.err;
  ASSERT_EQ(Vsl({"registry", "export", key, second}).exit, 0);
  std::ifstream a(first), b(second);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  // Two unreadable files would also compare equal, as empty strings.
  EXPECT_FALSE(sa.str().empty());
  EXPECT_EQ(sa.str(), sb.str());
  auto list = Vsl({"--json", "registry", "list", key});
  EXPECT_NE(list.out.find("[\"one\",\"two\",\"three\"]"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"keys\":[\"Sub\"]"), std::string::npos) << list.out;
}

TEST(JsonReaderTest, RefusesWhatJsonDoesNotAllow) {
  // The reader is what the tests below rely on to call output invalid.
  for (const char *bad : {R"({"values":[,{}]})", "{\"a\":\"x\x01y\"}", R"(["a",])", R"({"a" 1})", "", R"("\x")"})
    EXPECT_FALSE(JsonReader::Parse(bad)) << bad;
  auto v = JsonReader::Parse(R"({"a":["\u0000\t\u00fc",1,true,null]})");
  ASSERT_TRUE(v);
  // The explicit length of 4 counts the NUL, the tab and the two UTF-8 bytes of ü; without it the
  // string would end at the NUL.
  EXPECT_EQ(v->Member("a")->items[0].text, std::string("\0\t\xC3\xBC", 4));
}

TEST_F(VslCli, RegistryListWithAValueNameHoldingNul) {
  // A registry file can name a value with any character, NUL included.
  const std::string file = root_ + "/odd.reg";
  // The stream is a temporary, so the file is closed at the end of the statement, before vsl opens
  // it. The doubled backslashes put the escape itself in the file, not the character.
  std::ofstream(file) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Odd]\n"
                         "\"a\\u0000b\"=dword:00000007\n"
                         "\"tab\"=\"x\\u0009y\\u001fz\"\n"
                         "\"plain\"=\"ok\"\n";
  auto im = Vsl({"registry", "import", file});
  ASSERT_EQ(im.exit, 0) << im.err;

  auto r = Vsl({"--json", "registry", "list", "HKLM\\Software\\Odd"});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::size_t where = 0;
  auto doc = JsonReader::Parse(r.out, &where);
  ASSERT_TRUE(doc) << "invalid JSON at offset " << where << ": " << r.out;
  const Json *values = doc->Member("values");
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->items.size(), 3u) << r.out;
  std::map<std::string, const Json *> byName;
  // The map points into doc, which has to outlive it.
  for (const auto &v : values->items) byName[v.Member("name")->text] = v.Member("value");
  // Checked before the lookup because operator[] would insert a null pointer for a missing name,
  // and the next line dereferences it.
  ASSERT_TRUE(byName.count(std::string("a\0b", 3))) << r.out;
  EXPECT_EQ(byName[std::string("a\0b", 3)]->number, 7);
  ASSERT_TRUE(byName.count("tab"));
  EXPECT_EQ(byName["tab"]->text, "x\ty\x1fz");
  ASSERT_TRUE(byName.count("plain"));

  // Text output: one line per value, the NUL and the controls shown escaped.
  auto t = Vsl({"registry", "list", "HKLM\\Software\\Odd"});
  ASSERT_EQ(t.exit, 0) << t.err;
  EXPECT_EQ(t.out.find('\0'), std::string::npos);
  EXPECT_EQ(t.out.find('\t'), std::string::npos);
  EXPECT_NE(t.out.find("a\\u0000b  REG_DWORD"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("x\\ty\\u001fz"), std::string::npos) << t.out;
}

TEST_F(VslCli, MalformedFilesAreReportedWithFileAndLine) {
  // A profile with a wrong value type.
  const std::string bad = root_ + "/bad.toml";
  std::ofstream(bad) << "[terminal]\nmodel = \"VT\"\nplatform = 7\n";
  auto r = Vsl({"terminal", "init", "--profile", bad});
  EXPECT_EQ(r.exit, 1);
  // The wrong type stands on the third line written above.
  EXPECT_NE(r.err.find(bad + ":3:"), std::string::npos) << r.err;

  // The same profile inside a terminal folder refuses to start the terminal.
  fs::create_directories(terminal_);
  fs::copy_file(bad, terminal_ + "/terminal.toml");
  r = Vsl({"registry", "list", "HKLM"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("terminal.toml:3:"), std::string::npos) << r.err;
  // Left in place, it would stop each run below with exit 3 before the registry file is looked at.
  fs::remove(terminal_ + "/terminal.toml");

  // A damaged registry file: reported, kept aside without replacing an
  // earlier one, and the terminal starts empty; the command that found it
  // fails, the next one does not.
  for (const char *kept : {"registry.reg.bad", "registry.reg.bad.1"}) {
    SCOPED_TRACE(kept);
    std::ofstream(terminal_ + "/registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:12zz\n";
    r = Vsl({"registry", "set", "HKLM\\After", "v", "dword", "1"});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("registry.reg:4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("registry file was damaged"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(terminal_ + "/" + kept));
    // The set above did take effect although it returned 1: its exit code reports the damage, not
    // a lost write.
    r = Vsl({"registry", "get", "HKLM\\After", "v"});
    EXPECT_EQ(r.exit, 0) << "the program went on with the empty registry: " << r.err;
  }
}

TEST_F(VslCli, TerminalInitShowReset) {
  auto r = Vsl({"terminal", "init"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(fs::exists(terminal_ + "/terminal.toml"));
  EXPECT_EQ(Vsl({"terminal", "init"}).exit, 1);  // exists: needs --force
  EXPECT_EQ(Vsl({"terminal", "init", "--force"}).exit, 0);
  r = Vsl({"--json", "terminal", "show"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"model\":"), std::string::npos) << r.out;
  ASSERT_EQ(Vsl({"registry", "set", "HKLM\\Software\\Keep", "V", "dword", "1"}).exit, 0);
  EXPECT_EQ(Vsl({"terminal", "reset"}).exit, 0);
  // Reset drops the registry contents but keeps the terminal's profile.
  EXPECT_TRUE(fs::exists(terminal_ + "/terminal.toml"));
  EXPECT_EQ(Vsl({"registry", "get", "HKLM\\Software\\Keep", "V"}).exit, 1);
}

TEST_F(VslCli, DemoRunsOnTheEmulatedTerminal) {
  auto r = Vsl({"demo"});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("GetPlatformType() = 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Message:The parameter is incorrect. (87)"), std::string::npos);
}

TEST_F(VslCli, LockAndSocketAreTheOwnersOnly) {
  ASSERT_EQ(Vsl({"terminal", "init"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "list", "HKLM"}).exit, 0);
  struct stat st{};
  ASSERT_EQ(::stat((terminal_ + "/owner.lock").c_str(), &st), 0);
  // The lock file outlasts the vsl run that made it, and its mode must be exactly 0600. For
  // terminal.toml below only the group and other bits must be clear.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((terminal_ + "/terminal.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

}  // namespace
