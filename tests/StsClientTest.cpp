// StsClient against an independent SigV4 signer and an STS stand-in on 127.0.0.1. Faults
// guarded: a wrong signature (with and without a session token); the wrong endpoint or signing
// region (regional, legacy, China, custom, from the environment), or a region or endpoint that
// would send the request elsewhere; a parameter missing from an action's form; a refusal or a
// broken answer taken for credentials, or a secret in the reason.
#include <gtest/gtest.h>

#include "platform/awsauth/StsClient.h"
#include "tests/support/AwsStandIns.h"
#include "tests/support/TestSupport.h"

using namespace awsauth;
using namespace testsupport;

namespace {

const AwsCredentials kExampleKeys{"AKIAIOSFODNN7EXAMPLE",
                                  "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", std::nullopt};

StsClient Client(const std::string& region, const std::string& endpoint = "", bool legacy = false) {
    StsConfig config;
    config.region = region;
    config.endpoint = endpoint;
    config.legacyEndpoints = legacy;
    config.timeoutMs = 5000;
    return StsClient(config);
}

}  // namespace

// The published examples' key pair and date; the expected values are botocore's SigV4Auth's.
TEST(StsClientTest, SignsAsAnIndependentSignerDoes) {
    AwsCredentials temporary = kExampleKeys;
    temporary.sessionToken = "FwoGZXIvYXdzEXAMPLE+token/=";
    const struct {
        std::string region, form;
        AwsCredentials keys;
        std::string signature;
    } cases[] = {
        {"us-east-1", "Action=GetSessionToken&Version=2011-06-15", kExampleKeys,
         "c684c56b12495ecb175871f99de02ecbeb8be399ba5f109e58c0362c95a99603"},
        {"eu-west-1",
         StsClient::Form({{"Action", "AssumeRole"},
                          {"Version", "2011-06-15"},
                          {"RoleArn", "arn:aws:iam::123456789012:role/recorder"},
                          {"RoleSessionName", "cam-1"}}),
         temporary, "9f5c4599729d5fabd6ac7ea12b21a513f7179c07043573a72e916af78f94e3a3"},
    };
    for (const auto& c : cases) {
        const HttpRequest request = Client(c.region).Request(c.form, &c.keys, "20130524T000000Z");
        std::string authorization;
        for (const auto& [name, value] : request.headers)
            if (name == "Authorization") authorization = value;
        EXPECT_EQ(authorization,
                  "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/" + c.region +
                      "/sts/aws4_request,SignedHeaders=content-type;host;x-amz-date" +
                      (c.keys.sessionToken.empty() ? "" : ";x-amz-security-token") +
                      ",Signature=" + c.signature)
            << c.form;
        EXPECT_EQ(request.body, c.form);
    }
}

TEST(StsClientTest, PicksTheEndpointAndSigningRegion) {
    const struct {
        std::string region, endpoint;
        bool legacy;
        std::string url, signingRegion;  // url "" when refused
    } cases[] = {
        {"eu-west-1", "", false, "https://sts.eu-west-1.amazonaws.com/", "eu-west-1"},
        {"eu-west-1", "", true, "https://sts.amazonaws.com/", "us-east-1"},
        {"af-south-1", "", true, "https://sts.af-south-1.amazonaws.com/", "af-south-1"},
        {"cn-north-1", "", false, "https://sts.cn-north-1.amazonaws.com.cn/", "cn-north-1"},
        {"aws-global", "", false, "https://sts.amazonaws.com/", "us-east-1"},
        {"eu-west-3", "http://127.0.0.1:8080/", false, "http://127.0.0.1:8080/", "eu-west-3"},
        {"", "https://sts.example.com", false, "https://sts.example.com/", "us-east-1"},
        {"eu-west-1.evil.example/", "", false, "", ""},
        {"eu-west-1", "ftp://127.0.0.1", false, "", ""},
        {"eu-west-1", "http://user@127.0.0.1", false, "", ""},
    };
    for (const auto& c : cases) {
        StsClient client = Client(c.region, c.endpoint, c.legacy);
        EXPECT_EQ(client.Url(), c.url) << c.region << " " << c.endpoint;
        if (c.url.empty()) {
            EXPECT_EQ(client.GetSessionToken(kExampleKeys).outcome, Lookup::Outcome::kFailed);
        } else {
            EXPECT_EQ(client.SigningRegion(), c.signingRegion) << c.region;
        }
    }
    StsConfig config =
        StsConfig::FromEnvironment(EnvOf({{"AWS_ENDPOINT_URL_STS", "http://127.0.0.1:1"},
                                          {"AWS_STS_REGIONAL_ENDPOINTS", "LEGACY"}}),
                                   "us-west-2");
    EXPECT_EQ(config.endpoint, "http://127.0.0.1:1");
    EXPECT_TRUE(config.legacyEndpoints);
}

// The three actions against a stand-in: what each sends, and what each answer becomes.
TEST(StsClientTest, ExchangesWithAStandIn) {
    const auto expiration = std::chrono::system_clock::now() + std::chrono::hours(1);
    ScriptedHttpServer sts([&](const HttpRequestSeen& request) {
        return StsCredentialsAnswer(FormValue(request.body, "Action"), "ASIATEMP", "temp/secret",
                                    "temp+token", expiration);
    });
    StsClient client = Client("eu-west-1", sts.Endpoint());
    AwsCredentials source = kExampleKeys;
    source.sessionToken = "source-token";
    AssumeRoleParameters role{"arn:aws:iam::123456789012:role/recorder", "cam-1", "ext-9", 900};

    const Lookup lookups[] = {client.GetSessionToken(kExampleKeys), client.AssumeRole(source, role),
                              client.AssumeRoleWithWebIdentity(role, "eyJ.oidc.token")};
    for (const Lookup& lookup : lookups) {
        ASSERT_TRUE(lookup.Ok() && lookup.credentials.expiration) << lookup.why;
        EXPECT_EQ(lookup.credentials.accessKey + " " + lookup.credentials.secretKey + " " +
                      lookup.credentials.sessionToken,
                  "ASIATEMP temp/secret temp+token");
        EXPECT_EQ(std::chrono::system_clock::to_time_t(*lookup.credentials.expiration),
                  std::chrono::system_clock::to_time_t(expiration));
    }
    const auto requests = sts.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const struct {
        std::string authorization, securityToken;
        std::vector<std::string> form;  // name=value, decoded
    } sent[] = {
        {"/eu-west-1/sts/aws4_request", "", {"Action=GetSessionToken"}},
        {"Credential=AKIAIOSFODNN7EXAMPLE/",
         "source-token",
         {"Action=AssumeRole", "RoleArn=" + role.roleArn, "RoleSessionName=cam-1",
          "ExternalId=ext-9", "DurationSeconds=900"}},
        {"",
         "",
         {"Action=AssumeRoleWithWebIdentity", "RoleArn=" + role.roleArn,
          "WebIdentityToken=eyJ.oidc.token"}},
    };
    for (size_t i = 0; i < 3; ++i) {
        const auto& request = requests[i];
        EXPECT_EQ(request.method + " " + FormValue(request.body, "Version") + " " +
                      request.Header("Content-Type"),
                  "POST 2011-06-15 application/x-www-form-urlencoded; charset=utf-8");
        const std::string authorization = request.Header("Authorization");
        EXPECT_EQ(authorization.empty(), sent[i].authorization.empty()) << authorization;
        EXPECT_NE(authorization.find(sent[i].authorization), std::string::npos);
        EXPECT_EQ(request.Header("X-Amz-Security-Token"), sent[i].securityToken);
        for (const std::string& pair : sent[i].form) {
            const std::string name = pair.substr(0, pair.find('='));
            EXPECT_EQ(name + "=" + FormValue(request.body, name), pair);
        }
    }
}

TEST(StsClientTest, RefusalsAndBrokenAnswersFailWithoutSecrets) {
    const std::pair<std::string, std::string> cases[] = {
        {StsErrorAnswer("403 Forbidden", "AccessDenied", "no"), "HTTP 403 AccessDenied"},
        {StsErrorAnswer("400 Bad Request", "ExpiredToken", "expired"), "ExpiredToken"},
        {HttpAnswer("200 OK", "", "<GetSessionTokenResponse/>"), ""},
        {HttpAnswer("200 OK", "",
                    "<Credentials><AccessKeyId>A</AccessKeyId><SecretAccessKey>S"
                    "</SecretAccessKey><SessionToken>T</SessionToken><Expiration>"
                    "soon</Expiration></Credentials>"),
         ""},
        {"", ""},  // the connection reset
    };
    for (const auto& [answer, why] : cases) {
        ScriptedHttpServer sts(
            answer.empty() ? ScriptedHttpServer::Mode::kReset : ScriptedHttpServer::Mode::kRespond,
            answer);
        Lookup lookup = Client("eu-west-1", sts.Endpoint()).GetSessionToken(kExampleKeys);
        EXPECT_EQ(lookup.outcome, Lookup::Outcome::kFailed) << answer;
        EXPECT_NE(lookup.why.find("STS GetSessionToken"), std::string::npos) << lookup.why;
        EXPECT_NE(lookup.why.find(why), std::string::npos) << lookup.why;
        EXPECT_EQ(lookup.why.find(kExampleKeys.secretKey), std::string::npos);
    }
}
