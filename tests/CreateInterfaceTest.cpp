// Which transfer object the framework's options give, and why none. Faults guarded: a file
// endpoint storing outside its directory or without the key prefix; an unsupported segment
// format, an unusable file URL, S3 endpoint or key prefix accepted, or refused without a reason;
// user information of an endpoint in the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/framework/FrameworkOptions.h"
#include "platform/transfer/FileTransfer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

std::shared_ptr<IFileTransfer> Create(const std::string& endpoint, const std::string& format,
                                      LogCapture& log, const std::string& keyPrefix = "pre/") {
    FrameworkOptions options;
    options.endpoint = endpoint;
    options.segmentFormat = format;
    options.keyPrefix = keyPrefix;
    options.streamingId = "cam1";
    SetCurrentFrameworkOptions(options);
    log.Clear();
    return VqStreamFileTransfer::CreateInterface();
}

std::string FailureLine(const LogCapture& log) {
    for (const auto& record : log.Records())
        if (record.priority == 4) return record.message;
    return "";
}

TEST(CreateInterfaceTest, FileEndpointStoresUnderTheDirectoryWithThePrefix) {
    const std::string root = ScratchDir("create");
    mkdir((root + "/rec").c_str(), 0755);
    LogCapture log;
    auto transfer = Create("file://" + root + "/", "ts", log);
    ASSERT_TRUE(transfer);

    FileTransferRequest request;
    request.streamingId = "cam1";
    request.sequenceNumber = 1;
    request.bucketName = "rec";
    request.video.push_back(*MakeVideo(0, true));
    FileTransferInfo info;
    EXPECT_EQ(Success, transfer->Transfer(request, &info));
    EXPECT_EQ(info.fileSize,
              ReadFile(root + "/rec/pre/cam1/1970/01/01/cam1_19700101T000000.000Z_1.ts").size());
}

TEST(CreateInterfaceTest, ConfigurationsThatCannotWorkGiveNoInterfaceAndSayWhy) {
    LogCapture log;
    EXPECT_FALSE(Create("file:///tmp", "mp4", log));
    EXPECT_EQ("segment format \"mp4\" is not supported (only \"ts\", \"fmp4\")", FailureLine(log));

    for (const char* endpoint :
         {"file://relative/dir", "file:relative", "file:///tmp?x=1", "file:///bad%zz", "file://"}) {
        EXPECT_FALSE(Create(endpoint, "ts", log)) << endpoint;
        EXPECT_NE(std::string::npos, FailureLine(log).find("is not a usable file URL")) << endpoint;
    }

    // An S3 endpoint the store cannot use; the user information never reaches the log.
    EXPECT_FALSE(Create("https://AKIDSECRET:wJalrSECRET@example.com/path", "ts", log));
    EXPECT_NE("", FailureLine(log));
    for (const auto& record : log.Records())
        EXPECT_EQ(std::string::npos, record.message.find("SECRET")) << record.message;

    // Keys a local directory cannot hold without leaving the bucket; S3 stores them as they are.
    for (const char* prefix : {"../", "a/./", "/abs/", "a//"}) {
        EXPECT_FALSE(Create("file:///tmp", "ts", log, prefix)) << prefix;
        EXPECT_NE(std::string::npos, FailureLine(log).find("cannot hold")) << FailureLine(log);
    }
    EXPECT_TRUE(Create("http://127.0.0.1:9000", "ts", log, "../"));
    EXPECT_TRUE(Create("", "ts", log));  // AWS itself
}

}  // namespace
