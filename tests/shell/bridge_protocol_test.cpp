#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

#include <set>

namespace morv::shell {
namespace {

TEST(BridgeProtocol, Z85MatchesTheReferenceVector) {
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
}

TEST(BridgeProtocol, ProcessKeysAreTwentyCharactersAndDiffer) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    const std::string key = draw_process_key();
    EXPECT_EQ(key.size(), 20u);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(BridgeProtocol, KeysMatchOnlyWhenEqual) {
  EXPECT_TRUE(keys_match("abcde", "abcde"));
  EXPECT_FALSE(keys_match("abcde", "abcdf"));
  EXPECT_FALSE(keys_match("abcde", "abcd"));
  EXPECT_FALSE(keys_match("abcde", ""));
}

TEST(BridgeProtocol, HeadersCarryKeyKindAndName) {
  simdjson::dom::parser parser;
  auto call = parse_bridge_header(parser, "[\"k\",\"command\",\"get_gpu_info\"]");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->key, "k");
  EXPECT_EQ(call->kind, CallKind::command);
  EXPECT_EQ(call->name, "get_gpu_info");

  // Escapes in a name are decoded, and the parser's next header does not change a read one.
  call = parse_bridge_header(parser, "[\"k\",\"shell\",\"a\\nb\\\"c\"]");
  ASSERT_TRUE(call);
  EXPECT_EQ(parse_bridge_header(parser, "[\"z\",\"bytes\",\"x\"]")->kind,
            CallKind::bytes_command);
  EXPECT_EQ(call->kind, CallKind::shell_operation);
  EXPECT_EQ(call->name, "a\nb\"c");
}

TEST(BridgeProtocol, MalformedHeadersAreRefused) {
  simdjson::dom::parser parser;
  for (const char* header :
       {"", "[\"k\",\"command\",\"x\"]\n{}", "{\"cmd\":\"x\"}", "[\"k\",\"command\"]",
        "[\"k\",\"other\",\"x\"]", "[1,\"command\",\"x\"]", "[\"k\",\"command\",null]",
        "[\"k\",\"command\",\"x\",4]", "[\"k\",\"command\",\"x\""}) {
    EXPECT_FALSE(parse_bridge_header(parser, header)) << header;
  }
}

TEST(BridgeProtocol, RepliesEndWithTheOutcomeKind) {
  EXPECT_EQ(reply_text(InvokeOutcome::result("{\"a\":1}")), "{\"a\":1}o");
  EXPECT_EQ(reply_text(InvokeOutcome::result("")), "o");
  EXPECT_EQ(reply_text(InvokeOutcome::error("Command x not found")), "Command x not founde");
}

TEST(BridgeProtocol, Base64DecodesToTheBytes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"AAE=", std::string("\0\1", 2)},
      {"aGVsbG8=", "hello"},
      {"aGVs\nbG8h", "hello!"},  // a line break inside is skipped
      {"/+8=", "\xff\xef"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(BridgeProtocol, EventNamesAllowOnlyTheirAlphabet) {
  EXPECT_TRUE(is_valid_event_name("morv://reconcile-progress"));
  EXPECT_TRUE(is_valid_event_name("a_B-9/:"));
  for (const char* name : {"", "a b", "a\"b", "a');alert(1);('", "é", "a.b"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

TEST(BridgeProtocol, EventScriptQuotesTheName) {
  EXPECT_EQ(event_delivery_script("morv://x", "{\"n\":1}"),
            "window.__MORV_SHELL_EVENT__&&window.__MORV_SHELL_EVENT__(\"morv://x\",{\"n\":1})");
}

TEST(BridgeProtocol, AppUrisAreTheAppOriginOnly) {
  EXPECT_TRUE(is_app_uri("morv://localhost/index.html"));
  EXPECT_TRUE(is_app_uri("morv://localhost"));
  for (const char* uri : {"morv://localhost.evil/", "morv://other/", "https://localhost/",
                          "about:blank", "morv:/localhost/"}) {
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace morv::shell
