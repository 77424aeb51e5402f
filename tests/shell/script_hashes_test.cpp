#include "shell/script_hashes.h"

#include <gtest/gtest.h>

namespace morv::shell {
namespace {

TEST(ScriptHashes, HashSourceIsBase64OfTheSha256Digest) {
  // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad
  EXPECT_EQ(sha256_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(sha256_hash_source("abc").size(), 53u);
  EXPECT_NE(sha256_hash_source("abc "), sha256_hash_source("abc"));
}

TEST(ScriptHashes, InlineScriptsAreTakenExactlyInDocumentOrder) {
  struct Case {
    const char* html;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"<script>a()</script><script src=\"/x.js\"></script><script> b() </script>",
       {"a()", " b() "}},
      {"<SCRIPT type=\"module\">m</SCRIPT>", {"m"}},
      // An attribute value that looks like a tag end or a src attribute does not confuse it.
      {"<script data-x=\"a>b\" id='src'>c</script>", {"c"}},
      {"<script async src=/y.js></script><script\n>\nd\n</script>", {"\nd\n"}},
      {"<scripts>no</scripts><noscript>no</noscript>", {}},
      {"<script>unterminated", {}},
      {"<script></script>", {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inline_script_texts(c.html), c.expected) << c.html;
  }
}

}  // namespace
}  // namespace morv::shell
