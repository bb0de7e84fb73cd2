// SigV4Signer against the requests AWS signs in its S3 documentation. Faults guarded: a wrong
// signature (headers, query order, path encoding); headers not canonicalised (case, blanks);
// keys encoded unlike S3 (reserved characters, bytes above 0x7f); a clock correction of the
// wrong sign.
#include <gtest/gtest.h>

#include "platform/transfer/Digest.h"
#include "platform/transfer/SigV4Signer.h"

namespace {

const char kDate[] = "20130524T000000Z";
const SigV4Key kKey{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
                    "s3"};
using Headers = std::vector<std::pair<std::string, std::string>>;

SigV4Signature Sign(const std::string& method, const std::string& path, const std::string& query,
                    const Headers& more, const std::string& body = "") {
    SigV4Request request{method, SigV4Signer::EncodePath(path), query, more,
                         digest::Hex(digest::Sha256Of(body))};
    request.headers.insert(request.headers.end(), {{"Host", "examplebucket.s3.amazonaws.com"},
                                                   {"x-amz-content-sha256", request.payloadHash},
                                                   {"x-amz-date", kDate}});
    return SigV4Signer::Sign(request, kKey, kDate);
}

}  // namespace

// The four requests AWS signs in its S3 documentation; header names in any case and values with
// surrounding or repeated blanks sign like their canonical form.
TEST(SigV4SignerTest, ReproducesPublishedExamplesAndCanonicalisesHeaders) {
    const std::string range = "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41";
    EXPECT_EQ(Sign("GET", "/test.txt", "", {{"Range", "bytes=0-9"}}).authorization,
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
              "aws4_request,SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
              "Signature=" +
                  range);
    EXPECT_EQ(Sign("GET", "/test.txt", "", {{"RANGE", "  bytes=0-9 "}}).signature, range);
    EXPECT_EQ(Sign("PUT", "/test$file.text", "",
                   {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                    {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                   "Welcome to Amazon S3.")
                  .signature,
              "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
    EXPECT_EQ(Sign("GET", "/", "lifecycle", {}).signature,
              "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
    // Given in the other order: the canonical query sorts it.
    EXPECT_EQ(Sign("GET", "/", "prefix=J&max-keys=2", {}).signature,
              "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
    EXPECT_EQ(Sign("GET", "/", "", {{"x-amz-meta-note", "a b"}}).signature,
              Sign("GET", "/", "", {{"X-Amz-Meta-Note", "  a    b "}}).signature);
}

TEST(SigV4SignerTest, EncodesObjectKeys) {
    EXPECT_EQ(SigV4Signer::EncodePath("a-Z_0.9~/x y/:=+,@()'!*$"),
              "a-Z_0.9~/x%20y/%3A%3D%2B%2C%40%28%29%27%21%2A%24");
    // Bytes above 0x7f are encoded one by one, with upper-case hex digits.
    EXPECT_EQ(SigV4Signer::EncodePath("caf\xc3\xa9/\x7f"), "caf%C3%A9/%7F");
    EXPECT_EQ(SigV4Signer::EncodeComponent("a/b c"), "a%2Fb%20c");
    EXPECT_EQ(SigV4Signer::CanonicalQuery("b=2&a=x y&a=1&flag"), "a=1&a=x%20y&b=2&flag=");
}

TEST(SigV4SignerTest, ClockCorrection) {
    using namespace std::chrono;
    EXPECT_EQ(SigV4Signer::AmzDate(system_clock::from_time_t(1369353600)), kDate);
    SigV4Signer signer(minutes(20));
    EXPECT_NEAR(duration_cast<seconds>(signer.Now() - system_clock::now()).count(), 1200, 2);
    // Corrected to a server that is 5 minutes behind this machine.
    signer.CorrectClock(system_clock::now() - minutes(5));
    EXPECT_NEAR(duration_cast<seconds>(signer.Now() - system_clock::now()).count(), -300, 2);
}
