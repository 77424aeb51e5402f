/*
 * Exercises the shell bridge helpers: the Z85 encoder, process keys and key comparison, and
 * parsing of messages. A message is a JSON header array of key, kind and name, then a line break,
 * then a body kept as raw text. Other tests cover reply framing, base64 decoding, event-name
 * checks, the script that delivers events and the app-origin check. One simdjson parser is reused
 * across several parses, to show that a returned call does not depend on the parser's later state.
 */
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
    // Eight draws must all differ and each must be 20 characters long.
    const std::string key = draw_process_key();
    EXPECT_EQ(key.size(), 20u);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

// Length must match as well as content, so a prefix or an empty string is refused.
TEST(BridgeProtocol, KeysMatchOnlyWhenEqual) {
  EXPECT_TRUE(keys_match("abcde", "abcde"));
  EXPECT_FALSE(keys_match("abcde", "abcdf"));
  EXPECT_FALSE(keys_match("abcde", "abcd"));
  EXPECT_FALSE(keys_match("abcde", ""));
}

// Header kind "command" maps to CallKind::command, "shell" to shell_operation and "bytes" to
// bytes_command. The body is everything after the first line break, kept verbatim with its
// escapes.
TEST(BridgeProtocol, MessagesSplitIntoHeaderAndBody) {
  simdjson::dom::parser parser;
  auto call =
      parse_bridge_message(parser, "[\"k\",\"command\",\"get_gpu_info\"]\n{\"a\":\"x\\ny\"}");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->key, "k");
  EXPECT_EQ(call->kind, CallKind::command);
  EXPECT_EQ(call->name, "get_gpu_info");
  EXPECT_EQ(call->body, "{\"a\":\"x\\ny\"}");

  // A name with a line break stays whole: the header is JSON.
  call = parse_bridge_message(parser, "[\"k\",\"shell\",\"a\\nb\"]\n");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->kind, CallKind::shell_operation);
  EXPECT_EQ(call->name, "a\nb");
  EXPECT_EQ(call->body, "");

  EXPECT_EQ(parse_bridge_message(parser, "[\"k\",\"bytes\",\"x\"]\nAAE=")->kind,
            CallKind::bytes_command);
}

TEST(BridgeProtocol, APairKeepsItsBodyApart) {
  simdjson::dom::parser parser;
  // parse_bridge_call takes header and body separately, so the body may contain line breaks of its
  // own.
  auto call = parse_bridge_call(parser, "[\"k\",\"shell\",\"a\\\"b\"]", "{\"x\":1}\n2");
  ASSERT_TRUE(call);
  // The parser's next header does not change a read one.
  EXPECT_EQ(parse_bridge_call(parser, "[\"z\",\"bytes\",\"y\"]", "")->kind,
            CallKind::bytes_command);
  EXPECT_EQ(call->key, "k");
  EXPECT_EQ(call->kind, CallKind::shell_operation);
  EXPECT_EQ(call->name, "a\"b");
  EXPECT_EQ(call->body, "{\"x\":1}\n2");
  // A header with a line break and more after it is no header.
  EXPECT_FALSE(parse_bridge_call(parser, "[\"k\",\"command\",\"x\"]\n{}", "{}"));
}

TEST(BridgeProtocol, MalformedMessagesAreRefused) {
  simdjson::dom::parser parser;
  // The refused messages are: an empty one, one with no line break, a non-array header, too few or
  // too many elements, an unknown kind, a non-string key or name, and a header whose JSON does not
  // close.
  for (const char* message :
       {"", "[\"k\",\"command\",\"x\"]", "{\"cmd\":\"x\"}\n{}", "[\"k\",\"command\"]\n{}",
        "[\"k\",\"other\",\"x\"]\n{}", "[1,\"command\",\"x\"]\n{}", "[\"k\",\"command\",null]\n{}",
        "[\"k\",\"command\",\"x\",4]\n{}", "[\"k\",\"command\",\"x\"\n{}"}) {
    EXPECT_FALSE(parse_bridge_message(parser, message)) << message;
  }
}

TEST(BridgeProtocol, RepliesEndWithTheOutcomeKind) {
  // The reply is the payload followed by one letter, o for a result and e for an error, so an
  // empty result is just "o".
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
  // Only letters, digits and the characters - _ / : pass. Spaces, quotes, parentheses, dots and
  // non-ASCII letters are refused, which keeps them out of the string event_delivery_script
  // builds.
  for (const char* name : {"", "a b", "a\"b", "a');alert(1);('", "é", "a.b"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

TEST(BridgeProtocol, EventScriptQuotesTheName) {
  // The handler is called only if the window global exists. Key and name are double-quoted, while
  // the payload goes in as raw JSON.
  EXPECT_EQ(
      event_delivery_script("K", "morv://x", "{\"n\":1}"),
      "window.__MORV_SHELL_EVENT__&&window.__MORV_SHELL_EVENT__(\"K\",\"morv://x\",{\"n\":1})");
}

TEST(BridgeProtocol, AppUrisAreTheAppOriginOnly) {
  // The host must be exactly localhost under the morv scheme. A longer host, another host, another
  // scheme or a single slash fails.
  EXPECT_TRUE(is_app_uri("morv://localhost/index.html"));
  EXPECT_TRUE(is_app_uri("morv://localhost"));
  for (const char* uri : {"morv://localhost.evil/", "morv://other/", "https://localhost/",
                          "about:blank", "morv:/localhost/"}) {
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace morv::shell
