// The media host driving a recording BaseProcess in-process: what it delivers for real clips,
// in which order, paced how, with which credentials, and how it refuses bad inputs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/framework/HostCredentials.h"
#include "platform/framework/MediaHost.h"
#include "tests/support/ClipSamples.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using testsupport::MediaClip;
using testsupport::Words;
using Samples = std::vector<std::shared_ptr<ReceivedSample>>;

// What the host handed to the process, in order ("samples" marks the first sample).
struct Seen {
    std::vector<std::string> events;
    std::vector<std::map<std::string, std::string>> properties;
    Samples video, audio, meta;
    int64_t drainTimeoutMs = -1;
};

class RecordingProcess : public BaseProcess {
  public:
    explicit RecordingProcess(std::vector<std::string> args)
        : RecordingProcess(Storage(std::move(args))) {}

    VqResult notifyModuleConnectionRequestReply(ConnectResponse&) override {
        return event("connect"), VQ_OK;
    }
    VqResult notifyInputOutputDisconnectionRequest(DisconnectInputRequest&) override {
        return event("disconnect"), VQ_OK;
    }
    bool setProperties(std::map<std::string, std::string>& properties) override {
        event("credentials", [&] { seen_.properties.push_back(properties); });
        return true;
    }
    bool drainProcess(int64_t timeoutMs) override {
        event("drain", [&] { seen_.drainTimeoutMs = timeoutMs; });
        return true;
    }
    void notifyVideoData(std::shared_ptr<ReceivedSample> s) override { add(seen_.video, s); }
    void notifyAudioData(std::shared_ptr<ReceivedSample> s) override { add(seen_.audio, s); }
    void notifyMetaData(std::shared_ptr<ReceivedSample> s) override { add(seen_.meta, s); }

    Seen Snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    struct Storage {
        explicit Storage(std::vector<std::string> a) : args(std::move(a)) {
            args.insert(args.begin(), "stream-file-recorder");
            for (auto& s : args) argv.push_back(s.data());
        }
        std::vector<std::string> args;
        std::vector<char*> argv;
    };
    explicit RecordingProcess(Storage storage)
        : BaseProcess(static_cast<int>(storage.argv.size()), storage.argv.data(), true, false),
          storage_(std::move(storage)) {}

    void event(
        const char* name, const std::function<void()>& also = [] {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.events.push_back(name);
        also();
    }
    void add(Samples& list, std::shared_ptr<ReceivedSample> sample) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.video.empty() && seen_.audio.empty() && seen_.meta.empty())
            seen_.events.push_back("samples");
        list.push_back(std::move(sample));
    }

    Storage storage_;
    std::mutex mutex_;
    Seen seen_;
};

// A process with a media host for `args` (plus a discarded status output).
struct HostRun {
    explicit HostRun(std::vector<std::string> args) {
        args.insert(args.end(), {"-status", "/dev/null"});
        process = std::make_unique<RecordingProcess>(args);
        host = std::make_shared<MediaHost>(process->Options(), false);
        process->SetHost(host);
    }
    // Initializes and executes; the whole run in the calling thread.
    Seen Run() {
        EXPECT_TRUE(process->Initialize());
        EXPECT_TRUE(process->Execute());
        return process->Snapshot();
    }
    std::unique_ptr<RecordingProcess> process;
    std::shared_ptr<MediaHost> host;
};

std::vector<std::string> Args(const std::string& clip, const std::string& more) {
    std::vector<std::string> args = {"-input", clip};
    for (auto& w : Words(more)) args.push_back(w);
    return args;
}

std::string BFrameClip() {
    return MediaClip("mh_bframes.mp4",
                     Words("-f lavfi -i testsrc2=size=160x120:rate=30:duration=3 -f lavfi -i "
                           "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -preset "
                           "veryfast -g 30 -bf 3 -pix_fmt yuv420p -c:a aac -b:a 64k"));
}

// Lines holding `text` and `also`.
size_t CountContaining(const LogCapture& capture, const std::string& text,
                       const std::string& also = "") {
    size_t n = 0;
    for (const auto& m : capture.Messages())
        n += m.find(text) != std::string::npos && m.find(also) != std::string::npos;
    return n;
}

// Sets (or with nullptr unsets) an environment variable until the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name), had_(getenv(name) != nullptr) {
        if (had_) old_ = getenv(name);
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    bool had_;
    std::string old_;
};

std::string WriteScript(const std::string& name, const std::string& body) {
    std::string path = testsupport::BuildPath(name + "-" + std::to_string(getpid()) + ".sh");
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
}

TEST(MediaHostTest, DeliversEveryPacketOfAFileWithTheAttributeBlockInOrder) {
    const std::string clip = BFrameClip();
    testsupport::ClipSamples reference;
    std::string error;
    ASSERT_TRUE(testsupport::LoadClipSamples(clip, &reference, &error)) << error;
    const int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    Seen seen = HostRun(Args(clip, "-readrate 0 -endpoint file:///tmp -draintimeout 7")).Run();

    EXPECT_EQ(seen.events, Words("connect credentials samples drain disconnect"));
    EXPECT_EQ(seen.drainTimeoutMs, 7000);
    ASSERT_EQ(seen.video.size(), reference.video.size());
    ASSERT_EQ(seen.audio.size(), reference.audio.size());
    EXPECT_TRUE(seen.meta.empty());
    // The description the segment writer needs: the Annex B filter's output parameters.
    const auto& track = *seen.video[0]->Track();
    ASSERT_TRUE(track.codecParameters);
    EXPECT_EQ(static_cast<const AVCodecParameters*>(track.codecParameters.get())->codec_id,
              AV_CODEC_ID_H264);

    for (size_t i = 0; i < seen.video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        const ReceivedSample& s = *seen.video[i];
        StreamData d(seen.video[i]);
        const StreamData& r = reference.video[i];
        ASSERT_EQ(s.Size(), r.PayloadBytes());
        ASSERT_EQ(0, memcmp(s.Data(), r.PayloadData(), s.Size()));  // Annex B, untouched
        EXPECT_EQ(d.attribute7, i);
        EXPECT_EQ(d.attribute4, 0u);
        EXPECT_EQ(d.attribute5, 90000u);
        EXPECT_TRUE(d.attribute6);
        EXPECT_EQ(d.attribute3[0] | d.attribute3[1], 0u);
        // B-frame reordering kept: presentation minus decode time as in the file.
        EXPECT_EQ(static_cast<int64_t>(d.rtpTime - d.attribute2),
                  static_cast<int64_t>(r.rtpTime - r.attribute2));
        if (i == 0) continue;
        StreamData previous(seen.video[i - 1]);
        const int64_t step = static_cast<int64_t>(d.attribute2 - previous.attribute2);
        EXPECT_GE(d.timestamp, previous.timestamp);
        EXPECT_GT(step, 0);
        // Capture time: the input's start plus the decode time.
        EXPECT_NEAR(static_cast<double>(d.attribute1 - previous.attribute1), step * 1e6 / 90000,
                    1.0);
    }
    StreamData first(seen.video.front());
    EXPECT_LE(first.timestamp, 100u);
    EXPECT_GE(static_cast<int64_t>(first.attribute1), before - 5000000);
    EXPECT_LE(StreamData(seen.video.back()).timestamp, 3000u);
    for (size_t i = 0; i < seen.audio.size(); ++i) {
        StreamData d(seen.audio[i]);
        EXPECT_EQ(d.attribute7, i);
        EXPECT_EQ(d.attribute4, 1u);
        EXPECT_EQ(d.attribute5, 44100u);
    }
}

TEST(MediaHostTest, MetaTrackAndIgnoredTracks) {
    const std::string base = MediaClip(
        "mh_base.ts", Words("-f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -f lavfi -i "
                            "sine=duration=2 -f lavfi -i sine=frequency=880:duration=2 -map 0 "
                            "-map 1 -map 2 -c:v libx264 -preset ultrafast -c:a aac"));
    const std::string clip = testsupport::ClipWithId3(base, "mh_base_id3.ts");
    ASSERT_FALSE(clip.empty());
    LogCapture capture;
    Seen seen = HostRun(Args(clip, "-readrate 0 -endpoint file:///tmp")).Run();
    EXPECT_FALSE(seen.video.empty());
    EXPECT_FALSE(seen.audio.empty());
    ASSERT_FALSE(seen.meta.empty());
    EXPECT_EQ(StreamData(seen.meta[0]).attribute5, 90000u);
    EXPECT_EQ(CountContaining(capture, "is ignored"), 1u);  // the second audio track
}

TEST(MediaHostTest, ReadRatePacesAFileDurationEndsItStopEndsItEarly) {
    const std::string clip = BFrameClip();
    auto start = std::chrono::steady_clock::now();
    HostRun(Args(clip, "-readrate 4 -endpoint file:///tmp")).Run();
    // 3 s of media at 4x: at least ~0.75 s less the pacer's slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));

    Seen seen = HostRun(Args(clip, "-readrate 0 -duration 1.5 -endpoint file:///tmp")).Run();
    ASSERT_FALSE(seen.video.empty());
    EXPECT_LT(StreamData(seen.video.back()).timestamp, 1500u);
    EXPECT_GE(StreamData(seen.video.back()).timestamp, 1400u);
    EXPECT_EQ(seen.events.back(), "disconnect");

    // Stopped by the user, or by the module's error state: reading stops, the rest is drained.
    for (bool moduleError : {false, true}) {
        HostRun slow(Args(clip, "-readrate 0.1 -endpoint file:///tmp"));
        std::thread stopper([&] {
            testsupport::WaitUntil([&] { return !slow.process->Snapshot().video.empty(); }, 30000);
            moduleError ? slow.process->SetProcessStatus(Error, 21) : slow.host->Stop();
        });
        start = std::chrono::steady_clock::now();
        seen = slow.Run();
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(std::vector<std::string>(seen.events.end() - 2, seen.events.end()),
                  Words("drain disconnect"));
        const auto outcome = slow.process->RunOutcome();
        EXPECT_EQ(outcome.status, moduleError ? kExitModuleError : kExitNormal);
        EXPECT_EQ(outcome.why, moduleError ? "recorder stopped: module error 21" : "");
    }
}

TEST(MediaHostTest, CredentialsFromProcessEnvironmentOrNone) {
    const std::string clip = BFrameClip();
    ScopedEnv noKey("AWS_ACCESS_KEY_ID", nullptr), noSecret("AWS_SECRET_ACCESS_KEY", nullptr),
        noToken("AWS_SESSION_TOKEN", nullptr), noMetadata("AWS_EC2_METADATA_DISABLED", "true"),
        noFiles("AWS_SHARED_CREDENTIALS_FILE", "/dev/null"),
        noConfig("AWS_CONFIG_FILE", "/dev/null"),
        noSts("AWS_ENDPOINT_URL_STS", "http://127.0.0.1:9");
    const auto common =
        Args(clip, "-readrate 0 -duration 0.2 -endpoint http://127.0.0.1:9 -region eu-west-3");
    {  // None at all: logged plainly, nothing delivered.
        LogCapture capture;
        EXPECT_TRUE(HostRun(common).Run().properties.empty());
        EXPECT_EQ(CountContaining(capture,
                                  "no AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN"),
                  1u);
    }
    {  // A credential process: asked after the connection reply and again on every fetch.
        LogCapture capture;
        const std::string counter = testsupport::BuildPath("mh-count-" + std::to_string(getpid()));
        unlink(counter.c_str());
        auto args = common;
        args.insert(args.end(),
                    {"-credentialprocess",
                     WriteScript("mh-cred", "echo x >> '" + counter + "'\nn=$(wc -l < '" + counter +
                                                "')\nprintf '{\"Version\":1,\"AccessKeyId\":"
                                                "\"AKID%s\",\"SecretAccessKey\":\"s3cr3t-value\","
                                                "\"SessionToken\":\"tok\"}' $n\n")});
        HostRun run(args);
        auto props = run.Run().properties;
        ASSERT_EQ(props.size(), 1u);
        EXPECT_EQ(props[0].at("awsAccessKey"), "AKID1");
        props.push_back(HostCredentials(run.process->Options()).Fetch(true).properties);
        EXPECT_EQ(props[1].at("awsAccessKey"), "AKID2");  // asked again, not cached
        EXPECT_EQ(props[1].at("awsSecretKey"), "s3cr3t-value");
        EXPECT_EQ(props[1].at("sessionToken"), "tok");
        EXPECT_EQ(props[1].at("region"), "eu-west-3");
        EXPECT_EQ(CountContaining(capture, "s3cr3t"), 0u);
        unlink(counter.c_str());
    }
    {  // Long-term keys that STS does not exchange pass on to the next source.
        ScopedEnv key("AWS_ACCESS_KEY_ID", "AKIDENV"), secret("AWS_SECRET_ACCESS_KEY", "envsecret");
        auto args = common;
        args.insert(args.end(),
                    {"-credentialprocess", WriteScript("mh-nocred",
                                                       "echo '{\"AccessKeyId\":\"a\","
                                                       "\"SecretAccessKey\":\"b\"}'\n")});
        LogCapture capture;
        EXPECT_TRUE(HostRun(args).Run().properties.empty());
        EXPECT_EQ(CountContaining(capture, "credential process: long-term keys not exchanged",
                                  "environment: long-term keys not exchanged"),
                  1u);
        ScopedEnv token("AWS_SESSION_TOKEN", "envtoken");
        auto props = HostRun(args).Run().properties;
        ASSERT_EQ(props.size(), 1u);
        EXPECT_EQ(props[0].at("awsAccessKey"), "AKIDENV");
        EXPECT_EQ(props[0].at("sessionToken"), "envtoken");
    }
}

TEST(MediaHostTest, InputsThatCannotBeRecordedFailThePreparation) {
    const struct {
        std::string input, error;
    } cases[] = {
        {"/nonexistent/clip.mp4",
         "cannot open input \"/nonexistent/clip.mp4\": No such file or directory"},
        {MediaClip("mh_audio_only.m4a", Words("-f lavfi -i sine=duration=1 -c:a aac")),
         "has no H.264 or H.265 video (its tracks: 0 audio aac)"},
        {MediaClip("mh_mpeg4.mp4",
                   Words("-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -c:v mpeg4")),
         "has no H.264 or H.265 video (its tracks: 0 video mpeg4)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        LogCapture capture;
        EXPECT_FALSE(HostRun({"-input", c.input}).process->Initialize());
        std::vector<std::string> errors;
        for (const auto& r : capture.Records())
            if (r.priority == 4) errors.push_back(r.message);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
}

TEST(MediaHostTest, UserInformationOfUrlsIsNeverShown) {
    EXPECT_EQ(MediaInput::Redacted("rtsp://admin:pa55@10.0.0.7:554/stream?x=a@b"),
              "rtsp://***@10.0.0.7:554/stream?x=a@b");
    EXPECT_EQ(MediaInput::Redacted("/videos/a@b.mp4"), "/videos/a@b.mp4");
    EXPECT_TRUE(MediaInput::IsLive("udp://127.0.0.1:5000") && MediaInput::IsLive("SRT://host:1"));
    EXPECT_FALSE(MediaInput::IsLive("file:///videos/a.mp4") || MediaInput::IsLive("clip.ts"));
}

}  // namespace
