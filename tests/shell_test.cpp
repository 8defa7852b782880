// The shell's pure parts: endpoints, the policy and its nonces, the asset
// table's fallback rules, window grants, hint placement, level meters, the
// bridge's messages and queues, and the shell's own files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <brotli/encode.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/modules.hpp"
#include "audio/dsp.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "bridge/window_guard.hpp"
#include "common/text.hpp"
#include "platform/windows.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "bridge/page_messages.hpp"
#include "shell/operations.hpp"
#include "bridge/windows.hpp"
#include "backend/endpoints.hpp"
#include "shell/level_meters.hpp"
#include "shell/placement.hpp"
#include "shell/user_files.hpp"
#include "platform/ui_thread.hpp"
#include "qbk_version.hpp"
#include "support/app_owners.hpp"
#include "support/bounded_child.hpp"
#include "support/child_process.hpp"
#include "support/descriptors.hpp"
#include "support/scoped_data_home.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

using namespace qbk::shell;
namespace backend = qbk::backend;
namespace bridge = qbk::bridge;
using nlohmann::json;
namespace fs = std::filesystem;

// ---- endpoints ----

backend::endpoints with_env(std::map<std::string, std::string> vars) {
  // The lookup reads the map instead of the process environment, so the tests neither depend on
  // real variables nor change them. A name missing from the map is reported as unset, which leaves
  // that endpoint at its default.
  return backend::endpoints_from_env([&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Endpoints, OverridesApplyAndPlainHttpOnlyForLoopback) {
  struct row {
    const char* value;
    bool taken;
  };
  // Plain http passes for localhost, [::1] and addresses in 127.x.x.x. The host is compared as a
  // whole, so a name that merely begins with a loopback address is refused. Spaces, wildcards,
  // other schemes and values without a scheme are refused for https hosts as well.
  const row rows[] = {
      {"http://127.0.0.1:8787", true},
      {"http://localhost:9000/", true},
      {"http://[::1]:9000", true},
      {"http://127.10.20.30", true},
      {"https://api.example.test/v2", true},
      {"http://192.168.1.5:8787", false},
      {"http://127.0.0.1.evil.test", false},
      {"http://localhost.evil.test", false},
      {"http://evil.test\\@127.0.0.1", false},  // the page engine takes evil.test as the host
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8787", false},
      {"https://api.example.test/a b", false},
      {"wss://api.example.test", false},  // a websocket URL for an http endpoint
      {"https://*.example.test", false},
  };
  const auto defaults = backend::default_endpoints();
  for (const auto& r : rows) {
    auto e = with_env({{"QUILLBROOK_BACKEND_URL", r.value}});
    if (r.taken) {
      std::string expected = r.value;
      if (expected.back() == '/') expected.pop_back();
      EXPECT_EQ(e.backend_url, expected) << r.value;
    } else {
      // A refused value is not an error; the endpoint keeps its default.
      EXPECT_EQ(e.backend_url, defaults.backend_url) << r.value;
    }
  }
}

TEST(Endpoints, WebsocketEndpointsTakeWsOnLoopbackAndTheKeyAsIs) {
  auto e = with_env({{"QUILLBROOK_DEEPGRAM_URL", "ws://127.0.0.1:4000/v1/listen"},
                     {"QUILLBROOK_GEMINI_URL", "ws://10.0.0.2:4000"},
                     {"QUILLBROOK_AUTH_ANON_KEY", "anon-key-123"}});
  EXPECT_EQ(e.deepgram_url, "ws://127.0.0.1:4000/v1/listen");
  EXPECT_EQ(e.gemini_url, backend::default_endpoints().gemini_url);
  EXPECT_EQ(e.auth_anon_key, "anon-key-123");
  EXPECT_EQ(backend::endpoints_json(e)["deepgram_url"], "ws://127.0.0.1:4000/v1/listen");
}

// ---- the policy ----

TEST(Policy, ConnectSrcCarriesTheEndpointOriginsInTheFixedDirectiveOrder) {
  auto e = with_env({{"QUILLBROOK_BACKEND_URL", "http://127.0.0.1:8787/api-base"},
                     {"QUILLBROOK_AUTH_URL", "https://auth.example.test"}});
  // Just the origin of an endpoint enters the policy, so the path "/api-base" of the backend is
  // cut off. The expected connect-src names the backend and then the sign-in service, and no
  // websocket endpoint. The comparison is on the full text, so a changed order of directives fails
  // here too.
  EXPECT_EQ(content_security_policy(e),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' http://127.0.0.1:8787 https://auth.example.test; "
            "img-src 'self' data: blob: https://*.googleusercontent.com; font-src 'self' data:; "
            "media-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'");
}

TEST(Policy, NonceGoesIntoTheNamedDirectiveOnly) {
  std::string p = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'";
  // The nonce joins the end of the directive's source list, before the semicolon, and leaves the
  // neighbouring directives as they were.
  EXPECT_EQ(add_nonce(p, "style-src", "abc"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-abc'; img-src 'self'");
  EXPECT_EQ(add_nonce(p, "script-src", "x"),
            "default-src 'self'; script-src 'self' 'nonce-x'; style-src 'self' 'unsafe-inline'; img-src 'self'");
  // A policy without the named directive comes back unchanged; neither is the directive added nor
  // does default-src take the nonce in its place.
  EXPECT_EQ(add_nonce("default-src 'self'", "style-src", "abc"), "default-src 'self'");
}

// ---- the asset table ----

struct packed_table {
  // Owns the bytes behind the entries, which hold pointers into the blobs. The entries are good
  // for as long as this object lives and its vectors stay as they are; a copy's entries would
  // still point into the object it was copied from.
  std::vector<std::string> keys, blobs, raws;
  std::vector<asset_entry> entries;
  explicit packed_table(std::vector<std::pair<std::string, std::string>> files) {
    // Keeps the entries in path order, as they are in the embedded table.
    std::sort(files.begin(), files.end());
    for (auto& [k, raw] : files) {
      // The size goes in as the room available and comes back as the number of bytes written, so
      // the output string is allocated before the call and cut to length after it.
      size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
      std::string out(size, '\0');
      EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                                        reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data())));
      // Without the cut the blob would carry the unused rest of the buffer behind the compressed
      // stream, and its recorded size would be wrong.
      out.resize(size);
      keys.push_back(k);
      blobs.push_back(out);
      raws.push_back(raw);
    }
    // A second loop, because the pointers may be taken only once the vectors have stopped growing.
    // A short string keeps its bytes inside the string object, so a reallocation of the vector
    // would move them and leave earlier entries dangling.
    for (size_t i = 0; i < keys.size(); ++i) {
      entries.push_back({keys[i], reinterpret_cast<const unsigned char*>(blobs[i].data()), blobs[i].size(),
                         raws[i].size()});
    }
  }
};

TEST(Assets, FallbackRules) {
  packed_table t({{"/index.html", "<main>"},
                  {"/overlay.html", "<overlay>"},
                  {"/docs/index.html", "<docs>"},
                  {"/assets/main-abc123.js", "js"}});
  struct row {
    const char* path;
    const char* key;
  };
  // The rows show the order of the lookup: the path itself, the path with ".html", then the index
  // page of that folder. A trailing slash makes no difference, and a path that matches nothing
  // gets the root page, also one that tries to climb with "..".
  const row rows[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/overlay", "/overlay.html"},
      {"/overlay/", "/overlay.html"},
      {"/docs", "/docs/index.html"},
      {"/assets/main-abc123.js", "/assets/main-abc123.js"},
      {"/no/such/file.js", "/index.html"},
      {"/../etc/passwd", "/index.html"},
  };
  for (const auto& r : rows) {
    auto served = serve_asset(t.entries, r.path, "style-src 'self'", [] { return std::string("n"); });
    ASSERT_TRUE(served) << r.path;
    EXPECT_EQ(served->key, r.key) << r.path;
  }
}

TEST(Assets, AFallbackLogsAShortenedPathOnOneLine) {
  packed_table t(std::vector<std::pair<std::string, std::string>>{{"/index.html", "<main>"}});
  struct row {
    std::string path;
    std::string logged;  // what the line says the request was
  };
  // A slash and 1 << 20 letters make 1048577 bytes, the full length that the log line reports
  // after the shortened path.
  const std::string long_path = "/" + std::string(1 << 20, 'a');
  // A two-byte character straddling the cut is left out whole.
  const std::string wide = "/" + std::string(158, 'b') + "\xc3\xa9" + std::string(100, 'c');
  // The shortened path keeps at most 160 bytes: the slash and 159 letters for the long one. In the
  // last row the line break is written as visible \r\n, so the text of a request cannot begin a
  // log line of its own.
  const row rows[] = {
      {"/missing.js", "/missing.js"},
      {long_path, "/" + std::string(159, 'a') + "... (1048577 bytes)"},
      {wide, "/" + std::string(158, 'b') + "... (261 bytes)"},
      {"/a\r\n[fake] line", "/a\\r\\n[fake] line"},
  };
  for (const auto& r : rows) {
    ::testing::internal::CaptureStderr();
    auto served = serve_asset(t.entries, r.path, "", [] { return std::string("n"); });
    // Fetched before the assertions, since a failed ASSERT returns at once and would leave the
    // capture open for whatever runs next.
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(served);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << r.logged;
    EXPECT_NE(log.find("[assets] " + r.logged + " served by /index.html\n"), std::string::npos) << log.substr(0, 400);
    EXPECT_LT(log.size(), 300u) << r.logged;
  }
}

TEST(Assets, ContentTypesByExtension) {
  // The extension is matched without regard to case, text types carry their charset, and an
  // unknown extension is sent as plain bytes.
  const std::pair<const char*, const char*> rows[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/a/b.js", "text/javascript; charset=utf-8"},
      {"/x.CSS", "text/css; charset=utf-8"},       {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},                    {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/i.svg", "image/svg+xml"},                 {"/blob.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : rows) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, EachPageResponseGetsAFreshNonceInBodyAndPolicy) {
  // The page holds the placeholder twice, so replacing just the first one would be noticed. The
  // script holds the same text to show that files other than pages are not rewritten.
  packed_table t({{"/index.html", "<style nonce=\"__QBK_STYLE_NONCE__\">a{}</style><p nonce=\"__QBK_STYLE_NONCE__\">"},
                  {"/app.js", "const s = '__QBK_STYLE_NONCE__';"}});
  const std::string policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  // Both paths lead to the same entry, so a difference between the two bodies can come only from
  // the nonce.
  auto one = serve_asset(t.entries, "/", policy, random_nonce);
  auto two = serve_asset(t.entries, "/index.html", policy, random_nonce);
  ASSERT_TRUE(one && two);
  std::smatch m1, m2;
  std::regex nonce_attr("nonce=\"([^\"]+)\"");
  ASSERT_TRUE(std::regex_search(one->body, m1, nonce_attr));
  ASSERT_TRUE(std::regex_search(two->body, m2, nonce_attr));
  EXPECT_NE(m1[1], m2[1]);
  // The search for the nonce stops at the first attribute; this line makes sure that the second
  // placeholder was filled as well.
  EXPECT_EQ(one->body.find("__QBK_STYLE_NONCE__"), std::string::npos);
  ASSERT_TRUE(one->csp);
  // Body and policy must name the same nonce. A browser that knows nonces ignores 'unsafe-inline'
  // once the directive has one, so with a different value in the page its style element would be
  // refused.
  EXPECT_EQ(*one->csp, "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" +
                           m1[1].str() + "'");
  EXPECT_NE(two->csp->find("'nonce-" + m2[1].str() + "'"), std::string::npos);
  // Scripts and other files are served as they are, without a policy.
  auto js = serve_asset(t.entries, "/app.js", policy, random_nonce);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "const s = '__QBK_STYLE_NONCE__';");
  EXPECT_FALSE(js->csp);
}

TEST(Assets, ScriptNonceOnlyWhenThePageAsksForIt) {
  packed_table t(std::vector<std::pair<std::string, std::string>>{{"/index.html", "<script nonce=\"__QBK_SCRIPT_NONCE__\"></script>"}});
  // The counter shows which nonces were made and in what order.
  int calls = 0;
  auto served = serve_asset(t.entries, "/", "script-src 'self'; style-src 'self'",
                            [&] { return "n" + std::to_string(++calls); });
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "<script nonce=\"n2\"></script>");
  // The style nonce is made first, as n1, although this page has no place for it in its body. The
  // script nonce n2 is made because the page holds the script placeholder; otherwise script-src
  // would stay as it is.
  EXPECT_EQ(*served->csp, "script-src 'self' 'nonce-n2'; style-src 'self' 'nonce-n1'");
}

TEST(Assets, CorruptEntryIsAnErrorNotGarbage) {
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  // The entry promises 100 bytes once unpacked, which the five junk bytes cannot deliver.
  asset_entry e{"/index.html", junk, sizeof junk, 100};
  EXPECT_FALSE(decompress_asset(e));
  asset_entry none[] = {e};
  // The failure to unpack has to reach the caller of serve_asset too, instead of an empty or
  // partial page.
  EXPECT_FALSE(serve_asset(none, "/", "", random_nonce));
}

TEST(Assets, TheEmbeddedTableIsSortedAndHasTheThreePages) {
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  // Strictly rising paths also rule out duplicates.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
  for (const char* page : {"/index.html", "/overlay.html", "/copilot.html"}) {
    const asset_entry* e = find_asset(table, page);
    ASSERT_NE(e, nullptr) << page;
    auto body = decompress_asset(*e);
    ASSERT_TRUE(body) << page;
    // Without the placeholder serve_asset would put a nonce into the policy that no style element
    // of the page carries.
    EXPECT_NE(body->find("__QBK_STYLE_NONCE__"), std::string::npos) << page;
  }
}

// ---- grants ----

// The table the app assembles; the operations are rows of it.
const bridge::command_dispatcher& app_commands() {
  // Built at the first call and deliberately not deleted, so the reference stays good for the rest
  // of the process and no destructor runs at exit while other static objects are going away.
  static const auto* commands =
      new bridge::command_dispatcher(qbk::app::command_declarations(qbk::test::process_owners()));
  return *commands;
}

// Whether the operation's row admits the window; a name the table does not
// have is nobody's.
bool operation_granted(std::string_view label, std::string_view op) {
  // An unknown name gives a null row, which must be tested before its rule is read.
  const auto* row = app_commands().find(op);
  return row != nullptr && bridge::window_rule_admits(row->rule, label);
}

// Dispatches from `window` and runs the ui loop's work on this thread until
// the one answer comes.
bridge::command_reply call_operation(std::string_view window, std::string_view op, const json& args = json::object()) {
  // The answer lives in shared storage because the callback may outlast this function: if it comes
  // after the deadline, a reference to a local variable would write into a stack frame that is
  // gone.
  auto answer = std::make_shared<std::optional<bridge::command_reply>>();
  app_commands().dispatch(window, op, args, [answer](bridge::command_reply r) { *answer = std::move(r); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*answer && std::chrono::steady_clock::now() < deadline) {
    // Work that an operation posts to the ui thread has no event loop to run it in this test, so
    // without the drain such an operation would not answer before the deadline.
    qbk::platform::drain_ui_queue();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!*answer) {
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and an
    // empty reply returned.
    ADD_FAILURE() << "no answer for " << op;
    return {};
  }
  return **answer;
}

TEST(Capabilities, GrantTableByWindow) {
  struct row {
    const char* op;
    bool main, copilot, clone, overlay, hint;
  };
  // The columns follow the fields of the row: main, copilot, a copilot clone, overlay and the
  // sign-in hint. The last two operations are granted to no window, and operation_granted gives
  // the same false whether the table lacks a name or its rule admits none of these windows.
  const row rows[] = {
      {"plugin:window|start_dragging", true, true, true, false, false},
      {"plugin:window|set_size", false, true, true, false, false},
      {"plugin:window|maximize", true, false, false, false, false},
      {"plugin:window|set_theme", true, false, false, false, false},
      {"plugin:window|close", false, true, true, false, false},
      {"plugin:window|is_visible", true, true, true, true, false},
      {"plugin:window|inner_size", true, true, true, true, false},
      {"plugin:event|listen", true, true, true, true, true},
      {"plugin:event|emit", true, true, true, true, false},
      {"plugin:app|version", true, true, true, true, false},
      {"plugin:app|startup_timing", true, false, false, false, false},
      {"plugin:opener|open_url", true, false, false, false, false},
      {"plugin:autostart|enable", true, false, false, false, false},
      {"plugin:process|restart", true, false, false, false, false},
      {"plugin:updater|check", true, false, false, false, false},
      {"plugin:window|create", false, false, false, false, false},
      {"plugin:fs|read_file", false, false, false, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(operation_granted("main", r.op), r.main) << r.op;
    EXPECT_EQ(operation_granted("copilot", r.op), r.copilot) << r.op;
    EXPECT_EQ(operation_granted("copilot-7", r.op), r.clone) << r.op;
    EXPECT_EQ(operation_granted("overlay", r.op), r.overlay) << r.op;
    EXPECT_EQ(operation_granted("oauth_hint", r.op), r.hint) << r.op;
    // Labels are compared with their case, so "Main" does not inherit the grants of "main".
    EXPECT_FALSE(operation_granted("Main", r.op)) << r.op;
  }
}

// A refused window gets the operation's own refusal and one "[security]"
// line naming it; an allowed one gets the answer.
TEST(Capabilities, OperationsAnswerThroughTheCommandTable) {
  struct row {
    const char* window;
    const char* op;
    json args;
    bool allowed;
  };
  // The refusals cover windows with few grants and windows with many: main may maximize itself,
  // yet set_size is refused to it. The arguments of the refused calls are filled in where the
  // operation takes some, so that the window decides the outcome and not a missing argument.
  const row rows[] = {
      {"main", "plugin:app|version", json::object(), true},
      {"copilot-3", "plugin:app|version", json::object(), true},
      {"oauth_hint", "plugin:app|version", json::object(), false},
      {"oauth_hint", "plugin:event|listen", {{"event", "theme-changed"}}, true},
      {"oauth_hint", "plugin:event|emit", {{"event", "theme-changed"}}, false},
      {"overlay", "plugin:opener|open_url", {{"url", "https://x.test"}}, false},
      {"copilot", "plugin:autostart|enable", json::object(), false},
      {"main", "plugin:window|set_size", {{"width", 10}, {"height", 10}}, false},
      {"tray_menu", "plugin:updater|check", json::object(), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " from " + r.window);
    ::testing::internal::CaptureStderr();
    auto got = call_operation(r.window, r.op, r.args);
    // Read after the answer has come, so a line written while the call was under way is part of
    // it.
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.ok, r.allowed) << got.error;
    if (r.allowed) {
      EXPECT_EQ(log.find("[security]"), std::string::npos) << log;
      // An allowed call is checked for its success and its silence; the checks below concern
      // refusals.
      continue;
    }
    EXPECT_EQ(got.error, std::string(r.op) + " is not allowed in this window");
    const std::string line = std::string("[security] refused ") + r.op + " from window '" + r.window + "'";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and the last place of the tag are the same, so the refusal was logged exactly
    // once.
    EXPECT_EQ(log.find("[security]"), log.rfind("[security]")) << log;
  }
  // The loop above looks at success alone; this checks that the value carried back is the version
  // itself.
  EXPECT_EQ(call_operation("main", "plugin:app|version").value, json(QBK_VERSION));
}

TEST(Capabilities, CopilotClonesAreTwoToThirtyTwo) {
  // The number must be written in its plain form from 2 to 32. The lists include both limits,
  // their outer neighbours 1 and 33, a leading zero and trailing text. The bare "copilot" is a
  // copilot window but not a clone.
  for (const char* yes : {"copilot-2", "copilot-17", "copilot-32"}) EXPECT_TRUE(bridge::is_copilot_clone_label(yes)) << yes;
  for (const char* no : {"copilot", "copilot-1", "copilot-33", "copilot-02", "copilot-", "copilot-x", "copilot-2a"}) {
    EXPECT_FALSE(bridge::is_copilot_clone_label(no)) << no;
  }
  EXPECT_TRUE(bridge::is_copilot_label("copilot"));
}

TEST(Capabilities, ExternalTargetsAreTheWebSiteOverHttpsAndMailToSupport) {
  const std::string site = "https://www.quillbrook.test", support = "support@quillbrook.test";
  struct row {
    const char* target;
    bool allowed;
  };
  const row rows[] = {
      {"https://www.quillbrook.test/account/overview", true},
      {"https://quillbrook.test", true},
      {"  HTTPS://WWW.Quillbrook.TEST:443/a?b#c  ", true},
      {"mailto:support@quillbrook.test", true},
      {"MAILTO: Support@Quillbrook.test ?subject=Help", true},
      {"http://www.quillbrook.test/", false},  // not https
      {"https://evil.test/", false},
      {"https://www.quillbrook.test.evil.test/", false},
      {"https://evil.quillbrook.test/", false},
      {"https://www.quillbrook.test@evil.test/", false},     // a user part hides the real host
      {"https://evil.test\\@www.quillbrook.test/", false},  // the browser reads evil.test
      {"https://www.quillbrook.test/\nx", false},
      {"mailto:someone@else.test", false},
      {"mailto:support@quillbrook.test,someone@else.test", false},
      {"mailto:", false},
      {"tel:+123", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"quillbrook://app/", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(external_target_allowed(r.target, site, support), r.allowed) << r.target;
  // The site's host may be given bare; a site that is not https allows no page.
  EXPECT_TRUE(external_target_allowed("https://www.quillbrook.test/", "https://quillbrook.test", support));
  // The http site fails before the target is considered: even an https page on the same host is
  // refused.
  EXPECT_FALSE(external_target_allowed("https://127.0.0.1/", "http://127.0.0.1:8080", support));
}

TEST(Windows, TheSkipTaskbarSwitchReportsAWindowItCannotChange) {
  // The stealth switch logs what this says; a call that reported nothing
  // could never be logged.
  auto r = qbk::platform::window_set_skip_taskbar("no-such-window", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "window not found");
  // The error carries the label along with the message, so that the log can say which window was
  // meant.
  EXPECT_EQ(r.error().where, "no-such-window");
}

// ---- the sign-in hint's place ----

using qbk::platform::monitor;
// The work area equals the whole geometry here, as on a screen without panels, so the expected
// positions follow from the size and the scale alone.
monitor make_monitor(int x, int y, int w, int h, double s) {
  monitor m;
  m.geometry = {x, y, w, h};
  m.work_area = m.geometry;
  m.scale = s;
  return m;
}

TEST(Placement, HintPositionArithmetic) {
  // The hint's left side lies 340 px times the scale from the monitor's right edge: 1920 + 2560 -
  // 340 * 1.5 = 3970. The top is 8% of the height, cut to a whole number: 1440 * 0.08 = 115.2
  // gives 115.
  EXPECT_EQ(oauth_hint_position(make_monitor(1920, 0, 2560, 1440, 1.5)), (point{3970, 115}));
  // On a monitor this short the top is 20 and not the 32 that 8% of 400 would give.
  EXPECT_EQ(oauth_hint_position(make_monitor(0, 0, 1280, 400, 1.0)), (point{940, 20}));
  EXPECT_EQ(oauth_hint_position(make_monitor(0, 0, 1920, 1080, 1.0)), (point{1580, 86}));
}

TEST(Placement, MonitorUnderTheCursorElseCurrentElseFallback) {
  // The monitors lie side by side and differ in scale, so the position returned tells which of
  // them was chosen.
  std::vector<monitor> list{make_monitor(0, 0, 1920, 1080, 1.0), make_monitor(1920, 0, 2560, 1440, 1.5)};
  EXPECT_EQ(choose_oauth_hint_position(point{2000, 10}, list, std::nullopt), (point{3970, 115}));
  // The right edge of the first monitor belongs to the second.
  EXPECT_EQ(choose_oauth_hint_position(point{1920, 10}, list, std::nullopt), (point{3970, 115}));
  // (1919, 1079) is the last pixel of the first monitor: the left and top edges belong to a
  // monitor, while the coordinates at x + width and y + height are already outside.
  EXPECT_EQ(choose_oauth_hint_position(point{1919, 1079}, list, std::nullopt), (point{1580, 86}));
  // Below every monitor: the hint's own monitor, then the fixed place.
  EXPECT_EQ(choose_oauth_hint_position(point{100, 1500}, list, list[0]), (point{1580, 86}));
  EXPECT_EQ(choose_oauth_hint_position(point{100, 1500}, list, std::nullopt), (point{200, 80}));
  // With neither a cursor nor a monitor the function still has to return a place, and it is the
  // same fixed one.
  EXPECT_EQ(choose_oauth_hint_position(std::nullopt, {}, std::nullopt), (point{200, 80}));
}

TEST(Placement, ToI32TruncatesAndSaturates) {
  EXPECT_EQ(to_i32(115.2), 115);
  EXPECT_EQ(to_i32(-2.7), -2);
  // A double beyond the range of int has no defined conversion in C++, so such values are brought
  // to the nearest limit first.
  EXPECT_EQ(to_i32(1e12), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would not be
  // an int literal.
  EXPECT_EQ(to_i32(-1e12), -2147483647 - 1);
  // NaN compares false with both limits and needs an answer of its own, which is 0.
  EXPECT_EQ(to_i32(std::nan("")), 0);
}

// ---- level meters ----

TEST(LevelMeters, FormulaAndShortestFloatText) {
  struct row {
    float level;
    const char* sent;
  };
  // The level is multiplied by 3.3 and capped at 1: 0.25 gives 0.825, and 0.31 gives 1.023 and so
  // 1.0. NaN ends at the cap. The text is the shortest one for a float; 0.33f widened to a double
  // would print a long tail of digits.
  const row rows[] = {{0.1f, "0.33"}, {0.25f, "0.825"}, {0.31f, "1.0"}, {5.0f, "1.0"}, {0.0f, "0.0"},
                      {std::nanf(""), "1.0"}};
  for (const auto& r : rows) {
    EXPECT_EQ(qbk::bridge::level_payload(qbk::audio::meter_value(r.level)).dump(), r.sent) << r.level;
  }
  // This value skips meter_value and its cap. JSON has no number for infinity, so the payload
  // becomes null.
  EXPECT_EQ(qbk::bridge::level_payload(std::numeric_limits<float>::infinity()).dump(), "null");
}

TEST(LevelMeters, SendsOnlyWhileActive) {
  std::vector<std::pair<std::string, std::string>> got;
  // The sink refers to the local vector, so it has to be taken out again before the test returns.
  qbk::bridge::set_event_sink([&](const std::string& n, const json& p, const std::optional<std::string>& t) {
    EXPECT_FALSE(t);
    got.emplace_back(n, p.dump());
  });
  std::atomic<bool> recording{false};
  std::atomic<float> level{0.1f};
  auto meter = dictation_level_meter(recording, level);
  EXPECT_EQ(meter.period, std::chrono::milliseconds(33));
  // A pass returns whether it sent something. With recording off it returns false, and a changed
  // level makes no difference to that.
  EXPECT_FALSE(level_meter_pass(meter));
  level = 0.25f;
  EXPECT_FALSE(level_meter_pass(meter));
  // The meter was made before this store and before the level changed, yet the next pass sends
  // 0.825. It reads both atomics at the time of the pass, so they must outlive the meter.
  recording = true;
  EXPECT_TRUE(level_meter_pass(meter));
  auto meeting = meeting_level_meter(recording, level);
  EXPECT_EQ(meeting.period, std::chrono::milliseconds(100));
  EXPECT_TRUE(level_meter_pass(meeting));
  qbk::bridge::set_event_sink({});
  // Four passes ran and two events arrived, so the passes that returned false sent nothing either.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"overlay-volume", "0.825"}));
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"meeting-volume", "0.825"}));
}

// The exit joins the meter threads: a stop must wake the period's sleep (an
// hour here, so a stop that waits it out hangs the test) and nothing is sent
// after it.
TEST(LevelMeters, AThreadStopsInsideItsSleepAndSendsNothingAfter) {
  // Atomic because the sink is called on the meter's thread while the test reads the count.
  std::atomic<int> sent{0};
  qbk::bridge::set_event_sink([&](const std::string&, const json&, const std::optional<std::string>&) { ++sent; });
  std::atomic<bool> recording{true};
  std::atomic<float> level{0.2f};
  level_meter m = dictation_level_meter(recording, level);
  m.period = std::chrono::hours(1);
  std::string why;
  // When the thread cannot be started the result is empty and the text receives the reason.
  auto thread = start_level_meter(m, &why);
  ASSERT_TRUE(thread) << why;
  // The first pass comes before the first sleep. Waiting for its event makes sure that the loop
  // has started, so the stop meets a running meter that is about to sleep or already asleep for
  // the hour.
  ASSERT_TRUE(qbk::test::wait_until([&] { return sent.load() != 0; }, std::chrono::seconds(5), std::chrono::milliseconds(1)));
  thread->stop();
  thread->stop();  // a second stop (the destructor's) is harmless
  const int at_stop = sent.load();
  // Time passing with nothing sent is what is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent.load(), at_stop);
  // One event in total: being woken by the stop does not lead to another pass on the way out.
  EXPECT_EQ(at_stop, 1);
  // Taken out after the stop, when no meter thread is left that could call into it. The sink holds
  // a reference to a local counter.
  qbk::bridge::set_event_sink({});
}

// With a start counter a loop whose capture is off sleeps until the counter
// moves: the period here is an hour, so a loop that polled would send
// nothing within the test; a stop wakes it from that sleep too.
TEST(LevelMeters, AnIdleLoopSleepsUntilACaptureStartsAndStopsFromThatSleep) {
  std::atomic<int> sent{0};
  qbk::bridge::set_event_sink([&](const std::string&, const json&, const std::optional<std::string>&) { ++sent; });
  std::atomic<bool> recording{false};
  std::atomic<float> level{0.2f};
  std::atomic<std::uint32_t> starts{0};
  // Passing the counter is what lets the loop sleep without a period while nothing records.
  level_meter m = dictation_level_meter(recording, level, &starts);
  m.period = std::chrono::hours(1);
  std::string why;
  auto thread = start_level_meter(m, &why);
  ASSERT_TRUE(thread) << why;
  // Time passing with nothing sent while nothing records is what is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(sent.load(), 0);
  // The order matters: the flag goes up first, then the counter moves, then the sleepers are
  // notified. If the counter moved first, the loop could wake, find the capture still off and go
  // back to sleep on the new value, and this start would be missed.
  recording = true;
  starts.fetch_add(1);
  starts.notify_all();
  (void)qbk::test::wait_until([&] { return sent.load() != 0; }, std::chrono::seconds(5), std::chrono::milliseconds(1));
  // Exactly one event, since after the pass the loop sleeps for its period of an hour.
  EXPECT_EQ(sent.load(), 1);
  thread->stop();

  // Asleep on the counter (capture off) when the stop comes.
  recording = false;
  // Taken after the first meter has been stopped and before the second one starts, so that a
  // thread id missing from this list points to the new meter.
  const auto before = qbk::test::process_threads();
  auto idle = start_level_meter(m, &why);
  ASSERT_TRUE(idle) << why;
  // A stop that came before the thread slept would prove nothing about waking it, so the test
  // waits until the system reports the new thread as asleep.
  EXPECT_TRUE(qbk::test::wait_until(
      [&] {
        for (const auto& [tid, t] : qbk::test::process_threads()) {
          if (!before.contains(tid) && qbk::test::thread_asleep(tid)) return true;
        }
        return false;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(1)))
      << "the meter's thread never went to sleep";
  idle->stop();  // a stop that cannot wake the counter's sleep hangs here
  // The second meter ran with the capture off from beginning to end, so the count has not moved.
  EXPECT_EQ(sent.load(), 1);
  qbk::bridge::set_event_sink({});
}

// ---- bridge messages and queues ----

TEST(Bridge, MessagesAreReadAndAForgedLabelIsIgnored) {
  // The extra keys "label" and "window" do not make the message invalid. What the parse returns is
  // the command and its arguments.
  auto m = bridge::parse_page_message(R"({"kind":"invoke","cmd":"load_config","args":{"a":1},"label":"main","window":"main"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->what, bridge::page_message::kind::invoke);
  EXPECT_EQ(m->cmd, "load_config");
  EXPECT_EQ(m->args, (json{{"a", 1}}));
  auto no_args = bridge::parse_page_message(R"({"kind":"invoke","cmd":"x"})");
  ASSERT_TRUE(no_args);
  // Missing arguments become an empty object, so a command can look up its keys without a case for
  // null.
  EXPECT_EQ(no_args->args, json::object());
  auto emit = bridge::parse_page_message(R"({"kind":"emit","event":"theme-changed","payload":"dark"})");
  ASSERT_TRUE(emit);
  EXPECT_EQ(emit->event, "theme-changed");
  EXPECT_EQ(emit->payload, "dark");
  // The rows fail for different reasons: text that is not JSON or is cut short, JSON that is no
  // object, a missing or unknown kind, an invoke without a command or with an empty one, arguments
  // that are a list, and an emit without an event.
  for (const char* bad : {"", "[]", "{}", R"({"kind":"invoke"})", R"({"kind":"invoke","cmd":""})",
                          R"({"kind":"invoke","cmd":"x","args":[1]})", R"({"kind":"emit"})", R"({"kind":"eval"})",
                          "{\"kind\":\"invoke\",\"cmd\":\"x\",\"args\":{}"}) {
    EXPECT_FALSE(bridge::parse_page_message(bad)) << bad;
  }
}

TEST(Bridge, RepliesAndEnvelopesAreJsonEvenForBrokenText) {
  EXPECT_EQ(bridge::reply_ok(json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  // The keys stand in alphabetical order because the json type stores its objects sorted; that is
  // why "error" comes before "ok" here.
  EXPECT_EQ(bridge::reply_error("This action is not available from this window."),
            R"({"error":"This action is not available from this window.","ok":false})");
  EXPECT_EQ(bridge::event_envelope("meeting-transcript-chunk", json{{"speaker", "A"}, {"text", "hi</script>"}}),
            R"({"event":"meeting-transcript-chunk","payload":{"speaker":"A","text":"hi</script>"}})");
  // The bytes FF and FE occur nowhere in UTF-8. By default the json library throws when it writes
  // such text, so the envelope has to deal with them itself.
  auto broken = bridge::event_envelope("x", std::string("\xff\xfe ok"));
  // With these arguments a failed parse gives a discarded value instead of an exception.
  EXPECT_FALSE(json::parse(broken, nullptr, false).is_discarded());
}

TEST(Bridge, LongTextsOfAnAnswerTravelApartInWholeCharacterPieces) {
  // Two- and four-byte characters, so a cut can fall inside one.
  std::string clip;
  // Nine rounds of 7 bytes make 63. With pieces of at most 14 bytes that takes five: four full
  // ones and one of 7.
  for (int i = 0; i < 9; ++i) clip += "\xc3\xa9x\xf0\x9f\x8e\xb5";  // 7 bytes a round
  // Turns the path of a piece into a JSON pointer: [0, "audio_b64"] becomes "/0/audio_b64", and
  // the empty path becomes the empty pointer, which means the whole value.
  auto pointer = [](const json& at) {
    std::string out;
    for (const auto& k : at) out += "/" + (k.is_string() ? k.get<std::string>() : k.dump());
    return json::json_pointer(out);
  };
  struct row {
    const char* what;
    json value;
    std::vector<json> paths;  // of the pieces, in order
  };
  const std::vector<row> rows{
      {"short texts stay", json{{"id", 1}, {"name", "abc"}}, {}},
      {"a text in a list of records",
       json::array({{{"speaker_id", 0}, {"audio_b64", clip}}, {{"speaker_id", 1}, {"audio_b64", "ab"}}}),
       std::vector<json>(5, json::array({0, "audio_b64"}))},
      {"the whole value", json(clip), std::vector<json>(5, json::array())},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The first number is the length above which a text is taken out, the second the most bytes a
    // piece may have. "ab" and "abc" stay where they are, while the clip of 63 bytes goes.
    auto parts = bridge::take_long_texts(r.value, 16, 14);
    std::vector<json> paths;
    // Begins with what is left of the value, where each text taken out has become an empty string.
    // Appending the pieces in order must give back the original.
    json rebuilt = parts.value;
    for (const auto& p : parts.parcels) {
      paths.push_back(p.at);
      EXPECT_LE(p.text.size(), 14u);
      EXPECT_TRUE(qbk::common::valid_utf8(p.text)) << p.text;
      // As the page does: each piece appended where it goes.
      rebuilt[pointer(p.at)] = rebuilt[pointer(p.at)].get<std::string>() + p.text;
    }
    EXPECT_EQ(paths, r.paths);
    EXPECT_EQ(rebuilt, r.value);
  }
  // The reply lists each piece's place and where it waits, in order.
  auto parts = bridge::take_long_texts(json{{"a", clip}}, 16, 64);
  ASSERT_EQ(parts.parcels.size(), 1u);
  EXPECT_EQ(bridge::reply_ok_parcelled(parts.value, parts.parcels, {"/.held/x"}),
            R"({"ok":true,"value":{"a":""},"parcels":[{"at":["a"],"url":"/.held/x"}]})");
  // Without pieces the reply is the same text as an ordinary one, with no "parcels" key at all.
  EXPECT_EQ(bridge::reply_ok_parcelled(json{{"a", 1}}, {}, {}), bridge::reply_ok(json{{"a", 1}}));
}

TEST(Bridge, EventsWaitUntilThePageIsReadyAndANewDocumentStartsOver) {
  // The queue holds at most three events for each window.
  bridge::event_queues q(3);
  // False means that the event was kept for later; true, as for e3 below, means that the page is
  // ready and the caller should send it now.
  EXPECT_FALSE(q.offer("main", "e1"));
  EXPECT_FALSE(q.offer("main", "e2"));
  EXPECT_EQ(q.pending("main"), 2u);
  // Hands over the waiting events in the order they came and marks the page as ready, so later
  // offers are no longer held.
  EXPECT_EQ(q.page_ready("main"), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_TRUE(q.offer("main", "e3"));
  // A new document has no listeners yet, so the window goes back to waiting.
  q.page_loading("main");
  EXPECT_FALSE(q.offer("main", "e4"));
  // A page that never says ready keeps only the newest few.
  for (int i = 0; i < 10; ++i) q.offer("overlay", "v" + std::to_string(i));
  // Ten events went in with room for three, so the seven oldest, v0 to v6, were dropped.
  EXPECT_EQ(q.page_ready("overlay"), (std::vector<std::string>{"v7", "v8", "v9"}));
  // The overflow of the overlay did not touch the event waiting for main; each window has its own
  // queue.
  EXPECT_EQ(q.page_ready("main"), (std::vector<std::string>{"e4"}));
}

TEST(Bridge, AWindowsFirstDocumentGetsWhatWasSentBeforeItCommitted) {
  bridge::event_queues q;
  // Sent right after the window was made, before its page committed.
  EXPECT_FALSE(q.offer("copilot", "init"));
  // The first load of a window keeps what is already waiting, because those events were meant for
  // this very document.
  q.page_loading("copilot");
  EXPECT_FALSE(q.offer("copilot", "chunk"));
  EXPECT_EQ(q.page_ready("copilot"), (std::vector<std::string>{"init", "chunk"}));
  // Later documents start over, also one that follows a document that never
  // said ready.
  q.page_loading("copilot");
  EXPECT_FALSE(q.offer("copilot", "for the old document"));
  // The document before this one took an event but was replaced before it became ready. The event
  // was meant for that document and goes with it.
  q.page_loading("copilot");
  EXPECT_TRUE(q.page_ready("copilot").empty());
}

TEST(Bridge, ScriptHasItsPlaceholdersAndNoOtherTemplateText) {
  // The script comes back with its placeholders unfilled; the label, the endpoints and the frame
  // key have to be put in before a page can run it.
  auto s = bridge::bridge_script();
  EXPECT_NE(s.find("__QBK_LABEL__"), std::string_view::npos);
  EXPECT_NE(s.find("__QBK_ENDPOINTS__"), std::string_view::npos);
  EXPECT_NE(s.find("__QBK_FRAME_KEY__"), std::string_view::npos);
  // WebKit offers a registered message handler to the page under messageHandlers and its name, so
  // the name here must be the one the native side registers.
  EXPECT_NE(s.find("messageHandlers.qbk"), std::string_view::npos);
}

// ---- the shell's files ----

class ShellFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the tests of this fixture do not share a folder when
    // they run in parallel.
    dir = fs::temp_directory_path() / ("qbk-shell-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run may have left when it ended before its TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ShellFiles, WindowStateRoundTripsAndBrokenFilesAreIgnored) {
  auto file = window_state_file(dir);
  EXPECT_EQ(file, dir / "Quillbrook" / ".window-state.json");
  // A file that does not exist is a success with no windows, unlike one that exists and cannot be
  // read.
  EXPECT_EQ(read_window_states(file), window_states{});
  // The values include a negative x, as on a monitor left of the main one, a position of 0, 0, and
  // each of the two flags set on its own.
  window_states states{{"main", {-40, 30, 1300, 820, true, false}},
                       {"copilot", {200, 100, 1000, 640, false, false}},
                       {"copilot-7", {0, 0, 800, 600, false, true}}};
  ASSERT_TRUE(write_window_states(file, states));
  EXPECT_EQ(read_window_states(file), states);
  for (const char* bad : {"", "{", "[]", R"({"main":{"x":1}})", R"({"main":{"x":1,"y":2,"width":0,"height":5}})",
                          R"({"main":{"x":"1","y":2,"width":3,"height":5}})",
                          R"({"main":{"x":1,"y":2,"width":99999999,"height":5}})", R"({"main":7})"}) {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the read below.
    std::ofstream(file) << bad;
    // Damaged content still gives a successful, empty result. The rows cover broken JSON, missing
    // fields, a width of zero, a number written as text and a width far beyond any screen.
    EXPECT_EQ(read_window_states(file), window_states{}) << bad;
  }
  // A broken entry costs only its own window.
  std::ofstream(file) << R"({"main":{"x":1},"overlay":{"x":5,"y":6,"width":216,"height":52}})";
  EXPECT_EQ(read_window_states(file), (window_states{{"overlay", {5, 6, 216, 52, false, false}}}));
}

// A window-state file that is there but cannot be read (no descriptor left,
// a pipe, device or link in its place) is a failure, not "no state": the
// start must not save over it. It is neither waited on nor read without end,
// and a link planted as the temporary sibling is not written through.
TEST_F(ShellFiles, WindowStateThatCannotBeReadIsAFailure) {
  auto file = window_state_file(dir);
  // The folder is normally created by the write, but here something is planted before anything has
  // been saved.
  fs::create_directories(file.parent_path());
  const fs::path outside = dir / "outside.json";
  struct row {
    const char* name;
    std::function<void()> plant;
  };
  const row rows[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
      {"a link to a valid state", [&] {
         std::ofstream(outside) << R"({"main":{"x":1,"y":2,"width":300,"height":200}})";
         fs::create_symlink(outside, file);
       }}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes the link itself and not its target, and does nothing when the file is absent, as in
    // the first round.
    fs::remove(file);
    r.plant();
    // The read runs in a child with a time limit. A read that waits for a writer on the pipe, or
    // that follows /dev/zero without end, fails its row this way instead of hanging the whole
    // test.
    EXPECT_EQ(qbk::test::run_bounded(5, [&] { return !read_window_states(file).has_value(); }), "exit 0");
  }
  // A good file while no descriptor is left; then the same read with a
  // moment's patience, while the descriptors come back.
  fs::remove(file);
  const window_states good{{"main", {1, 2, 300, 200, false, false}}};
  ASSERT_TRUE(write_window_states(file, good));
  EXPECT_EQ(qbk::test::run_bounded(10, [&] {
              // Used inside the child, so the test process keeps its own descriptors. They are
              // held for 700 ms, well within the 5000 ms that the second read may wait.
              qbk::test::descriptor_exhaustion exhausted(64, std::chrono::milliseconds(700));
              auto failed = read_window_states(file);
              // If no descriptor was taken the case would prove nothing, so that counts as a
              // failure too. The first read has no patience and must report the system's own text
              // for the exhausted limit.
              if (exhausted.taken() == 0 || failed || failed.error().message != "Too many open files") return false;
              auto waited = read_window_states(file, std::chrono::milliseconds(5000));
              return waited && *waited == good;
            }),
            "exit 0");
  // The old fixed temporary name, planted as a link, is not written through.
  fs::remove(file);
  std::ofstream(outside) << "keep";
  fs::path tmp = file;
  // Appends to the whole name, giving ".window-state.json.tmp"; replace_extension would have
  // dropped ".json".
  tmp += ".tmp";
  fs::create_symlink(outside, tmp);
  window_states s{{"main", {1, 2, 300, 200, false, false}}};
  ASSERT_TRUE(write_window_states(file, s));
  EXPECT_EQ(read_window_states(file), s);
  // A write that followed the planted link would have replaced this text with the saved state.
  EXPECT_EQ(qbk::test::read_file(outside), "keep");
}

TEST_F(ShellFiles, AutostartEntryLifecycle) {
  EXPECT_FALSE(autostart_enabled(dir));
  // The space in the path is there to force the quotes that are looked for in the Exec line below.
  ASSERT_TRUE(enable_autostart(dir, "/opt/Quill brook/bin/quillbrook"));
  EXPECT_TRUE(autostart_enabled(dir));
  std::ifstream in(autostart_file(dir));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Exec=\"/opt/Quill brook/bin/quillbrook\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  ASSERT_TRUE(disable_autostart(dir));
  EXPECT_FALSE(autostart_enabled(dir));
  // Turning off what is already off succeeds, so a caller need not ask for the state first.
  EXPECT_TRUE(disable_autostart(dir));  // already off
}

// The entry as the desktop reads it: it validates, TryExec reads back as the
// program wherever it lives, and once the program is gone (the package
// removed) the desktop's own loader skips the entry.
TEST_F(ShellFiles, AutostartEntryValidatesAndIsSkippedOnceTheProgramIsGone) {
  // GLib's key file and desktop entry loader, as a session's autostart uses them.
  const std::string lookup = R"(import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
k = GLib.KeyFile()
k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
try:
    found = Gio.DesktopAppInfo.new_from_filename(sys.argv[1]) is not None
except TypeError:  # the constructor's NULL: the loader refused the entry
    found = False
print(k.get_string("Desktop Entry", "TryExec"))
print(k.get_string("Desktop Entry", "Icon"))
print("started" if found else "skipped")
)";
  // Each folder name strains another part of the escaping: none needed, a space inside, a space at
  // the start that a key file would otherwise drop, characters special within Exec quotes, and a
  // backslash, which is the escape character itself.
  for (const char* folder : {"bin", "Quill brook", " lead", "a$b`c\"d", "back\\slash"}) {
    SCOPED_TRACE(folder);
    const fs::path program = dir / "programs" / folder / "quillbrook";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    // The loader accepts the TryExec program only if it may be executed, so without this the entry
    // would be skipped from the start.
    fs::permissions(program, fs::perms::owner_all);
    const fs::path config = dir / "config";
    ASSERT_TRUE(enable_autostart(config, program));
    const std::string entry = autostart_file(config).string();

    // The path is handed over as $1 and not pasted into the command, so the shell does not
    // interpret its special characters. The "sh" before it fills $0. Error output is merged in so
    // that warnings are seen as well.
    auto valid = qbk::test::run_command({"sh", "-c", "desktop-file-validate \"$1\" 2>&1", "sh", entry});
    EXPECT_EQ(valid.status, 0) << valid.out;
    EXPECT_EQ(valid.out, "");
    auto seen = qbk::test::run_command({qbk::test::system_python(), "-c", lookup, entry});
    EXPECT_EQ(seen.status, 0);
    EXPECT_EQ(seen.out, program.string() + "\ncom.quillbrook.app\nstarted\n");

    fs::remove(program);
    seen = qbk::test::run_command({qbk::test::system_python(), "-c", lookup, entry});
    // The same file still parses and gives the same program and icon; the missing program alone
    // changes the verdict of the loader.
    EXPECT_EQ(seen.out, program.string() + "\ncom.quillbrook.app\nskipped\n");
  }
}

TEST(DesktopExec, QuotingOfTheExecKey) {
  // A path without special characters stays bare, and the others are put in quotes. Inside them a
  // dollar sign or a quote gets a backslash, and a percent sign is doubled because a single one
  // begins a field code in an Exec line.
  const std::pair<const char*, const char*> rows[] = {
      {"/usr/bin/quillbrook", "/usr/bin/quillbrook"},
      {"/opt/a b/q", "\"/opt/a b/q\""},
      {"/opt/$x/q", "\"/opt/\\$x/q\""},
      {"/opt/100%/q", "\"/opt/100%%/q\""},
      {"/opt/\"q\"", "\"/opt/\\\"q\\\"\""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(desktop_exec_quote(in), out) << in;
  // The key file doubles every backslash of the quoted form.
  EXPECT_NE(autostart_entry("/opt/$x/q").find("Exec=\"/opt/\\\\$x/q\"\n"), std::string::npos);
}

}  // namespace
