// Guards: a password or token inside a URL reaching the log, from the recorder's own lines or
// from FFmpeg's; and masking that eats text around the secret or misses a later one.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/framework/FfmpegLog.h"
#include "platform/logger/Logger.h"
#include "platform/logger/SecretMask.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(SecretMaskTest, SecretsOfUrlsAreMaskedAndTheRestKept) {
    const struct {
        const char* text;
        const char* shown;  // nullptr: nothing to mask
    } cases[] = {
        {"input \"rtsp://admin:pa55@10.0.0.7:554/s?x=a@b\" opened",
         "input \"rtsp://***@10.0.0.7:554/s?x=a@b\" opened"},
        {"srt://h:9000?mode=caller&passphrase=Secr3t;x=1&latency=200",
         "srt://h:9000?mode=caller&passphrase=***;x=1&latency=200"},
        {"GET /k.ts?X-Amz-Credential=AK%2F1&X-Amz-Security-Token=FQo&x-amz-signature=ab12 failed",
         "GET /k.ts?X-Amz-Credential=AK%2F1&X-Amz-Security-Token=***&x-amz-signature=*** failed"},
        {"https://u@h/p?Token=t1&password=p 'x' and http://h/q?token=t2#f",
         "https://***@h/p?Token=***&password=*** 'x' and http://h/q?token=***#f"},
        {"mytoken=abc notoken=1 ?token= empty", nullptr},
        {"/videos/a@b.mp4 at 3/4=0.75", nullptr},
    };
    for (const auto& c : cases) {
        std::string masked = "untouched";
        EXPECT_EQ(MaskSecrets(c.text, &masked), c.shown != nullptr) << c.text;
        EXPECT_EQ(masked, c.shown ? c.shown : "untouched") << c.text;
    }
}

TEST(SecretMaskTest, LoggerAndFfmpegLinesWriteNoSecret) {
    LogCapture log;
    RouteFfmpegLogToLogger();
    Logger::Put(4, nullptr, nullptr, 0, "cannot open %s", "udp://h:1?token=T0P");
    av_log(nullptr, AV_LOG_ERROR, "Connection to %s", "http://u:pw@h/x.ts?token=T0P");
    av_log(nullptr, AV_LOG_ERROR, " failed\n");
    av_log(nullptr, AV_LOG_DEBUG, "debug line\n");
    const auto messages = log.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "cannot open udp://h:1?token=***");
    EXPECT_EQ(messages[1], "Connection to http://***@h/x.ts?token=*** failed");
}

}  // namespace
